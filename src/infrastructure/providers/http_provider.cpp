#include "infrastructure/providers/http_provider.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "domain/types/provider_registry.hpp"
#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/providers/codex_oauth_http.hpp"
#include "infrastructure/net/curl_http_client.hpp"
#include "infrastructure/providers/http_provider_helpers.hpp"
#include "infrastructure/providers/reasoning_shaper.hpp"
#include "infrastructure/providers/sse_and_response_parsers.hpp"
#include "infrastructure/providers/wire_dialects.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/schema_and_sse.hpp"
#include "plumbing/url.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

using domain::interfaces::HttpHeaders;
using domain::interfaces::HttpMethod;
using domain::interfaces::HttpRequest;
using domain::interfaces::IHttpClient;
using domain::types::CancellationToken;
using domain::types::ProgressListener;
using domain::types::ProviderError;
using domain::types::ProviderRequest;
using Json = nlohmann::json;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

constexpr std::string_view kOpenAiSecretKeyPrefix = "sk-";
constexpr std::string_view kAnthropicOAuthTokenPrefix = "sk-ant-oat";
constexpr std::string_view kAnthropicApiKeyPrefix = "sk-ant-api";
constexpr std::string_view kAnthropicVersion = "2023-06-01";
constexpr std::string_view kAnthropicOAuthBeta = "oauth-2025-04-20";
constexpr std::string_view kOpenRouterTitle = "DOVOZAD-UDIZA";
constexpr std::string_view kAccountProviderId = "openai-codex";
constexpr std::string_view kNoAccountSignedIn = "No active ChatGPT account is signed in.";
constexpr std::string_view kWaitingForModel = "Waiting for model response\u2026";

ProviderError http_error(std::uint16_t status, std::string message, std::optional<std::uint64_t> retry_after,
                         bool retryable) {
    return ProviderError{ProviderError::Http{status, std::move(message), retry_after, retryable}};
}

ProviderError refusal(std::string message) { return http_error(400, std::move(message), std::nullopt, false); }


std::string_view trim_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = plumbing::utf8::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The client a provider with this deadline uses: the shared one for long deadlines, else one
// of its own that gives up connecting within the deadline.
std::shared_ptr<IHttpClient> client_for_timeout(std::uint64_t given_timeout_ms, std::uint64_t floored_timeout_ms) {
    if (given_timeout_ms >= kSharedClientMinTimeoutMs) return shared_provider_http_client();
    CurlHttpClientOptions options;
    options.connect_timeout = std::chrono::milliseconds(floored_timeout_ms);
    options.max_connections = kProviderMaxConnections;
    return std::make_shared<CurlHttpClient>(options);
}

// ---------------------------------------------------------------- one exchange

// What one HTTP exchange gave: a 2xx event stream comes back folded, anything else as text.
struct Answer {
    std::uint16_t status = 0;
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> retry_after;
    std::optional<ProviderResult> folded;
    std::string body;
};

// The state of one completion call: owned by the call, released when it ends.
class CompletionCall {
public:
    CompletionCall(const HttpProvider& provider, const std::optional<CancellationToken>& cancel,
                   const ProgressListener& listener, std::optional<SteadyTime> deadline)
        : provider_(provider),
          options_(provider.options()),
          token_(cancel ? &*cancel : nullptr),
          listener_(listener),
          deadline_(deadline) {}

    ProviderResult send_request(std::string url, WireDialect dialect, const std::string& canonical, Json body,
                                const ProviderRequest& request, bool use_chatgpt_account, bool key_is_openai_secret);

private:
    bool cancelled() const { return token_ != nullptr && token_->is_cancelled(); }
    RefreshWait refresh_wait() const { return RefreshWait{token_, deadline_}; }
    CodexAccountStore& store();

    std::expected<Answer, ProviderError> exchange(IHttpClient& client, HttpRequest request, std::string_view label);
    std::expected<HttpRequest, ProviderError> account_request(const domain::types::ChatGptFreshCredentials& creds,
                                                              WireDialect dialect, const std::string& canonical,
                                                              const Json& body, const ProviderRequest& request);
    ProviderResult account_resend(const domain::types::ChatGptFreshCredentials& creds, WireDialect dialect,
                                  const std::string& canonical, const Json& body, const ProviderRequest& request);
    ProviderResult adaptive_resend(const HttpRequest& sent, const Json& repaired_body);
    std::optional<ProviderResult> fallback_after_401(bool on_account_route, bool key_is_openai_secret,
                                                     const std::optional<domain::types::ChatGptFreshCredentials>& creds,
                                                     WireDialect dialect, const std::string& canonical,
                                                     const Json& body, const ProviderRequest& request);

