// ctest-labels: s19
// The window's commands: the palette and the omnibar it opens, what the palette's entries run,
// and the omnibar's closures, in a window and alone with a recording host.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/WindowLayoutModel.hpp"
#include "VavevivCodeCore/workspace/ActionPalette.hpp"
#include "VavevivCodeCore/workspace/WorkspaceActionRecord.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/WorkspaceScreen.hpp"
#include "navigation/QuickOpenTestSupport.hpp"
#include "workspace/WindowLayoutTestSupport.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::ActionPalette;
using core::ExecutionPostureStop;
using core::Json;
using core::OmnibarMode;
using core::WorkspaceAction;
using core::WorkspaceCommandArgument;
using core::WorkspaceCommands;
using vaveviv::testing::FakeQuickOpen;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::indexOf;
using vaveviv::testing::RecordingLayoutHost;
using vaveviv::testing::titles;
using vaveviv::testing::WindowHarness;
using S = ExecutionPostureStop;

// A palette that records what the window asked of it.
struct FakePalette final : ActionPalette {
    // Filled by the test's factory from the actions it is handed. Inside this struct the name
    // hides the titles() helper, so the helper is called from the test.
    std::vector<std::string> titles;
    int presents = 0;
    // One element for each dismissal, true when focus was to be restored, so both the number of
    // dismissals and their kind can be checked.
    std::vector<bool> dismissals;
    void present() override { ++presents; }
    void dismiss(bool restoreFocus) override { dismissals.push_back(restoreFocus); }
};

TEST(WorkspaceCommandsInWindow, ShowActionsKeepsOnePaletteAndNoneUnderASheet) {
    WindowHarness h;
    h.connect({"checkpoints-v1"});
    std::vector<std::shared_ptr<FakePalette>> made;
    // Keeps a shared pointer to every palette made, so a palette can still be examined after the
    // window has replaced it.
    h.model->commands().setActionPaletteFactory([&](std::vector<WorkspaceAction> actions) {
        auto palette = std::make_shared<FakePalette>();
        palette->titles = titles(actions);
        made.push_back(palette);
        return palette;
    });
    h.model->commands().showActions();
    // The second call dismisses the palette that is open and builds a new one, rather than
    // presenting the first again.
    h.model->commands().showActions();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->dismissals, std::vector<bool>{true}) << "focus restored";
    EXPECT_EQ(made[1]->presents, 1);
    // The capability given on connecting shows up in the titles, so the factory receives the
    // window's real list.
    EXPECT_GE(std::count(made[1]->titles.begin(), made[1]->titles.end(), "Checkpoints"), 1);

    h.view.sheet = true;
    h.model->commands().showActions();
    // Under a sheet the request is dropped before anything is touched: no palette is made, and the
    // one already open is not dismissed.
    EXPECT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[1]->dismissals.empty());
}

TEST(WorkspaceCommandsInWindow, EntriesRunOnTheWindowAndNothingOnceItIsGone) {
    // Both vectors live outside the inner block. The actions must outlast the window, and the
    // application's closure refers to the log after the window has gone.
    std::vector<std::string> application;
    std::vector<WorkspaceAction> actions;
    {
        WindowHarness h;
        h.connect({"project-run-v1"});
        // Set before the list is built; the entries taken from that list are performed again once
        // the harness has been destroyed.
        h.model->commands().applicationCommand = [&](const std::string& row) {
            application.push_back(row);
        };
        actions = h.model->commands().buildActions();
        // The effect is checked on the layout model itself, so the entry has gone all the way
        // through the dispatcher to the window.
        actions[static_cast<std::size_t>(indexOf(actions, "Run Project"))].perform();
        EXPECT_EQ(h.model->layout().contextTab(),
                  vaveviv::core::WindowLayoutModel::ContextTab::run);
        actions[static_cast<std::size_t>(indexOf(actions, "Set Posture: Plan"))].perform();
        EXPECT_EQ(h.model->posture().activePosture(), S{S::plan});
    }
    // The window is gone: its own entries do nothing, the application's still run.
    actions[static_cast<std::size_t>(indexOf(actions, "Run Project"))].perform();
    // An entry for the application does not depend on the window's lifetime. The window's entry
    // performed just before must find that its target is gone and return without touching it.
    actions[static_cast<std::size_t>(indexOf(actions, "Open Workspace\u2026"))].perform();
    // Exactly one row: neither the earlier entries nor the one performed after the window's end
    // was passed to the application.
    EXPECT_EQ(application, std::vector<std::string>{"application.openWorkspace"});
}

