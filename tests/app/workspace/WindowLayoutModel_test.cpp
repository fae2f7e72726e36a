// ctest-labels: s18
// The window's layout: surface and panel switches, Escape over the centre preview and the
// transcript's position across a resize, in a window and alone with a recording host.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/WindowLayoutModel.hpp"
#include "workspace/WindowLayoutTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::WindowLayoutModel;
using vaveviv::testing::RecordingLayoutHost;
using vaveviv::testing::WindowHarness;

// Drives the window's layout model twice over: inside a WindowHarness, where real panels and a
// view react, and alone in LayoutAlone, where a recording host lists the calls in order. Surface
// and tab changes alter the model's own state and then tell the host to adapt. A resize stores an
// anchor and queues one restore, which runs when the test calls runPending on the simulated main
// queue. Tests therefore check the state before and after that call.
TEST(WindowLayoutInWindow, SurfaceSwitchesRevealTheTaskContext) {
    using Surface = WindowLayoutModel::Surface;
    using Tab = WindowLayoutModel::ContextTab;
    WindowHarness h;
    h.model->layout().setCompactSidebarRevealed(true);
    h.model->layout().switchSurface(Surface::taskContext);
    EXPECT_TRUE(h.model->layout().compactSidebarRevealed()) << "a wide window keeps its sidebar";
    // Just under the compact width, so the same switch as before now hides the sidebar.
    h.view.width = 999;
    h.model->layout().switchSurface(Surface::taskContext);
    EXPECT_FALSE(h.model->layout().compactSidebarRevealed());
    EXPECT_TRUE(h.model->layout().showingInspector());

    h.model->layout().showProjectRun();
    EXPECT_EQ(h.model->layout().contextTab(), Tab::run);
    EXPECT_EQ(h.model->layout().surface(), Surface::taskContext);
    const int follows = h.walkthrough.follows;
    h.model->layout().changeContext(Tab::walkthrough);
    EXPECT_EQ(h.walkthrough.follows, follows + 1);
    h.model->layout().changeContext(Tab::changes);
    EXPECT_EQ(h.navigation.count("selectChanges"), 1);
    EXPECT_GE(h.navigation.count("adapt"), 4);

    h.model->layout().toggleContextBrowser();
    EXPECT_FALSE(h.model->layout().browsingCompact());
    // Maximizing is refused while the panel is hidden. The second toggle below, with the panel
    // back, succeeds, so the refused one left no state behind.
    h.view.contextPanel = false;
    h.model->layout().toggleMaximizeContext();
    EXPECT_FALSE(h.model->layout().isContextMaximized()) << "the context panel is hidden";
    h.view.contextPanel = true;
    h.model->layout().toggleMaximizeContext();
    EXPECT_TRUE(h.model->layout().isContextMaximized());
}

TEST(WindowLayoutInWindow, EscapeSwitchesOffTheInAppPreviewOnlyWhenTheCentrePreviewShows) {
    WindowHarness h;
    // Both conditions matter: a preview that is switched on but not showing in the centre must not
    // consume the key. The result of handleEscape is true when the key should go on to others.
    h.projectRun.preview = true;
    EXPECT_TRUE(h.model->layout().handleEscape()) << "preview hidden: the key goes on";
    EXPECT_EQ(h.projectRun.switchedOff, 0);
    h.view.centerPreview = true;
    EXPECT_FALSE(h.model->layout().handleEscape());
    EXPECT_EQ(h.projectRun.switchedOff, 1);
    // While the centre preview shows, the key is consumed even with nothing left to switch off, so
    // it does not reach anything behind the preview.
    EXPECT_FALSE(h.model->layout().handleEscape()) << "already off: nothing happens";
    EXPECT_EQ(h.projectRun.switchedOff, 1);
}

