#pragma once
// The provider that reaches a real model over HTTP, its shared clients, and its model
// listings.
//
// `HttpProvider` turns one `ProviderRequest` into one HTTP exchange in the route's wire
// dialect: it refuses what must not be sent (a retired route, a model outside a roster, a
// key over plain http to another host), builds the URL, body and headers, sends once, makes
// at most one further request (a repaired Chat Completions body after a recognised 400, or
// the signed-in ChatGPT account after a rejected key), and folds the streamed or whole answer
// into one response. It never waits and tries again: retries belong to the engine.
//
// The listings (the local Ollama tag probe and the OpenAI-compatible `/models` listing) give
// an empty list on every failure; listing never reports an error to its caller.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/interfaces/http_client.hpp"
#include "domain/interfaces/llm_provider.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_route_table.hpp"
#include "infrastructure/providers/http_provider_helpers.hpp"

namespace dz::infrastructure {

class CodexAccountStore;

// ---------------------------------------------------------------- clients

// Providers with a deadline of at least this share the process's provider client; shorter
// ones get a client of their own whose connect limit is their deadline.
inline constexpr std::uint64_t kSharedClientMinTimeoutMs = 15000;
inline constexpr std::uint64_t kMinProviderTimeoutMs = 1000;
inline constexpr std::chrono::milliseconds kProviderConnectTimeout{15000};
inline constexpr std::size_t kProviderMaxConnections = 16;
inline constexpr std::size_t kProbeMaxConnections = 4;

// The client of every provider with a long deadline: 15 s to connect, one connection cache
// of 16, no overall limit (each call applies its own deadline). Built once per process.
std::shared_ptr<domain::interfaces::IHttpClient> shared_provider_http_client();

// ---------------------------------------------------------------- the provider

using domain::types::WireDialect;
using ProviderHostSettings = domain::types::route_table::ProviderHostSettings;

// What a provider may be given besides its route; the defaults are the product's.
struct HttpProviderOptions {
    // The client to use; empty: chosen by the deadline as described above.
    std::shared_ptr<domain::interfaces::IHttpClient> client;
    ProviderHostSettings hosts = domain::types::route_table::default_provider_host_settings();
    // Longest wait for the next piece of an answer.
    std::chrono::milliseconds chunk_idle_limit = kStreamIdleTimeout;
    StreamClocks clocks = default_stream_clocks();
    // The ChatGPT account store; empty: `CodexAccountStore::default_store()` at each call.
    std::function<CodexAccountStore()> account_store;
};

class HttpProvider final : public domain::interfaces::ILlmProvider {
public:
    // Never fails. The dialect is the catalog's for a known route, else the one the endpoint
    // implies; the deadline is at least 1000 ms.
    HttpProvider(std::string provider_id, std::string endpoint, std::optional<std::string> api_key,
                 std::uint64_t timeout_ms, HttpProviderOptions options = {});

    static std::shared_ptr<HttpProvider> make(std::string provider_id, std::string endpoint,
                                              std::optional<std::string> api_key, std::uint64_t timeout_ms,
                                              HttpProviderOptions options = {});

    // The identifier exactly as given.
    std::string name() const override { return provider_id_; }
    domain::interfaces::ProviderResult complete(domain::types::ProviderRequest request,
                                                std::optional<domain::types::CancellationToken> cancel) const override;
    domain::interfaces::ProviderResult complete_with_progress(
        domain::types::ProviderRequest request, std::optional<domain::types::CancellationToken> cancel,
        domain::types::ProgressListener progress) const override;

    // Before the provider is shared, its owner may set the dialect of a fallback route, or
    // pin the user's explicit override so that model-aware routing keeps it.
    void set_wire_dialect(WireDialect dialect) { wire_dialect_ = dialect; }
    void pin_wire_dialect(WireDialect dialect) {
        wire_dialect_ = dialect;
        wire_pinned_ = true;
    }

    const std::string& provider_id() const { return provider_id_; }
    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& api_key() const { return api_key_; }
    std::uint64_t timeout_ms() const { return timeout_ms_; }
    bool wire_pinned() const { return wire_pinned_; }
    WireDialect wire_dialect() const { return wire_dialect_; }
    const std::shared_ptr<domain::interfaces::IHttpClient>& client() const { return client_; }
    const HttpProviderOptions& options() const { return options_; }
    // The key trimmed, or none when absent or blank.
    std::optional<std::string> trimmed_key() const;

