/*
 * Each request passes through `handle`, which logs it, runs the hook, picks an answer and sends it
 * either whole or piece by piece. The queue, log, hook and release flag share one mutex, which is
 * not held while the hook runs or a response is written. Streamed answers wait in `pause`, and
 * `release` wakes them through the condition variable so that teardown can finish.
 */
#include "support/fake_provider_server.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "support/loopback_server.hpp"

namespace dz::testing {

std::optional<std::string> FakeRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// One piece and no pauses, so `handle` sends it as a plain body, not as chunks.
FakeAnswer FakeAnswer::json(int status, std::string body) {
    FakeAnswer answer;
    answer.status = status;
    answer.pieces.push_back(std::move(body));
    return answer;
}

FakeAnswer FakeAnswer::text(int status, std::string content_type, std::string body) {
    FakeAnswer answer;
    answer.status = status;
    answer.content_type = std::move(content_type);
    answer.pieces.push_back(std::move(body));
    return answer;
}

// Fills one pause per piece: three pieces with a 50 ms pause get 0, 50 and 50. A single piece gets
// only the 0 and is therefore sent whole.
FakeAnswer FakeAnswer::sse(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
    FakeAnswer answer;
    answer.content_type = "text/event-stream";
    answer.pieces = std::move(pieces);
    for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
        answer.pauses.push_back(i == 0 ? std::chrono::milliseconds(0) : pause);
    }
    return answer;
}

// Callable only on a temporary, for chaining after a factory. The result refers to that same
// temporary, so pass it on or store it by value within the same expression.
FakeAnswer&& FakeAnswer::with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

FakeProviderServer::FakeProviderServer(std::string host) : host_(std::move(host)) {
    // Binding here, before the listening thread starts, makes the port known by the time the
    // constructor returns, and lets a failure throw with no thread to join.
    port_ = server_.bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("could not bind the fake provider");
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    thread_ = start_listening(server_);
}

// The order matters: paused handlers are released first, since joining the server thread would
// otherwise wait for their pauses to run out.
FakeProviderServer::~FakeProviderServer() {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeProviderServer::url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
}

void FakeProviderServer::enqueue(FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
}

void FakeProviderServer::set_default(FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    default_answer_ = std::move(answer);
}

void FakeProviderServer::on_request(std::function<void(const FakeRequest&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<FakeRequest> FakeProviderServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeProviderServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// The flag is never reset, so later pauses above zero also end at once and their streams are cut
// off. It is set under the lock so that a waiter cannot miss the wake-up between its check and its
// sleep.
void FakeProviderServer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

bool FakeProviderServer::pause(std::chrono::milliseconds limit) {
    // A zero pause succeeds even after a release, so pieces without a pause are still sent.
    if (limit.count() <= 0) return true;
    std::unique_lock lock(mutex_);
    return !released_cv_.wait_for(lock, limit, [this] { return released_; });
}

void FakeProviderServer::handle(const httplib::Request& request, httplib::Response& response) {
    FakeRequest logged{request.method, request.path, request.headers, request.body};
    std::function<void(const FakeRequest&)> hook;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(logged);
        // The hook is copied and then run unlocked, so it may call `enqueue` or `requests` without
        // a deadlock. An answer it queues can serve this very request, because the queue is read
        // afterwards.
        hook = hook_;
    }
    if (hook) hook(logged);
    FakeAnswer answer;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            // The default is copied because it must serve again; a queued answer is moved out and
            // used once.
            answer = default_answer_;
        } else {
            answer = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    response.status = answer.status;
    // Each answer closes its connection, so that tearing the server down never waits for a
    // client's idle kept-alive connection to time out.
    response.set_header("Connection", "close");
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);

    // One piece without a pause goes out whole, while one piece with a 50 ms pause is streamed.
    const bool streamed = answer.pieces.size() > 1 ||
                          std::any_of(answer.pauses.begin(), answer.pauses.end(),
                                      [](auto pause) { return pause.count() > 0; });
    if (!streamed) {
        response.set_content(answer.pieces.empty() ? std::string() : answer.pieces.front(), answer.content_type);
        return;
    }
    // The content provider runs after `handle` has returned, so the pieces must live on the heap,
    // shared with the lambda.
    auto shared = std::make_shared<FakeAnswer>(std::move(answer));
    response.set_chunked_content_provider(shared->content_type, [this, shared](std::size_t, httplib::DataSink& sink) {
        // One call of the provider sends every piece, so the offset argument is not needed.
        for (std::size_t i = 0; i < shared->pieces.size(); ++i) {
            const auto wait = i < shared->pauses.size() ? shared->pauses[i] : std::chrono::milliseconds(0);
            if (!pause(wait)) return false;  // torn down: drop the connection
            const auto& piece = shared->pieces[i];
            // A failed write, such as when the client has gone, ends the stream early.
            if (!sink.write(piece.data(), piece.size())) return false;
        }
        sink.done();
        return true;
    });
}

// Requests are counted when logged, so true does not mean they have been answered. The count is
// checked before the deadline, and a `count` of 0 returns true at once.
bool wait_for_requests(const FakeProviderServer& server, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.request_count() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling an observable count under a deadline
    }
    return true;
}

} // namespace dz::testing
