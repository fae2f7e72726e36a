// ctest-labels: s19
// The task context column's wiring: task board paging and filters, the centre preview's
// decisions, stopping and closing from the preview, which addresses open in the browser, and the
// model alone with a fake window: its replies' currency, task moves and the walkthrough's load.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/project_run/NativeAppPreviewModel.hpp"
#include "tasks/TaskContextModelTestAccess.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::NativeAppPreviewModel;
using vaveviv::core::ProjectRunView;
using vaveviv::core::ProjectTaskFilter;
using vaveviv::core::TaskContextModel;
using vaveviv::core::TaskContextModelTestAccess;
using vaveviv::testing::WindowHarness;

// Runs the task context model in two settings. The harness connects a whole window model to a fake
// client and reaches the task context through its walkthrough callbacks or a centre preview; the
// rig further down gives the model a bare host, so that a test can swap the client, close the
// window or detach between a request and its reply. Effects are read from the requests sent, the
// model's getters and the calls recorded by the fakes. A list in flight holds the next one back,
// so paging tests answer a request before they ask for another page.
struct TaskContextHarness : WindowHarness {
    TaskContextHarness() { connect({"project-tasks-v1", "project-run-v1"}); }
    std::size_t lists() const {
        std::size_t n = 0;
        for (const auto& s : client->sent) n += s.method == "project.tasks.list";
        return n;
    }
    // Answers until reply finds no waiting request and returns false. The page lacks offset,
    // nextOffset and limited, so it is refused: the flight ends, but the paging state stays as the
    // callbacks left it. Call it between two page changes, or the second request is only queued
    // and lists() comes out lower.
    void answerLists() {
        while (client->reply("project.tasks.list",
                             Json{{"tasks", Json::array()}, {"total", 0}, {"revision", 1}})) {}
    }
};

TEST(TaskContextPaging, NextPushesPreviousPopsAndOthersDoNothing) {
    TaskContextHarness h;
    auto callbacks = h.model->taskContext().walkthroughCallbacks();
    callbacks.onPreviousTaskPage();
    EXPECT_EQ(h.lists(), 0u) << "an empty stack does nothing";
    callbacks.onNextTaskPage(0);
    EXPECT_EQ(h.lists(), 0u) << "not beyond the current page";
    // From here the stack grows: going to 50 pushes 0, going to 100 pushes 50. A second call with
    // 100 is not beyond the current offset and is ignored, which leaves two requests and {0, 50}.
    callbacks.onNextTaskPage(50);
    h.answerLists();
    callbacks.onNextTaskPage(100);
    h.answerLists();
    callbacks.onNextTaskPage(100);
    EXPECT_EQ(h.lists(), 2u);
    EXPECT_EQ(h.model->taskContext().projectTaskOffset(), 100);
    EXPECT_EQ(h.model->taskContext().projectTaskPreviousOffsets(),
              (std::vector<std::int64_t>{0, 50}));
    EXPECT_EQ(h.client->sent.back().params["offset"], 100);
    callbacks.onPreviousTaskPage();
    h.answerLists();
    EXPECT_EQ(h.model->taskContext().projectTaskOffset(), 50);
    EXPECT_EQ(h.client->sent.back().params["offset"], 50);
    // The offset moves and the stack is popped at the call, so both can be checked without
    // answering the request.
    callbacks.onPreviousTaskPage();
    EXPECT_EQ(h.model->taskContext().projectTaskOffset(), 0);
    EXPECT_TRUE(h.model->taskContext().projectTaskPreviousOffsets().empty());
}

TEST(TaskContextPaging, TheSameFiltersAgainNeitherReloadNorResetPaging) {
    TaskContextHarness h;
    auto callbacks = h.model->taskContext().walkthroughCallbacks();
    const auto filter = ProjectTaskFilter::make(ProjectTaskFilter::Field::status,
                                                ProjectTaskFilter::Operator::isValue, "open");
    ASSERT_TRUE(filter.has_value());
    callbacks.onNextTaskPage(50);
    h.answerLists();
    // The model starts without filters, so an empty list is no change: page 50 stays and nothing
    // is sent.
    callbacks.onProjectTaskFilters({});
    EXPECT_EQ(h.lists(), 1u);
    EXPECT_EQ(h.model->taskContext().projectTaskOffset(), 50);
    // A different filter makes the old offsets meaningless, so the model goes back to 0, empties
    // the stack and sends one request.
    callbacks.onProjectTaskFilters({*filter});
    h.answerLists();
    EXPECT_EQ(h.lists(), 2u);
    EXPECT_EQ(h.model->taskContext().projectTaskOffset(), 0);
    EXPECT_TRUE(h.model->taskContext().projectTaskPreviousOffsets().empty());
    callbacks.onNextTaskPage(50);
    h.answerLists();
    callbacks.onProjectTaskFilters({*filter});
    EXPECT_EQ(h.lists(), 3u);
    EXPECT_EQ(h.model->taskContext().projectTaskOffset(), 50);
}

