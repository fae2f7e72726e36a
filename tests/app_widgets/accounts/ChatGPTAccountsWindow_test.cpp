// ctest-labels: s21
// The accounts window on real widgets, with its own account client speaking to a /bin/sh
// stand-in for the engine's account mode.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/accounts/ChatGPTAccountsHub.hpp"
#include "VavevivCode/accounts/ChatGPTAccountsWindow.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "WidgetTestSupport.hpp"
#include "engine/AccountTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace support = vaveviv::testing;
using support::readFile;
using support::TempFolder;
using support::waitFor;
using support::writeFile;

// The client is given this as its authority host, and the sign-in addresses in the replies below
// use the same host.
constexpr std::string_view kAuthority = "auth.example.test";

// Wraps a result in the engine's answer line. `result` is pasted in unquoted, so it must be JSON
// itself. The reply is written before any request exists, so a literal @ID@ stands where the
// request's id belongs.
std::string accountsAnswer(const std::string& result) {
    return R"({"v":1,"id":"@ID@","result":)" + result + "}\n";
}

// Builds a list of two accounts with Work active. Zero leaves Home ready; a positive time in
// milliseconds makes it limited until then.
std::string accountsJson(double limitedUntilMs = 0) {
    std::string home = R"({"id":"h","label":"Home","active":false,"limited":false})";
    if (limitedUntilMs > 0) {
        // Converted to an integer first, because `std::to_string` of a double would add six
        // decimals.
        home = R"({"id":"h","label":"Home","active":false,"limited":true,"limitedUntil":)" +
               std::to_string(static_cast<long long>(limitedUntilMs)) + "}";
    }
    return R"({"accounts":[{"id":"w","label":"Work","planType":"plus","active":true,)"
           R"("limited":false},)" + home + R"(],"autoSwitch":true})";
}

// Runs the window against a shell script whose answers are files. A test calls `make` before
// anything that touches the window, writes its answers with `reply`, and reads back with `methods`
// what was asked.
struct AccountsWindowFixture : ::testing::Test {
    TempFolder temp;
    app::QtMainQueue main;
    std::shared_ptr<core::AccountClient> client;
    std::unique_ptr<app::ChatGPTAccountsWindow> window;
    std::vector<std::string> opened;

    void SetUp() override {
        std::filesystem::create_directories(temp / "home");
        std::filesystem::create_directories(temp / "fake");
        writeFile(temp / "account.sh", support::kFakeAccountEngine, true);
    }
    void TearDown() override {
        // The window goes before the client it was made with.
        window.reset();
        client.reset();
    }

    void make(std::string cli = {}) {
        core::AccountClient::Dependencies deps;
        deps.main = &main.queue();
        deps.engines = core::EngineManager({temp / "app", temp / "app", temp.path(), false});
        deps.environment = {{"HOME", temp / "home"}, {"PATH", "/usr/bin:/bin"},
                            {"FAKE", temp / "fake"}};
        deps.authorityHost = std::string(kAuthority);
        client = core::AccountClient::create(
            std::move(deps), std::nullopt, cli.empty() ? temp / "account.sh" : cli);
        window = std::make_unique<app::ChatGPTAccountsWindow>(client);
        window->model().openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        // A fixed time zone keeps the window's times independent of the machine the test runs on.
        window->model().calendar = {"UTC"};
    }
    // Stores the lines to be sent back for a method. A second call for the same method replaces
    // the first, which lets one test give different answers in turn.
    void reply(const std::string& method, const std::string& lines) {
        writeFile(temp / ("fake/" + method), lines);
    }
    // Reads the request log, one JSON object per line, and returns the method names in the order
    // they were logged. Tests use it to prove that a request was sent, or that none was.
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        const auto text = readFile(temp / "fake/requests.log");
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            out.push_back(core::Json::parse(text.substr(start, end - start))["method"]);
            start = end + 1;
        }
        return out;
    }
    QStringList labels() const {
        QStringList out;
        for (auto* label : window->page()->findChildren<QLabel*>()) out << label->text();
        return out;
    }
    // Null when no button has this accessible name, which the tests also use to show that a button
    // is gone.
    QPushButton* button(const QString& accessible) const {
        for (auto* b : window->page()->findChildren<QPushButton*>()) {
            if (b->accessibleName() == accessible) return b;
        }
        return nullptr;
    }
    // Matches a label's whole text, not a part of it.
    bool hasNotice(const QString& text) const { return labels().contains(text); }
    // Says only that no request is running. A test that needs the list also checks `loaded()`.
    bool settled() const { return !window->model().busy(); }
};

