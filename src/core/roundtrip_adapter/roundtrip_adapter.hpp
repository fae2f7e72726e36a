#pragma once
// Saves the desktop application's repeated round trips: short-lived cached answers, paths
// remembered as missing, identical concurrent requests computed once, and a weak entity tag
// on every answer so a client holding the current one can be told "not modified".
//
// Built on the capability adapter's workspace epoch: whatever moves the epoch makes every
// cached answer and missing mark of both adapters unusable at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/roundtrip_adapter/freshness_cache.hpp"
#include "core/single_flight.hpp"
#include "plumbing/epoch_clock.hpp"

namespace dz::core::roundtrip_adapter {

// Times to live in milliseconds; 0 disables storing for what it governs.
struct RoundtripPolicy {
    std::uint64_t workspace_state_ttl_ms = 2000;
    std::uint64_t git_history_ttl_ms = 5000;
    std::uint64_t remote_status_ttl_ms = 10000;
    std::uint64_t project_discovery_ttl_ms = 5000;
    std::uint64_t missing_path_ttl_ms = 10000;

    bool operator==(const RoundtripPolicy&) const = default;
};

enum class FetchSource { Cache, Coalesced, Computed };

struct FetchedAnswer {
    SharedJson value;
    std::string tag;
    FetchSource source = FetchSource::Computed;
};

class RoundtripReductionAdapter {
    struct Private {};

public:
    RoundtripReductionAdapter(Private, RoundtripPolicy policy, std::shared_ptr<std::atomic<std::uint64_t>> epoch,
                              plumbing::EpochClock clock);
    static std::shared_ptr<RoundtripReductionAdapter>
    with_shared_epoch(RoundtripPolicy policy, std::shared_ptr<std::atomic<std::uint64_t>> epoch,
                      plumbing::EpochClock clock = plumbing::now_epoch_ms);

    // The answer under `key`: cached while fresh (unless `refresh`), else computed once for
    // every identical concurrent request. A computation that throws answers `failure`, tagged
    // and cached like any other. The answer is stored, charged at least `weight`, 128 and its
    // own estimated size, only when the epoch did not move while it was computed.
    FetchedAnswer fetch_cached(const std::string& key, bool refresh, std::uint64_t ttl_ms, std::uint64_t weight,
                               const std::function<nlohmann::json()>& compute, const nlohmann::json& failure);

    void invalidate_prefix(std::string_view prefix) { responses_.invalidate_prefix(prefix); }
    bool is_path_known_missing(std::string_view key);
    void mark_path_missing(std::string key);

    const RoundtripPolicy& policy() const { return policy_; }
    FreshnessCache& responses() { return responses_; }
    NegativeMissingCache& missing() { return missing_; }
    const SingleFlight<TaggedAnswer>& flights() const { return flights_; }
    std::uint64_t served_from_cache() const { return served_from_cache_.load(); }
    std::uint64_t fresh_computations() const { return fresh_computations_.load(); }
    std::uint64_t negative_hits() const { return negative_hits_.load(); }

    // Tallies of the roundtrip task: "notModified" answers, branch answers computed afresh,
    // and the weighted round-trip tally of the change, branch and branch-list reads.
    void count_not_modified() { not_modified_.fetch_add(1, std::memory_order_relaxed); }
    void count_fresh_branch() { fresh_branch_computations_.fetch_add(1, std::memory_order_relaxed); }
    void add_weighted_tally(std::uint64_t amount) { weighted_tally_.fetch_add(amount, std::memory_order_relaxed); }
    std::uint64_t not_modified() const { return not_modified_.load(); }
    std::uint64_t fresh_branch_computations() const { return fresh_branch_computations_.load(); }
    std::uint64_t weighted_tally() const { return weighted_tally_.load(); }

private:
    std::uint64_t epoch_now() const { return epoch_->load(std::memory_order_acquire); }
    FetchedAnswer compute_step(const std::string& key, std::uint64_t epoch, bool refresh, std::uint64_t ttl_ms,
                               std::uint64_t weight, const std::function<nlohmann::json()>& compute,
                               const nlohmann::json& failure);

    RoundtripPolicy policy_;
    std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
    plumbing::EpochClock clock_;
    FreshnessCache responses_;
    NegativeMissingCache missing_;
    SingleFlight<TaggedAnswer> flights_;
    std::atomic<std::uint64_t> served_from_cache_{0};
    std::atomic<std::uint64_t> fresh_computations_{0};
    std::atomic<std::uint64_t> negative_hits_{0};
    std::atomic<std::uint64_t> not_modified_{0};
    std::atomic<std::uint64_t> fresh_branch_computations_{0};
    std::atomic<std::uint64_t> weighted_tally_{0};
};

} // namespace dz::core::roundtrip_adapter