    const HttpProvider& provider_;
    const HttpProviderOptions& options_;
    const CancellationToken* token_;
    const ProgressListener& listener_;
    std::optional<SteadyTime> deadline_;
    std::optional<CodexAccountStore> store_;
};

CodexAccountStore& CompletionCall::store() {
    if (!store_) store_.emplace(options_.account_store ? options_.account_store() : CodexAccountStore::default_store());
    return *store_;
}

ProviderError http_error_of(const Answer& answer) {
    return http_error(answer.status, answer.body, answer.retry_after, is_retryable_http_status(answer.status));
}

// A whole 2xx body: an event stream when it looks like one, else JSON for the dialect's
// parser.
ProviderResult parse_whole_answer(const Answer& answer, WireDialect dialect, std::string_view label) {
    if (body_looks_like_sse(answer.body, answer.content_type)) return parse_sse_stream(answer.body, label);
    auto body = DZ_TRY(http_provider_helpers::invalid_provider_json_error(plumbing::json::parse_value(answer.body)));
    switch (dialect) {
    case WireDialect::ChatCompletions: return parse_chat_completions_response(body);
    case WireDialect::AnthropicMessages: return parse_anthropic_messages_response(body);
    case WireDialect::OpenaiResponses: return parse_responses_response(body, label);
    case WireDialect::GoogleGemini: return parse_gemini_response(body);
    }
    return parse_chat_completions_response(body);
}

std::expected<Answer, ProviderError> CompletionCall::exchange(IHttpClient& client, HttpRequest request,
                                                              std::string_view label) {
    if (cancelled()) return std::unexpected(ProviderError{ProviderError::Cancelled{}});
    if (deadline_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= *deadline_) return std::unexpected(ProviderError{ProviderError::Timeout{}});
        // Rounded up, so that the transfer never ends before the call's deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now);
        request.total_timeout = std::max(left, std::chrono::milliseconds(1));
    }
    request.idle_timeout = options_.chunk_idle_limit;
    request.idle_timeout_body_only = true;
    request.cancel = token_;

    Answer answer;
    std::unique_ptr<EventStreamFold> fold;
    std::optional<ProviderError> stopped;
    // The whole-body reader of the listings too: the same cap rule and the same cap text.
    domain::interfaces::CappedBody raw(kResponseBodyCap);
    auto on_head = [&](const domain::interfaces::HttpResponseHead& head) {
        answer.status = static_cast<std::uint16_t>(std::clamp(head.status, 0, 65535));
        answer.content_type = visible_content_type(head.headers);
        answer.retry_after = retry_after_ms(head.headers);
        if (is_2xx(answer.status) && is_event_stream_content_type(answer.content_type)) {
            fold = std::make_unique<EventStreamFold>(label, kResponseBodyCap, listener_, options_.clocks);
            fold->open();
        }
    };
    auto on_body = [&](std::string_view piece) {
        // The token is looked at first on every wake-up.
        if (cancelled()) return false;
        if (fold) {
            if (auto status = fold->push(piece); !status) {
                stopped = std::move(status).error();
                return false;
            }
            return true;
        }
        if (!raw.append(piece)) {
            stopped = http_provider_helpers::transport_error(body_cap_error_text(kResponseBodyCap));
            return false;
        }
        return true;
    };

    domain::interfaces::HttpResult<domain::interfaces::HttpResponseHead> sent;
    try {
        sent = client.send(request, on_head, on_body);
    } catch (const std::exception& e) {
        // A listener that throws must not take the engine down; the call fails instead.
        return std::unexpected(http_provider_helpers::transport_error(e.what()));
    } catch (...) {
        return std::unexpected(http_provider_helpers::transport_error("The response reader failed."));
    }
    if (cancelled()) return std::unexpected(ProviderError{ProviderError::Cancelled{}});
    if (!sent) {
        if (stopped) return std::unexpected(std::move(*stopped));
        switch (sent.error().kind) {
        case domain::interfaces::HttpErrorKind::Timeout: return std::unexpected(ProviderError{ProviderError::Timeout{}});
        case domain::interfaces::HttpErrorKind::Cancelled:
            return std::unexpected(ProviderError{ProviderError::Cancelled{}});
        default: return std::unexpected(http_provider_helpers::transport_error(sent.error().message));
        }
    }
    if (answer.status == 0) answer.status = static_cast<std::uint16_t>(std::clamp(sent->status, 0, 65535));
    if (fold) {
        answer.folded = std::move(*fold).finish();
    } else {
        answer.body = decode_body_text(std::move(raw).take());
    }
    return answer;
}

