// ctest-labels: s20
// The workspace window's three-column decision: which parts show and the context panel's width.
#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/WorkspaceWindowLayout.hpp"

namespace {

using Layout = vaveviv::core::WorkspaceWindowLayout;

// Input for a window 800 high with both side parts wanted. The width then decides what fits, and
// each test changes only the fields it is about.
Layout::Input wide(double width) {
    Layout::Input in;
    in.windowWidth = width;
    in.windowHeight = 800;
    in.sidebarPreferred = true;
    in.showingInspector = true;
    return in;
}

TEST(WorkspaceWindowLayout, ContextPanelWidths) {
    struct Case {
        const char* name;
        Layout::Input input;
        double width;
    };
    auto runPreview = wide(1200);
    runPreview.contextTab = Layout::ContextTab::run;
    runPreview.runShowsInAppPreview = true;
    // Copied twice in effect: this input keeps the navigator beside the maximised panel, and
    // maximisedAlone takes the same input without it.
    auto maximised = wide(1400);
    maximised.contextMaximized = true;
    auto maximisedAlone = maximised;
    maximisedAlone.sidebarPreferred = false;
    auto compact = wide(999);
    compact.surfaceIsTaskContext = true;
    // The usual width is 0.27 of the window: 1200 gives 324, and 1500 would give 405 but is held
    // at 400. At 999 the share would be 269.73, yet the panel gets 300. The run preview and the
    // maximised panel each leave 590 for the rest, 1200 - 610 and 1400 - 810; without the
    // navigator 340 is left, hence 1060.
    const Case cases[] = {{"three columns at 1200", wide(1200), 324},
                          {"upper limit at 1500", wide(1500), 400},
                          {"compact at 999", compact, 300},
                          {"run preview limited by the room left", runPreview, 610},
                          {"maximised beside the navigator", maximised, 810},
                          {"maximised alone", maximisedAlone, 1060}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Layout::adapt(c.input).contextWidth, c.width) << c.name;
}

TEST(WorkspaceWindowLayout, CompactWindowsShowThePanelOnlyOnTheTaskContext) {
    // 999 is the widest whole width that still counts as compact; the file browser cases below
    // show 1000 as wide.
    auto in = wide(999);
    auto out = Layout::adapt(in);
    EXPECT_TRUE(out.compact);
    EXPECT_TRUE(out.surfaceSwitchShown);
    EXPECT_FALSE(out.contextPanelShown);
    EXPECT_FALSE(out.leftColumnShown); // not revealed
    in.surfaceIsTaskContext = true;
    EXPECT_TRUE(Layout::adapt(in).contextPanelShown);
    // A compact window has room for one side part at a time, so revealing the navigator takes the
    // panel away although the task context is still chosen.
    in.compactSidebarRevealed = true;
    out = Layout::adapt(in);
    EXPECT_FALSE(out.contextPanelShown);
    EXPECT_TRUE(out.leftColumnShown);
    // The flags set above stay on. The open inspector covers the conversation area and removes the
    // surface switch.
    in.centerInspectorOpen = true;
    out = Layout::adapt(in);
    EXPECT_FALSE(out.surfaceSwitchShown);
    EXPECT_TRUE(out.centerInspectorShown);
    EXPECT_TRUE(out.conversationAreaHidden);
}

// Only a compact window's context panel offers the file browser, and shows it while browsing.
TEST(WorkspaceWindowLayout, ACompactContextPanelOffersTheFileBrowser) {
    struct Case {
        const char* name;
        double width;
        bool taskContext, revealed, browsing, offered, shown;
    };
    // Offering needs a visible panel in a compact window, and showing needs browsing on top of
    // that. The last row differs from the first by a single unit of width.
    const Case cases[] = {
        {"compact, task context, browsing", 999, true, false, true, true, true},
        {"compact, task context, not browsing", 999, true, false, false, true, false},
        {"compact, conversation: no panel", 999, false, false, true, false, false},
        {"compact, navigator revealed: no panel", 999, true, true, true, false, false},
        {"wide: the navigator has its column", 1000, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        auto in = wide(c.width);
        in.surfaceIsTaskContext = c.taskContext;
        in.compactSidebarRevealed = c.revealed;
        in.browsingCompact = c.browsing;
        const auto out = Layout::adapt(in);
        EXPECT_EQ(out.contextBrowseOffered, c.offered) << c.name;
        EXPECT_EQ(out.contextBrowserShown, c.shown) << c.name;
    }
    // Browsing stays off here, which does not matter for the offer, as the second row shows; the
    // centre preview is what withdraws it.
    auto preview = wide(999);
    preview.surfaceIsTaskContext = true;
    preview.centerPreviewShown = true;
    EXPECT_FALSE(Layout::adapt(preview).contextBrowseOffered)
        << "the centre preview hides the panel";
}

TEST(WorkspaceWindowLayout, TheCentrePreviewHidesEverythingElse) {
    auto in = wide(1400);
    in.centerPreviewShown = true;
    // Opened as well, to show that the preview wins over the inspector when both are asked for.
    in.centerInspectorOpen = true;
    const auto out = Layout::adapt(in);
    EXPECT_TRUE(out.conversationAreaHidden);
    EXPECT_FALSE(out.leftColumnShown);
    EXPECT_FALSE(out.navigationSidebarShown);
    EXPECT_FALSE(out.conversationListShown);
    EXPECT_FALSE(out.surfaceSwitchShown);
    EXPECT_FALSE(out.contextPanelShown);
    EXPECT_FALSE(out.centerInspectorShown);
}

TEST(WorkspaceWindowLayout, NavigatorTabsShortWindowsAndNoWindow) {
    auto in = wide(1200);
    EXPECT_TRUE(Layout::adapt(in).conversationListShown);
    in.navigatorTab = Layout::NavigatorTab::files;
    EXPECT_TRUE(Layout::adapt(in).navigationSidebarShown);
    in.navigatorTab = Layout::NavigatorTab::chats;
    // The chats tab alone shows the conversation list. This flag makes the same tab use the
    // navigation sidebar, as the files tab does.
    in.sidebarShowsSessions = true;
    EXPECT_TRUE(Layout::adapt(in).navigationSidebarShown);
    in.windowHeight = 639;
    auto out = Layout::adapt(in);
    EXPECT_TRUE(out.isShort);
    EXPECT_FALSE(out.previewsSelection);
    EXPECT_TRUE(out.walkthroughDetailHidden);
    // No size is set, which stands for having no window yet. It counts as neither compact nor
    // short, and the width is worked out from 1280 so that the panel has a usable size.
    Layout::Input none;
    none.showingInspector = true;
    out = Layout::adapt(none);
    EXPECT_FALSE(out.compact);
    EXPECT_FALSE(out.isShort);
    EXPECT_DOUBLE_EQ(out.contextWidth, 345.6); // 0.27 × 1280
}

} // namespace
