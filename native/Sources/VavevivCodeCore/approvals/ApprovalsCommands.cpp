/*
 * Registers the approval commands, each pairing a method of ApprovalsModel with the test that says
 * whether it may act now. Nothing is decided here; the model checks again when a command reaches
 * it.
 */
#include "VavevivCodeCore/approvals/ApprovalsCommands.hpp"

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"

namespace vaveviv::core {

// The review opens while a request waits; the decisions are offered while one can be sent.
void installApprovals(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    // Review has a lighter test than the decisions: it does not need a working connection, while
    // the three decisions share one test and so turn on and off together.
    const auto canReview = asksFeature<&ApprovalsModel::canReview>;
    const auto canDecide = asksFeature<&ApprovalsModel::canDecide>;
    // The shortcut is written twice, as the menu item's key and as the text shown beside the
    // title, so both must change together.
    registry.add(featureCommand(
        "approvals.review",
        CommandMenuItem{"Workspace", 250, "Review Request\u2026", {.key = "5", .command = true}},
        1109, {"Review Request\u2026", "\u23185", {}, 1, {}}, canReview,
        &ApprovalsModel::showReview));
    registry.add(featureCommand(
        "approvals.allowOnce",
        CommandMenuItem{"Workspace", 260, "Allow Operation Once",
                        {.key = "a", .command = true, .shift = true}},
        1201,
        {"Allow Operation Once", "\u21E7\u2318A", {"approval", "permission", "allow", "run"}, 1,
         {}},
        canDecide, &ApprovalsModel::allowOnce));
    // Has no menu item and no shortcut text, hence nullopt and the empty string.
    registry.add(featureCommand(
        "approvals.allowForSession", std::nullopt, 1202,
        {"Allow Operation for Session", "", {"approval", "session", "remember", "allow"}, 2, {}},
        canDecide, &ApprovalsModel::allowForSession));
    registry.add(featureCommand(
        "approvals.deny",
        CommandMenuItem{"Workspace", 270, "Deny Operation",
                        {.key = "d", .command = true, .shift = true}},
        1203, {"Deny Operation", "\u21E7\u2318D", {"approval", "reject", "cancel"}, 3, {}},
        canDecide, &ApprovalsModel::deny));
}

} // namespace vaveviv::core
