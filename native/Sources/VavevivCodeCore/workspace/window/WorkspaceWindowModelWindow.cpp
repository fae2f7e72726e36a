// What the window's controls forward: composer edits and drops, posture stepping, the
// transcript's position across a resize, and what the inspector asks of the window.
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::composerTextChanged() {
    scheduleDraftSave();
    updateStatus();
}

// The composer keeps the height its layout gives it; nothing here re-measures it.
void WorkspaceWindowModel::updateComposerLayout(bool) {}

bool WorkspaceWindowModel::admitDroppedFile(std::optional<std::uintmax_t> size) {
    if (size && *size > kMaxAttachmentBytes) {
        showNotice("Attachments are limited to 20MB. Choose a smaller file.");
        return false;
    }
    return true;
}

ExecutionPostureStop WorkspaceWindowModel::nextPosture(ExecutionPostureStop posture) {
    using S = ExecutionPostureStop;
    switch (posture.value) {
    case S::ask: return {S::acceptEdits};
    case S::acceptEdits: return {S::plan};
    case S::plan: return {S::autoReview};
    case S::autoReview: return {S::fullAccess};
    case S::fullAccess: return {S::ask};
    }
    return {S::ask};
}

void WorkspaceWindowModel::stepPosture() { applyPosture(nextPosture(activePosture_), true); }

void WorkspaceWindowModel::anchorTranscriptBeforeResize(bool following, double originX, double originY) {
    if (resizeAnchor_) return; // the first position of a burst wins
    resizeAnchor_ = std::make_tuple(following, originX, originY);
    if (!c_.main) {
        restoreTranscriptAfterResize();
        return;
    }
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    c_.main->post([weak] {
        if (const auto self = weak.lock()) self->restoreTranscriptAfterResize();
    });
}

void WorkspaceWindowModel::restoreTranscriptAfterResize() {
    if (!resizeAnchor_) return;
    const auto [following, originX, originY] = *resizeAnchor_;
    resizeAnchor_.reset();
    auto* v = view();
    if (!v) return;
    v->remeasureTranscript();
    if (following) {
        if (!rows_.empty()) v->scrollToRow(rows_.size() - 1);
        p_.jumpButtonHidden = true;
    } else {
        v->restoreScroll(originX, originY);
        const auto scroll = v->scrollSituation();
        p_.jumpButtonHidden =
            runs_.empty() || scroll.visibleBottom >= scroll.tableHeight - kJumpButtonDistance;
    }
    render();
}

void WorkspaceWindowModel::selectTurn(std::int64_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size() || !view()) return;
    view()->scrollToRow(static_cast<std::size_t>(index));
    const auto scroll = view()->scrollSituation();
    p_.jumpButtonHidden =
        runs_.empty() || scroll.visibleBottom >= scroll.tableHeight - kJumpButtonDistance;
    render();
}

// --- What the inspector asks of the window ----------------------------------------------------

bool WorkspaceWindowModel::workSettled() const {
    return !hasWork() && !pendingRequest_ && !uncertainSubmission_ && !cancelRequested_;
}

bool WorkspaceWindowModel::windowExists() const { return view() && view()->hasWindow(); }

bool WorkspaceWindowModel::windowOnScreen() const {
    const auto* v = view();
    return v && v->hasWindow() && v->isVisible() && !v->isMinimized();
}

std::optional<std::string> WorkspaceWindowModel::draftText() const {
    if (!view()) return std::nullopt;
    return view()->composerText();
}

void WorkspaceWindowModel::replaceDraft(const std::string& text) {
    auto* v = view();
    if (!v) return;
    v->setComposerText(text);
    saveDraft();
    v->focusComposer();
}

} // namespace vaveviv::core