#ifdef VAVEVIV_CORE_TEST_HOOKS
// A run console answering its own requests through the test hooks, and a centre preview.
struct PreviewHarness : TaskContextHarness {
    ProjectRunView console;
    NativeAppPreviewModel preview;
    std::vector<std::string> events;
    std::vector<bool> shown;
    std::vector<std::string> opened;
    PreviewHarness() {
        console.readyOverride = [] { return true; };
        // Records the method and drops the reply callback, so a request never completes and the
        // tests see only what the buttons set off.
        console.requestOverride = [this](const std::string& method, const Json&,
                                         ProjectRunView::Reply) { events.push_back(method); };
        console.onState = [this] { events.push_back("onState"); };
        model->collaborators().projectRun = &console;
        model->taskContext().setCenterPreview(&preview,
                                              [this](bool show) { shown.push_back(show); });
        model->taskContext().openExternalURL = [this](const std::string& url) {
            opened.push_back(url);
        };
    }
    // The model belongs to the base class and outlives console, a member of this one; without the
    // reset it would be left with a pointer to a destroyed object.
    ~PreviewHarness() { model->collaborators().projectRun = nullptr; }
    void state(bool previewReady) {
        console.render({{"state", "running"},
                        {"preview", "http://127.0.0.1:4173/"},
                        {"previewReady", previewReady}});
    }
};

TEST(TaskContextPreview, SameAddressReloadsOnlyOnceTheServerIsReady) {
    PreviewHarness h;
    const std::string url = "http://127.0.0.1:4173/";
    h.state(false);
    h.model->taskContext().inAppPreviewChanged(url);
    EXPECT_EQ(h.shown, std::vector<bool>{true});
    EXPECT_EQ(h.preview.currentURL(), url);
    EXPECT_TRUE(h.preview.isWaitingForServer());
    const auto attempts = h.preview.retryAttempt();

    h.model->taskContext().inAppPreviewChanged(url); // still not ready: the page is left alone
    EXPECT_TRUE(h.preview.isWaitingForServer());
    EXPECT_EQ(h.preview.retryAttempt(), attempts);

    h.state(true);
    h.model->taskContext().inAppPreviewChanged(url); // ready while waiting: load again, ready now
    EXPECT_FALSE(h.preview.isWaitingForServer());

    h.model->taskContext().inAppPreviewChanged(std::nullopt); // the transcript column comes back
    // The show callback runs on each change, even for an address already shown; only a missing
    // address sends false.
    EXPECT_EQ(h.shown, (std::vector<bool>{true, true, true, false}));
    EXPECT_FALSE(h.preview.currentURL().has_value());
    EXPECT_GE(h.navigation.count("adapt"), 4);
}

TEST(TaskContextPreview, StopEndsTheAppAndTurnsThePreviewOffEvenWhenAlreadyOff) {
    PreviewHarness h;
    h.state(true);
    h.console.toggleInAppPreview();
    ASSERT_TRUE(h.console.inAppPreviewEnabled());
    h.events.clear();
    h.preview.stopPressed();
    // The stop has to be sent before the preview is switched off, because that switch calls
    // onState, which may load the console's state.
    EXPECT_EQ(h.events.front(), "project.stop");
    EXPECT_GE(std::count(h.events.begin(), h.events.end(), "onState"), 1);
    EXPECT_FALSE(h.console.inAppPreviewEnabled());

    // As in the window: with the preview gone the run console is shown again and loads its
    // state; the stop was asked for before that load could refuse it.
    PreviewHarness shown;
    shown.state(true);
    shown.console.toggleInAppPreview();
    // When the stop switches the preview off, this calls back into the console while the stop is
    // still being handled. The refresh may add requests of its own, so the check counts stops
    // instead of comparing the whole list.
    shown.console.onState = [&shown] {
        shown.events.push_back("onState");
        shown.console.setVisibleAndRefresh(!shown.console.inAppPreviewEnabled());
    };
    shown.events.clear();
    shown.preview.stopPressed();
    EXPECT_EQ(std::count(shown.events.begin(), shown.events.end(), "project.stop"), 1)
        << ::testing::PrintToString(shown.events);
    EXPECT_FALSE(shown.console.inAppPreviewEnabled());

    PreviewHarness off;
    off.state(true);
    off.events.clear();
    off.preview.stopPressed();
    // With the preview already off there is no state change to report, so the stop request is the
    // only event.
    EXPECT_EQ(off.events, std::vector<std::string>{"project.stop"});
}

