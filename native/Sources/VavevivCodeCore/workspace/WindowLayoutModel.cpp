// The window's surface and panel switches, Escape over the centre preview, and the transcript's
// position across a resize and a turn chosen on the rail.
#include "VavevivCodeCore/workspace/WindowLayoutModel.hpp"

namespace vaveviv::core {

WindowLayoutModel::WindowLayoutModel(MainQueue* main, WindowLayoutHost& host, WindowFacts& window)
    : main_(main), host_(&host), window_(&window) {}

void WindowLayoutModel::switchSurface(Surface surface) {
    surface_ = surface;
    if (!host_) return;
    const auto width = host_->windowWidth();
    if (surface_ == Surface::taskContext && width && *width < kCompactWidth) {
        compactSidebarRevealed_ = false;
        showingInspector_ = true;
    }
    host_->adaptLayout();
}

void WindowLayoutModel::revealContextTab(ContextTab tab) {
    contextTab_ = tab;
    showingInspector_ = true;
    switchSurface(Surface::taskContext);
}

void WindowLayoutModel::changeContext(ContextTab tab) {
    contextTab_ = tab;
    showingInspector_ = true;
    surface_ = Surface::taskContext;
    if (!host_) return;
    if (tab == ContextTab::walkthrough) host_->followCurrentInstruction();
    if (tab == ContextTab::changes) host_->selectChangesList();
    host_->adaptLayout();
}

void WindowLayoutModel::toggleContextBrowser() {
    browsingCompact_ = !browsingCompact_;
    if (host_) host_->adaptLayout();
}

void WindowLayoutModel::toggleMaximizeContext() {
    if (!showingInspector_ || !host_ || !host_->contextPanelVisible()) return;
    isContextMaximized_ = !isContextMaximized_;
    host_->adaptLayout();
}

void WindowLayoutModel::enterBrowsing(bool changesTab) {
    showingInspector_ = true;
    surface_ = Surface::taskContext;
    browsingCompact_ = true;
    if (changesTab) contextTab_ = ContextTab::changes;
    compactSidebarRevealed_ = false;
}

bool WindowLayoutModel::handleEscape() {
    if (!host_ || !host_->centerPreviewVisible()) return true;
    host_->switchOffInAppPreview();
    return false;
}

void WindowLayoutModel::adaptToWindowWidth() {
    if (!host_) return;
    host_->adaptLayout();
    host_->syncModelPicker();
}

void WindowLayoutModel::anchorTranscriptBeforeResize(bool following, double originX,
                                                     double originY) {
    if (resizeAnchor_) return; // the first position of a burst wins
    resizeAnchor_ = std::make_tuple(following, originX, originY);
    if (!main_) {
        restoreTranscriptAfterResize();
        return;
    }
    std::weak_ptr<WindowLayoutModel> weak = weak_from_this();
    main_->post([weak] {
        if (const auto self = weak.lock()) self->restoreTranscriptAfterResize();
    });
}

void WindowLayoutModel::restoreTranscriptAfterResize() {
    if (!resizeAnchor_) return;
    const auto [following, originX, originY] = *resizeAnchor_;
    resizeAnchor_.reset();
    if (!host_ || !host_->transcriptOnScreen()) return;
    host_->remeasureTranscript();
    if (following) {
        // The end, not merely some of the last row: a row taller than the list would otherwise
        // be shown from its top, and the reader would no longer be following.
        if (host_->transcriptRowCount() > 0) host_->scrollTranscriptToEnd();
        host_->setJumpButtonHidden(true);
    } else {
        host_->restoreTranscriptScroll(originX, originY);
        updateJumpButton();
    }
    window_->redraw();
}

void WindowLayoutModel::transcriptFollowedToEnd() {
    if (resizeAnchor_) std::get<0>(*resizeAnchor_) = true;
}

void WindowLayoutModel::selectTurn(std::int64_t index) {
    if (!host_ || index < 0 || static_cast<std::size_t>(index) >= host_->transcriptRowCount() ||
        !host_->transcriptOnScreen())
        return;
    host_->scrollTranscriptToRow(static_cast<std::size_t>(index));
    updateJumpButton();
    window_->redraw();
}

void WindowLayoutModel::updateJumpButton() {
    const auto extent = host_->transcriptExtent();
    host_->setJumpButtonHidden(!host_->transcriptShowsRuns() ||
                               extent.visibleBottom >= extent.height - kJumpButtonDistance);
}

// The composer keeps the height its layout gives it; nothing here re-measures it.
void WindowLayoutModel::updateComposerLayout(bool) {}

void WindowLayoutModel::detach() {
    host_ = nullptr;
    window_ = nullptr;
}

} // namespace vaveviv::core
