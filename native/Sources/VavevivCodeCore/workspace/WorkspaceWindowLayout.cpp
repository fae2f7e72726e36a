/*
 * Turns the window size and state flags into one layout in a single pass, reading nothing but its
 * input. Compactness, shortness and the centre preview are settled first, because the column,
 * panel and width decisions below build on them. The context width is worked out last, since it
 * depends on whether the left column takes up room, and it is filled in even when the panel is
 * hidden.
 */
#include "VavevivCodeCore/workspace/WorkspaceWindowLayout.hpp"

#include <algorithm>

namespace vaveviv::core {
namespace {

constexpr double kMinimumMaximizedWidth = 480;
constexpr double kRunWidthShare = 0.52;
constexpr double kRunMinimumWidth = 480;
constexpr double kRunMaximumWidth = 800;
constexpr double kWideShare = 0.27;
constexpr double kWideMinimumWidth = 320;
constexpr double kWideMaximumWidth = 400;
constexpr double kCompactPanelWidth = 300;
constexpr double kCompactMaximizedMargin = 20;
constexpr double kWideMaximizedMargin = 280;
constexpr double kCentreReserve = 340;
constexpr double kNarrowestPanel = 300;

} // namespace

WorkspaceWindowLayout WorkspaceWindowLayout::adapt(const Input& in) {
    WorkspaceWindowLayout out;
    const bool preview = in.centerPreviewShown;
    // The preview wins over the inspector when both flags are set.
    const bool inspector = !preview && in.centerInspectorOpen;
    const double width = in.windowWidth.value_or(kWidthWithoutWindow);
    out.compact = in.windowWidth && *in.windowWidth < kCompactWidth;
    out.isShort = in.windowHeight && *in.windowHeight < kShortHeight;
    out.previewsSelection = !out.isShort;
    out.conversationAreaHidden = preview || inspector;

    // A compact window ignores the sidebar preference and shows the column only while it is
    // revealed.
    out.leftColumnShown =
        !preview && (out.compact ? in.compactSidebarRevealed : in.sidebarPreferred);
    const bool sidebarTab = in.navigatorTab != NavigatorTab::chats || in.sidebarShowsSessions;
    out.navigationSidebarShown = out.leftColumnShown && sidebarTab;
    out.conversationListShown = out.leftColumnShown && !sidebarTab;

    // Under a preview both fields keep their false defaults. In a compact window a revealed
    // sidebar also displaces the context panel.
    if (!preview) {
        out.surfaceSwitchShown = out.compact && !inspector;
        out.contextPanelShown = out.compact ? in.showingInspector && in.surfaceIsTaskContext &&
                                                  !in.compactSidebarRevealed
                                            : in.showingInspector;
    }

    const bool runPreview = in.contextTab == ContextTab::run && in.runShowsInAppPreview;
    double wanted = 0;
    if (in.contextMaximized)
        wanted = std::max(kMinimumMaximizedWidth,
                          width - (out.compact ? kCompactMaximizedMargin : kWideMaximizedMargin));
    else if (runPreview)
        wanted = std::clamp(kRunWidthShare * width, kRunMinimumWidth, kRunMaximumWidth);
    else
        wanted = out.compact ? kCompactPanelWidth
                             : std::clamp(kWideShare * width, kWideMinimumWidth, kWideMaximumWidth);
    // The centre's reserve caps even a maximized panel: at 1280 with the left column, 1000 is
    // wanted but 1280 - 340 - 250 leaves 690. The cap can also undercut the run minimum, as at
    // width 1000, where 520 is wanted and 410 remains. The floor of 300 wins when space runs out,
    // so the centre then gets less than its reserve.
    double room = width - kCentreReserve - (out.leftColumnShown ? kLeftColumnWidth : 0);
    room = std::max(room, kNarrowestPanel);
    out.contextWidth = std::min(wanted, room);

    out.walkthroughShown = in.contextTab == ContextTab::walkthrough;
    out.walkthroughDetailHidden = out.isShort;
    out.changesShown = in.contextTab == ContextTab::changes;
    out.runShown = in.contextTab == ContextTab::run;
    out.centerInspectorShown = inspector;
    out.contextBrowseOffered = out.compact && out.contextPanelShown;
    out.contextBrowserShown = out.contextBrowseOffered && in.browsingCompact;
    return out;
}

} // namespace vaveviv::core
