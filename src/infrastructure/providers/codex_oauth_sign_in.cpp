// The browser sign-in of a ChatGPT account: PKCE values, the authorize URL, the loopback
// listener that receives the redirect, the code exchange, a model-list check and the merge of
// the new account into the store.

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "plumbing/ascii_text.hpp"
#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/providers/codex_oauth_http.hpp"
#include "plumbing/base64.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/oauth_pkce.hpp"
#include "plumbing/openai_oauth_settings.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/task_pool.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace http = codex_oauth_http;
namespace pkce = plumbing::oauth_pkce;
namespace settings = plumbing::openai_oauth_settings;
using domain::interfaces::HttpMethod;
using domain::interfaces::HttpRequest;
using domain::interfaces::SignInOutcome;
using domain::types::CancellationToken;
using domain::types::ScopedCancelCallback;
using domain::types::ChatGptAccountCredentials;

namespace {

constexpr std::string_view kCancelled = "ChatGPT sign-in was cancelled.";
constexpr std::string_view kTimedOut = "ChatGPT sign-in timed out after 3 minutes.";

struct PkceValues {
    std::string verifier;
    std::string state;
    std::string challenge;
};

Result<PkceValues> make_pkce_values() {
    const auto verifier_bytes = DZ_TRY(http::random_bytes_32());
    const auto state_bytes = DZ_TRY(http::random_bytes_32());
    PkceValues v;
    v.verifier = plumbing::base64::encode_url(verifier_bytes);
    v.state = pkce::encode_hex_lower(std::span<const std::uint8_t>(state_bytes.data(), 16));
    v.challenge = plumbing::base64::encode_url(plumbing::sha256(v.verifier));
    return v;
}

bool same_state(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// What one request to the listener asked for.
struct CallbackRequest {
    std::string target = "/";
    std::optional<std::string> host;
};

CallbackRequest parse_callback_request(std::string_view bytes) {
    const std::string text = plumbing::utf8::decode_lossy(bytes);
    std::string_view rest = text;
    auto next_line = [&rest]() {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };
    CallbackRequest request;
    // "METHOD TARGET VERSION": any method; without a second word the target is "/".
    std::string_view first = next_line();
    std::vector<std::string_view> words;
    // Words are separated by runs of Unicode white space.
    auto space_at = [&first](std::size_t i, std::size_t& length) {
        const auto step = plumbing::utf8::decode_at(first, i);
        length = std::max<std::size_t>(step.length, 1);
        return step.valid && plumbing::utf8::is_white_space(step.code_point);
    };
    for (std::size_t i = 0, length = 0; i < first.size();) {
        while (i < first.size() && space_at(i, length)) i += length;
        const std::size_t start = i;
        while (i < first.size() && !space_at(i, length)) i += length;
        if (i > start) words.push_back(first.substr(start, i - start));
    }
    if (words.size() >= 2) request.target = std::string(words[1]);
    while (!rest.empty()) {
        std::string_view line = next_line();
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (plumbing::ascii_lower(line.substr(0, colon)) == "host" && !request.host) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            request.host = plumbing::ascii_lower(value);
        }
    }
    return request;
}

// Only the browser, sent to the redirect URI, may finish the sign-in: a page of another site
// that reaches the port through a rebound name carries a foreign Host.
bool is_expected_host(const std::optional<std::string>& host) {
    return !host || *host == "localhost:1455" || *host == "127.0.0.1:1455";
}

struct CallbackAnswer {
    int status = 0;
    std::string heading;
    std::string message;
};

// The outcome of one callback connection.
struct Served {
    std::optional<std::string> code;   // the wait ends with this code
    std::optional<Error> failure;      // the wait ends with this error
};

Served judge_callback(const CallbackRequest& request, std::string_view expected_state, CallbackAnswer& answer) {
    if (!is_expected_host(request.host)) {
        answer = {400, "Invalid state", "We couldn't verify this sign-in link."};
        return {};
    }
    if (!request.target.starts_with("/auth/callback")) {
        answer = {404, "Not found", "Waiting for ChatGPT sign-in."};
        return {};
    }
    const auto question = request.target.find('?');
    const auto params =
        pkce::parse_query_params(question == std::string::npos ? std::string_view() : std::string_view(request.target).substr(question + 1));
    const auto state = params.find("state");
    if (state == params.end() || !same_state(state->second, expected_state)) {
        answer = {400, "Invalid state", "We couldn't verify this sign-in link."};
        return {};
    }
    if (const auto error = params.find("error"); error != params.end()) {
        const auto description = params.find("error_description");
        std::string message = description != params.end() ? description->second : error->second;
        answer = {400, "Sign-in cancelled", message};
        return {std::nullopt, Error::text(fmt::format("ChatGPT sign-in failed: {}", message))};
    }
    if (const auto code = params.find("code"); code != params.end() && !code->second.empty()) {
        answer = {200, "You're connected",
                  "Your ChatGPT sign-in is connected to VAVEVIV. You can close this tab and return to the app."};
        return {code->second, std::nullopt};
    }
    answer = {400, "Missing code", "Authorization code missing."};
    return {};
}

// At most this many callback connections are read at once; a further one waits in the
// listen queue until one of them is done.
constexpr std::size_t kMaxServedConnections = 8;

// The callback connections being served, each on a thread of its own with the same read
// deadline, so that a connection that sends nothing cannot hold back the browser's redirect.
// The first connection that ends the sign-in (a code or a refusal) stops the others and the
// wait for the next one; the caller's token does the same.
class CallbackServing {
public:
    CallbackServing(const CancellationToken& caller, std::string state, std::chrono::milliseconds read_limit)
        : state_(std::move(state)), read_limit_(read_limit) {
        wake_.emplace(stop_, [this] {
            const std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        forward_.emplace(caller, [this] { stop_.cancel(); });
    }
    ~CallbackServing() {
        stop_.cancel();
        for (auto& served : threads_) served.thread.join();
        // Waits for a forwarding callback that runs on another thread right now.
        forward_.reset();
        wake_.reset();
    }
    CallbackServing(const CallbackServing&) = delete;
    CallbackServing& operator=(const CallbackServing&) = delete;

    // Cancelled when the wait is over: ends every read and the wait for a connection.
    const CancellationToken& stop() const { return stop_; }

    // Waits until a connection may be taken, the wait is over or the deadline passes.
    void wait_for_slot(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [this] {
            return in_flight_ < kMaxServedConnections || outcome_ || stop_.is_cancelled();
        });
    }
    bool has_slot() {
        const std::lock_guard lock(mutex_);
        return in_flight_ < kMaxServedConnections;
    }
    std::optional<Result<std::string>> take_outcome() {
        const std::lock_guard lock(mutex_);
        return std::exchange(outcome_, std::nullopt);
    }

    void serve(std::unique_ptr<http::CallbackConnection> connection) {
        reap_finished();
        {
            const std::lock_guard lock(mutex_);
            ++in_flight_;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<http::CallbackConnection> shared(std::move(connection));
        try {
            threads_.push_back({std::thread([this, shared, done] {
                                    serve_one(*shared);
                                    done->store(true);
                                }),
                                done});
        } catch (const std::system_error&) {
            // No thread to be had: served here, as one at a time.
            serve_one(*shared);
        }
    }

private:
    struct ServedThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void serve_one(http::CallbackConnection& connection) {
        std::optional<Result<std::string>> ended;
        // Nothing in time: the connection is dropped unanswered.
        if (auto bytes = connection.read_once(read_limit_, stop_)) {
            CallbackAnswer answer;
            Served served = judge_callback(parse_callback_request(*bytes), state_, answer);
            (void)http::write_callback_response(connection, answer.status, answer.heading, answer.message);
            if (served.failure) ended = std::unexpected(*served.failure);
            else if (served.code) ended = *served.code;
        }
        connection.close();
        bool first = false;
        {
            const std::lock_guard lock(mutex_);
            --in_flight_;
            if (ended && !outcome_ && !stop_.is_cancelled()) {
                outcome_ = std::move(ended);
                first = true;
            }
            changed_.notify_all();
        }
        // Outside the lock: the token's callbacks take it.
        if (first) stop_.cancel();
    }

    void reap_finished() {
        std::erase_if(threads_, [](ServedThread& served) {
            if (!served.done->load()) return false;
            served.thread.join();
            return true;
        });
    }

    const std::string state_;
    const std::chrono::milliseconds read_limit_;
    CancellationToken stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t in_flight_ = 0;
    std::optional<Result<std::string>> outcome_;
    std::vector<ServedThread> threads_;
    std::optional<ScopedCancelCallback> wake_;
    std::optional<ScopedCancelCallback> forward_;
};

Result<std::string> wait_for_code(http::CallbackListener& listener, const CancellationToken& token,
                                  std::chrono::steady_clock::time_point deadline, std::string_view state,
                                  std::chrono::milliseconds read_limit) {
    CallbackServing serving(token, std::string(state), read_limit);
    for (;;) {
        serving.wait_for_slot(deadline);
        if (auto outcome = serving.take_outcome()) return std::move(*outcome);
        if (token.is_cancelled()) return std::unexpected(Error::text(std::string(kCancelled)));
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(Error::text(std::string(kTimedOut)));
        if (!serving.has_slot()) continue;
        auto accepted = DZ_TRY(listener.accept(serving.stop(), deadline));
        // Stopped: a served connection ended the sign-in, or the caller cancelled; the top of
        // the loop tells which.
        if (accepted.end == http::CallbackListener::WaitEnd::Cancelled) continue;
        if (accepted.end == http::CallbackListener::WaitEnd::TimedOut) {
            return std::unexpected(Error::text(std::string(kTimedOut)));
        }
        serving.serve(std::move(accepted.connection));
    }
}

Result<ChatGptAccountCredentials> exchange_code(const CodexAccountStore& store, std::string_view code,
                                                std::string_view verifier) {
    auto client = DZ_TRY(http::oauth_http_client());
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = http::resolve_token_url();
    request.add_header("Content-Type", "application/x-www-form-urlencoded");
    request.body = http::authorization_code_body(code, verifier);
    request.total_timeout = store.options().timings.request_limit;
    auto reply = DZ_TRY(http::read_body_capped(*client, request, http::kTokenReplyCap,
                                               "OpenAI token exchange request failed: "));
    if (reply.status < 200 || reply.status > 299) {
        return std::unexpected(Error::text(fmt::format("OpenAI token exchange failed ({}): {}",
                                                       domain::interfaces::status_with_reason(reply.status), reply.body)));
    }
    auto parsed = plumbing::json::parse_value(reply.body);
    if (!parsed) return std::unexpected(Error::text(fmt::format("Invalid token JSON: {}", parsed.error().what())));
    return http::parse_token_response(*parsed, std::nullopt, store.now_ms());
}

struct AccessCheck {
    bool checked = false;
    std::uint64_t model_count = 0;
};

// Whether the new account can list models. Nothing here ends the sign-in.
AccessCheck check_model_access(const CodexAccountStore& store, const ChatGptAccountCredentials& credentials) {
    auto client = http::oauth_http_client();
    if (!client) return {};
    HttpRequest request;
    request.url = http::resolve_codex_base_url() + std::string(http::kModelListPath);
    request.total_timeout = store.options().timings.model_list_limit;
    request.add_header("Accept", "application/json");
    request.add_header("originator", "codex_cli");
    request.add_header("Authorization", "Bearer " + credentials.access_token);
    if (credentials.account_id && !credentials.account_id->empty()) {
        request.add_header("ChatGPT-Account-ID", *credentials.account_id);
    }
    auto reply = http::read_body_capped(**client, request, http::kModelListReplyCap, "");
    if (!reply || reply->status < 200 || reply->status > 299) return {};
    auto parsed = plumbing::json::parse_value(reply->body);
    if (!parsed) return {};
    AccessCheck check{true, 0};
    if (parsed->is_object()) {
        if (auto models = parsed->find("models"); models != parsed->end() && models->is_array()) {
            check.model_count = models->size();
        }
    } else if (parsed->is_array()) {
        check.model_count = parsed->size();
    }
    return check;
}

} // namespace

SignInOutcome CodexAccountStore::run_sign_in(const CancellationToken& token,
                                             domain::interfaces::BrowserUrlCallback& on_browser_url) const {
    const auto pkce_values = DZ_TRY(make_pkce_values());
    std::string url = pkce::build_openai_authorize_url(settings::kAuthorizeEndpoint, settings::kClientId,
                                                       http::kRedirectUri, http::kScope, pkce_values.challenge,
                                                       pkce_values.state);

    auto listener = DZ_TRY(http::CallbackListener::bind(token, options_.timings.bind_pause, options_.sleep));
    if (on_browser_url) on_browser_url(std::move(url));
    const auto deadline = std::chrono::steady_clock::now() + options_.timings.sign_in_deadline;
    auto code = wait_for_code(*listener, token, deadline, pkce_values.state, options_.timings.request_read_limit);
    listener->close();
    listener.reset();
    if (!code) return std::unexpected(code.error());
    // Once the code exchange begins, cancelling no longer stops the sign-in.
    if (token.is_cancelled()) return std::unexpected(Error::text(std::string(kCancelled)));

    const auto credentials = DZ_TRY(exchange_code(*this, *code, pkce_values.verifier));
    const AccessCheck access = check_model_access(*this, credentials);

    domain::types::ChatGptAccountStoreData data;
    bool created = false;
    {
        AccountsStoreLock lock(path_);
        data = DZ_TRY(try_load_accounts_store());
        created = codex_oauth::upsert_account(data, credentials);
        DZ_TRY(save_accounts_store(data));
    }

    nlohmann::json result = codex_oauth::snapshot_value(data, now_ms());
    result["created"] = created;
    result["accessChecked"] = access.checked;
    result["modelCount"] = access.model_count;
    result["account"] = nlohmann::json{{"id", credentials.id}, {"label", credentials.label}};
    return result;
}

std::future<SignInOutcome> CodexAccountStore::sign_in_async(CancellationToken token,
                                                            domain::interfaces::BrowserUrlCallback on_browser_url) const {
    auto promise = std::make_shared<std::promise<SignInOutcome>>();
    auto future = promise->get_future();
    auto callback = std::make_shared<domain::interfaces::BrowserUrlCallback>(std::move(on_browser_url));
    plumbing::post_task([store = *this, token = std::move(token), callback, promise] {
        try {
            promise->set_value(store.run_sign_in(token, *callback));
        } catch (const std::exception& e) {
            promise->set_value(std::unexpected(Error::text(fmt::format("ChatGPT sign-in failed: {}", e.what()))));
        } catch (...) {
            promise->set_value(std::unexpected(Error::text("ChatGPT sign-in failed: unexpected error")));
        }
    });
    return future;
}

} // namespace dz::infrastructure
