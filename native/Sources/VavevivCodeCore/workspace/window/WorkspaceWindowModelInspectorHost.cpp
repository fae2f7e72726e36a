// What the inspector asks of the window.
#include <optional>
#include <string>

#include "VavevivCodeCore/drafts/SubmissionController.hpp"
#include "VavevivCodeCore/workspace/window/RunControl.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

// True only when no work runs, no request is pending, no submission is uncertain and no stop is
// under way.
bool WorkspaceWindowModel::workSettled() const {
    return !hasWork() && !submission_->pendingRequest() && !submission_->uncertainSubmission() &&
           !runControl_->cancelRequested();
}

bool WorkspaceWindowModel::windowOnScreen() const {
    const auto* v = view();
    return v && v->hasWindow() && v->isVisible() && !v->isMinimized();
}

// Without a view there is no draft to report: nullopt, as distinct from an empty composer.
std::optional<std::string> WorkspaceWindowModel::draftText() const {
    if (!view()) return std::nullopt;
    return view()->composerText();
}

void WorkspaceWindowModel::replaceDraft(const std::string& text) {
    auto* v = view();
    if (!v) return;
    v->setComposerText(text);
    // Saved after the composer has the new text, so the stored draft matches what the user sees.
    submission_->saveDraft();
    v->focusComposer();
}

} // namespace vaveviv::core