TEST(TaskContextPreview, CloseSwitchesThePreviewOffWithoutStopping) {
    PreviewHarness h;
    h.state(true);
    h.console.toggleInAppPreview();
    ASSERT_TRUE(h.console.inAppPreviewEnabled());
    h.events.clear();
    // Closing switches the preview off just as stopping does, but the app keeps running: no stop
    // request goes out.
    h.preview.closePressed();
    EXPECT_FALSE(h.console.inAppPreviewEnabled());
    EXPECT_EQ(std::count(h.events.begin(), h.events.end(), "project.stop"), 0);
}

TEST(TaskContextPreview, OnlyPlainWebAddressesOpenInTheBrowser) {
    struct Case {
        std::string url;
        bool opens;
    };
    // Only http and https pass, and an address with a user name and password is refused even over
    // https.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:3000/", true},   {"https://example.com/docs", true},
        {"https://u:p@example.com", false}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},     {"data:text/html,hi", false},
        {"ssh://example.com", false},
    };
    for (const auto& c : cases) {
        // A new harness for each address, so a notice from a refused one cannot carry over to the
        // next.
        PreviewHarness h;
        h.model->taskContext().openExternal(c.url);
        EXPECT_EQ(h.opened.size(), c.opens ? 1u : 0u) << c.url;
        const auto& p = h.model->presentation();
        if (c.opens) {
            EXPECT_FALSE(p.noticeVisible && p.notice == TaskContextModel::kOnlyWebAddresses)
                << c.url;
        } else {
            EXPECT_TRUE(p.noticeVisible) << c.url;
            EXPECT_EQ(p.notice, TaskContextModel::kOnlyWebAddresses) << c.url;
        }
    }
}

#endif // VAVEVIV_CORE_TEST_HOOKS

TEST(TaskContextWalkthrough, CallbacksReachTheWindowAndNothingOnceItIsGone) {
    vaveviv::core::WalkthroughCallbacks callbacks;
    {
        TaskContextHarness h;
        // The callbacks are kept outside the block and outlive the window, so they have to notice
        // that it is gone instead of using a destroyed model.
        callbacks = h.model->taskContext().walkthroughCallbacks();
        const auto before = h.navigation.count("loadWalkthrough");
        // Marks a run as loaded, so that the retry has something to clear; otherwise the check for
        // no value could pass anyway.
        TaskContextModelTestAccess::setWalkthroughLoaded(h.model->taskContext(), "run-1");
        callbacks.onRetryLoad();
        EXPECT_FALSE(h.model->taskContext().walkthroughLoaded().has_value());
        callbacks.onSelection(std::string("ignored"));
        EXPECT_EQ(h.navigation.count("loadWalkthrough"), before + 2);
    }
    // Nothing is checked after these calls; reaching the end without touching the destroyed model
    // is the result.
    callbacks.onRetryLoad();
    callbacks.onNextTaskPage(100);
    callbacks.onChanges();
}

