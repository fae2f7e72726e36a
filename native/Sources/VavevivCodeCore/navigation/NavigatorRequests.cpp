// The navigator's requests for the changes and the recorded runs, the state a destination opens
// the window in, and the delayed refresh after the agent changed the workspace.
#include "VavevivCodeCore/navigation/NavigatorRequests.hpp"

#include <utility>

namespace vaveviv::core {

NavigatorRequests::NavigatorRequests(MainQueue* main, NavigatorRequestsHost& host,
                                     const Closing& closing, const RequestIds& requestIds)
    : main_(main), host_(&host), windowClosing_(&closing), requestIds_(&requestIds) {}

// sendNavigatorList copies the serial at send time, so binding a client with another serial drops
// the replies still due from the earlier one.
void NavigatorRequests::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    serial_ = serial;
}

void NavigatorRequests::listChanges(NavigatorReply reply) {
    sendNavigatorList("changes.list", Json::object(), WorkspaceDestination::changes,
                      std::move(reply));
}

void NavigatorRequests::listSessions(std::optional<Json> cursor, NavigatorReply reply) {
    Json params = Json::object();
    if (cursor) params["cursor"] = std::move(*cursor);
    sendNavigatorList("history.list", std::move(params), WorkspaceDestination::sessions,
                      std::move(reply));
}

void NavigatorRequests::sendNavigatorList(const std::string& method, Json params,
                                          WorkspaceDestination destination, NavigatorReply reply) {
    // This test has to precede newRequestId, because detach clears requestIds_ together with the
    // host.
    if (!host_) return;
    // Both lists share one counter: if changes went out as 5 and sessions then as 6, the reply
    // holding 5 is dropped.
    const auto generation = ++generation_;
    std::weak_ptr<NavigatorRequests> weak = weak_from_this();
    const auto serial = serial_;
    client_->request(
        method, std::move(params), requestIds_->newRequestId(),
        [weak, serial, generation, destination, reply = std::move(reply)](RequestResult result) {
            const auto self = weak.lock();
            // open() must come before the reads of windowClosing_ and host_, which are null after
            // detach.
            if (!self || self->serial_ != serial || !self->open() ||
                self->windowClosing_->closing() || self->generation_ != generation ||
                self->host_->navigation().destination() != destination)
                return;
            reply(result);
        });
}

void NavigatorRequests::enterNavigatorBrowsing(bool changesTab) {
    if (host_) host_->browseTaskContext(changesTab);
}

void NavigatorRequests::scheduleWorkspaceRefresh(std::function<void()> due) {
    // While a timer is pending, further calls are ignored along with their `due`, so a steady
    // burst can't push the refresh back.
    if (refreshTimer_ || main_ == nullptr) return;
    std::weak_ptr<NavigatorRequests> weak = weak_from_this();
    refreshTimer_ =
        main_->postAt(main_->now() + kWorkspaceRefreshDelay, [weak, due = std::move(due)] {
            const auto self = weak.lock();
            if (!self) return;
            // Cleared before the checks, so a refresh that is skipped here still lets the next
            // call schedule one.
            self->refreshTimer_.reset();
            if (!self->open() || self->windowClosing_->closing() || !self->client_->isReady())
                return;
            due();
        });
}

void NavigatorRequests::detach() {
    // A null host is what open() tests, so replies and a timer still pending after this end
    // without reading the other cleared pointers.
    host_ = nullptr;
    windowClosing_ = nullptr;
    requestIds_ = nullptr;
}

} // namespace vaveviv::core
