#pragma once
// A cpp-httplib server on 127.0.0.1 and a free port, run on its own thread, for tests that need
// a real HTTP peer. It exists once it accepts connections and is stopped and joined when it
// goes. httplib's stop() does nothing to a server whose loop has not begun, so a test that
// ended before a slow machine got the loop going would leave it running and the join waiting
// for good: the constructor therefore waits until the loop runs.

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

namespace vaveviv::testing {

class LoopbackHttpServer {
public:
    // `routes` registers the handlers (and any setting) before the server starts.
    explicit LoopbackHttpServer(const std::function<void(httplib::Server&)>& routes) {
        routes(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("could not bind a loopback test server");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            ended_ = true;
        });
        // Generous: it only ends the wait for a server that never starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!server_.is_running() && !ended_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!server_.is_running()) {
            // Stopping again until the loop has begun and ended lets the thread be joined.
            while (!ended_) {
                server_.stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            thread_.join();
            throw std::runtime_error("a loopback test server did not start");
        }
    }
    ~LoopbackHttpServer() {
        server_.stop();
        thread_.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

} // namespace vaveviv::testing
