#pragma once
// A cpp-httplib server on 127.0.0.1 and a free port, for tests that need a real HTTP peer.
// Register handlers on `server()`, then call `start()`. Handlers that stall wait on `hold()`,
// which the destructor releases, so a test never waits for a stalled handler to time out.
// Each connection serves one request unless a test asks the server for more.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace dz::testing {

// Runs `server`, already bound, on a new thread and returns the thread once the server
// accepts connections. Throws when it does not start (the test has then failed).
std::thread start_listening(httplib::Server& server);

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return server_; }
    void start();
    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path = "") const;

    // Blocks a handler until the server is torn down or `limit` passes; false when released.
    bool hold(std::chrono::milliseconds limit);
    void release();

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

} // namespace dz::testing
