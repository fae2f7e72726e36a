#include "infrastructure/providers/codex_oauth_http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/net/curl_http_client.hpp"
#include "plumbing/env.hpp"
#include "plumbing/oauth_pkce.hpp"
#include "plumbing/openai_oauth_settings.hpp"
#include "plumbing/url.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/saturating.hpp"

namespace dz::infrastructure::codex_oauth_http {

namespace pkce = plumbing::oauth_pkce;
namespace settings = plumbing::openai_oauth_settings;
using domain::interfaces::HttpErrorKind;
using domain::interfaces::HttpMethod;
using domain::interfaces::HttpRequest;
using domain::interfaces::IHttpClient;
using domain::types::ChatGptAccountCredentials;
using domain::types::ScopedCancelCallback;

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

using plumbing::saturating_add;
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kMaxU64 / a) return kMaxU64;
    return a * b;
}

std::optional<std::string> non_empty_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

template <class F>
std::optional<std::string> first_of(F&& extract, const std::string& primary, const std::string& secondary) {
    if (auto v = extract(primary)) return v;
    return extract(secondary);
}

// An override from the environment, trimmed; `strip_slashes` also drops trailing "/".
std::optional<std::string> allowed_override(const char* name, bool strip_slashes) {
    auto raw = plumbing::env::get(name);
    if (!raw || !plumbing::utf8::is_valid(*raw)) return std::nullopt;
    std::string_view value = plumbing::utf8::trim(*raw);
    if (strip_slashes) {
        while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    }
    if (value.empty() || !codex_oauth::is_allowed_override_url(value)) return std::nullopt;
    return std::string(value);
}

void set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::string_view status_phrase(int status) {
    if (status == 200) return "OK";
    if (status == 404) return "Not Found";
    return "Bad Request";
}

} // namespace

// ---------------------------------------------------------------- client, bytes, replies

Result<std::shared_ptr<IHttpClient>> oauth_http_client() {
    static std::once_flag once;
    static Result<std::shared_ptr<IHttpClient>>* built = nullptr;
    std::call_once(once, [] {
        // Kept for the life of the process (tasks may still use it during exit).
        try {
            CurlHttpClientOptions options;
            options.total_timeout = kOAuthRequestLimit;
            built = new Result<std::shared_ptr<IHttpClient>>(std::make_shared<CurlHttpClient>(options));
        } catch (const std::exception& e) {
            built = new Result<std::shared_ptr<IHttpClient>>(
                std::unexpected(Error::text(fmt::format("Failed to build the OAuth HTTP client: {}", e.what()))));
        }
    });
    return *built;
}

Result<Bytes32> random_bytes_32() {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::text(fmt::format("CSPRNG /dev/urandom unavailable: {}", std::strerror(errno))));
    Bytes32 out{};
    std::size_t filled = 0;
    std::optional<std::string> failure;
    while (filled < out.size()) {
        const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = std::strerror(errno);
            break;
        }
        if (n == 0) {
            failure = "unexpected end of file";
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failure) return std::unexpected(Error::text(fmt::format("Failed reading CSPRNG bytes: {}", *failure)));
    return out;
}

std::string cap_error_text(std::size_t cap) { return fmt::format("OAuth response exceeded {} byte cap", cap); }

Result<CappedReply> read_body_capped(IHttpClient& client, const HttpRequest& request, std::size_t cap,
                                     std::string_view send_failure_prefix) {
    auto reply = domain::interfaces::fetch_capped(client, request, cap, cap_error_text(cap));
    if (!reply) {
        const auto& e = reply.error();
        if (e.kind == HttpErrorKind::BodyCap || e.after_head) return std::unexpected(Error::text(e.message));
        return std::unexpected(Error::text(std::string(send_failure_prefix) + e.message));
    }
    return CappedReply{reply->status, plumbing::utf8::decode_lossy(reply->body)};
}