TEST(WindowLayoutInWindow, TwoResizesRestoreTheFirstPositionOnce) {
    WindowHarness h;
    h.snapshot({{"runs", Json::array({vaveviv::testing::runRecord("r1", "completed")})}});
    // Runs the work queued by the snapshot first. Otherwise its own scrolling could be counted
    // among the restores checked below.
    h.main.runPending();
    h.view.restores.clear();
    h.view.scroll = {400, 1000, 0, 100};
    h.model->layout().anchorTranscriptBeforeResize(false, 0, 120);
    // A second report during the same burst must not replace the first: by then the resize may
    // already have moved the text, so 120 is kept and 300 is dropped.
    h.model->layout().anchorTranscriptBeforeResize(false, 0, 300);
    EXPECT_TRUE(h.model->layout().resizeAnchorPending());
    EXPECT_TRUE(h.view.restores.empty());
    h.main.runPending();
    EXPECT_EQ(h.view.restores, (std::vector<std::pair<double, double>>{{0, 120}}));
    EXPECT_FALSE(h.model->layout().resizeAnchorPending());
    // 600 points above the end, with runs: the jump button shows.
    EXPECT_FALSE(h.model->presentation().jumpButtonHidden);
    h.main.runPending();
    EXPECT_EQ(h.view.restores.size(), 1u);
}

TEST(WindowLayoutInWindow, TheJumpButtonHidesWithin35PointsOfTheEnd) {
    WindowHarness h;
    h.snapshot({{"runs", Json::array({vaveviv::testing::runRecord("r1", "completed")})}});
    h.main.runPending();
    // With a height of 1000, a visible bottom of 964 is 36 points from the end and shows the
    // button; 965 is exactly 35 and hides it, so the limit itself counts as near.
    const std::pair<double, bool> cases[] = {{964, false}, {965, true}, {1000, true}};
    for (const auto& [bottom, hidden] : cases) {
        h.view.scroll = {bottom, 1000, 0, 0};
        h.model->layout().anchorTranscriptBeforeResize(false, 0, 0);
        h.main.runPending();
        EXPECT_EQ(h.model->presentation().jumpButtonHidden, hidden) << bottom;
    }
    // Following with no rows at all scrolls nothing and hides the button.
    WindowHarness empty;
    empty.model->layout().anchorTranscriptBeforeResize(true, 0, 0);
    empty.main.runPending();
    EXPECT_TRUE(empty.model->presentation().jumpButtonHidden);
    EXPECT_TRUE(empty.view.restores.empty());
}

// The layout model without a window. The queue and host are declared before the layout because its
// initializer uses them, and they are destroyed after it. One host object fills both host
// parameters, so `calls` holds a single ordered list. The shared pointer lets a test drop the
// layout while work is still queued.
struct LayoutAlone {
    MainQueue main{MainQueue::Time::simulated};
    RecordingLayoutHost host;
    std::shared_ptr<WindowLayoutModel> layout =
        std::make_shared<WindowLayoutModel>(&main, host, host);
};

TEST(WindowLayoutModel, OnlyANarrowWindowGivesTheTaskContextTheWholeWidth) {
    using Surface = WindowLayoutModel::Surface;
    struct Case {
        const char* name;
        std::optional<double> width;
        Surface surface;
        bool sidebarKept;
    };
    // The compact width itself counts as wide, and an unknown width is treated like a wide one.
    // Hiding the sidebar takes both a narrow window and the task context, as the last two rows
    // show.
    const Case cases[] = {
        {"no screen yet", std::nullopt, Surface::taskContext, true},
        {"wide", 1440.0, Surface::taskContext, true},
        {"exactly the compact width", WindowLayoutModel::kCompactWidth, Surface::taskContext, true},
        {"narrow", 999.0, Surface::taskContext, false},
        {"narrow, conversation", 999.0, Surface::conversation, true},
    };
    for (const auto& c : cases) {
        LayoutAlone a;
        a.host.width = c.width;
        a.layout->setCompactSidebarRevealed(true);
        // This must not hide the sidebar by itself, even at 999: the conversation case expects it
        // to be still revealed after both calls. The calls are cleared next so that just those of
        // the surface switch are compared.
        a.layout->changeContext(WindowLayoutModel::ContextTab::run); // shows the inspector
        a.host.calls.clear();
        a.layout->switchSurface(c.surface);
        EXPECT_EQ(a.layout->surface(), c.surface) << c.name;
        EXPECT_EQ(a.layout->compactSidebarRevealed(), c.sidebarKept) << c.name;
        EXPECT_EQ(a.host.calls, std::vector<std::string>{"adapt"}) << c.name;
    }
}

