// Stand-in for the send path until the real submission exists: it only passes the text to the
// engine so that run control can be exercised.
#include "VavevivCodeCore/Text.hpp"
#include "VavevivCodeCore/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::submit() {
    if (!view()) return;
    const std::string text(trimWhiteSpace(view()->composerText()));
    if (!text.empty()) submitInstruction(text, std::nullopt, std::nullopt);
}

void WorkspaceWindowModel::submitInstruction(const std::string& text,
                                             std::optional<WorkspaceContinuation>,
                                             std::optional<std::string>) {
    const auto id = newRequestId();
    client_->request("task.submit", {{"request", id}, {"text", text}}, id, [](RequestResult) {});
}

bool WorkspaceWindowModel::prepareToClose() {
    saveDraft();
    return true;
}

} // namespace vaveviv::core