// The path is never created, so the program cannot start. There is no wait after `present`: the
// missing program has to be reported before that call returns.
TEST_F(AccountsWindowFixture, ASpinnerUntilTheFirstAnswerThenTheMissingProgramText) {
    make(temp / "nowhere/dovozad-udiza");
    EXPECT_EQ(window->page()->findChildren<QProgressBar*>().size(), 1);
    window->present();
    EXPECT_TRUE(hasNotice(QString::fromUtf8(core::kAccountServiceMissingText.data())));
    EXPECT_TRUE(window->page()->findChildren<QProgressBar*>().empty());
    EXPECT_NE(button("Sign in with ChatGPT"), nullptr);
    EXPECT_TRUE(button("Sign in with ChatGPT")->isEnabled());
    EXPECT_EQ(window->windowTitle(), "ChatGPT Accounts");
}

// Two calls to `present` send two requests. The first is answered with an error and the second
// with the list, and only the second answer may reach the page.
TEST_F(AccountsWindowFixture, ASupersededListAnswerIsIgnored) {
    make();
    // The suffix ties this answer to the first request; later ones fall back to the plain
    // "accounts" reply.
    reply("accounts.1", R"({"v":1,"id":"@ID@","error":"stale"})" "\n");
    reply("accounts", accountsAnswer(accountsJson()));
    window->present();
    window->present();
    ASSERT_TRUE(waitFor([&] { return window->model().loaded() && settled(); }));
    EXPECT_FALSE(labels().contains("stale"));
    EXPECT_TRUE(labels().contains("Work  \u00B7  Plus"));
    EXPECT_TRUE(labels().contains(
        "Signed in as \u201CWork\u201D (Plus). 2 accounts saved, 1 other ready."));
    // Shows that both requests really went out, so the error was ignored and not simply never
    // asked for.
    EXPECT_EQ(methods(), (std::vector<std::string>{"accounts", "accounts"}));
}

// Runs three sign-ins in one window, each with another final answer. The case with the empty
// account list has to stay last, because it takes away the "Add another account…" button that each
// round clicks.
TEST_F(AccountsWindowFixture, SignInOpensTheVerifiedAddressAndReportsTheAnswer) {
    make();
    reply("accounts", accountsAnswer(accountsJson()));
    const std::string url = "https://auth.example.test/oauth/authorize?state=s";
    const struct {
        std::string result;
        QString notice;
    } cases[] = {
        {R"({"account":{"label":"Work"},"created":true})",
         "Added \u201CWork\u201D and made it active."},
        {R"({"account":{"label":"Work"},"created":false})", "Refreshed \u201CWork\u201D."},
        {R"({"accessChecked":false,"accounts":[]})",
         "Signed in. Model access could not be confirmed; check the account or try again."},
    };
    window->present();
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    for (const auto& c : cases) {
        // Cleared for each round, so the comparison below proves that exactly one address was
        // opened in it.
        opened.clear();
        // Two lines answer one request: first the event with the address to open, then the result
        // that ends the sign-in.
        reply("signIn",
              R"({"v":1,"event":"browser","url":")" + url + "\"}\n" + accountsAnswer(c.result));
        ASSERT_NE(button("Add another account…"), nullptr);
        button("Add another account…")->click();
        ASSERT_TRUE(waitFor([&] { return hasNotice(c.notice); })) << c.notice.toStdString();
        EXPECT_EQ(opened, std::vector<std::string>{url});
    }
    // The last case returned no accounts, so the page is back to its first sign-in state.
    EXPECT_TRUE(labels().contains("No account is signed in yet."));
    EXPECT_NE(button("Sign in with ChatGPT"), nullptr);
}

