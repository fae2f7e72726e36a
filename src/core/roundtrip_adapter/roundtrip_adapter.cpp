/*
 * Answers a request from the cache, from an identical computation already running, or by computing
 * it. fetch_cached reads the epoch once and uses it for the lookup, the flight key and the later
 * store, so one request stays tied to one workspace state. The first caller of a flight computes
 * and publishes the answer, and the others wait for it. Missing paths are kept in a separate cache
 * under the same epoch and clock.
 */
#include "core/roundtrip_adapter/roundtrip_adapter.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/capability_adapter/read_cache.hpp"
#include "plumbing/roundtrip_etag.hpp"

namespace dz::core::roundtrip_adapter {

using nlohmann::json;

RoundtripReductionAdapter::RoundtripReductionAdapter(Private, RoundtripPolicy policy,
                                                     std::shared_ptr<std::atomic<std::uint64_t>> epoch,
                                                     plumbing::EpochClock clock)
    : policy_(policy), epoch_(std::move(epoch)), clock_(std::move(clock)) {}

std::shared_ptr<RoundtripReductionAdapter>
RoundtripReductionAdapter::with_shared_epoch(RoundtripPolicy policy, std::shared_ptr<std::atomic<std::uint64_t>> epoch,
                                             plumbing::EpochClock clock) {
    // The constructor must be public for make_shared; its private tag type keeps outside code from
    // naming the argument it needs.
    return std::make_shared<RoundtripReductionAdapter>(Private{}, policy, std::move(epoch), std::move(clock));
}

FetchedAnswer RoundtripReductionAdapter::fetch_cached(const std::string& key, bool refresh, std::uint64_t ttl_ms,
                                                      std::uint64_t weight, const std::function<json()>& compute,
                                                      const json& failure) {
    const std::uint64_t epoch = epoch_now();
    const std::uint64_t now = clock_();
    if (!refresh) {
        if (auto hit = responses_.get(key, epoch, now)) {
            served_from_cache_.fetch_add(1);
            return {std::move(hit->value), std::move(hit->tag), FetchSource::Cache};
        }
    }
    // A refresh never joins a plain flight (that could hand it an answer begun before the
    // refresh was asked for), nor one of another millisecond.
    const std::string flight_key =
        refresh ? fmt::format("refresh:{}@{}:{}", key, epoch, now) : fmt::format("{}@{}", key, epoch);
    // The first caller under this key receives the guard, later ones a subscription. With the
    // epoch in the key, as in "status@7", a request made after a move to 8 does not join work
    // begun under 7.
    auto flight = flights_.acquire(flight_key);
    if (auto* guard = std::get_if<SingleFlight<TaggedAnswer>::Guard>(&flight)) {
        FetchedAnswer answer = compute_step(key, epoch, refresh, ttl_ms, weight, compute, failure);
        // Publishes the shared pointer and tag to the waiting callers, so the JSON itself is not
        // copied. Their answers count neither as cache hits nor as fresh computations.
        guard->complete(TaggedAnswer{answer.value, answer.tag});
        return answer;
    }
    std::optional<TaggedAnswer> shared;
    using Wait = SingleFlight<TaggedAnswer>::FollowerWait;
    if (std::get<SingleFlight<TaggedAnswer>::Subscription>(flight).wait(std::nullopt, shared) == Wait::Outcome) {
        return {std::move(shared->value), std::move(shared->tag), FetchSource::Coalesced};
    }
    // The flight ended without an outcome for this follower, so it computes for itself instead of
    // failing.
    return compute_step(key, epoch, refresh, ttl_ms, weight, compute, failure);
}

FetchedAnswer RoundtripReductionAdapter::compute_step(const std::string& key, std::uint64_t epoch, bool refresh,
                                                      std::uint64_t ttl_ms, std::uint64_t weight,
                                                      const std::function<json()>& compute, const json& failure) {
    if (!refresh) {
        // Another flight may have stored the answer between the first miss and this caller's
        // acquiring its own; without a second look it would be computed twice.
        if (auto hit = responses_.get(key, epoch, clock_())) {
            served_from_cache_.fetch_add(1);
            return {std::move(hit->value), std::move(hit->tag), FetchSource::Cache};
        }
    }
    fresh_computations_.fetch_add(1);
    json value;
    try {
        value = compute();
    } catch (...) {
        value = failure;
    }
    // The tag is taken before the value is moved into shared ownership, which leaves the local one
    // unusable.
    std::string tag = plumbing::compute_value_etag(value);
    auto shared = std::make_shared<const json>(std::move(value));
    // An answer begun under an older epoch is still returned but not stored. The clock is read
    // again, so the lifetime starts after the computation: begun at 1000, taking 500 ms, with 2000
    // ms to live, it expires at 3500.
    if (epoch_now() == epoch && ttl_ms != 0) {
        responses_.insert(key, shared, tag, capability_adapter::answer_cache_weight(weight, *shared), epoch, ttl_ms,
                          clock_());
    }
    return {std::move(shared), std::move(tag), FetchSource::Computed};
}

bool RoundtripReductionAdapter::is_path_known_missing(std::string_view key) {
    const bool missing = missing_.is_known_missing(key, epoch_now(), clock_());
    if (missing) negative_hits_.fetch_add(1);
    return missing;
}

void RoundtripReductionAdapter::mark_path_missing(std::string key) {
    missing_.mark_missing(std::move(key), epoch_now(), policy_.missing_path_ttl_ms, clock_());
}

} // namespace dz::core::roundtrip_adapter
