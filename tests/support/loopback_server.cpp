#include "support/loopback_server.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "support/wait.hpp"

namespace dz::testing {

std::thread start_listening(httplib::Server& server) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([&server, ended] {
        server.listen_after_bind();
        *ended = true;
    });
    if (wait_until([&] { return server.is_running() || *ended; }) && server.is_running()) return thread;
    // stop() does nothing until the loop has begun, so it is repeated until the loop has ended.
    while (!*ended) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.join();
    throw std::runtime_error("a loopback test server did not start");
}

LoopbackServer::LoopbackServer() {
    // One request per connection: clients that keep connections (the provider and probe
    // clients do) would otherwise hold the teardown until the idle connection times out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("could not bind a loopback test server");
}

void LoopbackServer::start() {
    thread_ = start_listening(server_);
}

LoopbackServer::~LoopbackServer() {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool LoopbackServer::hold(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return !released_cv_.wait_for(lock, limit, [this] { return released_; });
}

void LoopbackServer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

} // namespace dz::testing
