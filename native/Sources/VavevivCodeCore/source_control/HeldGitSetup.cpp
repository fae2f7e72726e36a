/*
 * Reads the hold out of a JSON reply, tolerating missing fields, and turns the listed files first
 * into records and then into plain text. Nothing is kept between calls.
 */
#include "VavevivCodeCore/source_control/HeldGitSetup.hpp"

namespace vaveviv::core {

std::string heldGitSetupText(const Json& reply) {
    const auto* code = jsonText(reply, "gitErrorCode");
    if (!code || *code != kHeldGitSetupCode) return {};
    // A missing or empty message gets a fixed sentence, because an empty result would mean that
    // git is not held.
    const auto* text = jsonText(reply, "gitError");
    return text && !text->empty() ? *text : std::string("Git is held until its setup is reviewed.");
}

std::vector<HeldSetupChange> heldSetupChanges(const Json& reply) {
    std::vector<HeldSetupChange> out;
    const auto* listed = jsonArray(reply, "setupChanges");
    if (!listed) return out;
    for (const auto& entry : *listed) {
        const auto* path = jsonText(entry, "path");
        const auto* change = jsonText(entry, "change");
        if (!path || !change) continue;
        // The diff is optional, unlike the path and the change.
        const auto* diff = jsonText(entry, "diff");
        out.push_back({*path, *change, diff ? *diff : std::string()});
    }
    return out;
}

std::string heldSetupSummary(const std::vector<HeldSetupChange>& changes) {
    std::string out;
    for (const auto& change : changes) {
        if (!out.empty()) out += '\n';
        out += change.change + " " + change.path;
    }
    return out;
}

} // namespace vaveviv::core
