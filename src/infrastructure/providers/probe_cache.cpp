/*
 * Answers which models a provider offers, from a short-lived cache or from one probe that
 * concurrent callers share. Discovery resolves the route to an endpoint, dialect and credential,
 * and returns an empty list early when no listing should be tried. The listing URL and a hash of
 * the credential then form the cache key. On a miss the first caller leads a flight and probes
 * while later ones wait on it. The leader fills the cache, then unregisters the flight, then wakes
 * the waiters, and that order must hold.
 */
#include "infrastructure/providers/probe_cache.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "infrastructure/providers/http_provider_helpers.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

using domain::types::ProviderDescriptor;
using domain::types::WireDialect;
namespace catalog = domain::types::provider_catalog_data;
namespace registry = domain::types::provider_registry;

namespace {

// Local servers whose model list is always worth asking for: they cost nothing and the
// user just started them with whatever models they chose.
constexpr std::string_view kAlwaysProbedRoutes[] = {"vllm", "lmstudio", "sglang", "custom"};
// The model assumed for an identifier the route table does not know, for dialect routing.
constexpr std::string_view kUnknownRouteModel = "gpt-5.4";
constexpr std::string_view kNoCredentialFingerprint = "00000000";

// Absent, invalid UTF-8 and blank values all become nullopt, so callers can chain fallbacks with a
// single test. A value such as "  abc " comes back as "abc".
std::optional<std::string> valid_non_blank_trimmed(std::optional<std::string> value) {
    if (!value || !plumbing::utf8::is_valid(*value)) return std::nullopt;
    auto trimmed = plumbing::utf8::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> non_blank_entry(const std::map<std::string, std::string>& map, std::string_view key) {
    auto it = map.find(std::string(key));
    if (it == map.end()) return std::nullopt;
    return valid_non_blank_trimmed(it->second);
}

// The credential id of a provider text: its route's, or the text itself.
std::string credential_id_of(std::string_view provider) {
    return catalog::provider_credential_id(provider).value_or(std::string(provider));
}

// For a route the catalog does not know, requires_api_key stays false, so its listing may be tried
// without a credential.
struct ListingPlan {
    std::string endpoint;
    WireDialect dialect = WireDialect::ChatCompletions;
    bool requires_api_key = false;
    std::optional<std::string> credential;
};

// `route` is null for an identifier the catalog does not know; `provider_id` then serves as the
// lookup name in its place.
ListingPlan plan_listing(const ProviderDescriptor* route, std::string_view route_key, std::string_view provider_id,
                         const domain::types::AgentConfig& config, const plumbing::env::Reader& env,
                         const core::ProviderKeyVault* vault) {
    // Keys that are blank count as absent; the vault's come first.
    std::map<std::string, std::string> keys;
    if (vault != nullptr) {
        for (const auto& [name, key] : *vault) {
            if (!plumbing::utf8::is_blank(key)) keys.emplace(name, key);
        }
    }
    for (const auto& [name, key] : config.provider_keys) {
        // emplace leaves an existing name alone, so a vault key wins over the engine's key of the
        // same name. A blank vault key was skipped above and hides nothing.
        if (!plumbing::utf8::is_blank(key)) keys.emplace(name, key);
    }

    ListingPlan plan;
    std::string credential_id;
    if (route != nullptr) {
        std::optional<std::string> endpoint;
        // The environment variable beats the configured endpoint, which beats the route's default.
        // A blank setting falls through to the next source.
        if (route->endpoint_env_var) endpoint = valid_non_blank_trimmed(env(std::string(*route->endpoint_env_var)));
        if (!endpoint) endpoint = non_blank_entry(config.provider_endpoints, route->slug);
        plan.endpoint = endpoint ? *endpoint : std::string(route->default_endpoint);
        plan.dialect = catalog::resolve_model_aware_wire_and_model(route->slug, route->default_model, plan.endpoint,
                                                                   route->wire_dialect)
                           .wire_dialect;
        plan.requires_api_key = route->requires_api_key;
        credential_id = route->credential_id;
        // The first variable with a usable value wins; a blank one does not end the search.
        for (auto name : route->env_vars) {
            if ((plan.credential = valid_non_blank_trimmed(env(std::string(name))))) break;
        }
    } else {
        const std::string canonical = registry::canonicalize_provider_id(provider_id);
        auto endpoint = non_blank_entry(config.provider_endpoints, canonical);
        // An unknown identifier borrows the "openai" default endpoint. The result is dereferenced
        // directly, so the catalog has to keep that entry.
        plan.endpoint = endpoint ? *endpoint : std::string(catalog::lookup_provider_descriptor("openai")->default_endpoint);
        plan.dialect = catalog::resolve_model_aware_wire_and_model(provider_id, kUnknownRouteModel, plan.endpoint,
                                                                   registry::infer_wire_dialect_from_endpoint(plan.endpoint))
                           .wire_dialect;
        credential_id = canonical;
    }

    // A key from the route's environment variables is already set here and wins over stored ones.
    // Stored keys are tried by credential id first, then by route key.
    if (!plan.credential) plan.credential = non_blank_entry(keys, credential_id);
    if (!plan.credential) plan.credential = non_blank_entry(keys, route_key);
    // The engine's own key only serves the credential slot it was given for.
    if (!plan.credential && config.api_key &&
        domain::types::same_credential_family(credential_id_of(config.provider), credential_id)) {
        plan.credential = valid_non_blank_trimmed(config.api_key);
    }
    return plan;
}

} // namespace

// ---------------------------------------------------------------- the hub

void ProbeCacheHub::Flight::finish(std::optional<ModelList> list) {
    {
        std::lock_guard lock(mutex);
        // A missing list leaves `answer` empty, which tells the waiters to probe for themselves.
        // Both fields change under the mutex, so a waiter cannot test them and then miss the
        // wake-up.
        if (list) answer = std::move(list);
        closed = true;
    }
    done.notify_all();
}

ProbeCacheHub::ProbeCacheHub(plumbing::EpochClock clock) : clock_(clock ? std::move(clock) : plumbing::now_epoch_ms) {}

ProbeCacheHub& ProbeCacheHub::shared() {
    // Never deleted, so code that runs during static destruction can still use it.
    static auto* hub = new ProbeCacheHub();
    return *hub;
}

std::optional<ModelList> ProbeCacheHub::get(std::string_view key, std::uint64_t now_ms) {
    std::lock_guard lock(entries_mutex_);
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::nullopt;
    // An entry is fresh strictly before its expiry: stored at 1000 for 500 ms, it is served at
    // 1499 and removed at 1500.
    if (now_ms < it->second.expires_at_ms) return it->second.values;
    entries_.erase(it);
    return std::nullopt;
}

void ProbeCacheHub::insert(std::string key, ModelList values, std::uint64_t ttl_ms, std::uint64_t now_ms) {
    if (ttl_ms == 0) return;
    std::lock_guard lock(entries_mutex_);
    if (entries_.size() >= kProbeCacheCapacity) {
        std::erase_if(entries_, [&](const auto& item) { return item.second.expires_at_ms <= now_ms; });
        // begin() of an unordered map is an arbitrary entry, not the oldest. Dropping one is
        // enough, because at most one is added below.
        if (entries_.size() >= kProbeCacheCapacity) entries_.erase(entries_.begin());
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Compares before adding, because the sum could wrap: the largest TTL at time 1000 would give
    // 999, an entry that is already expired.
    const std::uint64_t expires = ttl_ms > kMax - now_ms ? kMax : now_ms + ttl_ms;
    entries_.insert_or_assign(std::move(key), Entry{std::move(values), expires});
}

std::size_t ProbeCacheHub::size() const {
    std::lock_guard lock(entries_mutex_);
    return entries_.size();
}

std::size_t ProbeCacheHub::waiter_count(std::string_view flight_key) const {
    std::shared_ptr<Flight> flight;
    {
        std::lock_guard lock(in_flight_mutex_);
        auto it = in_flight_.find(std::string(flight_key));
        if (it == in_flight_.end()) return 0;
        // The copied pointer keeps the flight alive after the map lock is released, even if its
        // leader unregisters it meanwhile.
        flight = it->second;
    }
    std::lock_guard lock(flight->mutex);
    return flight->waiters;
}

void ProbeCacheHub::forget_flight(const std::string& flight_key, const std::shared_ptr<Flight>& flight) {
    std::lock_guard lock(in_flight_mutex_);
    auto it = in_flight_.find(flight_key);
    if (it != in_flight_.end() && it->second == flight) in_flight_.erase(it);
}

ModelList ProbeCacheHub::get_or_probe(const std::string& key, std::uint64_t ttl_non_empty_ms, std::uint64_t ttl_empty_ms,
                                      bool refresh, const Probe& probe, std::chrono::milliseconds wait_limit) {
    std::string flight_key = key;
    // The clock value sets refreshes apart: key "k" at 1000 flies as "refresh:k:1000". Two
    // refreshes of one key that read the same millisecond still share a flight.
    if (refresh) {
        // Never joins, and is never joined by, an ordinary probe of the same key.
        flight_key = fmt::format("refresh:{}:{}", key, clock_());
    } else if (auto hit = get(key, clock_())) {
        return std::move(*hit);
    }

    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
        std::lock_guard lock(in_flight_mutex_);
        // Whoever inserts the key becomes the leader. The new slot holds a null pointer until the
        // next line fills it, under the same lock, so no joiner can see it null.
        auto [it, inserted] = in_flight_.try_emplace(flight_key);
        if (inserted) it->second = std::make_shared<Flight>();
        flight = it->second;
        leader = inserted;
    }

    if (!leader) {
        std::unique_lock lock(flight->mutex);
        ++flight->waiters;
        // The predicate covers spurious wake-ups and a flight that closed before this caller took
        // the lock. The mutex is free while waiting.
        flight->done.wait_for(lock, wait_limit, [&] { return flight->closed; });
        --flight->waiters;
        if (flight->answer) return *flight->answer;
        // The leader left without an answer (or took too long): probe alone, uncached.
        lock.unlock();
        return probe();
    }

    // Has to be armed before the probe runs. If a probe threw without it, the flight would stay
    // registered and later callers would sit out the wait limit.
    FlightCleanup cleanup(*this, flight_key, flight);
    // A flight that ended between our cache read and our registration may have filled the
    // cache; its answer then serves this flight's waiters too.
    std::optional<ModelList> answer;
    if (!refresh) answer = get(key, clock_());
    if (!answer) {
        answer = probe();
        // Stored before the flight is unregistered, so a caller arriving in between finds either
        // the flight or the cached list. The clock is read again so that the TTL starts after the
        // probe.
        insert(key, *answer, answer->empty() ? ttl_empty_ms : ttl_non_empty_ms, clock_());
    }
    cleanup.disarm();
    forget_flight(flight_key, flight);
    // Passes a copy, which leaves `answer` free to be moved out below.
    flight->finish(answer);
    return std::move(*answer);
}

FlightCleanup::FlightCleanup(ProbeCacheHub& hub, std::string flight_key, std::shared_ptr<ProbeCacheHub::Flight> flight)
    : hub_(hub), flight_key_(std::move(flight_key)), flight_(std::move(flight)) {}

FlightCleanup::~FlightCleanup() {
    if (!armed_) return;
    // Unregisters first, so no newcomer can join a flight that has closed without an answer.
    hub_.forget_flight(flight_key_, flight_);
    flight_->finish(std::nullopt);
}

// ---------------------------------------------------------------- discovery

std::string listing_url_for_endpoint(std::string_view endpoint) {
    while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
    // With the trailing slashes gone, "host/v1//" becomes "host/v1/models", and "host/v1/models/"
    // does not get a second suffix.
    std::string url(endpoint);
    if (!url.ends_with("/models")) url += "/models";
    return url;
}

std::string listing_cache_key(std::string_view listing_url, std::optional<std::string_view> credential) {
    const std::string fingerprint =
        credential ? plumbing::fnv1a_32_hex(*credential) : std::string(kNoCredentialFingerprint);
    return fmt::format("oai_models:{}:{}", listing_url, fingerprint);
}

ModelList discover_provider_models(const core::IEngineProviderAccess& engine, std::string_view provider_id,
                                   bool refresh, const DiscoveryContext& context) {
    ProbeCacheHub& hub = context.hub != nullptr ? *context.hub : ProbeCacheHub::shared();
    const plumbing::env::Reader env = context.env ? context.env : plumbing::env::process();

    const ProviderDescriptor* route = catalog::lookup_provider_descriptor(provider_id);
    const std::string route_key = route != nullptr ? std::string(route->slug) : std::string(provider_id);

    // Leaves before the config snapshot, so configured endpoints and keys play no part in this
    // call.
    if (plumbing::equals_ignore_ascii_case(route_key, "ollama")) return fetch_ollama_tags_cached(refresh, hub);
    const bool always_probed = std::ranges::find(kAlwaysProbedRoutes, route_key) != std::end(kAlwaysProbedRoutes);
    // Other routes get an empty list on an ordinary call even if an earlier refresh cached one,
    // because the cache is not consulted here.
    if (!always_probed && !refresh) return {};

    const auto config = engine.config_snapshot();
    const auto plan = plan_listing(route, route_key, provider_id, config, env, context.vault);

    if (plan.dialect != WireDialect::ChatCompletions && plan.dialect != WireDialect::OpenaiResponses) return {};
    if (plan.requires_api_key && !plan.credential) return {};
    // A key is never sent over plain http to a host other than loopback.
    if (plan.credential && http_provider_helpers::is_non_loopback_cleartext_http(plan.endpoint)) return {};

    const std::string url = listing_url_for_endpoint(plan.endpoint);
    // Views the string inside `plan`. The probe captures it by reference, which holds because
    // get_or_probe runs the probe on this thread before it returns.
    const std::optional<std::string_view> credential =
        plan.credential ? std::optional<std::string_view>(*plan.credential) : std::nullopt;
    return hub.get_or_probe(listing_cache_key(url, credential), kListingTtlNonEmptyMs, kListingTtlEmptyMs, refresh,
                            [&] { return fetch_openai_compatible_models(url, credential, kListingProbeTimeoutMs); });
}

} // namespace dz::infrastructure
