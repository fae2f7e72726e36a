// ctest-labels: s19
// The task context column's wiring: task board paging and filters, the centre preview's
// decisions, stopping and closing from the preview, and which addresses open in the browser.
#include <gtest/gtest.h>

#include "VavevivCodeCore/project_run/NativeAppPreviewModel.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::NativeAppPreviewModel;
using vaveviv::core::ProjectRunView;
using vaveviv::core::ProjectTaskFilter;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::WindowHarness;

struct TaskContextHarness : WindowHarness {
    TaskContextHarness() { connect({"project-tasks-v1", "project-run-v1"}); }
    std::size_t lists() const {
        std::size_t n = 0;
        for (const auto& s : client->sent) n += s.method == "project.tasks.list";
        return n;
    }
    void answerLists() {
        while (client->reply("project.tasks.list",
                             Json{{"tasks", Json::array()}, {"total", 0}, {"revision", 1}})) {
        }
    }
};

TEST(TaskContextPaging, NextPushesPreviousPopsAndOthersDoNothing) {
    TaskContextHarness h;
    auto callbacks = h.model->walkthroughCallbacks();
    callbacks.onPreviousTaskPage();
    EXPECT_EQ(h.lists(), 0u) << "an empty stack does nothing";
    callbacks.onNextTaskPage(0);
    EXPECT_EQ(h.lists(), 0u) << "not beyond the current page";
    callbacks.onNextTaskPage(50);
    h.answerLists();
    callbacks.onNextTaskPage(100);
    h.answerLists();
    callbacks.onNextTaskPage(100);
    EXPECT_EQ(h.lists(), 2u);
    EXPECT_EQ(h.model->projectTaskOffset(), 100);
    EXPECT_EQ(h.model->projectTaskPreviousOffsets(), (std::vector<std::int64_t>{0, 50}));
    EXPECT_EQ(h.client->sent.back().params["offset"], 100);
    callbacks.onPreviousTaskPage();
    h.answerLists();
    EXPECT_EQ(h.model->projectTaskOffset(), 50);
    EXPECT_EQ(h.client->sent.back().params["offset"], 50);
    callbacks.onPreviousTaskPage();
    EXPECT_EQ(h.model->projectTaskOffset(), 0);
    EXPECT_TRUE(h.model->projectTaskPreviousOffsets().empty());
}

TEST(TaskContextPaging, TheSameFiltersAgainNeitherReloadNorResetPaging) {
    TaskContextHarness h;
    auto callbacks = h.model->walkthroughCallbacks();
    const auto filter = ProjectTaskFilter::make(ProjectTaskFilter::Field::status,
                                                ProjectTaskFilter::Operator::isValue, "open");
    ASSERT_TRUE(filter.has_value());
    callbacks.onNextTaskPage(50);
    h.answerLists();
    callbacks.onProjectTaskFilters({});
    EXPECT_EQ(h.lists(), 1u);
    EXPECT_EQ(h.model->projectTaskOffset(), 50);
    callbacks.onProjectTaskFilters({*filter});
    h.answerLists();
    EXPECT_EQ(h.lists(), 2u);
    EXPECT_EQ(h.model->projectTaskOffset(), 0);
    EXPECT_TRUE(h.model->projectTaskPreviousOffsets().empty());
    callbacks.onNextTaskPage(50);
    h.answerLists();
    callbacks.onProjectTaskFilters({*filter});
    EXPECT_EQ(h.lists(), 3u);
    EXPECT_EQ(h.model->projectTaskOffset(), 50);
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
        console.requestOverride = [this](const std::string& method, const Json&,
                                         ProjectRunView::Reply) { events.push_back(method); };
        console.onState = [this] { events.push_back("onState"); };
        model->collaborators().projectRun = &console;
        model->setCenterPreview(&preview, [this](bool show) { shown.push_back(show); });
        model->openExternalURL = [this](const std::string& url) { opened.push_back(url); };
    }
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
    h.model->inAppPreviewChanged(url);
    EXPECT_EQ(h.shown, std::vector<bool>{true});
    EXPECT_EQ(h.preview.currentURL(), url);
    EXPECT_TRUE(h.preview.isWaitingForServer());
    const auto attempts = h.preview.retryAttempt();

    h.model->inAppPreviewChanged(url); // still not ready: the page is left alone
    EXPECT_TRUE(h.preview.isWaitingForServer());
    EXPECT_EQ(h.preview.retryAttempt(), attempts);

    h.state(true);
    h.model->inAppPreviewChanged(url); // ready while waiting: load again, ready now
    EXPECT_FALSE(h.preview.isWaitingForServer());

    h.model->inAppPreviewChanged(std::nullopt); // the transcript column comes back
    EXPECT_EQ(h.shown, (std::vector<bool>{true, true, true, false}));
    EXPECT_FALSE(h.preview.currentURL().has_value());
    EXPECT_GE(h.navigation.count("adapt"), 4);
}

