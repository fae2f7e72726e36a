// ctest-labels: s20
// The changes row menu against the built engine in a temporary git repository with an isolated
// git configuration: a confirmed discard puts the committed text back, and staging stages.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/workspace/window/WorkerPayloadChecks.hpp"
#include "WindowFixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;
using vaveviv::testing::writeFile;

// Reports the changes list as the place on show, so a row menu built by the window offers the Git
// items for a changed file. It counts reload requests because a reload is one of the signs the
// tests use that a Git action has come back from the engine.
struct ChangesNavigation final : core::WorkspaceNavigation {
    int reloads = 0;
    core::WorkspaceDestination destination() const override {
        return core::WorkspaceDestination::changes;
    }
    void loadChanges() override { ++reloads; }
};

// Compares the exact text of the top-level items and does not look into submenus. The result is
// null when no title matches.
QAction* menuActionTitled(QMenu* menu, const char* title) {
    for (auto* action : menu->actions())
        if (action->text() == QString::fromUtf8(title)) return action;
    return nullptr;
}

// Sets up a real repository, a running engine and a window joined to it for each test. The runtime
// is kept here as well as in the window's client, so that TearDown can still end the engine after
// the window is gone.
struct MenusEngineTest : vaveviv::testing::WindowFixture {
    ChangesNavigation navigation;
    std::shared_ptr<core::RuntimeClient> runtime;
    std::string folder;

    // Git for the test's own steps, with the same isolated configuration as the engine's.
    std::string git(const std::string& arguments) const {
        // env -i drops the inherited environment, so the Git settings of the person running the
        // tests cannot change a result. The single quotes hold only while the temporary path
        // contains no single quote itself.
        return "env -i HOME='" + temp.path() + "' PATH=/usr/bin:/bin GIT_CONFIG_NOSYSTEM=1 " +
               "XDG_CONFIG_HOME='" + (temp / "xdg") + "' git -C '" + folder + "' " + arguments;
    }
    void run(const std::string& arguments) const {
        const auto command = git(arguments) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Returns what Git printed with its final newline, which is why the tests compare with
    // "fixture.txt\n". The text is empty when the pipe cannot be opened, and Git's exit status is
    // not looked at.
    std::string output(const std::string& arguments) const {
        std::string text;
        if (FILE* pipe = ::popen(git(arguments).c_str(), "r")) {
            char buffer[512];
            while (auto read = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, read);
            ::pclose(pipe);
        }
        return text;
    }

    void SetUp() override {
        folder = temp / "workspace";
        writeFile(folder + "/fixture.txt", "one\ntwo\n");
        run("init -b main");
        run("add fixture.txt");
        // The identity is given on the command line because the isolated configuration holds none
        // for Git to use.
        run("-c user.name=Tester -c user.email=tester@example.invalid commit -m start");
        // Written after the commit and never added, so the second line is an unstaged edit: HEAD
        // and the index hold "two" while the working tree holds "changed".
        writeFile(folder + "/fixture.txt", "one\nchanged\n");

        core::RuntimeClient::Dependencies deps;
        deps.main = &main.queue();
        deps.engines = core::EngineManager({temp / "app", temp / "app", temp.path(), false});
        // HOME, PATH, GIT_CONFIG_NOSYSTEM and XDG_CONFIG_HOME must stay the same as in git()
        // above, or the engine and the test's own commands could read different Git settings.
        deps.environment = {{"HOME", temp.path()},
                            {"PATH", "/usr/bin:/bin"},
                            {"USER", "tester"},
                            {"GIT_CONFIG_NOSYSTEM", "1"},
                            {"XDG_CONFIG_HOME", temp / "xdg"},
                            {"VAVEVIV_MICRO", VAVEVIV_ENGINE_PATH},
                            {"VAVEVIV_OFFLINE_PRICING", "1"},
                            {"OPENAI_API_KEY", "sk-test"},
                            {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}};
        deps.workerEnvironment = [] { return core::Environment{}; };
        deps.defaults = &defaults;
        deps.admissionLock = temp / "admission.lock";
        deps.payloads = core::workerPayloadChecks();
        // The two small functions given to the sleep assertion return a fixed number and do
        // nothing, so a test run does not touch the machine's sleep state.
        runtime = core::RuntimeClient::create(
            std::move(deps), std::nullopt, std::nullopt, 15,
            std::make_shared<core::RunSleepAssertion>(
                [] { return std::optional<std::uint32_t>(1); }, [](std::uint32_t) {}));

        auto engine = std::make_shared<core::RuntimeWorkspaceClient>(runtime);
        build().folder(folder).client(engine).navigation(&navigation).shown().open();
        engine->start(folder);
        // Waiting for either outcome lets an engine that closes early end the wait at once instead
        // of using up the 30 seconds. The assertion after it tells the two apart and prints the
        // engine's reason.
        ASSERT_TRUE(waitFor([&] { return runtime->isReady() || runtime->closed(); }, 30s))
            << runtime->failure().value_or("");
        ASSERT_TRUE(runtime->isReady()) << runtime->failure().value_or("");
    }
    // The window goes first, while the client and navigation it points to still exist. The runtime
    // is then failed unless it has already closed, and the wait for an exit status keeps the
    // engine process from running on into the next test.
    void TearDown() override {
        delete window.data();
        if (!runtime->closed()) runtime->fail("Test over.");
        waitFor([&] { return runtime->exitStatus().has_value(); }, 10s);
    }
    std::unique_ptr<QMenu> rowMenu(Json flags) {
        return std::unique_ptr<QMenu>(
            window->buildNavigationEntryMenu({"fixture.txt", "fixture.txt", "", "", flags}));
    }
    std::string notice() const { return window->model().presentation().notice; }
};

TEST_F(MenusEngineTest, AConfirmedDiscardRestoresTheCommittedText) {
    auto menu = rowMenu({{"unstaged", true}});
    auto* discard = menuActionTitled(menu.get(), "Discard Working Tree Changes");
    ASSERT_NE(discard, nullptr);
    discard->trigger();
    // The sheet is already there when trigger() returns, so the action opens it without blocking.
    // The guarded pointer turns null if the sheet deletes itself after the click.
    QPointer<QMessageBox> sheet = window->findChild<QMessageBox*>();
    ASSERT_NE(sheet, nullptr);
    for (auto* button : sheet->buttons())
        if (button->text() == "Discard") button->click();

    ASSERT_TRUE(waitFor([&] { return notice() == "Discarded changes to fixture.txt."; }, 30s))
        << notice();
    // The file is compared with HEAD and then with the literal text. The second check matters
    // because output() gives an empty string on failure, which an emptied file would match.
    EXPECT_EQ(readFile(folder + "/fixture.txt"), output("show HEAD:fixture.txt"));
    EXPECT_EQ(readFile(folder + "/fixture.txt"), "one\ntwo\n");
    EXPECT_EQ(navigation.reloads, 1);
}

TEST_F(MenusEngineTest, StageFileStagesThePath) {
    EXPECT_EQ(output("diff --cached --name-only"), "");
    const auto before = notice();
    auto menu = rowMenu({{"unstaged", true}});
    menuActionTitled(menu.get(), "Stage File")->trigger();
    // A changed notice also ends the wait, so an error from the engine shows up in the next check
    // with its text instead of as a bare timeout.
    ASSERT_TRUE(waitFor([&] { return navigation.reloads > 0 || notice() != before; }, 30s));
    EXPECT_EQ(notice(), before) << "staging shows no notice";
    EXPECT_EQ(output("diff --cached --name-only"), "fixture.txt\n");
}

} // namespace