TEST(WorkspaceCommandsInWindow, RequestPreviewAndReceiptsNeedAReadyWindow) {
    struct RecordingNavigation final : vaveviv::core::WorkspaceNavigation {
        std::vector<vaveviv::core::InspectionDestination> inspected;
        void inspect(const vaveviv::core::InspectionDestination& d, bool history) override {
            // Inspections that are not to enter the history are ignored, so the counts below also
            // prove that these commands ask for a history entry.
            if (history) inspected.push_back(d);
        }
    } navigation;
    WindowHarness h;
    // A plain pointer to a local. The recorder is declared before the harness and so is destroyed
    // after it, which keeps the pointer valid.
    h.model->collaborators().navigation = &navigation;
    h.model->commands().showRequestPreview();
    EXPECT_TRUE(navigation.inspected.empty()) << "not connected";
    // The same command was dropped a moment earlier; only the connection has changed, so readiness
    // alone decides.
    h.connect();
    h.model->commands().showRequestPreview();
    h.model->commands().showTurnReceipts();
    ASSERT_EQ(navigation.inspected.size(), 2u);
    EXPECT_EQ(navigation.inspected[0].kind,
              vaveviv::core::InspectionDestination::Kind::requestPreview);
    EXPECT_EQ(navigation.inspected[1].kind, vaveviv::core::InspectionDestination::Kind::receipts);
    // While a conversation switch is under way the receipts are refused although the client is
    // still connected, and the count stays at two.
    h.model->conversations().beginConversationSwitch(std::nullopt);
    h.model->commands().showTurnReceipts();
    EXPECT_EQ(navigation.inspected.size(), 2u);
    // From here the window points to the harness's own navigation again, so nothing that happens
    // during teardown reaches the recorder.
    h.model->collaborators().navigation = &h.navigation;
}

// A window as far as its commands see it: what it reports is set by the test, every step asked
// of it is recorded by name.
struct RecordingCommandsHost final : core::WorkspaceCommandsHost,
                                     core::Closing,
                                     core::WindowFacts,
                                     core::RequestIds,
                                     core::ConversationState,
                                     core::RunLog {
    struct Navigation final : core::WorkspaceNavigation {
        // Refers to the host's list, so navigation steps and host steps land in one sequence and
        // their relative order can be compared.
        std::vector<std::string>& calls;
        explicit Navigation(std::vector<std::string>& c) : calls(c) {}
        void adapt() override { calls.push_back("adapt"); }
        void refreshNavigation() override { calls.push_back("refreshNavigation"); }
        void readFile(const std::string& path) override { calls.push_back("readFile " + path); }
        void inspect(const core::InspectionDestination& d, bool) override {
            calls.push_back(d.kind == core::InspectionDestination::Kind::receipts
                                ? "inspect receipts"
                                : "inspect other");
        }
    };

    std::string folderPath = "/work/folder";
    bool isClosing = false;
    // Answers both hasWindow and windowOnScreen, so a test cannot set up a window that exists but
    // is off screen.
    bool shown = true;
    bool sheet = false;
    bool fileSearch = true;
    bool switching = false;
    std::vector<Json> runRecords;
    std::optional<std::string> conversation;
    core::WorkspaceActionState state;
    std::function<void()> projects;
    std::vector<std::string> calls;
    // Must come after "calls", whose reference it keeps. A copied host would have a navigation
    // that still writes to the original's list.
    Navigation nav{calls};
    RecordingLayoutHost layoutHost;
    // The layout host is passed twice because it serves as both layout host and window facts. It
    // is declared first, so it exists before the model and is destroyed after the host's hold on
    // the model is released.
    std::shared_ptr<core::WindowLayoutModel> layoutModel =
        std::make_shared<core::WindowLayoutModel>(nullptr, layoutHost, layoutHost);

    const std::string& folder() const override { return folderPath; }
    bool closing() const override { return isClosing; }
    bool disposed() const override { return false; }
    bool hasWindow() const override { return shown; }
    bool windowOnScreen() const override { return shown; }
    bool sheetAttached() const override { return sheet; }
    bool canOpenFile() const override { return fileSearch; }
    const std::optional<std::string>& currentConversation() const override { return conversation; }
    bool switchingConversation() const override { return switching; }
    const std::vector<Json>& runs() const override { return runRecords; }
    void mergeRun(const Json&) override {}
    void rebuildRows() override {}
    // A fixed id lets a test recognise it in the request that was sent, and so prove that the id
    // came from the window.
    std::string newRequestId() const override { return "request-7"; }
    core::WorkspaceNavigation& navigation() override { return nav; }
    core::WorkspaceActionState windowActionState() const override { return state; }
    void focusComposer() override { calls.push_back("focusComposer"); }
    void showWalkthrough() override { calls.push_back("showWalkthrough"); }
    // Empty unless a test sets it. An empty opener is the case in which the command falls back to
    // the screen.
    std::function<void()> projectLibraryOpener() const override { return projects; }
    std::function<void()> accountOpener() const override { return {}; }
    void openCheckpoints(const std::optional<std::string>& selected) override {
        // A dash marks a call without a selected checkpoint, so it cannot be taken for one with an
        // id.
        calls.push_back("openCheckpoints " + selected.value_or("-"));
    }
    void redraw() override { calls.push_back("render"); }
    // The host passes itself for all five services, so one object's fields decide every answer the
    // commands get. It must therefore outlive them.
    core::WorkspaceCommandsServices services() { return {*this, *this, *this, *this, *this}; }
};

