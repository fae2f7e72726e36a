#pragma once
// The engine's one HTTP client, as the rest of the engine sees it. The implementation over
// libcurl lives in the infrastructure layer (`infrastructure::curl_http_client`); callers in
// any layer hold an `IHttpClient` and tests may give them a fake.
//
// A request is sent in full by one blocking call. The answer's status and headers are handed
// to a head callback as soon as they are in, and the body to a body callback piece by piece
// as it arrives, so a streamed answer can be folded while it comes. `fetch_capped` reads a
// whole body under a byte cap for callers that want it at once.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dz::domain::types {
class CancellationToken;
}

namespace dz::domain::interfaces {

enum class HttpMethod { Get, Post };

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

// Headers in the order they are sent or were received.
using HttpHeaders = std::vector<HttpHeader>;

// The first header of that name (ASCII case ignored).
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Sent in this order after the client's own (Host, Content-Length). A value holding a
    // control character (CR, LF, NUL, tab or any other) refuses the whole request.
    HttpHeaders headers;
    std::string body;  // sent with POST
    // Limits; the client's defaults apply where one is not given.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> total_timeout;  // the whole exchange
    // Longest pause with no byte received (or sent); it restarts at every piece.
    std::optional<std::chrono::milliseconds> idle_timeout;
    // When set, the idle limit counts only once the head is in: a model may think long
    // before it answers, and that wait is bounded by the total limit alone.
    bool idle_timeout_body_only = false;
    // Cancelling it aborts the transfer at once. Not owned; must outlive the call.
    const types::CancellationToken* cancel = nullptr;

    void add_header(std::string name, std::string value) { headers.push_back({std::move(name), std::move(value)}); }
};

struct HttpResponseHead {
    int status = 0;
    HttpHeaders headers;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;  // raw bytes as received
};

enum class HttpErrorKind {
    Transport,      // resolving, connecting, TLS, a broken connection, a malformed URL
    Timeout,        // connect, total or idle limit
    Cancelled,      // the request's token was cancelled
    HeaderRefused,  // a header name or value that cannot be sent safely
    BodyCap,        // `fetch_capped`: the body outgrew its cap
    Aborted,        // a callback asked to stop
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Transport;
    // Full sentence for the caller's message. Never holds a header value.
    std::string message;
    // Whether the status and headers had arrived: a failure before is a failure to send, one
    // after is a failure while reading the body.
    bool after_head = false;

    bool operator==(const HttpError&) const = default;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Runs once, when the final status and headers are in (before the first body piece).
using HttpHeadCallback = std::function<void(const HttpResponseHead&)>;
// Runs with each piece of the body as it arrives; returning false stops the transfer, which
// then ends with `Aborted`.
using HttpBodyCallback = std::function<bool(std::string_view piece)>;

class IHttpClient {
public:
    virtual ~IHttpClient() = default;

    // Sends the request and reads the answer to its end. Gives the head once the body is
    // complete. Callbacks may be empty. An exception thrown by a callback stops the transfer
    // and is rethrown to the caller once the transfer is cleaned up.
    virtual HttpResult<HttpResponseHead> send(const HttpRequest& request, const HttpHeadCallback& on_head,
                                              const HttpBodyCallback& on_body) = 0;
};

// Sends and keeps the whole body. Before a piece is kept, if the bytes held plus the piece
// would exceed `cap`, the transfer stops with `BodyCap` and the message `cap_text` (the
// caller's own wording, e.g. "OAuth response exceeded 1048576 byte cap").
HttpResult<HttpResponse> fetch_capped(IHttpClient& client, const HttpRequest& request, std::size_t cap,
                                      std::string cap_text);

// Standard reason phrase of a status (RFC 9110 and the other registered codes), or empty.
std::string_view reason_phrase(int status);
// "400 Bad Request"; the number alone when the status has no standard phrase.
std::string status_with_reason(int status);

} // namespace dz::domain::interfaces