TEST_F(AccountsWindowFixture, ClosingDuringASignInFailsItAndEndsTheProcess) {
    make();
    reply("accounts", accountsAnswer(accountsJson()));
    // Only the browser event is sent and no result follows, so the sign-in stays open until the
    // window is closed.
    reply("signIn", R"({"v":1,"event":"browser","url":"https://auth.example.test/oauth/authorize"})"
                    "\n");
    window->present();
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    ASSERT_NE(button("Add another account…"), nullptr);
    button("Add another account…")->click();
    ASSERT_TRUE(waitFor([&] { return button("Open Browser") != nullptr; }));
    EXPECT_NE(button("Copy Link"), nullptr);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible()) << "Escape does nothing during a sign-in";
    const auto pid = client->pid();
    ASSERT_TRUE(pid);
    window->close();
    // Checked without waiting: closing has to fail the pending sign-in and stop the clock before
    // `close` returns.
    EXPECT_TRUE(hasNotice("The account connection was closed."));
    EXPECT_FALSE(window->clock().isActive());
    EXPECT_TRUE(labels().contains("Work  \u00B7  Plus")) << "the list stays";
    // The stand-in's shell ends on its closed input, before the grace period.
    EXPECT_TRUE(waitFor(
        [&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }, 3s));
}

// A post to the hub carries its sender. The window skips its own posts, asks for the list again
// after another sender's post, and sends nothing once it is closed.
TEST_F(AccountsWindowFixture, OwnPostsAreIgnoredAndAHiddenWindowAsksNothing) {
    make();
    reply("accounts", accountsAnswer(accountsJson()));
    window->present();
    ASSERT_TRUE(waitFor([&] { return settled() && window->model().loaded(); }));
    QObject other;
    app::ChatGPTAccountsHub::instance().post(window.get());
    EXPECT_EQ(methods().size(), 1U);
    // Another sender's post brings the second "accounts" request.
    app::ChatGPTAccountsHub::instance().post(&other);
    ASSERT_TRUE(waitFor([&] { return methods().size() == 2 && settled(); }));
    window->close();
    app::ChatGPTAccountsHub::instance().post(&other);
    // A post without a sender does not wake a closed window either.
    app::ChatGPTAccountsHub::instance().post(nullptr);
    EXPECT_FALSE(window->model().busy());
    EXPECT_EQ(methods().size(), 2U);
}

// The model's clock is replaced by a variable, so the test can move time forward without waiting.
TEST_F(AccountsWindowFixture, TheClockTurnsAPassedLimitIntoReadyWithoutARequest) {
    make();
    const double start = core::accountTimeNow();
    core::AccountTime now = start;
    window->model().now = [&] { return now; };
    // Model time is in seconds and the limit in milliseconds: it ends 60 seconds after `start`, so
    // it is still running when the list arrives.
    reply("accounts", accountsAnswer(accountsJson((start + 60) * 1000)));
    window->present();
    ASSERT_TRUE(waitFor([&] { return settled() && window->model().loaded(); }));
    EXPECT_EQ(window->clock().interval(), 30000);
    EXPECT_TRUE(window->clock().isActive());
    ASSERT_NE(button("Clear recorded limit for Home"), nullptr);
    EXPECT_EQ(button("Clear recorded limit for Home")->toolTip(),
              "Forget the recorded usage limit, for example after upgrading the plan.");
    // One second past the limit. The tick is called by hand, since the timer itself fires only
    // every 30 seconds.
    now = start + 61;
    window->clockTicked();
    EXPECT_EQ(button("Clear recorded limit for Home"), nullptr);
    EXPECT_TRUE(labels().contains("Ready"));
    // Still the one request from opening: the change to "Ready" came from the list already held.
    EXPECT_EQ(methods().size(), 1U);
}