// The screen's part: what it reports, and the commands it is handed by name.
struct RecordingActionHost final : core::WorkspaceActionHost, core::WorkspaceScreen {
    std::vector<std::string> performed;
    // Index and count differ from each other and from zero, so a mix-up or a default value would
    // be noticed in the state.
    int inspectionIndex() const override { return 3; }
    int inspectionCount() const override { return 5; }
    void showChats() override { performed.push_back("showChats"); }
    void showFiles() override { performed.push_back("showFiles"); }
    void showChanges() override { performed.push_back("showChanges"); }
    void showRecordedRuns() override { performed.push_back("showRecordedRuns"); }
    void toggleNavigation() override { performed.push_back("toggleNavigation"); }
    void showSourceControl() override { performed.push_back("showSourceControl"); }
    void openInTerminal() override { performed.push_back("openInTerminal"); }
    void runCiGate() override { performed.push_back("runCiGate"); }
    void switchAgentProfile(const std::string& id) override {
        performed.push_back("switchAgentProfile " + id);
    }
    void changeReasoning() override { performed.push_back("changeReasoning"); }
    void chooseModel() override { performed.push_back("chooseModel"); }
    void showMemory() override { performed.push_back("showMemory"); }
    void reloadInspection() override { performed.push_back("reloadInspection"); }
    void inspectBack() override { performed.push_back("inspectBack"); }
    void inspectForward() override { performed.push_back("inspectForward"); }
    void findInPage() override { performed.push_back("findInPage"); }
    void filterWalkthrough() override { performed.push_back("filterWalkthrough"); }
    void showProjects() override { performed.push_back("showProjects"); }
    void showAccount() override { performed.push_back("showAccount"); }
};

struct CommandsAlone {
    RecordingCommandsHost host;
    RecordingActionHost screen;
    std::shared_ptr<FakeWorkspaceClient> client = std::make_shared<FakeWorkspaceClient>();
    // Declared after host and screen and so destroyed before them, since the commands are built on
    // references to the host and are given the screen's address.
    std::shared_ptr<WorkspaceCommands> commands = std::make_shared<WorkspaceCommands>(host, host.services());
    std::vector<std::shared_ptr<FakeQuickOpen>> opened;

    CommandsAlone() {
        commands->bind(client);
        commands->setActionHost(&screen);
        // The screen is registered in two roles, as action host and in the scope. The cast hands
        // it over as a WorkspaceScreen and not under its concrete type.
        commands->scope().provide(static_cast<core::WorkspaceScreen&>(screen));
        commands->setQuickOpenFactory(
            [this](const std::string& folder, core::QuickOpenServices services) {
                auto open = std::make_shared<FakeQuickOpen>();
                open->folder = folder;
                // Kept so that a test can call the omnibar's closures itself, as the real omnibar
                // would.
                open->services = std::move(services);
                opened.push_back(open);
                return open;
            });
    }
};

