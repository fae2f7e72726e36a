/*
 * Builds the model row's texts from what the window reports and keeps them in one presentation.
 * Each call overwrites only its own fields, so the latest one decides what a shared field shows.
 */
#include "VavevivCodeCore/models/ModelRowState.hpp"

#include <string_view>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kNoModelSwitchTooltip =
    "This runtime does not support model switching. Rebuild the app and runtime together.";

} // namespace

void ModelRowState::adopt(const WorkspaceModelSelection& selection) {
    const auto provider = selection.providerLabel();
    p_.buttonTitle = selection.model;
    p_.buttonTooltip =
        provider + " · " + selection.model + " · Choose model and provider for this workspace";
    p_.buttonAccessibility = provider + ", model " + selection.model + ". Choose model and provider";
    const auto effort = std::string(trimWhiteSpace(selection.reasoningEffort));
    // Effort "high" ends the line in " · high"; a blank or "default" effort adds nothing.
    const auto suffix = effort.empty() || effort == "default" ? std::string() : " · " + effort;
    p_.activeLabel = "Active: " + provider + " · " + selection.model + suffix;
    p_.activeTooltip = p_.activeLabel;
}

void ModelRowState::modelSwitchingUnsupported() {
    p_.buttonTooltip = std::string(kNoModelSwitchTooltip);
}

void ModelRowState::folderAccessChanged(bool denied) {
    static const std::string preparing = ModelRowPresentation{}.activeLabel;
    // Only the untouched placeholder is cleared; a line that already names a model survives denied
    // access, and an empty line gets the placeholder back.
    if (denied && p_.activeLabel == preparing) {
        p_.activeLabel.clear();
        p_.activeTooltip.clear();
    } else if (!denied && p_.activeLabel.empty()) {
        p_.activeLabel = preparing;
    }
}

} // namespace vaveviv::core
