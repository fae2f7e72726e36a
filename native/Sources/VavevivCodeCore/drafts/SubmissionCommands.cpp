#include "VavevivCodeCore/drafts/SubmissionCommands.hpp"

#include <vector>

#include "VavevivCodeCore/drafts/SubmissionController.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"

namespace vaveviv::core {

void installSubmission(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    // First in the list while a connected window does not know whether its instruction arrived
    // and is not already asking.
    registry.add(featureCommand(
        "drafts.checkStatus", std::nullopt, 602,
        {"Check Instruction Status", "", {"retry", "submission", "recover"}, 0, {}},
        [](const CommandContext& c) {
            const auto* submission = c.find<SubmissionController>();
            return c.window.ready && submission && submission->canCheckStatus();
        },
        &SubmissionController::reconcileSubmission));

    // The newest continuable run, under its own title, first in the list.
    CommandRow resume;
    resume.id = "drafts.continue";
    resume.palettePass = 1301;
    resume.palette = [](const CommandContext& c) {
        const auto* submission = c.find<SubmissionController>();
        if (!submission || !submission->canRequestRecovery() ||
            !c.window.capabilities.contains("task-continuation-v1"))
            return std::vector<CommandPaletteEntry>{};
        auto latest = submission->latestContinuation();
        if (!latest) return std::vector<CommandPaletteEntry>{};
        WorkspaceCommandArgument argument;
        argument.continuation = latest;
        return std::vector<CommandPaletteEntry>{{latest->title, "", {}, 0, std::move(argument)}};
    };
    // The list is a snapshot: the controller checks again that the run may go on.
    resume.run = [](const CommandScope& scope, const WorkspaceCommandArgument& argument) {
        auto* submission = scope.find<SubmissionController>();
        if (submission && argument.continuation) submission->continueWork(*argument.continuation);
    };
    registry.add(std::move(resume));
}

} // namespace vaveviv::core
