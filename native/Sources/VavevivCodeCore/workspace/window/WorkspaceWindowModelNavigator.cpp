// The navigator's requests for the changes and the recorded runs, the state a destination opens
// the window in, and the delayed refresh after the agent changed the workspace.
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::listChanges(NavigatorReply reply) {
    sendNavigatorList("changes.list", Json::object(), WorkspaceDestination::changes,
                      std::move(reply));
}

// The cursor says where the list continues; without one the parameter is left out altogether.
void WorkspaceWindowModel::listSessions(std::optional<Json> cursor, NavigatorReply reply) {
    Json params = Json::object();
    if (cursor) params["cursor"] = std::move(*cursor);
    sendNavigatorList("history.list", std::move(params), WorkspaceDestination::sessions,
                      std::move(reply));
}

// Both lists share one generation counter, so a newer request of either kind makes an older reply
// stale. If changes were asked for as 5 and sessions as 6, reply 5 is dropped without calling the
// handler.
void WorkspaceWindowModel::sendNavigatorList(const std::string& method, Json params,
                                             WorkspaceDestination destination,
                                             NavigatorReply reply) {
    const auto generation = ++generations_.navigation;
    const auto captured = capture();
    client_->request(method, std::move(params), newRequestId(),
                     [captured, generation, destination,
                      reply = std::move(reply)](RequestResult result) {
                         const auto self = captured.lock();
                         if (!self || self->closing_ ||
                             self->generations_.navigation != generation ||
                             self->c_.navigation->destination() != destination)
                             return;
                         // Failures are passed on as well, so the handler must check the result.
                         reply(*self, result);
                     });
}

void WorkspaceWindowModel::enterNavigatorBrowsing(bool changesTab) {
    layout_->enterBrowsing(changesTab);
}

// Activities come in bursts, and one refresh serves them all: while a timer is set, further calls
// are ignored together with their due function. Without a main loop nothing is scheduled.
void WorkspaceWindowModel::scheduleWorkspaceRefresh(
    std::function<void(WorkspaceWindowModel&)> due) {
    if (workspaceRefreshTimer_ || c_.main == nullptr) return;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    workspaceRefreshTimer_ =
        c_.main->postAt(c_.main->now() + kWorkspaceRefreshDelay, [weak, due = std::move(due)] {
            const auto self = weak.lock();
            if (!self) return;
            // Cleared before the checks and the call, so that a refresh can be scheduled again
            // even if this one is skipped.
            self->workspaceRefreshTimer_.reset();
            if (self->closing_ || self->disposed_ || !self->client_->isReady()) return;
            due(*self);
        });
}

} // namespace vaveviv::core
