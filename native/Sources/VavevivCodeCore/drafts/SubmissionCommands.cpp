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
        [](const WorkspaceActionState& s) {
            return s.ready && s.uncertainSubmission && !s.checkingSubmission;
        },
        &SubmissionController::reconcileSubmission));

    // The newest continuable run, under its own title, first in the list.
    CommandRow resume;
    resume.id = "drafts.continue";
    resume.palettePass = 1301;
    resume.palette = [](const WorkspaceActionState& s) {
        if (!s.canRequestRecovery || !s.capabilities.contains("task-continuation-v1") ||
            !s.latestContinuation)
            return std::vector<CommandPaletteEntry>{};
        WorkspaceCommandArgument argument;
        argument.continuation = s.latestContinuation;
        return std::vector<CommandPaletteEntry>{
            {s.latestContinuation->title, "", {}, 0, std::move(argument)}};
    };
    // The list is a snapshot: the controller checks again that the run may go on.
    resume.run = [](const CommandScope& scope, const WorkspaceCommandArgument& argument) {
        auto* submission = scope.find<SubmissionController>();
        if (submission && argument.continuation) submission->continueWork(*argument.continuation);
    };
    registry.add(std::move(resume));
}

} // namespace vaveviv::core
