// ctest-labels: s20
// The workspace window's navigator against the built engine, in temporary folders with an
// isolated git configuration: a large folder in pages of 100, a file both staged and changed
// again, and "Initialize Git" in a plain folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "WidgetTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace fs = std::filesystem;
using core::WorkspaceDestination;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;
using vaveviv::testing::writeFile;
using namespace std::chrono_literals;

// Runs the window against a real engine process. A test lays out a folder with writeFile and
// git(), calls open(), then drives the sidebar and waits for its rows, message or labels to
// change.
struct NavigatorEngine : vaveviv::testing::WindowFixture {
    void SetUp() override {
        // Written before git or the engine starts, because both are pointed at this folder through
        // XDG_CONFIG_HOME. Without a name and an e-mail the commit in the staging test could fail,
        // and the tests that expect "main*" need the default branch set here.
        writeFile(temp / "xdg/git/config",
                  "[init]\n\tdefaultBranch = main\n"
                  "[user]\n\tname = Tester\n\temail = t@x.invalid\n");
    }
    void TearDown() override { delete window.data(); }

    // Git for the test's own set-up, with the same isolated configuration as the engine's.
    void git(const std::string& folder, const std::string& arguments) const {
        // env -i starts git with an empty environment, so variables and settings of the person
        // running the tests don't reach it. The arguments are left unquoted for the shell to
        // split, so "commit -m first" arrives as three words.
        const auto command = "env -i HOME='" + temp.path() +
                             "' PATH=/usr/bin:/bin GIT_CONFIG_NOSYSTEM=1 XDG_CONFIG_HOME='" +
                             (temp / "xdg") + "' git -C '" + folder + "' " + arguments +
                             " >/dev/null 2>&1";
        // A failed ASSERT returns from this helper alone: the failure is recorded, but the calling
        // test carries on with its next line.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The files and the repository must be in place before this call. It returns once the client
    // is ready or 30 seconds have passed, so the navigation after it talks to a running engine.
    void open(const std::string& folder) {
        build()
            .folder(folder)
            .environment({{"HOME", temp.path()},
                          {"PATH", "/usr/bin:/bin"},
                          {"USER", "tester"},
                          {"GIT_CONFIG_NOSYSTEM", "1"},
                          {"XDG_CONFIG_HOME", temp / "xdg"},
                          {"VAVEVIV_MICRO", VAVEVIV_ENGINE_PATH},
                          {"VAVEVIV_OFFLINE_PRICING", "1"},
                          {"OPENAI_API_KEY", "sk-test"},
                          {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}})
            .ownEngine()
            .open();
        window->startEngine();
        ASSERT_TRUE(waitFor([&] { return window->model().client().isReady(); }, 30s));
    }
    app::NavigationSidebar& sidebar() const { return *window->navigatorPanel()->sidebar; }
    std::string message() const { return sidebar().message()->text().toStdString(); }
    // The waits pair this with a check of the rows or the message, so the next click goes to a
    // list that is enabled and already shows the expected content.
    bool listed() const { return sidebar().items()->isEnabled(); }
    // The rows as "title badge" (headers as "title count").
    std::vector<std::string> rows() const {
        // A badge wins over a count, and an entry with neither ends in a bare space. A header
        // titled "Changes" with a count of 1 gives "Changes 1", and a file with the badge M gives
        // "a.txt M".
        std::vector<std::string> out;
        for (const auto& entry : sidebar().entries()) {
            const auto* badge = core::jsonText(entry.value, "statusBadge");
            const auto count = core::jsonInteger(entry.value, "sectionCount");
            out.push_back(entry.title + " " +
                          (badge ? *badge : count ? std::to_string(*count) : std::string()));
        }
        return out;
    }
    std::string notice() const {
        return window->findChild<QLabel*>("notice")->text().toStdString();
    }
};

TEST_F(NavigatorEngine, AFolderOf250FilesIsShownInPagesOf100) {
    const auto folder = temp / "ws";
    // The names run from f1000 to f1249, all of one length, so sorting them as text gives the same
    // order as sorting by number.
    for (int i = 0; i < 250; ++i) writeFile(folder + "/many/f" + std::to_string(1000 + i), "x");
    open(folder);
    window->navigation().navigateToFiles();
    // Gives no value until the listing holds the folder, so it serves as the wait condition too.
    // The row is looked up again at each use rather than kept.
    const auto manyRow = [&]() -> std::optional<int> {
        const auto& entries = sidebar().entries();
        for (std::size_t row = 0; row < entries.size(); ++row)
            if (entries[row].id == "many") return static_cast<int>(row);
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return listed() && manyRow(); }, 30s)) << message();
    // Kept to compare after Back, which must bring the root's own message again and not the range
    // of a page.
    const auto rootMessage = message();
    // The row is selected first because onActivate() is called without naming one.
    sidebar().items()->selectRow(*manyRow());
    sidebar().items()->onActivate();
    ASSERT_TRUE(waitFor([&] { return listed() && message() == "1\u2013100 of 250"; }, 30s))
        << message();
    EXPECT_EQ(sidebar().location()->toolTip(), "many");
    // Previous is disabled on the first page, whereas the check on Next is that it isn't hidden.
    EXPECT_FALSE(sidebar().next()->isHidden());
    EXPECT_FALSE(sidebar().previous()->isEnabled());
    sidebar().next()->click();
    ASSERT_TRUE(waitFor([&] { return listed() && message() == "101\u2013200 of 250"; }, 30s))
        << message();
    EXPECT_TRUE(sidebar().previous()->isEnabled());
    sidebar().previous()->click();
    ASSERT_TRUE(waitFor([&] { return listed() && message() == "1\u2013100 of 250"; }, 30s))
        << message();
    // Back leaves the folder, where Previous only turns a page, so the root's rows, message and
    // location are all expected again.
    sidebar().back()->click();
    ASSERT_TRUE(waitFor([&] { return listed() && manyRow(); }, 30s)) << message();
    EXPECT_EQ(message(), rootMessage);
    EXPECT_EQ(sidebar().location()->toolTip(), "ws");
}

