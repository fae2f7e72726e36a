#pragma once
// The process-wide cache of provider model listings, with single-flight probing, and the
// discovery that decides for a provider route whether a live listing is tried at all,
// where, and with which credential.
//
// Entries live a few seconds (a model menu opening twice in a row should not ask twice,
// a server that just came up should be seen soon). Concurrent requests for the same
// listing share one probe: the first caller leads and probes, later ones wait for its
// answer. A leader that leaves without answering (an exception, an early return) closes
// its flight through `FlightCleanup`, and its waiters then probe for themselves.
//
// `entries` and `in_flight` each have a mutex of their own, held only for short map
// operations and never both at once, and never across a probe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine_provider_access.hpp"
#include "plumbing/env.hpp"
#include "plumbing/epoch_clock.hpp"

namespace dz::infrastructure {

inline constexpr std::size_t kProbeCacheCapacity = 64;
// Discovery's listing probe: its time limit and how long its answers are kept.
inline constexpr std::uint64_t kListingProbeTimeoutMs = 800;
inline constexpr std::uint64_t kListingTtlNonEmptyMs = 15'000;
inline constexpr std::uint64_t kListingTtlEmptyMs = 10'000;
// How long a waiter waits for its leader before it probes for itself. The leader's probe
// is bounded by its own request limit; this only guards against a leader that hangs.
inline constexpr std::chrono::milliseconds kFlightWaitLimit{15000};

using ModelList = std::vector<std::string>;

class ProbeCacheHub {
public:
    using Probe = std::function<ModelList()>;

    explicit ProbeCacheHub(plumbing::EpochClock clock = plumbing::now_epoch_ms);

    // The one hub of the process, made on first use and never destroyed.
    static ProbeCacheHub& shared();

    // The cached list when its entry is still fresh at `now_ms`; an expired entry is removed.
    std::optional<ModelList> get(std::string_view key, std::uint64_t now_ms);
    // Stores a list for `ttl_ms` from `now_ms` (0 stores nothing). At capacity, expired
    // entries go first, then one more entry if still needed.
    void insert(std::string key, ModelList values, std::uint64_t ttl_ms, std::uint64_t now_ms);

    // The cached list, or the answer of one probe shared by every concurrent caller with
    // the same flight key. With `refresh` the cache is not read and the flight is never
    // shared with ordinary callers; the answer is still cached under `key`.
    ModelList get_or_probe(const std::string& key, std::uint64_t ttl_non_empty_ms, std::uint64_t ttl_empty_ms,
                           bool refresh, const Probe& probe,
                           std::chrono::milliseconds wait_limit = kFlightWaitLimit);

    std::uint64_t now_ms() const { return clock_(); }
    std::size_t size() const;
    // Callers waiting on the flight under `flight_key` (0 when there is none).
    std::size_t waiter_count(std::string_view flight_key) const;

    // The completion state of one flight, shared by its leader and its waiters.
    struct Flight {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<ModelList> answer;
        bool closed = false;
        std::size_t waiters = 0;

        void finish(std::optional<ModelList> list);
    };

private:
    friend class FlightCleanup;

    // Removes the flight if it is still the one registered under its key.
    void forget_flight(const std::string& flight_key, const std::shared_ptr<Flight>& flight);

    struct Entry {
        ModelList values;
        std::uint64_t expires_at_ms = 0;
    };

    plumbing::EpochClock clock_;
    mutable std::mutex entries_mutex_;
    std::unordered_map<std::string, Entry> entries_;
    mutable std::mutex in_flight_mutex_;
    std::unordered_map<std::string, std::shared_ptr<Flight>> in_flight_;
};

// Armed by a flight's leader. Unless disarmed, it removes the flight and closes it when the
// leader leaves, however it leaves, so that no waiter waits for an answer that never comes.
class FlightCleanup {
public:
    FlightCleanup(ProbeCacheHub& hub, std::string flight_key, std::shared_ptr<ProbeCacheHub::Flight> flight);
    ~FlightCleanup();
    FlightCleanup(const FlightCleanup&) = delete;
    FlightCleanup& operator=(const FlightCleanup&) = delete;

    void disarm() { armed_ = false; }

private:
    ProbeCacheHub& hub_;
    std::string flight_key_;
    std::shared_ptr<ProbeCacheHub::Flight> flight_;
    bool armed_ = true;
};

// What discovery reads besides the engine; tests point it at their own hub and variables.
struct DiscoveryContext {
    ProbeCacheHub* hub = nullptr;  // the shared hub when null
    // The process environment only: a workspace .env never names the endpoint or key that
    // discovery uses.
    plumbing::env::Reader env = plumbing::env::process();
    // The worker's key vault, laid over the engine's keys: a key saved for a provider that is
    // not in use serves that provider's listing. Null: the engine's keys alone.
    const core::ProviderKeyVault* vault = nullptr;
};

// The model ids the provider's live listing offers, or an empty list when no listing is
// tried or it fails. Never reports an error.
ModelList discover_provider_models(const core::IEngineProviderAccess& engine, std::string_view provider_id,
                                   bool refresh, const DiscoveryContext& context = {});

// "oai_models:<listing url>:<8 hex digits of the credential's FNV-1a, 00000000 without one>".
std::string listing_cache_key(std::string_view listing_url, std::optional<std::string_view> credential);
// The endpoint without trailing '/', with "/models" appended unless it already ends so.
std::string listing_url_for_endpoint(std::string_view endpoint);

} // namespace dz::infrastructure
