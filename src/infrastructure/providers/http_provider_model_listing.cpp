/*
 * Asks a local or remote server which models it offers and returns their names as a plain list. A
 * probe clamps its timeout, sends one GET through a size-capped reader, requires a 2xx status and
 * picks one string field out of one JSON array. A failure along the way ends as an empty list, so
 * a caller cannot tell an unreachable server from one without models. The local tags probe can
 * also go through a probe cache, which is given separate lifetimes for empty and non-empty
 * answers.
 */
#include <algorithm>

#include <fmt/format.h>

#include "infrastructure/net/curl_http_client.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "infrastructure/providers/http_provider_helpers.hpp"
#include "infrastructure/providers/probe_cache.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/result.hpp"
#include "plumbing/url.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

using domain::interfaces::HttpMethod;
using domain::interfaces::HttpRequest;
using domain::interfaces::HttpResponse;
using domain::interfaces::HttpResult;
using domain::interfaces::IHttpClient;

namespace {

constexpr std::uint64_t kOllamaMinTimeoutMs = 50;
constexpr std::uint64_t kListingMinTimeoutMs = 100;
constexpr std::uint64_t kProbeMaxTimeoutMs = 5000;

// A listing URL must at least name a scheme and something after it; anything else is left
// unsent.
bool looks_like_url(std::string_view url) {
    const auto authority = plumbing::url::find_authority(url);
    return authority && authority->begin > 3 && plumbing::url::parse(url).has_value();
}

// The string values of `field` in the object elements of the root object's array `array`;
// nothing when the body is no JSON or has no such array.
std::vector<std::string> string_fields_of_array(std::string_view body, std::string_view array,
                                                std::string_view field) {
    auto root = plumbing::json::parse_value(body);
    if (!root || !root->is_object()) return {};
    auto list = root->find(array);
    if (list == root->end() || !list->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& element : *list) {
        // Misfits are skipped instead of failing the listing: for the field "name",
        // [{"name":"a"},7,{"name":5},{"name":"b"}] gives a and b. Order and duplicates are kept.
        if (!element.is_object()) continue;
        auto value = element.find(field);
        if (value != element.end() && value->is_string()) out.push_back(value->get<std::string>());
    }
    return out;
}

// GETs a listing and gives its 2xx body, or nothing on any failure.
std::optional<std::string> fetch_listing_body(IHttpClient& client, std::string_view url, std::uint64_t timeout_ms,
                                              std::optional<std::string_view> bearer) {
    if (!looks_like_url(url)) return std::nullopt;
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = std::string(url);
    request.total_timeout = std::chrono::milliseconds(timeout_ms);
    if (bearer) request.add_header("Authorization", fmt::format("Bearer {}", *bearer));
    auto response = read_capped_body(client, std::move(request), kListingBodyCap);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    // The body is only a part of `response`, so without the move it would be copied into the
    // returned optional.
    return std::move(response->body);
}

} // namespace

std::string body_cap_error_text(std::size_t cap) {
    return fmt::format("HTTP response body exceeded {}-byte safety cap", cap);
}

std::string decode_body_text(std::string bytes) {
    if (plumbing::utf8::is_valid(bytes)) return bytes;
    return plumbing::utf8::decode_lossy(bytes);
}

IHttpClient& shared_probe_http_client() {
    // Never destroyed: a probe may still run on a pool thread at exit.
    static auto* client = [] {
        CurlHttpClientOptions options;
        options.connect_timeout = kProbeConnectTimeout;
        options.max_connections = kProbeMaxConnections;
        return new CurlHttpClient(options);
    }();
    return *client;
}

HttpResult<HttpResponse> read_capped_body(IHttpClient& client, HttpRequest request, std::size_t cap) {
    // Replaces an idle limit set by the caller but leaves the total timeout alone. The status is
    // not judged here: a 404 whose body fits the cap is still a successful result.
    request.idle_timeout = kBodyChunkIdleLimit;
    auto response = DZ_TRY(domain::interfaces::fetch_capped(client, request, cap, body_cap_error_text(cap)));
    response.body = decode_body_text(std::move(response.body));
    return response;
}

std::vector<std::string> probe_ollama_tags(std::string_view url, std::uint64_t timeout_ms, IHttpClient& client) {
    // A timeout of 0 is raised to 50 ms and one of 60000 is cut to 5000 ms, so a probe neither
    // gives up at once nor holds its thread for long.
    const auto limit = std::clamp(timeout_ms, kOllamaMinTimeoutMs, kProbeMaxTimeoutMs);
    auto body = fetch_listing_body(client, url, limit, std::nullopt);
    if (!body) return {};
    return string_fields_of_array(*body, "models", "name");
}

std::vector<std::string> fetch_ollama_tags_cached(bool refresh) {
    return fetch_ollama_tags_cached(refresh, ProbeCacheHub::shared());
}

std::vector<std::string> fetch_ollama_tags_cached(bool refresh, ProbeCacheHub& hub) {
    const std::string key = fmt::format("ollama:{}", kOllamaTagsUrl);
    // The probe captures nothing, so it stays valid even if it outlives this call's locals.
    return hub.get_or_probe(key, kOllamaTtlNonEmptyMs, kOllamaTtlEmptyMs, refresh,
                            [] { return probe_ollama_tags(kOllamaTagsUrl, kOllamaProbeTimeoutMs); });
}

std::vector<std::string> detect_local_ollama_models(bool refresh) { return fetch_ollama_tags_cached(refresh); }

std::vector<std::string> fetch_openai_compatible_models(std::string_view url, std::optional<std::string_view> api_key,
                                                        std::uint64_t timeout_ms, IHttpClient& client) {
    // Tested before a request is built, so the key never leaves in clear text for another host.
    // Without a key the same URL is still queried.
    if (api_key && http_provider_helpers::is_non_loopback_cleartext_http(url)) return {};
    const auto limit = std::clamp(timeout_ms, kListingMinTimeoutMs, kProbeMaxTimeoutMs);
    auto body = fetch_listing_body(client, url, limit, api_key);
    if (!body) return {};
    return string_fields_of_array(*body, "data", "id");
}

} // namespace dz::infrastructure
