#pragma once
// The HTTP provider's shared clients and its model listings: the local Ollama tag probe and
// the OpenAI-compatible `/models` listing. Every listing failure (no server, refused
// connection, time-out, non-2xx status, oversized or malformed body) gives an empty list;
// listing never reports an error to its caller.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/interfaces/http_client.hpp"

namespace dz::infrastructure {

class ProbeCacheHub;

// The fixed loopback address of the local Ollama tag listing.
inline constexpr std::string_view kOllamaTagsUrl = "http://127.0.0.1:11434/api/tags";
inline constexpr std::uint64_t kOllamaProbeTimeoutMs = 150;
inline constexpr std::uint64_t kOllamaTtlNonEmptyMs = 5'000;
inline constexpr std::uint64_t kOllamaTtlEmptyMs = 10'000;
// Body cap of both listings.
inline constexpr std::size_t kListingBodyCap = 2'097'152;
// Longest wait for the next piece of a body.
inline constexpr std::chrono::milliseconds kBodyChunkIdleLimit{60000};
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{800};

// The client of the local probe and the model listings: 800 ms to connect, no overall
// limit (each request sets its own).
domain::interfaces::IHttpClient& shared_probe_http_client();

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