TEST(TaskContextPreview, StopTurnsThePreviewOffFirstThenStopsEvenWhenAlreadyOff) {
    PreviewHarness h;
    h.state(true);
    h.console.toggleInAppPreview();
    ASSERT_TRUE(h.console.inAppPreviewEnabled());
    h.events.clear();
    h.preview.stopPressed();
    ASSERT_GE(h.events.size(), 2u);
    EXPECT_EQ(h.events.front(), "onState");
    EXPECT_EQ(h.events.back(), "project.stop");
    EXPECT_FALSE(h.console.inAppPreviewEnabled());

    PreviewHarness off;
    off.state(true);
    off.events.clear();
    off.preview.stopPressed();
    EXPECT_EQ(off.events, std::vector<std::string>{"project.stop"});
}

TEST(TaskContextPreview, CloseSwitchesThePreviewOffWithoutStopping) {
    PreviewHarness h;
    h.state(true);
    h.console.toggleInAppPreview();
    ASSERT_TRUE(h.console.inAppPreviewEnabled());
    h.events.clear();
    h.preview.closePressed();
    EXPECT_FALSE(h.console.inAppPreviewEnabled());
    EXPECT_EQ(std::count(h.events.begin(), h.events.end(), "project.stop"), 0);
}

TEST(TaskContextPreview, OnlyPlainWebAddressesOpenInTheBrowser) {
    struct Case {
        std::string url;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:3000/", true},
        {"https://example.com/docs", true},
        {"https://u:p@example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"ssh://example.com", false},
    };
    for (const auto& c : cases) {
        PreviewHarness h;
        h.model->openExternal(c.url);
        EXPECT_EQ(h.opened.size(), c.opens ? 1u : 0u) << c.url;
        const auto& p = h.model->presentation();
        if (c.opens) {
            EXPECT_FALSE(p.noticeVisible && p.notice == WorkspaceWindowModel::kOnlyWebAddresses)
                << c.url;
        } else {
            EXPECT_TRUE(p.noticeVisible) << c.url;
            EXPECT_EQ(p.notice, WorkspaceWindowModel::kOnlyWebAddresses) << c.url;
        }
    }
}

#endif // VAVEVIV_CORE_TEST_HOOKS

TEST(TaskContextWalkthrough, CallbacksReachTheWindowAndNothingOnceItIsGone) {
    vaveviv::core::WalkthroughCallbacks callbacks;
    {
        TaskContextHarness h;
        callbacks = h.model->walkthroughCallbacks();
        const auto before = h.navigation.count("loadWalkthrough");
        h.model->setWalkthroughLoaded("run-1");
        callbacks.onRetryLoad();
        EXPECT_FALSE(h.model->walkthroughLoaded().has_value());
        callbacks.onSelection(std::string("ignored"));
        EXPECT_EQ(h.navigation.count("loadWalkthrough"), before + 2);
    }
    callbacks.onRetryLoad();
    callbacks.onNextTaskPage(100);
    callbacks.onChanges();
}

} // namespace
