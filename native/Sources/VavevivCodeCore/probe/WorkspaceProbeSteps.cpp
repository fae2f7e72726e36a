/*
 * Turns a probe step's text into values the window can act on, by comparing it with small constant
 * tables. The general parser answers for whatever text it gets; the narrower lookups return
 * nothing when a step is not theirs, so a caller can ask one after another. No call changes any
 * state, and the tables live as long as the program, which is why some results can be views into
 * them.
 */
#include "VavevivCodeCore/probe/WorkspaceProbeSteps.hpp"

#include <array>
#include <utility>

namespace vaveviv::core {

WorkspaceProbeStep parseWorkspaceProbeStep(std::string_view step) {
    // The bare name has no colon, so the table below would miss it and the last return would mark
    // it as running the tail.
    if (step == "memory") return {"", "memory", false};
    static constexpr std::array<std::string_view, 10> kPrefixes = {
        "memory:",        "related:",        "reasoning:",  "model-draft:", "model-search:",
        "model-select:", "palette-search:", "quick-open:", "walkthrough-", "send:"};
    // No entry is the start of another, so at most one can fit: "send:hi" gives the prefix "send:"
    // and the rest "hi".
    for (const auto prefix : kPrefixes) {
        if (step.starts_with(prefix))
            return {std::string(prefix), std::string(step.substr(prefix.size())), false};
    }
    return {"", std::string(step), true};
}

std::optional<int> relatedEvidenceItem(const std::vector<std::string>& kinds, std::string_view kind) {
    // With kinds {"run", "file", "file"} and "file" the loop stops at index 1 and gives 2; the
    // later duplicate is not reached.
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == kind) return static_cast<int>(i) + 1;
    return std::nullopt;
}

std::optional<std::string_view> probeStepProvider(std::string_view step) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kProviders = {{
        {"models-claude", "claude-subscription-directsdk-experimental"},
        {"models-openrouter", "openrouter"},
        {"models-cline", "cline-pass"},
        {"models-cline-pass", "cline-pass"},
        {"models-nous", "nous"},
        {"models-nous-research", "nous"},
        {"models-opencode", "opencode"},
        {"models-apple-playground", "apple-playground"},
        {"models-local", "apple-playground"},
        {"models-playground", "apple-playground"},
        {"models-openai", "openai-codex"},
    }};
    // Whole names are compared, so "models-cline" and "models-cline-pass" stay separate entries.
    for (const auto& [name, provider] : kProviders)
        if (name == step) return provider;
    return std::nullopt;
}

std::optional<std::string> probeProjectRunAction(std::string_view step) {
    static constexpr std::string_view kPrefix = "project-";
    if (!step.starts_with(kPrefix)) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRenamed = {{
        {"project-view-repair", "repair"},
        {"project-configure-scroll", "configuration-end"},
        {"project-configure-save", "save"},
    }};
    // Checked before the prefix is cut, or "project-configure-save" would be passed on as
    // "configure-save".
    for (const auto& [name, action] : kRenamed)
        if (name == step) return std::string(action);
    // The bare "project-" gives an empty action, not nothing.
    return std::string(step.substr(kPrefix.size()));
}

std::optional<ProbeCheckpointLink> probeCheckpointLink(std::string_view step) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kLinks = {{
        {"checkpoint-link-before", "checkpointBefore"},
        {"checkpoint-link-after", "checkpointAfter"},
    }};
    for (const auto& [name, field] : kLinks) {
        if (!step.starts_with(name)) continue;
        const auto rest = step.substr(name.size());
        if (rest.empty()) return ProbeCheckpointLink{field, std::nullopt};
        // Six characters are the colon and five digits, so the largest place is 99999 and the sum
        // below cannot overflow.
        if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) return std::nullopt;
        std::size_t place = 0;
        for (const char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            place = place * 10 + static_cast<std::size_t>(c - '0');
        }
        // Places count from 1, so ":0" is refused, while ":007" reads as 7.
        if (place == 0) return std::nullopt;
        return ProbeCheckpointLink{field, place};
    }
    return std::nullopt;
}

// Built on the first call; later calls return the same list.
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
        "composerUTF16Count", "draftSaveFailed", "submissionNeedsReconciliation", "notice",
        "messageTitles", "alert"};
    return keys;
}

} // namespace vaveviv::core