TEST(WindowLayoutModel, ContextTabsRevealTheTaskContextAndTellTheirPanels) {
    using Tab = WindowLayoutModel::ContextTab;
    LayoutAlone a;
    a.host.width = 900.0;
    a.layout->setCompactSidebarRevealed(true);
    a.layout->showProjectRun();
    EXPECT_EQ(a.layout->contextTab(), Tab::run);
    EXPECT_EQ(a.layout->surface(), WindowLayoutModel::Surface::taskContext);
    EXPECT_FALSE(a.layout->compactSidebarRevealed()) << "the run goes through the surface switch";
    // The panel concerned is told before the window adapts, and the run tab has no panel call of
    // its own. The order of the strings is part of the check.
    const std::pair<Tab, std::vector<std::string>> tabs[] = {
        {Tab::walkthrough, {"follow", "adapt"}},
        {Tab::changes, {"selectChanges", "adapt"}},
        {Tab::run, {"adapt"}},
    };
    for (const auto& [tab, calls] : tabs) {
        a.host.calls.clear();
        a.layout->changeContext(tab);
        EXPECT_EQ(a.layout->contextTab(), tab);
        EXPECT_EQ(a.host.calls, calls);
    }

    a.layout->toggleContextBrowser();
    // Revealed again, because the run above already hid it; otherwise the check after
    // enterBrowsing would pass without showing anything.
    a.layout->setCompactSidebarRevealed(true);
    a.layout->enterBrowsing(false);
    EXPECT_EQ(a.layout->contextTab(), Tab::run) << "the tab stays unless Changes is asked for";
    EXPECT_TRUE(a.layout->browsingCompact());
    EXPECT_FALSE(a.layout->compactSidebarRevealed());
    a.layout->enterBrowsing(true);
    EXPECT_EQ(a.layout->contextTab(), Tab::changes);
}

TEST(WindowLayoutModel, EscapeAndWidthChangesReachTheWindowOnlyWhileAttached) {
    LayoutAlone a;
    EXPECT_TRUE(a.layout->handleEscape());
    a.host.centerPreview = true;
    EXPECT_FALSE(a.layout->handleEscape());
    a.layout->adaptToWindowWidth();
    EXPECT_EQ(a.host.calls,
              (std::vector<std::string>{"switchOffInAppPreview", "adapt", "syncModelPicker"}));

    // centerPreview is still true at this point, so the different answer to Escape below comes
    // from the detachment alone.
    a.layout->detach();
    a.host.calls.clear();
    EXPECT_TRUE(a.layout->handleEscape()) << "no window: the key goes on";
    a.layout->adaptToWindowWidth();
    a.layout->changeContext(WindowLayoutModel::ContextTab::changes);
    a.layout->toggleMaximizeContext();
    a.layout->anchorTranscriptBeforeResize(false, 0, 40);
    a.main.runPending();
    a.layout->selectTurn(0);
    EXPECT_TRUE(a.host.calls.empty());
    // The tab is the model's own state and still changes without a window. Maximizing and
    // anchoring depend on the window, so they leave no trace.
    EXPECT_EQ(a.layout->contextTab(), WindowLayoutModel::ContextTab::changes);
    EXPECT_FALSE(a.layout->isContextMaximized());
    EXPECT_FALSE(a.layout->resizeAnchorPending());
}