// The model alone, with the window reduced to what the task context asks of it: a reply acts
// only while the model's client is the bound one, the window is open and the model is attached.
class TaskContextAloneHost final : public vaveviv::core::TaskContextHost,
                                   public vaveviv::core::Closing,
                                   public vaveviv::core::Notices,
                                   public vaveviv::core::RequestIds,
                                   public vaveviv::core::WindowFacts {
public:
    // Read by the model when a reply arrives, so a test can set it while a request is waiting.
    bool isClosing = false;
    std::vector<std::string> notices;
    int boardChanges = 0;
    vaveviv::testing::FakeNavigation navigation_;
    vaveviv::testing::FakeWalkthrough walkthrough;
    std::vector<Json> runs;

    bool closing() const override { return isClosing; }
    bool disposed() const override { return false; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    std::string newRequestId() const override { return "request"; }
    vaveviv::core::WorkspaceNavigation& navigation() override { return navigation_; }
    vaveviv::core::WalkthroughView* walkthroughView() override { return &walkthrough; }
    ProjectRunView* projectRunView() override { return nullptr; }
    vaveviv::core::WorkspaceProbe* probe() override { return nullptr; }
    // Handed out by reference: the model writes the activities into this list, where the test
    // reads them afterwards.
    std::vector<Json>& recordedRuns() override { return runs; }
    bool hasWindow() const override { return true; }
    bool windowOnScreen() const override { return true; }
    bool sheetAttached() const override { return false; }
    void redraw() override { ++boardChanges; }
    void projectRunChanged() override {}
    void showChanges() override {}
    void showApprovalReview() override {}
    void continueWork(const vaveviv::core::WorkspaceContinuation&) override {}
};

struct TaskContextAloneRig {
    // Declared before the model, so it is built first and destroyed last; the model is given it
    // five times, once for each interface.
    TaskContextAloneHost host;
    std::shared_ptr<vaveviv::testing::FakeWorkspaceClient> client =
        std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    std::shared_ptr<TaskContextModel> model =
        std::make_shared<TaskContextModel>(host, host, host, host, host);

    TaskContextAloneRig() {
        client->ready = true;
        client->capabilityNames = {"project-tasks-v1", "project-tasks-move-v1", "walkthrough-v1"};
        model->bind(client, 1);
    }
};

Json aloneTaskPage(std::int64_t revision) {
    return {{"revision", revision}, {"total", 0},       {"offset", 0},
            {"nextOffset", 0},      {"limited", false}, {"tasks", Json::array()}};
}

TEST(TaskContextAlone, AListReplyActsOnlyWhileItsClientAndWindowStand) {
    struct Case {
        const char* name;
        std::function<void(TaskContextAloneRig&)> meanwhile;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](TaskContextAloneRig&) {}, true},
        {"another client bound",
         [](TaskContextAloneRig& t) {
             // The request stays with the first client, whose reply still arrives; the model has
             // to see that this client is no longer bound.
             t.model->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         false},
        {"the window is closing", [](TaskContextAloneRig& t) { t.host.isClosing = true; }, false},
        {"the model was detached", [](TaskContextAloneRig& t) { t.model->detach(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskContextAloneRig t;
        t.model->refreshProjectTasks();
        ASSERT_EQ(t.client->methods(), std::vector<std::string>{"project.tasks.list"});
        c.meanwhile(t);
        ASSERT_TRUE(t.client->reply("project.tasks.list", aloneTaskPage(4)));
        EXPECT_EQ(t.model->projectTasks().has_value(), c.accepted);
        EXPECT_EQ(t.model->projectTaskDisplayedRevision(), c.accepted ? 4 : -1);
        EXPECT_EQ(t.host.boardChanges, c.accepted ? 1 : 0);
    }
}

TEST(TaskContextAlone, AnAcceptedListLetsOneMoveThroughAndItsRefusalIsShown) {
    TaskContextAloneRig t;
    vaveviv::core::ProjectTask task;
    task.board = "main";
    task.id = "t1";
    t.model->refreshProjectTasks();
    ASSERT_TRUE(t.client->reply("project.tasks.list", aloneTaskPage(2)));
    t.model->moveProjectTask(task, "done");
    // The first move is still waiting, so this one is dropped and not queued: just one move is
    // sent.
    t.model->moveProjectTask(task, "blocked");
    ASSERT_EQ(t.client->methods(),
              (std::vector<std::string>{"project.tasks.list", "project.tasks.move"}));
    EXPECT_EQ(t.client->sent.back().params["revision"], 2);
    // Unlike a failed list, a failed move is shown. It also clears the pending flag, so that
    // another move is possible, and fetches the list again.
    ASSERT_TRUE(t.client->replyFailure("project.tasks.move", "Task 't1' was not found."));
    EXPECT_EQ(t.host.notices, std::vector<std::string>{"Task 't1' was not found."});
    EXPECT_FALSE(t.model->projectTaskMovePending());
    EXPECT_EQ(t.client->methods().back(), "project.tasks.list") << "listed again";
}

TEST(TaskContextAlone, TheShownRunsListGoesIntoItsRecordedRunUnlessItsLoadWasDropped) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "current");
        TaskContextAloneRig t;
        t.host.runs = {vaveviv::testing::runRecord("r1", "completed")};
        t.host.walkthrough.shown = "r1";
        t.model->loadWalkthrough();
        // This second call finds r1 already marked as loaded, since the mark is set when the
        // request goes out and not when its reply comes.
        t.model->loadWalkthrough();
        ASSERT_EQ(t.client->methods(), std::vector<std::string>{"activity.list"});
        EXPECT_EQ(t.model->walkthroughLoaded(), "r1");
        // The client still delivers the reply; only the model's interest in it is gone, so the
        // run, the view and the navigation stay untouched.
        if (dropped) t.model->dropWalkthroughReplies();
        const Json activities = Json::array({vaveviv::testing::activityRecord("a1", 1)});
        ASSERT_TRUE(t.client->reply("activity.list", {{"run", "r1"},
                                                      {"activities", activities},
                                                      {"activitySequence", 1},
                                                      {"activityCount", 1}}));
        // The empty array is the fallback for a run that has received no activities.
        EXPECT_EQ(t.host.runs[0].value("activities", Json::array()).size(), dropped ? 0u : 1u);
        EXPECT_EQ(t.host.walkthrough.updates, dropped ? 0 : 1);
        EXPECT_EQ(t.host.navigation_.count("loadWalkthrough"), dropped ? 0 : 1);
    }
}

} // namespace