// Takes Home through rename, switch and remove. The first and the last open a dialog, and their
// request is sent only after it is confirmed; the switch goes out at once.
TEST_F(AccountsWindowFixture, RenameAndRemoveAskFirstAndSendWhatWasTyped) {
    make();
    reply("accounts", accountsAnswer(accountsJson()));
    reply("rename", accountsAnswer(accountsJson()));
    // The list comes back without Home, which is why its Remove button is gone at the end.
    reply("remove", accountsAnswer(R"({"accounts":[{"id":"w","label":"Work","active":true,)"
                                   R"("limited":false}]})"));
    reply("switch", accountsAnswer(accountsJson()));
    window->show();
    window->present();
    ASSERT_TRUE(waitFor([&] { return settled() && window->model().loaded(); }));

    button("Rename Home")->click();
    auto* dialog = qobject_cast<QDialog*>(window->alert());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Home");
    EXPECT_EQ(field->accessibleName(), "Account name");
    EXPECT_EQ(dialog->focusWidget(), field);
    // The outer spaces and the umlaut are deliberate: the name has to reach the engine exactly as
    // typed, untrimmed.
    field->setText(" Büro ");
    dialog->accept();
    ASSERT_TRUE(waitFor([&] { return methods().size() == 2 && settled(); }));
    // The log holds two lines here, "accounts" and "rename". Skipping past the first newline
    // leaves the rename request alone.
    auto sent = core::Json::parse(readFile(temp / "fake/requests.log").substr(
        readFile(temp / "fake/requests.log").find('\n') + 1));
    EXPECT_EQ(sent["label"], " Büro ");
    EXPECT_EQ(sent["account"], "h");

    // The prepared answer still marks Work as active, so the name in the notice is that of the
    // account that was clicked.
    button("Switch to Home")->click();
    ASSERT_TRUE(waitFor([&] {
        return hasNotice("Switched to \u201CHome\u201D. Running workspaces use it from their next "
                         "request.");
    }));

    button("Remove Home")->click();
    auto* alert = qobject_cast<QMessageBox*>(window->alert());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Remove \u201CHome\u201D?");
    // The first button is the one that confirms, as the "Removed" notice that follows shows.
    alert->buttons().front()->click();
    ASSERT_TRUE(waitFor([&] { return hasNotice("Removed \u201CHome\u201D."); }));
    EXPECT_EQ(button("Remove Home"), nullptr);
    // One request per action and no extra "accounts": each change is shown from its own answer,
    // without asking for the list again.
    EXPECT_EQ(methods(), (std::vector<std::string>{"accounts", "rename", "switch", "remove"}));
}

// The click unticks the box at once, but the engine refuses the change, so the box must again show
// the value that is in force.
TEST_F(AccountsWindowFixture, TheCheckboxSpringsBackWhenTheChangeFails) {
    make();
    reply("accounts", accountsAnswer(accountsJson()));
    reply("setAuto", R"({"v":1,"id":"@ID@","error":"Could not save."})" "\n");
    window->present();
    ASSERT_TRUE(waitFor([&] { return settled() && window->model().loaded(); }));
    auto* box = window->page()->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    box->click();
    ASSERT_TRUE(waitFor([&] { return hasNotice("Could not save."); }));
    // Looked up again, because the page may have replaced its widgets after the answer and the
    // earlier pointer could be stale.
    box = window->page()->findChild<QCheckBox*>();
    EXPECT_TRUE(box->isChecked());
}

} // namespace