    // The whole call: guards, routing, URL, body, and the exchange under the deadline.
    domain::interfaces::ProviderResult run_completion(domain::types::ProviderRequest request,
                                                      const std::optional<domain::types::CancellationToken>& cancel,
                                                      const domain::types::ProgressListener& progress) const;

private:
    std::string provider_id_;
    std::string endpoint_;
    std::optional<std::string> api_key_;
    std::shared_ptr<domain::interfaces::IHttpClient> client_;
    std::uint64_t timeout_ms_ = kMinProviderTimeoutMs;
    bool wire_pinned_ = false;
    WireDialect wire_dialect_ = WireDialect::ChatCompletions;
    HttpProviderOptions options_;
};

// The route's headers after "content-type": OpenRouter's referer and title, then the
// credential in the form the dialect takes (bearer, "x-goog-api-key", or Anthropic's
// version header and one of its four credential forms). A blank key adds no credential.
void apply_provider_headers(domain::interfaces::HttpRequest& request, const HttpProvider& provider,
                            WireDialect dialect);

// The request URL of a dialect for an endpoint (trailing "/" removed). Gemini puts the model
// into the path, percent-encoded so that its name can never change the path or the query.
std::string build_request_url(WireDialect dialect, std::string_view canonical_id, std::string_view endpoint,
                              std::string_view model, const ProviderHostSettings& hosts);

// The Chat Completions body (without "stream") for a request whose model is already the
// route's resolved model.
nlohmann::json build_chat_completions_body(std::string_view provider_id, std::string_view endpoint,
                                           const domain::types::ProviderRequest& request,
                                           const ProviderHostSettings& hosts);

// Whether the token limit goes under "max_completion_tokens" for a (lower-cased) model.
bool uses_max_completion_tokens(std::string_view lower_model);

// The cleartext refusal of a provider call.
domain::types::ProviderError cleartext_refusal(std::string_view provider_id);

// ---------------------------------------------------------------- listings and bodies

class ProbeCacheHub;

// The fixed loopback address of the local Ollama tag listing.
inline constexpr std::string_view kOllamaTagsUrl = "http://127.0.0.1:11434/api/tags";
inline constexpr std::uint64_t kOllamaProbeTimeoutMs = 150;
inline constexpr std::uint64_t kOllamaTtlNonEmptyMs = 5'000;
inline constexpr std::uint64_t kOllamaTtlEmptyMs = 10'000;
// Body cap of both listings.
inline constexpr std::size_t kListingBodyCap = 2'097'152;
// Longest wait for the next piece of a body.
inline constexpr std::chrono::milliseconds kBodyChunkIdleLimit = kStreamIdleTimeout;
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{800};

// The client of the local probe and the model listings: 800 ms to connect, no overall
// limit (each request sets its own).
domain::interfaces::IHttpClient& shared_probe_http_client();

// "HTTP response body exceeded <cap>-byte safety cap"
std::string body_cap_error_text(std::size_t cap);
// A body as text, invalid UTF-8 sequences replaced.
std::string decode_body_text(std::string bytes);

// Sends the request and reads the whole answer under `cap` bytes, waiting at most 60 s for
// each piece. The body comes back decoded as UTF-8 with invalid sequences replaced. A body
// over the cap fails with "HTTP response body exceeded <cap>-byte safety cap"; a piece that
// does not come in time fails with a `Timeout`; a broken transfer with the client's text.
domain::interfaces::HttpResult<domain::interfaces::HttpResponse> read_capped_body(
    domain::interfaces::IHttpClient& client, domain::interfaces::HttpRequest request, std::size_t cap);

// The names of the "models" array of an Ollama tag listing at `url` (limit clamped to
// 50..5000 ms).
std::vector<std::string> probe_ollama_tags(std::string_view url, std::uint64_t timeout_ms,
                                           domain::interfaces::IHttpClient& client = shared_probe_http_client());

// The local Ollama's model names through the probe cache ("ollama:" + the tags URL; kept
// 5 s when non-empty, 10 s when empty). With `refresh` the cache is not read.
std::vector<std::string> fetch_ollama_tags_cached(bool refresh);
std::vector<std::string> fetch_ollama_tags_cached(bool refresh, ProbeCacheHub& hub);

// The engine's local model detection; the same as `fetch_ollama_tags_cached`.
std::vector<std::string> detect_local_ollama_models(bool refresh);

// The ids of the "data" array of an OpenAI-compatible model list at `url` (limit clamped to
// 100..5000 ms), sent with "Authorization: Bearer <key>" when a key is given. A key is never
// sent over plain http to a host other than loopback: such a call sends nothing and gives
// the empty list.
std::vector<std::string> fetch_openai_compatible_models(
    std::string_view url, std::optional<std::string_view> api_key, std::uint64_t timeout_ms,
    domain::interfaces::IHttpClient& client = shared_probe_http_client());

} // namespace dz::infrastructure
