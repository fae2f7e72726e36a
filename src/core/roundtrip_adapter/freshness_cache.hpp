#pragma once
// The roundtrip adapter's two caches: answers with a time to live (bounded like the read
// caches, least recently used first) and paths recently found missing.
//
// Both tag entries with the workspace epoch; an entry of another epoch, or past its expiry,
// is removed by the lookup that meets it. Times are wall-clock milliseconds given by the
// caller, so tests move a clock by hand.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/capability_adapter/stamped_lru.hpp"

namespace dz::core::roundtrip_adapter {

using SharedJson = std::shared_ptr<const nlohmann::json>;

struct TaggedAnswer {
    SharedJson value;
    std::string tag;
};

inline constexpr std::uint64_t kResponseCacheEntries = 256;
inline constexpr std::uint64_t kResponseCacheWeight = 8ull * 1024 * 1024;
inline constexpr std::size_t kMissingPathKeys = 512;

class FreshnessCache {
public:
    FreshnessCache(std::uint64_t max_entries = kResponseCacheEntries,
                   std::uint64_t max_weight = kResponseCacheWeight)
        : lru_(max_entries, max_weight) {}

    // The answer under `key` while it is of `epoch` and `now` is before its expiry.
    std::optional<TaggedAnswer> get(std::string_view key, std::uint64_t epoch, std::uint64_t now);
    // Stores unless the time to live is 0 or the weight exceeds the whole budget.
    void insert(std::string key, SharedJson value, std::string tag, std::uint64_t weight, std::uint64_t epoch,
                std::uint64_t ttl_ms, std::uint64_t now);
    // Drops every answer whose key begins with `prefix`.
    void invalidate_prefix(std::string_view prefix);

    std::size_t size() const;
    std::uint64_t total_weight() const;
    std::size_t order_length() const;

private:
    struct Stored {
        TaggedAnswer answer;
        std::uint64_t expiry = 0;
    };
    mutable std::mutex mutex_;
    capability_adapter::StampedLru<Stored> lru_;
};

class NegativeMissingCache {
public:
    explicit NegativeMissingCache(std::size_t max_keys = kMissingPathKeys) : max_keys_(max_keys) {}

    bool is_known_missing(std::string_view key, std::uint64_t epoch, std::uint64_t now);
    // At the bound, first forgets the stale keys (other epoch or expired), then one key.
    void mark_missing(std::string key, std::uint64_t epoch, std::uint64_t ttl_ms, std::uint64_t now);

    std::size_t size() const;
    bool contains(std::string_view key) const;

private:
    struct Mark {
        std::uint64_t epoch = 0;
        std::uint64_t expiry = 0;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Mark, capability_adapter::TextKeyHash, std::equal_to<>> entries_;
    std::size_t max_keys_;
};

// now + ttl, saturating.
std::uint64_t expiry_after(std::uint64_t now, std::uint64_t ttl_ms);

} // namespace dz::core::roundtrip_adapter
