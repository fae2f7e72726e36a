// ctest-labels: s21
// ctest-resource-lock: port_1455
// The accounts window against the built engine's account mode, with a temporary home and an
// account store of three accounts. The sign-in listens on the fixed callback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/accounts/ChatGPTAccountsWindow.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "WidgetTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace support = vaveviv::testing;
using support::readFile;
using support::TempFolder;
using support::waitFor;
using support::writeFile;

// Whether a listener could bind the loopback callback port now.
bool portFree(int port) {
    // Tries the bind itself and closes the socket again, so the answer holds for that moment only
    // and the port is not kept. A socket that cannot be created counts as not free.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // As a listener binds: connections of an earlier test still in TIME_WAIT do not hold it.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On Linux the bind still fails while another socket listens on the port, even with
    // SO_REUSEADDR, and that is the case this probe has to see.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Gives each test its own store, home folder and engine client. The queue is declared before the
// client and the window, which use it, so it outlives both.
struct EngineAccountsFixture : ::testing::Test {
    TempFolder temp;
    app::QtMainQueue main;
    std::shared_ptr<core::AccountClient> client;
    std::unique_ptr<app::ChatGPTAccountsWindow> window;
    std::vector<std::string> opened;

    void SetUp() override {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // The limit ends 7,200,000 ms from now, so Home stays limited for the whole test. That
        // leaves Spare as the one other account that is ready.
        const auto twoHours = std::to_string(now + 2 * 3600 * 1000);
        writeFile(temp / "store/accounts.json",
                  R"({"version":1,"activeId":"acct-work","autoSwitch":true,"accounts":[)"
                  R"({"id":"acct-work","label":"Work","planType":"plus","accessToken":"t1",)"
                  R"("refreshToken":"r1"},)"
                  R"({"id":"acct-home","label":"Home","accessToken":"t2","limitedUntilMs":)" +
                      twoHours + R"(},)"
                  R"({"id":"acct-spare","label":"Spare","accessToken":"t3"}]})");
        std::filesystem::create_directories(temp / "home");
        core::AccountClient::Dependencies deps;
        deps.main = &main.queue();
        deps.engines = core::EngineManager({temp / "app", temp / "app", temp.path(), false});
        // The engine gets this environment, with the store's path in it, so the test can read back
        // from the same file what a switch changed.
        deps.environment = {{"HOME", temp / "home"},
                            {"PATH", "/usr/bin:/bin"},
                            {"VAVEVIV_ACCOUNTS_PATH", temp / "store/accounts.json"},
                            {"VAVEVIV_OFFLINE_PRICING", "1"}};
        client = core::AccountClient::create(std::move(deps), std::nullopt, VAVEVIV_ENGINE_PATH);
        window = std::make_unique<app::ChatGPTAccountsWindow>(client);
        // Records the address instead of starting a browser, and returns true as if one had
        // opened.
        window->model().openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
    }
    void TearDown() override {
        // The window works on the client, so it goes first.
        window.reset();
        client.reset();
    }
    QStringList labels() const {
        QStringList out;
        for (auto* label : window->page()->findChildren<QLabel*>()) out << label->text();
        return out;
    }
    // Looks a button up by its accessible name. Null means that the page has no such button now;
    // tests look it up afresh for each use.
    QPushButton* button(const QString& accessible) const {
        for (auto* b : window->page()->findChildren<QPushButton*>()) {
            if (b->accessibleName() == accessible) return b;
        }
        return nullptr;
    }
    // Being idle is not enough: before the first list arrives the model can be idle with nothing
    // loaded.
    bool settled() const { return !window->model().busy() && window->model().loaded(); }
};

// The steps build on each other in one engine session: list, switch, sign-in, cancel, close.
TEST_F(EngineAccountsFixture, ListSwitchSignInCancelAndClose) {
    window->present();
    ASSERT_TRUE(waitFor([&] { return settled(); }, 30s));
    ASSERT_EQ(window->model().message(), "");
    ASSERT_TRUE(window->model().list());
    EXPECT_EQ(window->model().list()->accounts.size(), 3U);
    EXPECT_TRUE(labels().contains(
        "Signed in as \u201CWork\u201D (Plus). 3 accounts saved, 1 other ready."));

    ASSERT_NE(button("Switch to Spare"), nullptr);
    button("Switch to Spare")->click();
    // The message was empty before the click, so a message that is no longer empty shows that the
    // switch was answered, and not just that the model was still idle.
    ASSERT_TRUE(waitFor([&] { return settled() && !window->model().message().empty(); }, 30s));
    EXPECT_EQ(window->model().message(),
              "Switched to \u201CSpare\u201D. Running workspaces use it from their next request.");
    // Read from disk, to show that the engine saved the switch and the window did not merely
    // display it.
    EXPECT_EQ(core::Json::parse(readFile(temp / "store/accounts.json"))["activeId"], "acct-spare");

    // Checked before the sign-in starts, so a port held by another program is reported as such and
    // not as a failed sign-in.
    ASSERT_TRUE(portFree(1455)) << "another program holds the sign-in callback port";
    ASSERT_NE(button("Add another account…"), nullptr);
    button("Add another account…")->click();
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }, 30s));
    ASSERT_EQ(opened.size(), 1U);
    const auto& url = opened.front();
    EXPECT_TRUE(url.starts_with("https://")) << url;
    const auto path = url.substr(url.find('/', 8), url.find('?') - url.find('/', 8));
    EXPECT_EQ(path, "/oauth/authorize") << url;
    EXPECT_TRUE(core::AccountClient::authorizationURL(url)) << url;

    ASSERT_NE(button("Cancel sign-in"), nullptr);
    button("Cancel sign-in")->click();
    ASSERT_TRUE(waitFor([&] { return !window->model().waiting(); }, 30s));
    EXPECT_EQ(window->model().message(), "ChatGPT sign-in was cancelled.");
    // The message can appear before the engine has let go of the port, so this waits for it.
    EXPECT_TRUE(waitFor([] { return portFree(1455); }, 5s)) << "the callback listener ended";

    // Taken before the close, so that the process can still be looked up by number afterwards.
    const auto pid = client->pid();
    ASSERT_TRUE(pid);
    window->close();
    // An entry in /proc disappears only when the process has ended and has been reaped, so this
    // covers both.
    EXPECT_TRUE(waitFor(
        [&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }, 3s));
}

} // namespace