TEST(WindowLayoutModel, AResizeRestoresTheTranscriptOnceAfterTheBurst) {
    struct Case {
        const char* name;
        bool following;
        std::size_t rows;
        bool runs;
        double visibleBottom;
        std::vector<std::string> calls;
        bool jumpButtonHidden;
    };
    // The jump button hides when following, within 35 points of the end, or when there are no
    // runs, as in the last row, where the visible bottom is 1000 points away. Following without
    // rows skips the scroll but still remeasures and reports the change.
    const Case cases[] = {
        {"following", true, 3, true, 0, {"remeasure", "scrollToEnd", "changed"}, true},
        {"following, no rows", true, 0, false, 0, {"remeasure", "changed"}, true},
        {"reading far up", false, 3, true, 400, {"remeasure", "restore 0,120", "changed"}, false},
        {"reading near the end",
         false,
         3,
         true,
         965,
         {"remeasure", "restore 0,120", "changed"},
         true},
        {"reading, no runs", false, 3, false, 0, {"remeasure", "restore 0,120", "changed"}, true},
    };
    for (const auto& c : cases) {
        LayoutAlone a;
        a.host.rows = c.rows;
        a.host.runs = c.runs;
        a.host.extent = {c.visibleBottom, 1000};
        a.layout->anchorTranscriptBeforeResize(c.following, 0, 120);
        // The second call reverses the following flag as well as the position, so the expected
        // calls show that both come from the first report.
        a.layout->anchorTranscriptBeforeResize(!c.following, 0, 300);
        EXPECT_TRUE(a.host.calls.empty()) << c.name << ": restored after the burst";
        a.main.runPending();
        EXPECT_EQ(a.host.calls, c.calls) << c.name;
        EXPECT_EQ(a.host.jumpButtonHidden, c.jumpButtonHidden) << c.name;
        // Running the queue again shows that two reports queued a single restore and that the
        // restore does not queue another.
        a.main.runPending();
        EXPECT_EQ(a.host.calls.size(), c.calls.size()) << c.name << ": once";
    }

    // Without a main queue the position comes back at once; without a screen, not at all; a
    // layout that is gone when the restore comes does nothing.
    RecordingLayoutHost host;
    auto immediate = std::make_shared<WindowLayoutModel>(nullptr, host, host);
    immediate->anchorTranscriptBeforeResize(false, 0, 7);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"remeasure", "restore 0,7", "changed"}));
    LayoutAlone hidden;
    hidden.host.screen = false;
    hidden.layout->anchorTranscriptBeforeResize(false, 0, 7);
    // The queued work still has to run here: it drops the anchor without touching the host, so a
    // later resize can start a new one.
    hidden.main.runPending();
    EXPECT_TRUE(hidden.host.calls.empty());
    EXPECT_FALSE(hidden.layout->resizeAnchorPending());
    LayoutAlone gone;
    gone.layout->anchorTranscriptBeforeResize(false, 0, 7);
    // The queued restore must not keep the layout alive or rely on it still existing.
    gone.layout.reset();
    gone.main.runPending();
    EXPECT_TRUE(gone.host.calls.empty());
}

// The transcript follows new rows to its end while a resize of that very scroll is anchored: the
// anchor follows too, whatever position the resize was reported from; with nothing anchored
// there is nothing to change.
TEST(WindowLayoutModel, FollowingToTheEndMakesThePendingResizeFollow) {
    LayoutAlone a;
    a.host.rows = 3;
    a.host.runs = true;
    a.host.extent = {400, 1000};
    // Called with nothing anchored, this must not create an anchor; the one below is the first.
    a.layout->transcriptFollowedToEnd();
    EXPECT_FALSE(a.layout->resizeAnchorPending());
    a.layout->anchorTranscriptBeforeResize(false, 0, 0);
    // Turns the pending anchor, made with following off, into one that follows. Without this the
    // restore would go back to 0,0, and at 400 of 1000 the jump button would show.
    a.layout->transcriptFollowedToEnd();
    a.main.runPending();
    EXPECT_EQ(a.host.calls, (std::vector<std::string>{"remeasure", "scrollToEnd", "changed"}));
    EXPECT_EQ(a.host.jumpButtonHidden, true);
}

TEST(WindowLayoutModel, ATurnOnTheRailScrollsOnlyToARowThatExists) {
    // The valid range for three rows is 0 to 2, so both neighbours of each end are covered. The
    // index is signed, so -1 has to be rejected before it is used as a position.
    const std::pair<std::int64_t, bool> turns[] = {{-1, false}, {0, true}, {2, true}, {3, false}};
    for (const auto& [index, scrolls] : turns) {
        LayoutAlone a;
        a.host.rows = 3;
        a.host.runs = true;
        a.host.extent = {400, 1000};
        a.layout->selectTurn(index);
        if (scrolls) {
            // The scroll happens at once, without the main queue being run. The button is then
            // judged from the extent: 400 of 1000 is far from the end, so it shows.
            EXPECT_EQ(a.host.calls,
                      (std::vector<std::string>{"scrollTo " + std::to_string(index), "changed"}));
            EXPECT_EQ(a.host.jumpButtonHidden, false) << index;
        } else {
            EXPECT_TRUE(a.host.calls.empty()) << index;
        }
    }
    LayoutAlone hidden;
    hidden.host.rows = 3;
    hidden.host.screen = false;
    // Row 1 exists, so it is the absent screen that stops the scroll.
    hidden.layout->selectTurn(1);
    EXPECT_TRUE(hidden.host.calls.empty());
}

} // namespace
