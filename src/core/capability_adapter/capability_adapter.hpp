#pragma once
// The worker's capability lanes (five bulkheads admitting spawned work without waiting), the
// workspace epoch, and the read caches with their in-flight tables.
//
// Work that can change the workspace adds 1 to the epoch when it ends; every cache entry
// carries the epoch it was computed under and is not served under another. A computation that
// straddles an epoch increase answers its caller but is not stored.
//
// The cached operations run on a task that already holds a lane permit and call their job
// directly: a task never waits for a job queued on the same pool, which could deadlock a
// full pool. A job that throws never fails the request; it yields the fallback named below.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/capability_adapter/bulkhead.hpp"
#include "core/capability_adapter/file_index.hpp"
#include "core/capability_adapter/read_cache.hpp"
#include "core/single_flight.hpp"

namespace dz::core::capability_adapter {

using SharedJson = std::shared_ptr<const nlohmann::json>;
using SharedPayload = std::shared_ptr<const CachedFilePayload>;
using WorkspaceEpoch = std::shared_ptr<std::atomic<std::uint64_t>>;

inline constexpr std::uint64_t kValueCacheEntries = 256;
inline constexpr std::uint64_t kValueCacheWeight = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kPayloadCacheEntries = 64;
inline constexpr std::uint64_t kPayloadCacheWeight = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kIndexCacheEntries = 8;
inline constexpr std::uint64_t kIndexCacheWeight = 8ull * 1024 * 1024;
// The caller's estimate for a listing or search answer.
inline constexpr std::uint64_t kSearchAnswerEstimate = 8192;

class CapabilityIsolationAdapter {
    struct Private {};

public:
    explicit CapabilityIsolationAdapter(Private);
    // The five lanes, each with the caller's policy or its built-in one; epoch 1; empty caches.
    static std::shared_ptr<CapabilityIsolationAdapter>
    with_policies(const std::map<CapabilityLane, BulkheadPolicy>& policies);

    // A permit of the lane, or its saturated refusal. Never waits; lock-free.
    std::expected<LanePermit, CapabilityAdmissionError> try_acquire(CapabilityLane lane);

    const CapabilityBulkhead& bulkhead(CapabilityLane lane) const;
    const WorkspaceEpoch& workspace_epoch() const { return workspace_epoch_; }
    std::uint64_t current_epoch() const { return workspace_epoch_->load(std::memory_order_acquire); }
    void advance_epoch() { workspace_epoch_->fetch_add(1); }

    // The answer cached under `key`, else `job`'s (coalesced with identical concurrent calls).
    // A job that throws yields {list_key: []}, cached like any other answer. A fresh answer is
    // stored, charged `answer_cache_weight(estimate, answer)`, when the epoch did not move.
    SharedJson run_json_job_cached(const std::string& key, std::uint64_t estimate,
                                   const std::function<nlohmann::json()>& job, std::string_view list_key);

    // The payload of the file at `path` (already checked by the caller) whose current
    // metadata is `stamp`: the cached one while it was read under the same stamp and epoch,
    // else read afresh and stored. None when the file cannot be read.
    std::optional<SharedPayload> load_file_payload_cached(const std::string& key, const FileStamp& stamp,
                                                          const std::filesystem::path& path);
    // The same with the caller's reader, for a file the caller has opened itself (the checked
    // descriptor of a client-named path); `read` may throw or answer none.
    using PayloadReader = std::function<std::optional<SharedPayload>()>;
    std::optional<SharedPayload> load_file_payload_cached(const std::string& key, const FileStamp& stamp,
                                                          const PayloadReader& read);
    // The same, except that the cache keeps only the payload's facts (`facts_only`: revision,
    // stamp, UTF-8 validity) for a caller that reads its pages from the file it opened: a file
    // is never held in memory beside the system's own cache of it, and one of any size keeps
    // its revision. A fresh read (or one joined while in flight) answers with the bytes.
    std::optional<SharedPayload> load_file_facts_cached(const std::string& key, const FileStamp& stamp,
                                                        const PayloadReader& read);

    // The index of `root` under `epoch` (cached, else collected; an empty index when the
    // collector throws). Does not store.
    SharedFileIndex build_file_index_cached(const std::string& root, std::uint64_t epoch,
                                            const std::function<FileIndex()>& collect);

    using IndexFilter = std::function<nlohmann::json(const FileIndex&)>;
    // The search answer cached under `response_key`, else `filter` over the root's index;
    // searches of one root and epoch share one index build. The answer is stored in the value
    // cache when the epoch did not move.
    SharedJson search_indexed(const std::string& response_key, const std::string& root,
                              const std::function<FileIndex()>& collect, const IndexFilter& filter);

    BoundedReadCache<nlohmann::json>& value_cache() { return value_cache_; }
    BoundedReadCache<CachedFilePayload>& payload_cache() { return payload_cache_; }
    BoundedReadCache<FileIndex>& index_cache() { return index_cache_; }
    const SingleFlight<SharedJson>& value_flights() const { return value_flights_; }
    const SingleFlight<std::optional<SharedPayload>>& payload_flights() const { return payload_flights_; }
    const SingleFlight<SharedFileIndex>& index_flights() const { return index_flights_; }

private:
    std::optional<SharedPayload> load_payload(const std::string& key, const FileStamp& stamp, const PayloadReader& read,
                                              bool keep_facts_only);

    std::unordered_map<CapabilityLane, std::shared_ptr<CapabilityBulkhead>> lanes_;
    WorkspaceEpoch workspace_epoch_ = std::make_shared<std::atomic<std::uint64_t>>(1);
    BoundedReadCache<nlohmann::json> value_cache_{kValueCacheEntries, kValueCacheWeight};
    BoundedReadCache<CachedFilePayload> payload_cache_{kPayloadCacheEntries, kPayloadCacheWeight};
    BoundedReadCache<FileIndex> index_cache_{kIndexCacheEntries, kIndexCacheWeight};
    SingleFlight<SharedJson> value_flights_;
    SingleFlight<std::optional<SharedPayload>> payload_flights_;
    SingleFlight<SharedFileIndex> index_flights_;
};

// Reads a whole file and builds its payload (revision: SHA-256 of the bytes in lower-case
// hex), stamped with the metadata of the descriptor that was read. None on any failure.
std::optional<SharedPayload> read_file_payload(const std::filesystem::path& path);

} // namespace dz::core::capability_adapter
