#pragma once
// The HTTP side of ChatGPT accounts: the process-wide OAuth client, random bytes, the capped
// reply reader, token replies turned into credentials, the endpoint overrides, the headers
// of ChatGPT-backend requests, and the loopback listener that receives the browser's
// redirect at the end of a sign-in.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/interfaces/http_client.hpp"
#include "domain/types/account_types.hpp"
#include "domain/types/runtime.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure::codex_oauth_http {

inline constexpr std::string_view kRedirectUri = "http://localhost:1455/auth/callback";
inline constexpr std::string_view kScope = "openid profile email offline_access";
inline constexpr std::string_view kListenHost = "127.0.0.1";
inline constexpr std::uint16_t kListenPort = 1455;
inline constexpr std::string_view kListenAddress = "127.0.0.1:1455";
inline constexpr int kBindAttempts = 6;
inline constexpr std::size_t kRequestReadBytes = 8192;
inline constexpr std::size_t kTokenReplyCap = 1048576;
inline constexpr std::size_t kModelListReplyCap = 2097152;
inline constexpr std::string_view kModelListPath = "/models?client_version=1.1.0";
inline constexpr std::uint64_t kFreshnessMarginMs = 60000;
inline constexpr std::uint64_t kDefaultTokenLifetimeMs = 3600000;
inline constexpr std::size_t kIdChars = 64;
inline constexpr std::size_t kLabelChars = 100;
inline constexpr std::string_view kDefaultLabel = "ChatGPT Account";
inline constexpr std::chrono::milliseconds kOAuthRequestLimit{20000};

using Bytes32 = std::array<std::uint8_t, 32>;

// The client of the token endpoint and the sign-in's model-list check, built once per
// process with a 20 s limit on each whole request. A failed build is remembered and its text
// given to every later caller.
Result<std::shared_ptr<domain::interfaces::IHttpClient>> oauth_http_client();

// 32 bytes from /dev/urandom.
Result<Bytes32> random_bytes_32();

// Sends `request` and reads its body as text (invalid UTF-8 replaced), at most `cap` bytes.
// Errors: "OAuth response exceeded {cap} byte cap", the client's text for a body that stops
// arriving, and for a request that could not be sent `send_failure_prefix` followed by the
// client's text.
struct CappedReply {
    int status = 0;
    std::string body;
};
Result<CappedReply> read_body_capped(domain::interfaces::IHttpClient& client,
                                         const domain::interfaces::HttpRequest& request, std::size_t cap,
                                         std::string_view send_failure_prefix);
// The cap error text of the OAuth replies.
std::string cap_error_text(std::size_t cap);

// Credentials from a token-endpoint reply. `earlier` is the stored account on a refresh.
Result<domain::types::ChatGptAccountCredentials> parse_token_response(
    const nlohmann::json& reply, const std::optional<domain::types::ChatGptAccountCredentials>& earlier,
    std::uint64_t now_ms);

// `VAVEVIV_OPENAI_TOKEN_URL` when allowed, else the built-in token endpoint.
std::string resolve_token_url();
// `VAVEVIV_CODEX_BASE_URL` when allowed (trailing "/" removed), else the built-in backend.
std::string resolve_codex_base_url();

// A POST to `url` on `client` with the backend's headers, ready for a body.
struct PreparedRequest {
    domain::interfaces::IHttpClient* client = nullptr;
    domain::interfaces::HttpRequest request;
};
PreparedRequest codex_request_headers(domain::interfaces::IHttpClient& client, std::string url,
                                      std::string_view access_token, std::optional<std::string_view> account_id,
                                      std::optional<std::string_view> session_id);

// Bodies of the two token-endpoint requests.
std::string authorization_code_body(std::string_view code, std::string_view code_verifier);
std::string refresh_token_body(std::string_view refresh_token);

// ---------------------------------------------------------------- loopback listener

// One accepted connection of the sign-in listener.
class CallbackConnection {
public:
    ~CallbackConnection();
    CallbackConnection(const CallbackConnection&) = delete;
    CallbackConnection& operator=(const CallbackConnection&) = delete;

    // One read of at most 8192 bytes within `limit`; cancelling the token ends it early.
    // Nothing on error, time-out or cancellation.
    std::optional<std::string> read_once(std::chrono::milliseconds limit,
                                         const domain::types::CancellationToken& token);
    // Writes everything; the system's text on failure.
    Result<void> write_all(std::string_view bytes);
    // Half-closes and closes the connection.
    void close();

private:
    friend class CallbackListener;
    struct Impl;
    explicit CallbackConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A blocking listener on 127.0.0.1:1455. Each accepted connection is independent of the
// listener and of the others, so the caller may serve it on another thread.
class CallbackListener {
public:
    enum class WaitEnd { Connection, Cancelled, TimedOut };
    struct Accepted {
        WaitEnd end = WaitEnd::Connection;
        std::unique_ptr<CallbackConnection> connection;
    };

    ~CallbackListener();
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    // Binds with at most six attempts, pausing through `sleep` after each of the first five
    // that find the address in use. The token is looked at before every attempt.
    // Errors: "ChatGPT sign-in was cancelled." or
    // "Could not start local sign-in listener on 127.0.0.1:1455: <system text>".
    static Result<std::unique_ptr<CallbackListener>> bind(
        const domain::types::CancellationToken& token, std::chrono::milliseconds pause,
        const std::function<void(std::chrono::milliseconds)>& sleep);

    // Waits for the next connection, the token or the deadline, whichever comes first.
    // A failure to accept gives "Sign-in listener error: <text>".
    Result<Accepted> accept(const domain::types::CancellationToken& token,
                            std::chrono::steady_clock::time_point deadline);

    void close();

private:
    struct Impl;
    explicit CallbackListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "HTTP/1.1 {status} {phrase}", the four headers and the rendered page, in one write.
Result<void> write_callback_response(CallbackConnection& connection, int status, std::string_view heading,
                                     std::string_view message);
// The same bytes, for tests and for callers that write elsewhere.
std::string callback_response_bytes(int status, std::string_view heading, std::string_view message);

} // namespace dz::infrastructure::codex_oauth_http
