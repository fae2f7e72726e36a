// The walkthrough's update from the recorded runs, its full activity list and the task board's
// moves. Run events carry only the newest activities, so the run the walkthrough shows is asked
// for its whole list once; a reply counts only while the same client, the same load and the same
// shown run still stand, and the run it names is still recorded. A task move is sent against the
// revision of the list the window last accepted, one at a time, and the list is asked for again
// whatever its outcome.
#include "VavevivCodeCore/walkthrough/WalkthroughPanelModel.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

// The walkthrough follows the recorded runs and the connection, and loads the shown run's list.
void WorkspaceWindowModel::updateWalkthrough() {
    if (c_.walkthrough) c_.walkthrough->update(transcript_->runs(), client_->isReady());
    c_.navigation->updateWalkthroughVisibility();
    c_.navigation->loadWalkthrough();
    if (c_.probe && c_.walkthrough) c_.probe->walkthroughChanged(c_.walkthrough->stage());
}

void WorkspaceWindowModel::loadWalkthrough() {
    if (!client_->isReady() || !client_->capabilities().contains("walkthrough-v1")) return;
    if (!c_.walkthrough) return;
    const auto run = c_.walkthrough->shownRun();
    if (!run || run == walkthroughLoaded_) return;
    walkthroughLoaded_ = *run;
    const auto generation = ++generations_.walkthroughLoad;
    const auto captured = capture();
    client_->request(
        "activity.list", Json{{"run", *run}}, newRequestId(),
        [captured, generation, run = *run](RequestResult result) {
            const auto self = captured.lock();
            if (!self || self->closing_ || self->generations_.walkthroughLoad != generation)
                return;
            auto* walkthrough = self->c_.walkthrough;
            if (!walkthrough || walkthrough->shownRun() != run) return;
            if (!result) {
                // The run stays marked as loaded: only Retry or new runs ask again.
                walkthrough->setLoadMessage(std::string(WalkthroughPanelModel::kLoadFailure));
                return;
            }
            const auto* named = jsonText(*result, "run");
            if (!named || *named != run) return;
            auto& runs = self->transcript_->mutableRuns();
            const auto recorded = std::ranges::find_if(runs, [&](const Json& stored) {
                const auto* id = jsonText(stored, "id");
                return id && *id == run;
            });
            // A run trimmed from the recorded runs meanwhile is not brought back.
            if (recorded == runs.end()) return;
            Json loaded = *recorded;
            for (const char* key : {"activities", "activitySequence", "activityCount"}) {
                if (const auto* value = jsonMember(*result, key))
                    loaded[key] = *value;
                else
                    loaded.erase(key);
            }
            *recorded = WalkthroughProjection::merged(*recorded, loaded);
            walkthrough->setLoadMessage(std::nullopt);
            walkthrough->update(runs, self->client_->isReady());
            self->c_.navigation->updateWalkthroughVisibility();
            self->c_.navigation->loadWalkthrough();
            if (self->c_.probe) self->c_.probe->walkthroughChanged(walkthrough->stage());
        });
}

void WorkspaceWindowModel::moveProjectTask(const ProjectTask& task, const std::string& status) {
    // A move needs a list the window accepted since it connected: its revision is what the
    // engine checks the move against.
    if (!client_->isReady() || !client_->capabilities().contains("project-tasks-move-v1") ||
        projectTaskMovePending_ || projectTaskDisplayedRevision_ < 0)
        return;
    projectTaskMovePending_ = true; // before sending: a refusal completes inside request
    const auto captured = capture();
    client_->request("project.tasks.move",
                     Json{{"board", task.board},
                          {"id", task.id},
                          {"status", status},
                          {"revision", projectTaskDisplayedRevision_}},
                     newRequestId(), [captured](RequestResult result) {
                         const auto self = captured.lock();
                         if (!self || self->closing_) return;
                         self->projectTaskMovePending_ = false;
                         if (!result) self->showNotice(errorMessage(result.error()));
                         self->refreshProjectTasks();
                     });
}

} // namespace vaveviv::core
