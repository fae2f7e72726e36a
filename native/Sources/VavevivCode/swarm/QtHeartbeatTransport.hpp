#pragma once
// The heartbeat's transport on Qt Network: one asynchronous POST per heartbeat on the main
// thread, with a transfer time-out and redirects kept to the same origin, so that a loopback
// address never leads the record elsewhere.

#include <memory>

#include "VavevivCodeCore/swarm/SwarmRadarManager.hpp"

class QNetworkAccessManager;

namespace vaveviv::app {

class QtHeartbeatTransport final : public core::HeartbeatTransport {
public:
    QtHeartbeatTransport();
    ~QtHeartbeatTransport() override;

    // Main thread only. `done` runs on the main thread once the transfer has ended; an answer
    // with an HTTP status is never a transport failure, whatever the status.
    void send(core::HeartbeatRequest request,
              std::function<void(core::HeartbeatReply)> done) override;

private:
    std::unique_ptr<QNetworkAccessManager> network_;
};

} // namespace vaveviv::app