// ---------------------------------------------------------------- routes

std::expected<HttpRequest, ProviderError> CompletionCall::account_request(
    const domain::types::ChatGptFreshCredentials& creds, WireDialect dialect, const std::string& canonical,
    const Json& body, const ProviderRequest& request) {
    const std::string base = codex_oauth_http::resolve_codex_base_url();
    // The account's token is a credential like any key.
    if (http_provider_helpers::is_non_loopback_cleartext_http(base)) {
        return std::unexpected(cleartext_refusal(kAccountProviderId));
    }
    Json account_body = body;
    if (dialect != WireDialect::OpenaiResponses || canonical != kAccountProviderId) {
        account_body = build_responses_body(kAccountProviderId, request);
    }
    account_body.erase("temperature");
    account_body["stream"] = true;
    auto prepared = codex_oauth_http::codex_request_headers(
        *provider_.client(), base + "/responses", creds.access_token,
        creds.account_id ? std::optional<std::string_view>(*creds.account_id) : std::nullopt,
        request.prompt_cache_key ? std::optional<std::string_view>(*request.prompt_cache_key) : std::nullopt);
    prepared.request.body = plumbing::json::to_compact(account_body);
    return std::move(prepared.request);
}

ProviderResult CompletionCall::account_resend(const domain::types::ChatGptFreshCredentials& creds,
                                              WireDialect dialect, const std::string& canonical, const Json& body,
                                              const ProviderRequest& request) {
    auto http = DZ_TRY(account_request(creds, dialect, canonical, body, request));
    auto answer = DZ_TRY(exchange(*provider_.client(), std::move(http), kAccountProviderId));
    if (answer.folded) return std::move(*answer.folded);
    if (!is_2xx(answer.status)) {
        if (answer.status == 429) store().record_rate_limit(answer.retry_after);
        return std::unexpected(http_error_of(answer));
    }
    return parse_whole_answer(answer, WireDialect::OpenaiResponses, kAccountProviderId);
}

ProviderResult CompletionCall::adaptive_resend(const HttpRequest& sent, const Json& repaired_body) {
    HttpRequest again = sent;
    again.body = plumbing::json::to_compact(repaired_body);
    auto answer = DZ_TRY(exchange(*provider_.client(), std::move(again), provider_.provider_id()));
    if (answer.folded) return std::move(*answer.folded);
    if (!is_2xx(answer.status)) return std::unexpected(http_error_of(answer));
    return parse_whole_answer(answer, WireDialect::ChatCompletions, provider_.provider_id());
}

// A copy of a rejected Chat Completions body with the parameters the error names repaired,
// or none when no rule applies. The texts are matched case-sensitively, as providers send
// them.
std::optional<Json> repair_chat_body(const Json& sent, std::string_view error_text) {
    Json copy = sent;
    bool changed = false;
    if (error_text.find("max_completion_tokens") != std::string_view::npos && copy.contains("max_tokens")) {
        Json limit = copy["max_tokens"];
        copy.erase("max_tokens");
        copy["max_completion_tokens"] = std::move(limit);
        changed = true;
    }
    if (error_text.find("reasoning_effort") != std::string_view::npos &&
        error_text.find("set reasoning_effort to 'none'") != std::string_view::npos) {
        copy["reasoning_effort"] = "none";
        changed = true;
    }
    if (error_text.find("Unsupported parameter: 'temperature'") != std::string_view::npos) {
        copy.erase("temperature");
        changed = true;
    }
    if (!changed) return std::nullopt;
    return copy;
}

