/*
 * Binds the WorkspaceClient interface to a shared RuntimeClient. Requests and callbacks pass
 * straight through, while the two process methods work on the handle from client_->process(),
 * which they check for null first.
 */
#include "VavevivCodeCore/engine/WorkspaceClient.hpp"

#include "VavevivCodeCore/engine/WorkerProcessTree.hpp"

namespace vaveviv::core {

RuntimeWorkspaceClient::RuntimeWorkspaceClient(std::shared_ptr<RuntimeClient> client)
    : client_(std::move(client)) {}

// The client is shared and may outlive this object, so its callbacks are emptied here; otherwise a
// later event could call into a window that is gone.
RuntimeWorkspaceClient::~RuntimeWorkspaceClient() {
    client_->onNotice = nullptr;
    client_->onConnection = nullptr;
    client_->onEvent = nullptr;
    client_->onExit = nullptr;
}

void RuntimeWorkspaceClient::install(Callbacks callbacks) {
    client_->onNotice = std::move(callbacks.onNotice);
    client_->onConnection = std::move(callbacks.onConnection);
    client_->onEvent = std::move(callbacks.onEvent);
    client_->onExit = std::move(callbacks.onExit);
}

bool RuntimeWorkspaceClient::processRunning() const {
    const auto process = client_->process();
    return process && process->running();
}

void RuntimeWorkspaceClient::request(const std::string& method, Json params,
                                     const std::string& id, Completion completion) {
    client_->request(method, std::move(params), id, std::move(completion));
}

void RuntimeWorkspaceClient::requestSnapshot(bool afterPending,
                                             std::function<void()> completion) {
    client_->requestSnapshot(afterPending, std::move(completion));
}

// True once the worker was found running and its tree was signalled, even when it had no
// descendants: a count of 0 still has a value.
bool RuntimeWorkspaceClient::forceStopWorker() {
    const auto process = client_->process();
    return process && killProcessTree(*process).has_value();
}

} // namespace vaveviv::core