TEST_F(NavigatorEngine, AFileStagedAndChangedAgainIsListedInBothSections) {
    const auto folder = temp / "repo";
    // The order of steps gives three different contents: "one" in the commit, "two" in the index
    // and "three" on disk. The index then differs from the commit and the disk from the index,
    // which puts the one file in both sections.
    writeFile(folder + "/a.txt", "one\n");
    git(folder, "init");
    git(folder, "add a.txt");
    git(folder, "commit -m first");
    writeFile(folder + "/a.txt", "two\n");
    git(folder, "add a.txt");
    writeFile(folder + "/a.txt", "three\n");
    open(folder);
    window->navigation().selectChanges();
    ASSERT_TRUE(waitFor([&] { return listed() && !sidebar().entries().empty(); }, 30s))
        << message();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Staged Changes 1", "a.txt M", "Changes 1",
                                                "a.txt M"}));
    EXPECT_EQ(message(), "Includes pre-existing and external edits.");
    EXPECT_EQ(sidebar().gitBranchLabel()->toolTip(), "main*");
    EXPECT_TRUE(sidebar().initGitRow()->isHidden());
}

TEST_F(NavigatorEngine, InitializeGitInAPlainFolder) {
    const auto folder = temp / "plain";
    writeFile(folder + "/notes.txt", "x\n");
    open(folder);
    window->navigation().selectChanges();
    // The row starts to count only when the engine has reported on the folder, so the test waits
    // for it before reading the branch label.
    ASSERT_TRUE(waitFor([&] { return !sidebar().initGitRow()->isHidden(); }, 30s)) << message();
    EXPECT_EQ(sidebar().gitBranchLabel()->toolTip(), "Not Git");
    sidebar().initGitRow()->findChild<QPushButton*>("initializeGit")->click();
    ASSERT_TRUE(waitFor([&] { return notice() == "Initialized Git repository."; }, 30s))
        << notice();
    EXPECT_TRUE(fs::is_directory(folder + "/.git"));
    // The engine may answer from a status read of a moment ago: refresh until it has caught up.
    const auto caughtUp = [&] {
        // The branch name comes from defaultBranch in the configuration written by SetUp, and
        // notes.txt is still untracked at this point.
        return sidebar().gitBranchLabel()->toolTip() == "main*" &&
               sidebar().initGitRow()->isHidden();
    };
    // Up to 60 rounds of 500 ms, so about 30 seconds in all. A round that ends without the
    // expected state presses Refresh to ask for a new read, and the check after the loop decides
    // the result.
    for (int attempt = 0; attempt < 60 && !caughtUp(); ++attempt) {
        if (waitFor(caughtUp, 500ms)) break;
        sidebar().refresh()->click();
    }
    EXPECT_TRUE(caughtUp()) << sidebar().gitBranchLabel()->toolTip().toStdString();
}

} // namespace