std::optional<ProviderResult> CompletionCall::fallback_after_401(
    bool on_account_route, bool key_is_openai_secret, const std::optional<domain::types::ChatGptFreshCredentials>& creds,
    WireDialect dialect, const std::string& canonical, const Json& body, const ProviderRequest& request) {
    if (on_account_route) {
        // The account's token was refused: refresh it once and try again.
        auto data = store().try_load_accounts_store();
        const domain::types::ChatGptAccountCredentials* account = nullptr;
        if (data) {
            for (const auto& candidate : data->accounts) {
                if (data->active_id && candidate.id == *data->active_id) {
                    account = &candidate;
                    break;
                }
            }
            if (account == nullptr && !data->accounts.empty()) account = &data->accounts.front();
        }
        if (account == nullptr) return std::unexpected(http_error(401, std::string(kNoAccountSignedIn), std::nullopt, false));
        auto refreshed = store().refresh_credentials(account->id, creds ? std::optional(creds->access_token) : std::nullopt,
                                                     refresh_wait());
        if (!refreshed) return std::unexpected(http_error(401, refreshed.error().message, std::nullopt, false));
        return account_resend(*refreshed, dialect, canonical, body, request);
    }
    // A key of the OpenAI API itself was refused; an account can stand in, unless the key is
    // a real API secret (then the refusal is the answer).
    if (key_is_openai_secret) return std::nullopt;
    auto fresh = store().fresh_active_credentials(refresh_wait());
    if (!fresh || !*fresh) return std::nullopt;
    return account_resend(**fresh, dialect, canonical, body, request);
}

ProviderResult CompletionCall::send_request(std::string url, WireDialect dialect, const std::string& canonical,
                                            Json body, const ProviderRequest& request, bool use_chatgpt_account,
                                            bool key_is_openai_secret) {
    std::optional<domain::types::ChatGptFreshCredentials> creds;
    if (use_chatgpt_account) {
        auto fresh = store().fresh_active_credentials(refresh_wait());
        if (!fresh) return std::unexpected(http_provider_helpers::transport_error(fresh.error().message));
        creds = std::move(*fresh);
    }

    HttpRequest http;
    std::string label;
    if (creds) {
        label = kAccountProviderId;
        http = DZ_TRY(account_request(*creds, dialect, canonical, body, request));
        dialect = WireDialect::OpenaiResponses;
    } else {
        label = provider_.provider_id();
        if (dialect != WireDialect::GoogleGemini && !body.contains("stream")) body["stream"] = true;
        http.method = HttpMethod::Post;
        http.url = std::move(url);
        http.add_header("content-type", "application/json");
        apply_provider_headers(http, provider_, dialect);
        http.body = plumbing::json::to_compact(body);
    }

    emit_stream_progress(listener_, kStageConnecting, kWaitingForModel, std::nullopt, 0, options_.clocks.wall);
    auto answer = DZ_TRY(exchange(*provider_.client(), http, label));
    if (answer.folded) return std::move(*answer.folded);
    if (is_2xx(answer.status)) return parse_whole_answer(answer, dialect, label);

    if (answer.status == 400 && dialect == WireDialect::ChatCompletions && !creds) {
        if (auto repaired = repair_chat_body(body, answer.body)) return adaptive_resend(http, *repaired);
    }
    if (creds && answer.status == 429) store().record_rate_limit(answer.retry_after);
    if (answer.status == 401 && trim_trailing_slashes(provider_.endpoint()) == options_.hosts.openai_api_base &&
        (canonical == kAccountProviderId || canonical == "openai")) {
        if (auto fallback = fallback_after_401(creds.has_value(), key_is_openai_secret, creds, dialect, canonical,
                                               body, request)) {
            return std::move(*fallback);
        }
    }
    return std::unexpected(http_error_of(answer));
}

// A deadline `timeout_ms` from now, or none when the clock cannot hold it.
std::optional<SteadyTime> deadline_after(SteadyTime now, std::uint64_t timeout_ms) {
    using Ms = std::chrono::milliseconds;
    const auto room = std::chrono::duration_cast<Ms>(SteadyTime::max() - now).count();
    if (room <= 0 || timeout_ms >= static_cast<std::uint64_t>(room)) return std::nullopt;
    return now + Ms(static_cast<Ms::rep>(timeout_ms));
}

} // namespace

// ---------------------------------------------------------------- clients and construction

std::shared_ptr<IHttpClient> shared_provider_http_client() {
    static std::once_flag once;
    // Never destroyed: a call may still run on a pool thread at exit.
    static std::shared_ptr<IHttpClient>* client = nullptr;
    std::call_once(once, [] {
        CurlHttpClientOptions options;
        options.connect_timeout = kProviderConnectTimeout;
        options.max_connections = kProviderMaxConnections;
        client = new std::shared_ptr<IHttpClient>(std::make_shared<CurlHttpClient>(options));
    });
    return *client;
}

