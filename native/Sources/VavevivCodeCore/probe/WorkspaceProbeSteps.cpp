#include "VavevivCodeCore/probe/WorkspaceProbeSteps.hpp"

#include <array>

namespace vaveviv::core {

WorkspaceProbeStep parseWorkspaceProbeStep(std::string_view step) {
    if (step == "memory") return {"", "memory", false};
    static constexpr std::array<std::string_view, 9> kPrefixes = {
        "memory:",        "related:",        "reasoning:",  "model-draft:", "model-search:",
        "model-select:", "palette-search:", "quick-open:", "walkthrough-"};
    for (const auto prefix : kPrefixes) {
        if (step.starts_with(prefix))
            return {std::string(prefix), std::string(step.substr(prefix.size())), false};
    }
    return {"", std::string(step), true};
}

std::optional<int> relatedEvidenceItem(const std::vector<std::string>& kinds, std::string_view kind) {
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == kind) return static_cast<int>(i) + 1;
    return std::nullopt;
}

const std::vector<std::string>& workspaceProbeLayoutKeys() {
    static const std::vector<std::string> keys = {
        "messageLayoutIssues", "messageContentFits", "selectedSurface", "contextVisible",
        "conversationSidebarVisible", "conversationCount", "deleteSheetVisible", "projectRun",
        "memory", "checkpoints", "messageRoles", "quickOpen", "modelPicker", "reasoningPicker",
        "actionPalette", "workspaceKey", "composerFocused", "conversation",
        "switchingConversation", "walkthrough", "windowFrameWidth", "windowFrameHeight",
        "controls", "destination", "navigationVisible", "inspectionPreview", "inspectionTitle",
        "inspectionPage", "canInspectBack", "canInspectForward", "recordedOutputAvailable",
        "relatedEvidence", "findBarVisible", "appearance", "forceStopAvailable",
        "composerUTF16Count", "draftSaveFailed", "submissionNeedsReconciliation"};
    return keys;
}

} // namespace vaveviv::core
