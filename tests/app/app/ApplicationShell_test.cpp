// ctest-labels: s17
// Launch arguments, the recent-folder list, update readiness and the two halves of the quit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/app/ApplicationShell.hpp"

namespace {

using namespace vaveviv::core;
using Args = std::vector<std::string>;

// A flag takes the argument straight after it as its value, whatever that argument looks like. So
// "--workspace --integration-probe x" yields a folder called "--integration-probe", and the stray
// "x" is skipped. A flag at the very end has no value and adds no folder, and the single-dash
// spelling is not matched.
TEST(LaunchArguments, WorkspaceValuesInOrderWithTrailingFlagIgnored) {
    struct Case {
        Args arguments;
        Args folders;
    };
    const Case cases[] = {
        {{"--workspace", "/a", "--workspace", "/b"}, {"/a", "/b"}},
        {{"--workspace"}, {}},
        {{"--workspace", "/a", "--workspace"}, {"/a"}},
        {{"--workspace", "--integration-probe", "x"}, {"--integration-probe"}},
        {{"-workspace", "/a"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(workspaceArguments(c.arguments), c.folders);
}

// The flag must equal a whole argument. A "=x" suffix or a shorter prefix does not count, while
// its position among the other arguments makes no difference.
TEST(LaunchArguments, ProbeFlagIsExactAndAnywhere) {
    EXPECT_TRUE(hasProbeFlag({"--workspace", "/a", "--integration-probe"}));
    EXPECT_FALSE(hasProbeFlag({"--integration-probe=x", "--integration"}));
}

// The earliest help or version flag decides, so "--version --help" prints the version and the
// reverse order prints the usage. The value of a workspace flag is consumed first and cannot ask
// for either.
TEST(LaunchArguments, HelpAndVersionAreAskedOutsideWorkspaceValues) {
    struct Case {
        Args arguments;
        StartRequest request;
    };
    // In the row with "/b", the flag consumes "--version" as its folder and "/b" is left over,
    // which asks for nothing. Near misses such as "-help", "--version=1" and "-V" are not refused
    // either: the application simply starts.
    const Case cases[] = {
        {{"--help"}, StartRequest::usage},
        {{"-h"}, StartRequest::usage},
        {{"--version"}, StartRequest::version},
        {{"--workspace", "/a", "--version"}, StartRequest::version},
        {{"--version", "--help"}, StartRequest::version},
        {{"--help", "--version"}, StartRequest::usage},
        // A folder named like the flag is a folder to open.
        {{"--workspace", "--help"}, StartRequest::run},
        {{"--workspace", "--version", "/b"}, StartRequest::run},
        {{"--workspace", "/a", "--integration-probe", "p.json"}, StartRequest::run},
        {{"--helpful", "-help", "--version=1", "-V"}, StartRequest::run},
        {{}, StartRequest::run},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the joined arguments label a failure. For the last row, which
        // has no arguments, the label is empty.
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        EXPECT_EQ(startRequest(c.arguments), c.request) << shown;
    }
}

TEST(LaunchArguments, UsageNamesEveryOptionAndVersionTheBuild) {
    const std::string usage = usageText();
    // The three dots after the bracket tell the user that the workspace option may be repeated,
    // which the parsing test above relies on.
    EXPECT_TRUE(usage.starts_with("Usage: VavevivCode [--workspace FOLDER]...\n"));
    for (const char* option : {"--workspace FOLDER", "-h, --help", "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_TRUE(usage.ends_with("\n"));
    EXPECT_EQ(versionText("1.4.0"), "VAVEVIV-VEZE 1.4.0\n");
    // An empty version string marks a build without a number and prints a word in its place, so
    // the line never ends in a bare space.
    EXPECT_EQ(versionText(""), "VAVEVIV-VEZE Development\n");
}

TEST(RecentWorkspaces, KeepsTwelveNewestFirstWithoutDuplicates) {
    Args list;
    // Thirteen folders go through a list that holds twelve. The function returns the updated list,
    // which feeds the next call, and the oldest entry, "/f0", drops off the end. That leaves
    // "/f12" in front and "/f1" at the back.
    for (int i = 0; i < 13; ++i) list = updatedRecentWorkspaces(list, "/f" + std::to_string(i));
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front(), "/f12");
    EXPECT_EQ(list.back(), "/f1");
    // "/f5" is already on the list, so it moves to the front instead of being added again. The
    // size stays at twelve although the list was full.
    list = updatedRecentWorkspaces(list, "/f5");
    EXPECT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front(), "/f5");
    EXPECT_EQ(std::count(list.begin(), list.end(), "/f5"), 1);
}

TEST(QuitTexts, CountsWorkspacesInTheConfirmation) {
    EXPECT_EQ(quitConfirmationMessage(1), "Stop work in 1 workspace and quit?");
    EXPECT_EQ(quitConfirmationMessage(3), "Stop work in 3 workspaces and quit?");
    // The same fallback for an empty version applies here, but without the product name and
    // newline that versionText adds.
    EXPECT_EQ(aboutVersion(""), "Development");
    EXPECT_EQ(aboutVersion("1.1.0"), "1.1.0");
}

// A scripted window: the flags answer the shell's questions and the counters record what the shell
// asked it to do. The defaults describe an idle window with a live engine, whose preparation and
// draft saving succeed, so each test sets just the flags it is about. Changing a default changes
// the meaning of every test below.
struct FakeWorkspace : ShellWorkspace {
    bool work = false, isClosing = false, switching = false, pending = false, uncertain = false,
         side = false, running = false, marked = false, sheet = false, prepares = true,
         memory = false, saves = true, isStopped = false, engine = true;
    int prepareCalls = 0, saveCalls = 0, forward = 0, notices = 0, shutdowns = 0, closes = 0;

    bool hasWork() const override { return work; }
    bool closing() const override { return isClosing; }
    bool switchingConversation() const override { return switching; }
    bool hasPendingRequest() const override { return pending; }
    bool hasUncertainSubmission() const override { return uncertain; }
    bool hasSideQuestionPending() const override { return side; }
    bool projectRunning() const override { return running; }
    bool composerHasMarkedText() const override { return marked; }
    bool hasAttachedSheet() const override { return sheet; }
    // The call is counted before the answer is given, so a refused preparation still shows in the
    // counter.
    bool prepareToClose() override { ++prepareCalls; return prepares; }
    bool memoryDraftUnsaved() const override { return memory; }
    void showMemoryDraftNotice() override { ++notices; }
    bool saveDraft() override { ++saveCalls; return saves; }
    void bringForward() override { ++forward; }
    bool stopped() const override { return isStopped; }
    bool holdsEngine() const override { return engine; }
    // Starting the shutdown also makes closing() true from here on, so a later pass over the same
    // window would find it already closing. closeNow below leaves that flag alone.
    void beginShutdown() override { ++shutdowns; isClosing = true; }
    void closeNow() override { ++closes; }
};

// Windows are visited in the order given and the walk ends at the first that is not ready. Within
// one window, prepareToClose comes after the plain questions, because it asks the window to act
// and must not run on a window that is busy.
TEST(UpdateReadiness, FalseAtTheFirstBusyWindowAndPreparesOnlyAfterTheOtherTests) {
    using Flag = bool FakeWorkspace::*;
    // Pointers to members let one loop raise a single flag at a time, so each condition is shown
    // to block the update by itself. A new busy condition needs its own entry here.
    const Flag flags[] = {&FakeWorkspace::work,    &FakeWorkspace::isClosing,
                          &FakeWorkspace::switching, &FakeWorkspace::pending,
                          &FakeWorkspace::uncertain, &FakeWorkspace::side,
                          &FakeWorkspace::running, &FakeWorkspace::marked,
                          &FakeWorkspace::sheet};
    for (auto flag : flags) {
        FakeWorkspace first, second;
        // The busy window comes second on purpose. The first has already been prepared when the
        // walk stops, so a false result does not mean that no window was prepared.
        second.*flag = true;
        EXPECT_FALSE(updateReadiness(false, {&first, &second}));
        EXPECT_EQ(first.prepareCalls, 1);
        EXPECT_EQ(second.prepareCalls, 0);
    }
    FakeWorkspace refusing, after;
    // A refusal from prepareToClose ends the walk just as a busy flag does, and the window after
    // it is not asked.
    refusing.prepares = false;
    EXPECT_FALSE(updateReadiness(false, {&refusing, &after}));
    EXPECT_EQ(after.prepareCalls, 0);
    FakeWorkspace idle;
    EXPECT_TRUE(updateReadiness(false, {&idle}));
    // A true first argument holds the update back even when every window is idle. With false and
    // no windows at all, nothing stands in the way.
    EXPECT_FALSE(updateReadiness(true, {&idle}));
    EXPECT_TRUE(updateReadiness(false, {}));
}

TEST(QuitCheck, NoWindowsTerminateNow) {
    // An empty list has its own answer, distinct from proceed, which is what a list of idle
    // windows gives.
    EXPECT_EQ(checkBeforeQuit({}).kind, QuitCheck::Kind::terminateNow);
}

TEST(QuitCheck, UnsavedMemoryOrDraftCancelsWithThatWindowForward) {
    // An unsaved memory draft cancels the quit by itself. The window shows its notice and comes
    // forward, so the user sees which one needs attention.
    FakeWorkspace memory;
    memory.memory = true;
    EXPECT_EQ(checkBeforeQuit({&memory}).kind, QuitCheck::Kind::cancel);
    EXPECT_EQ(memory.notices, 1);
    EXPECT_EQ(memory.forward, 1);
    FakeWorkspace saved, failing, untouched;
    failing.saves = false;
    // The check stops at the first window whose draft cannot be saved. The first window has
    // passed, the second comes forward, and the third is not even asked to save.
    EXPECT_EQ(checkBeforeQuit({&saved, &failing, &untouched}).kind, QuitCheck::Kind::cancel);
    EXPECT_EQ(failing.forward, 1);
    EXPECT_EQ(untouched.saveCalls, 0);
}

TEST(QuitCheck, BusyWindowsAskFirst) {
    FakeWorkspace busy, idle;
    busy.work = true;
    // Just the windows with work are counted, so two windows give a busy count of 1. When no
    // window has work, the quit goes on without a question.
    const auto check = checkBeforeQuit({&busy, &idle});
    EXPECT_EQ(check.kind, QuitCheck::Kind::confirm);
    EXPECT_EQ(check.busy, 1u);
    EXPECT_EQ(checkBeforeQuit({&idle}).kind, QuitCheck::Kind::proceed);
}

// The second half of the quit chooses a route for each window: an engine still running is told to
// shut down, a finished one lets its window close at once, a window already closing is left alone,
// and one with unsaved text stays open.
TEST(QuitShutdown, RunningEnginesShutDownOthersCloseAndUnsavedStayOpen) {
    FakeWorkspace running, exited, closing, unsaved, memory;
    exited.isStopped = true;
    closing.isClosing = true;
    unsaved.saves = false;
    memory.memory = true;
    // Unlike the check before the quit, this walk does not stop at a window that stays open. The
    // memory window comes after the one whose save fails and still gets its notice.
    shutDownForQuit({&running, &exited, &closing, &unsaved, &memory});
    EXPECT_EQ(running.shutdowns, 1);
    // Shutdown has merely begun at this point, so the window must not be closed in the same step.
    EXPECT_EQ(running.closes, 0);
    EXPECT_EQ(exited.shutdowns, 0);
    EXPECT_EQ(exited.closes, 1);
    // A window that is already closing is passed over before its draft is touched, so it is
    // neither saved nor shut down a second time.
    EXPECT_EQ(closing.saveCalls, 0);
    EXPECT_EQ(closing.closes + closing.shutdowns, 0);
    EXPECT_EQ(unsaved.closes + unsaved.shutdowns, 0);
    EXPECT_EQ(memory.notices, 1);
    EXPECT_EQ(memory.closes + memory.shutdowns, 0);
    FakeWorkspace noEngine;
    // Here stopped() is still false, but there is no engine to wait for. Either condition, a
    // stopped engine or none, is enough to close directly.
    noEngine.engine = false;
    shutDownForQuit({&noEngine});
    EXPECT_EQ(noEngine.closes, 1);
}

} // namespace