Result<ChatGptAccountCredentials> parse_token_response(const nlohmann::json& reply,
                                                       const std::optional<ChatGptAccountCredentials>& earlier,
                                                       std::uint64_t now_ms) {
    if (!reply.is_object()) return std::unexpected(Error::text("OpenAI token response did not contain access_token."));
    auto access = non_empty_text(reply, "access_token");
    if (!access) return std::unexpected(Error::text("OpenAI token response did not contain access_token."));

    ChatGptAccountCredentials c;
    c.access_token = *access;
    c.refresh_token = non_empty_text(reply, "refresh_token");
    if (!c.refresh_token && earlier) c.refresh_token = earlier->refresh_token;
    c.id_token = non_empty_text(reply, "id_token");
    if (!c.id_token && earlier) c.id_token = earlier->id_token;

    const std::string& claims = c.id_token ? *c.id_token : c.access_token;
    c.account_id = first_of(pkce::extract_openai_account_id, claims, c.access_token);
    if (!c.account_id && earlier) c.account_id = earlier->account_id;
    c.email = non_empty_text(reply, "email");
    if (!c.email) c.email = first_of(pkce::extract_openai_email, claims, c.access_token);
    if (!c.email && earlier) c.email = earlier->email;
    c.plan_type = first_of(pkce::extract_openai_plan_type, claims, c.access_token);
    if (!c.plan_type && earlier) c.plan_type = earlier->plan_type;

    // The token's own expiry wins over what the reply says.
    if (auto exp = pkce::extract_jwt_expiry_ms(c.access_token)) {
        c.expires_at_ms = *exp;
    } else if (auto seconds = non_negative_integer(reply, "expires_in")) {
        c.expires_at_ms = saturating_add(now_ms, saturating_mul(*seconds, 1000));
    } else {
        c.expires_at_ms = saturating_add(now_ms, kDefaultTokenLifetimeMs);
    }

    if (earlier) {
        c.id = earlier->id;
        c.label = earlier->label;
    } else {
        if (c.account_id) {
            c.id = *c.account_id;
        } else {
            auto random = DZ_TRY(random_bytes_32());
            c.id = "acc-" + pkce::encode_hex_lower(std::span<const std::uint8_t>(random.data(), 6));
        }
        c.label = c.email ? *c.email : std::string(kDefaultLabel);
    }
    c.id = std::string(plumbing::utf8::truncate_to_chars(c.id, kIdChars));
    c.label = std::string(plumbing::utf8::truncate_to_chars(c.label, kLabelChars));

    if (earlier) {
        c.limited_until_ms = earlier->limited_until_ms;
        c.limit_estimated = earlier->limit_estimated;
    }
    c.updated_at_ms = now_ms;
    return c;
}

std::string resolve_token_url() {
    return allowed_override("VAVEVIV_OPENAI_TOKEN_URL", false).value_or(std::string(settings::kTokenEndpoint));
}

std::string resolve_codex_base_url() {
    return allowed_override("VAVEVIV_CODEX_BASE_URL", true).value_or(std::string(settings::kCodexBaseUrl));
}

PreparedRequest codex_request_headers(IHttpClient& client, std::string url, std::string_view access_token,
                                      std::optional<std::string_view> account_id,
                                      std::optional<std::string_view> session_id) {
    PreparedRequest out;
    out.client = &client;
    out.request.method = HttpMethod::Post;
    out.request.url = std::move(url);
    out.request.add_header("content-type", "application/json");
    out.request.add_header("originator", "codex_cli");
    out.request.add_header("Authorization", "Bearer " + std::string(access_token));
    if (account_id && !account_id->empty()) out.request.add_header("ChatGPT-Account-ID", std::string(*account_id));
    if (session_id && !session_id->empty()) out.request.add_header("session_id", std::string(*session_id));
    return out;
}

std::string authorization_code_body(std::string_view code, std::string_view code_verifier) {
    return fmt::format("grant_type=authorization_code&client_id={}&code={}&redirect_uri={}&code_verifier={}",
                       plumbing::url::percent_encode(settings::kClientId),
                       plumbing::url::percent_encode(code), plumbing::url::percent_encode(kRedirectUri),
                       plumbing::url::percent_encode(code_verifier));
}

std::string refresh_token_body(std::string_view refresh_token) {
    return fmt::format("grant_type=refresh_token&client_id={}&refresh_token={}",
                       plumbing::url::percent_encode(settings::kClientId),
                       plumbing::url::percent_encode(refresh_token));
}

// ---------------------------------------------------------------- listener

struct CallbackListener::Impl {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
};

struct CallbackConnection::Impl {
    // A context of its own, so that connections can be served on several threads at once
    // while the listener waits for the next one.
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
};

namespace {

// Runs handlers until `done` holds. A cancellation stops the context from another thread,
// which makes `run_one` return; the loop then looks at `done` again.
template <class Done>
void run_until(asio::io_context& io, Done done) {
    io.restart();
    while (!done()) {
        io.run_one();
        if (io.stopped()) io.restart();
    }
}

// Lets the handlers of cancelled operations run, so none is left referring to a dead frame.
void drain(asio::io_context& io) {
    io.restart();
    io.run();
}

} // namespace

CallbackConnection::CallbackConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CallbackConnection::~CallbackConnection() { close(); }

std::optional<std::string> CallbackConnection::read_once(std::chrono::milliseconds limit,
                                                         const domain::types::CancellationToken& token) {
    auto& io = impl_->io;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    ScopedCancelCallback on_cancel(token, [cancelled, &io] {
        cancelled->store(true);
        io.stop();
    });
    std::string buffer(kRequestReadBytes, '\0');
    std::optional<asio::error_code> read_ec;
    std::size_t got = 0;
    bool timed_out = false;
    asio::steady_timer timer(io, limit);
    impl_->socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& ec, std::size_t n) {
        read_ec = ec;
        got = n;
    });
    timer.async_wait([&](const asio::error_code& ec) {
        if (!ec) timed_out = true;
    });
    run_until(io, [&] { return cancelled->load() || timed_out || read_ec.has_value(); });
    asio::error_code ignored;
    impl_->socket.cancel(ignored);
    timer.cancel();
    on_cancel.reset();
    drain(io);
    // A read that completed wins over a timer that fired in the same turn.
    if (cancelled->load() || !read_ec || (*read_ec && *read_ec != asio::error::eof)) return std::nullopt;
    buffer.resize(got);
    return buffer;
}