HttpProvider::HttpProvider(std::string provider_id, std::string endpoint, std::optional<std::string> api_key,
                           std::uint64_t timeout_ms, HttpProviderOptions options)
    : provider_id_(std::move(provider_id)),
      endpoint_(std::move(endpoint)),
      api_key_(std::move(api_key)),
      timeout_ms_(std::max(timeout_ms, kMinProviderTimeoutMs)),
      options_(std::move(options)) {
    if (const auto* route = domain::types::provider_catalog_data::lookup_provider_descriptor(provider_id_)) {
        wire_dialect_ = route->wire_dialect;
    } else {
        wire_dialect_ = domain::types::provider_registry::infer_wire_dialect_from_endpoint(endpoint_);
    }
    client_ = options_.client ? options_.client : client_for_timeout(timeout_ms, timeout_ms_);
    if (!options_.clocks.monotonic) options_.clocks.monotonic = default_stream_clocks().monotonic;
    if (!options_.clocks.wall) options_.clocks.wall = plumbing::now_epoch_ms;
}

std::shared_ptr<HttpProvider> HttpProvider::make(std::string provider_id, std::string endpoint,
                                                 std::optional<std::string> api_key, std::uint64_t timeout_ms,
                                                 HttpProviderOptions options) {
    return std::make_shared<HttpProvider>(std::move(provider_id), std::move(endpoint), std::move(api_key), timeout_ms,
                                          std::move(options));
}

std::optional<std::string> HttpProvider::trimmed_key() const { return non_blank_trimmed(api_key_); }

domain::interfaces::ProviderResult HttpProvider::complete(ProviderRequest request,
                                                          std::optional<CancellationToken> cancel) const {
    return complete_with_progress(std::move(request), std::move(cancel), nullptr);
}

domain::interfaces::ProviderResult HttpProvider::complete_with_progress(ProviderRequest request,
                                                                        std::optional<CancellationToken> cancel,
                                                                        ProgressListener progress) const {
    // Nothing leaves a provider call as an exception: a listener or a library that throws
    // ends the call with a transport error instead.
    try {
        return run_completion(std::move(request), cancel, progress);
    } catch (const std::exception& e) {
        return std::unexpected(http_provider_helpers::transport_error(e.what()));
    } catch (...) {
        return std::unexpected(http_provider_helpers::transport_error("The provider call failed unexpectedly."));
    }
}

// The program's own refusal, not a status a server gave: callers must not take it for a
// rejected key (an authentication card) nor for an HTTP failure.
ProviderError cleartext_refusal(std::string_view provider_id) {
    return ProviderError{ProviderError::Refused{fmt::format(
        "Refusing to transmit API key for '{}' over non-loopback cleartext HTTP; use HTTPS.",
        provider_id)}};
}

domain::interfaces::ProviderResult HttpProvider::run_completion(ProviderRequest request,
                                                                const std::optional<CancellationToken>& cancel,
                                                                const ProgressListener& progress) const {
    if (cancel && cancel->is_cancelled()) return std::unexpected(ProviderError{ProviderError::Cancelled{}});
    const auto* route = domain::types::provider_catalog_data::lookup_provider_descriptor(provider_id_);
    if (route != nullptr && route->retired) {
        return std::unexpected(refusal(std::string(domain::types::kRetiredRouteRefusal)));
    }
    const std::string canonical = domain::types::provider_registry::canonicalize_provider_id(provider_id_);
    if (canonical == "opencode-go" && !domain::types::provider_catalog_data::resolve_opencode_go_model(request.model)) {
        return std::unexpected(refusal(fmt::format(
            "Model '{}' is not in OpenCode Go's supported roster; check `dovozad-udiza providers` or select a "
            "documented OpenCode Go model.",
            request.model)));
    }
    const auto key = trimmed_key();
    if (key && http_provider_helpers::is_non_loopback_cleartext_http(endpoint_)) {
        return std::unexpected(cleartext_refusal(provider_id_));
    }

    auto routed = domain::types::provider_catalog_data::resolve_model_aware_wire_and_model(provider_id_, request.model,
                                                                                        endpoint_, wire_dialect_);
    const WireDialect dialect = wire_pinned_ ? wire_dialect_ : routed.wire_dialect;
    request.model = std::move(routed.model);

    const auto& hosts = options_.hosts;
    std::string url = build_request_url(dialect, canonical, endpoint_, request.model, hosts);
    Json body;
    switch (dialect) {
    case WireDialect::ChatCompletions: body = build_chat_completions_body(provider_id_, endpoint_, request, hosts); break;
    case WireDialect::OpenaiResponses: body = build_responses_body(provider_id_, request); break;
    case WireDialect::AnthropicMessages: body = build_anthropic_body(provider_id_, endpoint_, request); break;
    case WireDialect::GoogleGemini: body = build_gemini_body(request); break;
    }

    const bool key_is_openai_secret = key && key->size() >= 3 && key->starts_with(kOpenAiSecretKeyPrefix);
    const bool use_chatgpt_account = domain::types::provider_catalog_data::route_uses_chatgpt_account(
        canonical, endpoint_, hosts.openai_api_base, key.has_value());

    // The deadline is real time even when a test drives the progress clock by hand.
    const auto deadline = deadline_after(std::chrono::steady_clock::now(), timeout_ms_);
    CompletionCall call(*this, cancel, progress, deadline);
    auto result = call.send_request(std::move(url), dialect, canonical, std::move(body), request, use_chatgpt_account,
                                    key_is_openai_secret);
    // A cancel that arrives with the last piece still wins.
    if (cancel && cancel->is_cancelled()) return std::unexpected(ProviderError{ProviderError::Cancelled{}});
    return result;
}

