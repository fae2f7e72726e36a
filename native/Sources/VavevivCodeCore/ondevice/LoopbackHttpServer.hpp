#pragma once
// The on-device service's HTTP/1.1 listener on 127.0.0.1, apart from what the service says.
// It reads each connection's request under every limit (header block, whole request, a head
// deadline and a read deadline from accept), checks the authorisation as soon as the header
// block is complete and before any body is waited for, and then hands the request to a router,
// which answers it at once or takes the connection over for a reply that comes later, from
// another thread.
//
// The places for requests at once are taken by authorised heads only. Any local process can
// connect, so a connection that has shown no token holds no place: it waits among a bounded
// number of others, is closed when its head is not complete in time, and when that number is
// reached the oldest of them makes way for the newcomer (one already refused first). Whoever
// trickles bytes or reconnects without the token therefore cannot keep a tokened request out.
//
// Two I/O threads serve every connection; each connection's work runs on its own strand.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MonotonicClock.hpp"

namespace vaveviv::core {

// One parsed request.
struct HTTPRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
    bool operator==(const HTTPRequest&) const = default;
};

// The request reader of one connection: pieces in, one request out. The header block is
// searched only in bytes not searched before; once it is complete, the authorisation is
// checked before any body is waited for.
class HTTPRequestReader {
public:
    enum class Step {
        needMore, // keep reading (also for a header block that is never answered)
        tooLarge, // reply 413
        unauthorized, // reply 401
        complete, // `request()` holds the request
    };
    using Authorizer = std::function<bool(const std::map<std::string, std::string>&)>;

    explicit HTTPRequestReader(Authorizer authorized);
    Step feed(std::string_view piece);
    // True once the header block was complete and authorised.
    bool authorized() const { return headValid_; }
    // True once: an authorised header block asked for "100-continue" and its body is not all
    // there yet.
    bool takeContinue();
    const HTTPRequest& request() const { return request_; }

private:
    Step finishBody();

    Authorizer authorized_;
    std::size_t total_ = 0;
    // The bytes up to the end of the header block; the body goes straight to `request_`.
    std::string buffer_;
    std::size_t scanFrom_ = 0;
    std::optional<std::size_t> headerEnd_;
    bool headChecked_ = false;
    bool headValid_ = false;
    std::size_t bodyLength_ = 0;
    bool continuePending_ = false;
    bool continueSent_ = false;
    HTTPRequest request_;
};

// The request reader, pure: a complete and well-formed request, else nothing.
std::optional<HTTPRequest> parseHTTPRequest(std::string_view bytes);

std::string_view httpReasonPhrase(int status);

// A whole reply with a compact JSON body; "{}" when the body cannot be written.
std::string httpJsonResponse(int status, const Json& body);

// A connection whose reply is written by whoever took it over. Writes go out in call order; a
// final write closes the connection once its bytes are sent. `stopToken` is requested when
// the client has gone (end of file or an error on the read that stays pending, a failed
// write) or the server is stopping.
class CompletionConnection {
public:
    virtual ~CompletionConnection() = default;
    virtual void write(std::string bytes, bool final) = 0;
    // Closes without writing anything more.
    virtual void cancel() = 0;
    virtual std::stop_token stopToken() const = 0;
};

class LoopbackHttpServer {
public:
    static constexpr std::size_t kReadPiece = 65536;
    static constexpr std::size_t kHeaderLimit = 32768;
    static constexpr std::size_t kRequestLimit = 8388608;

    // What the router does with a complete, authorised request: `reply` (a whole response,
    // sent at once, after which the connection closes), or, when `takeOver` is set, the
    // request and its connection are handed to it (on the I/O thread, the request valid for
    // the call only) and the reply is its business.
    struct Answer {
        std::string reply;
        std::function<void(const HTTPRequest&, std::shared_ptr<CompletionConnection>)> takeOver;
    };

    struct Options {
        HTTPRequestReader::Authorizer authorized;
        // Called on an I/O thread; it must not wait.
        std::function<Answer(const HTTPRequest&)> route;
        // The whole replies to a request over the size limits and to one not authorised.
        std::string tooLargeReply;
        std::string unauthorizedReply;
        // Authorised requests at once; one beyond them is closed without a reply.
        std::size_t maxConnections = 32;
        // A request not complete this long after accept is closed without a reply.
        MonotonicClock::Duration readDeadline = std::chrono::seconds(30);
        // Connections without a place (head not yet complete and authorised, or refused and
        // being closed) at once; the oldest makes way for a new one.
        std::size_t maxWaiting = 128;
        // A head not complete and authorised this long after accept is closed without a reply.
        MonotonicClock::Duration headDeadline = std::chrono::seconds(5);
    };

    explicit LoopbackHttpServer(Options options);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Listens on 127.0.0.1 and a free port and starts the I/O threads; the port, or nothing
    // when the listener could not be opened. Once only.
    std::optional<std::uint16_t> start();
    // Closes the listener and cancels every open connection; the I/O threads still run, so
    // the work that took connections over can end and write.
    void stopAccepting();
    // Stops and joins the I/O threads (after `stopAccepting`). Final.
    void join();

    std::size_t openConnections() const;
    // The connections holding a place (an authorised request).
    std::size_t placedConnections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vaveviv::core