// Both logs are compared in full for each row, so a command that reaches its own step and another
// one as well fails too.
TEST(WorkspaceCommands, EachCommandReachesItsOwnStepAndTheWindowRedraws) {
    struct Case {
        std::string row;
        WorkspaceCommandArgument argument;
        std::vector<std::string> calls;  // "render" ends every command the window runs
        std::vector<std::string> screen; // what the screen was asked
    };
    WorkspaceCommandArgument profile;
    profile.text = "fast-patch";
    const std::vector<Case> cases = {
        {"window.focusComposer", {}, {"focusComposer", "render"}, {}},
        {"window.showWalkthrough", {}, {"showWalkthrough", "render"}, {}},
        {"window.refreshDestination", {}, {"refreshNavigation", "render"}, {}},
        {"window.turnReceipts", {}, {"inspect receipts", "render"}, {}},
        // The screen's own commands and the application's panels without an opener.
        {"window.showChanges", {}, {"render"}, {"showChanges"}},
        {"window.setProfile", profile, {"render"}, {"switchAgentProfile fast-patch"}},
        {"window.inspectBack", {}, {"render"}, {"inspectBack"}},
        {"window.chatGPTConnection", {}, {"render"}, {"showAccount"}},
    };
    for (const auto& c : cases) {
        CommandsAlone a;
        // The receipts row needs a ready client; the other rows simply run under the same
        // condition.
        a.client->ready = true;
        EXPECT_TRUE(a.commands->run(c.row, c.argument)) << c.row;
        EXPECT_EQ(a.host.calls, c.calls) << c.row;
        EXPECT_EQ(a.screen.performed, c.screen) << c.row;
    }

    // The layout's commands change the layout; the screen's and an application panel without
    // an opener go to the screen; with an opener, only the opener runs.
    CommandsAlone a;
    a.host.layoutHost.contextPanel = true;
    // The layout's commands need the layout model in the scope. The cases above run none of them,
    // so the model is provided only here.
    a.commands->scope().provide(*a.host.layoutModel);
    a.commands->run("projectRun.show", {});
    EXPECT_EQ(a.host.layoutModel->contextTab(), core::WindowLayoutModel::ContextTab::run);
    a.commands->run("layout.toggleMaximizeContext", {});
    EXPECT_TRUE(a.host.layoutModel->isContextMaximized());
    a.commands->run("window.showChanges", {});
    a.commands->run("window.projectLibrary", {});
    int opened = 0;
    a.host.projects = [&] { ++opened; };
    // The same command as three lines earlier, now with an opener. The opener runs once and the
    // screen's log keeps its single "showProjects" from the first call.
    a.commands->run("window.projectLibrary", {});
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(a.screen.performed, (std::vector<std::string>{"showChanges", "showProjects"}));
    // The application's rows go to the application, and an unknown name runs nothing.
    std::vector<std::string> application;
    a.commands->applicationCommand = [&](const std::string& row) { application.push_back(row); };
    EXPECT_TRUE(a.commands->run("application.newProject", {}));
    // False tells the caller that the name is unknown. The log checked next shows that such a name
    // is not passed on to the application either.
    EXPECT_FALSE(a.commands->run("window.noSuchCommand", {}));
    EXPECT_EQ(application, std::vector<std::string>{"application.newProject"});
}

// The host's facts and the screen's are set to different fields, so the merged state shows that
// neither source overwrites the other.
TEST(WorkspaceCommands, TheStateAddsTheScreensFactsToTheWindows) {
    CommandsAlone a;
    a.host.state.canOpenFile = true;
    a.host.state.hasSheet = true;
    auto state = a.commands->commandContext().window;
    EXPECT_TRUE(state.canOpenFile);
    EXPECT_TRUE(state.hasSheet);
    EXPECT_EQ(state.inspectionIndex, 3);
    EXPECT_EQ(state.inspectionCount, 5);
    // The screen is still in the scope, yet its facts disappear: they follow the action host.
    // Without one the count is 0, while the window's own facts stay.
    a.commands->setActionHost(nullptr);
    state = a.commands->commandContext().window;
    EXPECT_TRUE(state.canOpenFile);
    EXPECT_EQ(state.inspectionCount, 0);
}

TEST(WorkspaceCommands, TheOmnibarOpensOncePerWindowAndOnlyWhereItCan) {
    struct Case {
        const char* name;
        OmnibarMode mode;
        bool closing, shown, sheet, fileSearch;
        bool opens;
    };
    // File search matters to the files mode only; lines open without it. The last three cases have
    // it and still do not open, since closing, no window or a sheet each suffices to refuse.
    const Case cases[] = {
        {"files", OmnibarMode::files, false, true, false, true, true},
        {"files without file search", OmnibarMode::files, false, true, false, false, false},
        {"lines without file search", OmnibarMode::line, false, true, false, false, true},
        {"closing", OmnibarMode::actions, true, true, false, true, false},
        {"no window", OmnibarMode::symbols, false, false, false, true, false},
        {"under a sheet", OmnibarMode::line, false, true, true, true, false},
    };
    for (const auto& c : cases) {
        CommandsAlone a;
        a.host.isClosing = c.closing;
        a.host.shown = c.shown;
        a.host.sheet = c.sheet;
        a.host.fileSearch = c.fileSearch;
        a.commands->presentQuickOpen(c.mode);
        // An assertion, because the checks below read the first element. A case that must not open
        // ends here with an empty list.
        ASSERT_EQ(a.opened.size(), c.opens ? 1u : 0u) << c.name;
        if (!c.opens) continue;
        EXPECT_EQ(a.opened[0]->folder, "/work/folder") << c.name;
        EXPECT_EQ(a.opened[0]->presented, std::vector<OmnibarMode>{c.mode}) << c.name;
        // The commands keep the very omnibar the factory returned, which is how a later request
        // can dismiss it.
        EXPECT_EQ(a.commands->quickOpen(), a.opened[0]) << c.name;
    }

    CommandsAlone a;
    a.commands->showQuickOpen();
    // A different mode does not reuse the open omnibar. The first is dismissed without restoring
    // focus, unlike a replaced palette, and a second one is made.
    a.commands->showGoToLine();
    ASSERT_EQ(a.opened.size(), 2u);
    EXPECT_EQ(a.opened[0]->dismissals, std::vector<bool>{false}) << "replaced, focus kept";
    // No palette was ever shown here, so the call must also cope with only one of the two being
    // open.
    a.commands->dismissPaletteAndQuickOpen();
    EXPECT_EQ(a.opened[1]->dismissals, std::vector<bool>{false});
    EXPECT_EQ(a.commands->quickOpen(), nullptr);
}