// ---------------------------------------------------------------- headers, URL and body

void apply_provider_headers(HttpRequest& request, const HttpProvider& provider, WireDialect dialect) {
    const std::string canonical = domain::types::provider_registry::canonicalize_provider_id(provider.provider_id());
    const auto& hosts = provider.options().hosts;
    if (canonical == "openrouter") {
        request.add_header("HTTP-Referer", hosts.referer_page);
        request.add_header("X-Title", std::string(kOpenRouterTitle));
    }
    const auto key = provider.trimmed_key();
    if (!key) return;
    const std::string bearer = "Bearer " + *key;
    switch (dialect) {
    case WireDialect::ChatCompletions:
    case WireDialect::OpenaiResponses: request.add_header("Authorization", bearer); return;
    case WireDialect::GoogleGemini: request.add_header("x-goog-api-key", *key); return;
    case WireDialect::AnthropicMessages: break;
    }
    request.add_header("anthropic-version", std::string(kAnthropicVersion));
    if (canonical == "zevovadi") {
        request.add_header("Authorization", bearer);
    } else if (key->starts_with(kAnthropicOAuthTokenPrefix) ||
               (canonical.find("subscription") != std::string::npos && !key->starts_with(kAnthropicApiKeyPrefix))) {
        request.add_header("Authorization", bearer);
        request.add_header("anthropic-beta", std::string(kAnthropicOAuthBeta));
    } else {
        request.add_header("x-api-key", *key);
        // A proxy speaking Anthropic's dialect usually wants a bearer token.
        if (plumbing::ascii_lower(provider.endpoint()).find(hosts.anthropic_api_host) == std::string::npos) {
            request.add_header("Authorization", bearer);
        }
    }
}

std::string build_request_url(WireDialect dialect, std::string_view canonical_id, std::string_view endpoint,
                              std::string_view model, const ProviderHostSettings& hosts) {
    const std::string base(trim_trailing_slashes(endpoint));
    auto with_suffix = [&](std::string_view path) {
        if (std::string_view(base).ends_with(path)) return base;
        if (std::string_view(base).ends_with("/v1")) return base + std::string(path);
        return base + "/v1" + std::string(path);
    };
    switch (dialect) {
    case WireDialect::ChatCompletions: return with_suffix("/chat/completions");
    case WireDialect::AnthropicMessages: return with_suffix("/messages");
    case WireDialect::OpenaiResponses: {
        if (std::string_view(base).ends_with("/responses")) return base;
        if (canonical_id == "deepseek") {
            const std::string lower = plumbing::ascii_lower(base);
            for (const auto& official : hosts.deepseek_api_bases) {
                if (lower != official) continue;
                std::string_view trimmed = base;
                if (trimmed.ends_with("/v1")) {
                    trimmed.remove_suffix(3);
                } else if (trimmed.ends_with("/beta")) {
                    trimmed.remove_suffix(5);
                }
                return std::string(trimmed) + "/responses";
            }
        }
        return with_suffix("/responses");
    }
    case WireDialect::GoogleGemini: {
        if (base.find(":generateContent") != std::string::npos) return base;
        const std::string encoded_model = plumbing::url::percent_encode(model);
        if (const auto q = base.find('?'); q != std::string::npos) {
            const std::string_view prefix = trim_trailing_slashes(std::string_view(base).substr(0, q));
            return fmt::format("{}/models/{}:generateContent?{}", prefix, encoded_model, base.substr(q + 1));
        }
        return fmt::format("{}/models/{}:generateContent", base, encoded_model);
    }
    }
    return base;
}