Result<void> CallbackConnection::write_all(std::string_view bytes) {
    asio::error_code ec;
    asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return std::unexpected(Error::text(ec.message()));
    return {};
}

void CallbackConnection::close() {
    if (!impl_ || !impl_->socket.is_open()) return;
    asio::error_code ignored;
    impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    impl_->socket.close(ignored);
}

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CallbackListener::~CallbackListener() { close(); }

Result<std::unique_ptr<CallbackListener>> CallbackListener::bind(
    const domain::types::CancellationToken& token, std::chrono::milliseconds pause,
    const std::function<void(std::chrono::milliseconds)>& sleep) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(std::string(kListenHost)), kListenPort);
    for (int attempt = 1;; ++attempt) {
        if (token.is_cancelled()) return std::unexpected(Error::text("ChatGPT sign-in was cancelled."));
        auto impl = std::make_unique<Impl>();
        asio::error_code ec;
        impl->acceptor.open(endpoint.protocol(), ec);
        if (!ec) {
            set_cloexec(impl->acceptor.native_handle());
            // Lets a just-closed listener's TIME_WAIT connections not block the port; a live
            // listener still does. No SO_REUSEPORT.
            impl->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        }
        if (!ec) impl->acceptor.bind(endpoint, ec);
        if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) return std::unique_ptr<CallbackListener>(new CallbackListener(std::move(impl)));
        if (ec == asio::error::address_in_use && attempt < kBindAttempts) {
            sleep(pause);
            continue;
        }
        return std::unexpected(Error::text(
            fmt::format("Could not start local sign-in listener on {}: {}", kListenAddress, ec.message())));
    }
}

Result<CallbackListener::Accepted> CallbackListener::accept(const domain::types::CancellationToken& token,
                                                            std::chrono::steady_clock::time_point deadline) {
    auto& io = impl_->io;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    ScopedCancelCallback on_cancel(token, [cancelled, &io] {
        cancelled->store(true);
        io.stop();
    });
    asio::ip::tcp::socket socket(io);
    std::optional<asio::error_code> accept_ec;
    bool timed_out = false;
    asio::steady_timer timer(io, deadline);
    impl_->acceptor.async_accept(socket, [&](const asio::error_code& ec) { accept_ec = ec; });
    timer.async_wait([&](const asio::error_code& ec) {
        if (!ec) timed_out = true;
    });
    run_until(io, [&] { return cancelled->load() || timed_out || accept_ec.has_value(); });
    asio::error_code ignored;
    impl_->acceptor.cancel(ignored);
    timer.cancel();
    on_cancel.reset();
    drain(io);

    if (cancelled->load()) return Accepted{WaitEnd::Cancelled, nullptr};
    if (accept_ec && !*accept_ec) {
        set_cloexec(socket.native_handle());
        auto impl = std::make_unique<CallbackConnection::Impl>();
        // The descriptor moves to the connection's own context.
        asio::error_code moved;
        const auto protocol = socket.local_endpoint(moved).protocol();
        int fd = -1;
        if (!moved) fd = socket.release(moved);
        if (!moved) impl->socket.assign(protocol, fd, moved);
        if (moved) {
            if (fd >= 0 && !impl->socket.is_open()) ::close(fd);
            return std::unexpected(Error::text(fmt::format("Sign-in listener error: {}", moved.message())));
        }
        return Accepted{WaitEnd::Connection, std::unique_ptr<CallbackConnection>(new CallbackConnection(std::move(impl)))};
    }
    if (timed_out) return Accepted{WaitEnd::TimedOut, nullptr};
    return std::unexpected(Error::text(fmt::format("Sign-in listener error: {}", accept_ec->message())));
}

void CallbackListener::close() {
    if (!impl_ || !impl_->acceptor.is_open()) return;
    asio::error_code ignored;
    impl_->acceptor.close(ignored);
}

std::string callback_response_bytes(int status, std::string_view heading, std::string_view message) {
    const std::string page = pkce::render_oauth_callback_html(status, heading, message);
    std::string out = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n",
        status, status_phrase(status), page.size());
    out += page;
    return out;
}

Result<void> write_callback_response(CallbackConnection& connection, int status, std::string_view heading,
                                     std::string_view message) {
    return connection.write_all(callback_response_bytes(status, heading, message));
}

} // namespace dz::infrastructure::codex_oauth_http