TEST(WorkspaceCommands, TheOmnibarsClosuresReachTheWindowOnlyWhileItIsThere) {
    CommandsAlone a;
    // checkpointAfter makes this run count as a checkpoint, so the omnibar's list has exactly one
    // element.
    a.host.runRecords = {Json{{"id", "r"}, {"text", "t"}, {"checkpointAfter", "cp-1"}}};
    a.commands->showQuickOpen();
    ASSERT_EQ(a.opened.size(), 1u);
    // A copy of the closures, called below long after the window has changed, closed and detached.
    // They must look up the current state at each call.
    auto services = a.opened[0]->services;
    EXPECT_EQ(services.checkpoints().size(), 1u);
    services.open("src/a.ts:3");
    services.onSelectCheckpoint("cp-1");
    // The path goes through with its line suffix intact. No "render" follows, because the closures
    // do not pass through run().
    EXPECT_EQ(a.host.calls,
              (std::vector<std::string>{"readFile src/a.ts:3", "openCheckpoints cp-1"}));

    // The search goes through the bound client with the window's request id, and answers
    // empty without a request while the window cannot search.
    std::vector<Json> answers;
    const auto collect = [&](core::RequestResult result) {
        // A failed request is stored as a text of its own, so it cannot be mistaken for an empty
        // search result.
        answers.push_back(result ? *result : Json("failed"));
    };
    a.client->ready = true;
    services.search("main", true, collect);
    ASSERT_EQ(a.client->sent.size(), 1u);
    EXPECT_EQ(a.client->sent[0].method, "files.search");
    // The second argument of the search becomes the refresh parameter, next to the query as typed.
    EXPECT_EQ(a.client->sent[0].params, (Json{{"query", "main"}, {"refresh", true}}));
    EXPECT_EQ(a.client->sent[0].id, "request-7");
    auto other = std::make_shared<FakeWorkspaceClient>();
    // The closures were handed out before this client was bound, and the next search still goes to
    // it: the client is looked up when searching.
    a.commands->bind(other);
    services.search("next", false, collect);
    EXPECT_EQ(other->sent.size(), 1u) << "a new client takes the searches";
    a.host.isClosing = true;
    services.search("late", false, collect);
    EXPECT_EQ(other->sent.size(), 1u);
    // The first two searches are still unanswered, so the single answer belongs to "late". It was
    // given at once, without a request.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], core::emptyFileSearchResult());

    // Detached: nothing reaches the window; the closures answer empty.
    a.host.isClosing = false;
    // The steps recorded earlier have to go, or the check that the log stays empty could not hold.
    a.host.calls.clear();
    a.commands->detach();
    services.open("src/b.ts");
    services.onSelectCheckpoint("cp-1");
    // This name is a command of the window, so false here means that nothing is left to run it on.
    EXPECT_FALSE(a.commands->run("runControl.stop", {}));
    a.commands->presentQuickOpen(OmnibarMode::line);
    a.commands->showActions();
    a.commands->showTurnReceipts();
    EXPECT_TRUE(a.host.calls.empty());
    EXPECT_TRUE(services.checkpoints().empty());
    services.search("gone", false, collect);
    EXPECT_EQ(other->sent.size(), 1u);
    // The search after detaching is answered too, without a request. A caller waiting for its
    // callback is not left hanging.
    EXPECT_EQ(answers.size(), 2u);
    // Still the one omnibar from the start, so the presentQuickOpen call after detaching made
    // none.
    EXPECT_EQ(a.opened.size(), 1u);
}

} // namespace