bool uses_max_completion_tokens(std::string_view m) {
    auto starts = [&](std::string_view p) { return m.starts_with(p); };
    auto has = [&](std::string_view p) { return m.find(p) != std::string_view::npos; };
    return starts("o1") || starts("o3") || starts("o4") || m == "sol" || m.ends_with("-sol") || starts("gpt-5") ||
           starts("gpt-6") || has("terra") || has("luna") || has("astra");
}

Json build_chat_completions_body(std::string_view provider_id, std::string_view endpoint,
                                 const ProviderRequest& request, const ProviderHostSettings& hosts) {
    const auto prepared = prepare_wire_messages(request.messages);
    const bool gemini_compatible = is_gemini_openai_compatible(provider_id, endpoint, hosts);

    Json messages = Json::array();
    for (const auto& message : prepared) {
        Json out = Json::object();
        out["role"] = std::string(plumbing::json::enum_text(message.role));
        out["content"] = message.content;
        if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
        if (message.name) out["name"] = *message.name;
        if (message.tool_calls && !message.tool_calls->empty()) {
            Json calls = Json::array();
            for (const auto& call : *message.tool_calls) {
                Json wire = {{"id", call.id},
                             {"type", call.type},
                             {"function", {{"name", call.name}, {"arguments", call.arguments}}}};
                if (gemini_compatible && call.thought_signature && !call.thought_signature->empty()) {
                    wire["extra_content"] = {{"google", {{"thought_signature", *call.thought_signature}}}};
                }
                calls.push_back(std::move(wire));
            }
            out["tool_calls"] = std::move(calls);
        }
        messages.push_back(std::move(out));
    }

    Json body = Json::object();
    body["messages"] = std::move(messages);
    body["model"] = request.model;

    if (auto cache_key = non_blank_trimmed(request.prompt_cache_key)) {
        const bool openai_route = plumbing::ascii_lower(provider_id) == "openai";
        const bool openai_host = !hosts.openai_api_host.empty() && endpoint.find(hosts.openai_api_host) != std::string_view::npos;
        if (openai_route || openai_host) body["prompt_cache_key"] = *cache_key;
    }

    const std::string m = plumbing::ascii_lower(request.model);
    // The 32-bit temperature widened, so 0.2 is written as 0.20000000298023224.
    const double temperature = static_cast<double>(request.temperature);
    const Json temperature_value = std::isfinite(temperature) ? Json(temperature) : Json(nullptr);
    if (uses_max_completion_tokens(m)) {
        body["max_completion_tokens"] = request.max_output_tokens;
        if (!(m.starts_with("o1") || m.starts_with("o3") || m.starts_with("o4"))) body["temperature"] = temperature_value;
    } else {
        body["max_tokens"] = request.max_output_tokens;
        body["temperature"] = temperature_value;
    }

    const bool has_tools = !request.tools.empty();
    if (has_tools) {
        const std::string lower_id = plumbing::ascii_lower(provider_id);
        const bool xai_family = lower_id == "xai" || lower_id == "x-ai" || m.starts_with("grok");
        Json tools = Json::array();
        for (const auto& tool : request.tools) {
            Json copy = tool;
            if (copy.is_object()) {
                auto function = copy.find("function");
                if (function != copy.end() && function->is_object()) {
                    auto parameters = function->find("parameters");
                    if (parameters != function->end()) {
                        if (xai_family) {
                            plumbing::sanitize_tool_schema_for_responses(*parameters);
                        } else {
                            plumbing::sanitize_tool_schema(*parameters);
                        }
                    }
                }
            }
            tools.push_back(std::move(copy));
        }
        body["tools"] = std::move(tools);
        body["tool_choice"] = "auto";
    }
    apply_chat_reasoning_controls(body, provider_id, endpoint, request.model, request.reasoning_effort, has_tools, hosts);
    return body;
}

} // namespace dz::infrastructure
