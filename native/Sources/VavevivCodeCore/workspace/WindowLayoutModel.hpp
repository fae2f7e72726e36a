#pragma once
// Which surface and context tab a workspace window shows, whether its context panel is
// maximised or browses in its compact form, what Escape does over the centre preview, and where
// the transcript stands across a resize or a turn chosen on the rail. The window lays itself out
// again (WorkspaceWindowLayout::adapt over this state) after each switch.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/workspace/WorkspaceWindowLayout.hpp"

namespace vaveviv::core {

// What the layout reads of, and asks of, the window it sits in.
class WindowLayoutHost {
public:
    virtual ~WindowLayoutHost() = default;
    // The window's width; none while there is no screen.
    virtual std::optional<double> windowWidth() const = 0;
    virtual bool contextPanelVisible() const = 0;
    virtual bool centerPreviewVisible() const = 0;
    // The window lays its panels out again over the layout's state.
    virtual void adaptLayout() = 0;
    // An open model picker follows the new width.
    virtual void syncModelPicker() = 0;
    // The navigation sidebar shows the changes list.
    virtual void selectChangesList() = 0;
    // The walkthrough follows the instruction that runs now.
    virtual void followCurrentInstruction() = 0;
    // Escape over the centre preview: the run's in-app preview goes off, if it is on.
    virtual void switchOffInAppPreview() = 0;

    // The transcript table; it is there only while the window has a screen.
    struct TranscriptExtent {
        double visibleBottom = 0; // lower edge of the visible part
        double height = 0;
    };
    virtual bool transcriptOnScreen() const = 0;
    virtual std::size_t transcriptRowCount() const = 0;
    virtual bool transcriptShowsRuns() const = 0;
    virtual void remeasureTranscript() = 0;
    virtual void scrollTranscriptToRow(std::size_t row) = 0;
    // To the end of the last row, however tall it is.
    virtual void scrollTranscriptToEnd() = 0;
    virtual void restoreTranscriptScroll(double originX, double originY) = 0;
    virtual TranscriptExtent transcriptExtent() const = 0;
    virtual void setJumpButtonHidden(bool hidden) = 0;
};

class WindowLayoutModel : public std::enable_shared_from_this<WindowLayoutModel> {
public:
    enum class Surface { conversation, taskContext };
    using ContextTab = WorkspaceWindowLayout::ContextTab;
    static constexpr double kCompactWidth = WorkspaceWindowLayout::kCompactWidth;
    // The jump button hides when the visible part ends this close to the transcript's end.
    static constexpr double kJumpButtonDistance = 35;

    // `main` is not owned (null: the resize position is restored at once); the host outlives
    // the layout or detaches it first.
    WindowLayoutModel(MainQueue* main, WindowLayoutHost& host, WindowFacts& window);
    WindowLayoutModel(const WindowLayoutModel&) = delete;
    WindowLayoutModel& operator=(const WindowLayoutModel&) = delete;
    // The window goes: nothing reaches it any more.
    void detach();

    // Surface and panel switches; each re-lays out the window.
    void switchSurface(Surface surface);
    // Shows `tab` of the context panel on the task context.
    void revealContextTab(ContextTab tab);
    void showProjectRun() { revealContextTab(ContextTab::run); }
    void changeContext(ContextTab tab);
    void toggleContextBrowser();
    void toggleMaximizeContext();
    // The navigator opens a destination: the task context with the inspector (and the Changes
    // tab when asked), the sidebar browsing in its compact form.
    void enterBrowsing(bool changesTab);
    Surface surface() const { return surface_; }
    ContextTab contextTab() const { return contextTab_; }
    bool showingInspector() const { return showingInspector_; }
    bool browsingCompact() const { return browsingCompact_; }
    bool isContextMaximized() const { return isContextMaximized_; }
    bool compactSidebarRevealed() const { return compactSidebarRevealed_; }
    void setCompactSidebarRevealed(bool value) { compactSidebarRevealed_ = value; }
    // A file or diff opening in the centre ends browsing in the context panel.
    void stopBrowsing() { browsingCompact_ = false; }
    // Escape: true when the key goes on to the normal handling.
    bool handleEscape();
    // A new width re-lays out the navigation and an open model picker.
    void adaptToWindowWidth();

    // The transcript is about to change size; the first position of a burst is restored once.
    void anchorTranscriptBeforeResize(bool following, double originX, double originY);
    void restoreTranscriptAfterResize();
    // The transcript was just scrolled to its end to follow new rows. A resize set off by that
    // (the scroll bar coming in as the rows overflow) is reported from the grown range before
    // the position has moved, which is no reader scrolling away: that burst follows too.
    void transcriptFollowedToEnd();
    bool resizeAnchorPending() const { return resizeAnchor_.has_value(); }
    void selectTurn(std::int64_t index);
    // The composer's height follows its text.
    void updateComposerLayout(bool animated);

private:
    // The jump button after the transcript moved: hidden with no runs or near the end.
    void updateJumpButton();

    MainQueue* main_ = nullptr;
    WindowLayoutHost* host_ = nullptr;
    WindowFacts* window_ = nullptr;
    Surface surface_ = Surface::conversation;
    ContextTab contextTab_ = ContextTab::walkthrough;
    bool showingInspector_ = true;
    bool browsingCompact_ = true;
    bool isContextMaximized_ = false;
    bool compactSidebarRevealed_ = false;
    std::optional<std::tuple<bool, double, double>> resizeAnchor_;
};

} // namespace vaveviv::core
