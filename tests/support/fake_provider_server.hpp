#pragma once
// A fake model provider on 127.0.0.1 and a free port. It answers every GET and POST, on any
// path, with the next queued answer (or the default one), and logs each request: method,
// path, headers and body. An answer can be a whole body of any size, or pieces sent one by
// one with pauses before them, as a stream arrives from a real provider. Pauses end early
// when the server is torn down, so a test never waits for a stalled answer to finish.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace dz::testing {

struct FakeRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;  // names compared ignoring case
    std::string body;

    // The first value of a header, or none.
    std::optional<std::string> header(const std::string& name) const;
};

struct FakeAnswer {
    int status = 200;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent in order. More than one piece (or any pause) streams them with chunked transfer.
    std::vector<std::string> pieces;
    // Pause before each piece; missing entries mean no pause.
    std::vector<std::chrono::milliseconds> pauses;

    static FakeAnswer json(int status, std::string body);
    static FakeAnswer text(int status, std::string content_type, std::string body);
    // An event stream in the given pieces, with `pause` before every piece after the first.
    static FakeAnswer sse(std::vector<std::string> pieces,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    FakeAnswer&& with_header(std::string name, std::string value) &&;
};

class FakeProviderServer {
public:
    FakeProviderServer() : FakeProviderServer("127.0.0.1") {}
    // Bound to another address of this machine, such as 127.0.0.2: loopback to the system, but
    // not by the name rule that decides where a key may go in clear text. Throws when the
    // address cannot be bound.
    explicit FakeProviderServer(std::string host);
    ~FakeProviderServer();
    FakeProviderServer(const FakeProviderServer&) = delete;
    FakeProviderServer& operator=(const FakeProviderServer&) = delete;

    int port() const { return port_; }
    // "http://<host>:<port><path>"
    std::string url(const std::string& path = "") const;

    // Answers in arrival order; when none is queued the default answer is given.
    void enqueue(FakeAnswer answer);
    void set_default(FakeAnswer answer);
    // Runs in the handler before the answer is chosen.
    void on_request(std::function<void(const FakeRequest&)> hook);

    std::vector<FakeRequest> requests() const;
    std::size_t request_count() const;

    // Ends every pause at once (also done on teardown).
    void release();

private:
    void handle(const httplib::Request& request, httplib::Response& response);
    // false when released before the time was up.
    bool pause(std::chrono::milliseconds limit);

    httplib::Server server_;
    std::string host_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::deque<FakeAnswer> queue_;
    FakeAnswer default_answer_ = FakeAnswer::json(500, "{\"error\":\"no answer queued\"}");
    std::function<void(const FakeRequest&)> hook_;
    std::vector<FakeRequest> requests_;
};

// Whether the server has received at least `count` requests within 20 seconds; polls the
// count, so it never fails the test by itself.
bool wait_for_requests(const FakeProviderServer& server, std::size_t count);

} // namespace dz::testing
