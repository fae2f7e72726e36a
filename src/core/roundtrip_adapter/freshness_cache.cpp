/*
 * Two mutex-guarded caches judge their entries by the epoch and time passed with each call.
 * Storing turns a time to live into an absolute expiry, and a lookup accepts an entry only under
 * the same epoch and before that time. Stale entries can linger until something removes them, so
 * the sizes may include them.
 */
#include "core/roundtrip_adapter/freshness_cache.hpp"

#include <limits>

namespace dz::core::roundtrip_adapter {

std::uint64_t expiry_after(std::uint64_t now, std::uint64_t ttl_ms) {
    // Compares by subtraction because the sum itself could wrap and make a new entry look long
    // expired.
    return now > std::numeric_limits<std::uint64_t>::max() - ttl_ms ? std::numeric_limits<std::uint64_t>::max()
                                                                    : now + ttl_ms;
}

std::optional<TaggedAnswer> FreshnessCache::get(std::string_view key, std::uint64_t epoch, std::uint64_t now) {
    std::lock_guard lock(mutex_);
    auto at = lru_.find(key);
    if (at == lru_.end()) return std::nullopt;
    // The expiry is exclusive: stored at 1000 for 2000 ms, an answer is served at 2999 and removed
    // at 3000.
    if (at->second.epoch == epoch && now < at->second.payload.expiry) {
        lru_.touch(at);
        return at->second.payload.answer;
    }
    lru_.erase(at);
    return std::nullopt;
}

void FreshnessCache::insert(std::string key, SharedJson value, std::string tag, std::uint64_t weight,
                            std::uint64_t epoch, std::uint64_t ttl_ms, std::uint64_t now) {
    // A refused insert leaves an older answer under the same key in place.
    if (ttl_ms == 0 || weight > lru_.max_weight()) return;
    std::lock_guard lock(mutex_);
    lru_.store(std::move(key), Stored{{std::move(value), std::move(tag)}, expiry_after(now, ttl_ms)}, weight,
               epoch);
}

void FreshnessCache::invalidate_prefix(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    lru_.erase_prefix(prefix);
}

std::size_t FreshnessCache::size() const {
    std::lock_guard lock(mutex_);
    return lru_.size();
}

std::uint64_t FreshnessCache::total_weight() const {
    std::lock_guard lock(mutex_);
    return lru_.total_weight();
}

std::size_t FreshnessCache::order_length() const {
    std::lock_guard lock(mutex_);
    return lru_.order_length();
}

bool NegativeMissingCache::is_known_missing(std::string_view key, std::uint64_t epoch, std::uint64_t now) {
    std::lock_guard lock(mutex_);
    const auto at = entries_.find(key);
    if (at == entries_.end()) return false;
    if (at->second.epoch == epoch && now < at->second.expiry) return true;
    entries_.erase(at);
    return false;
}

void NegativeMissingCache::mark_missing(std::string key, std::uint64_t epoch, std::uint64_t ttl_ms,
                                        std::uint64_t now) {
    if (ttl_ms == 0) return;
    std::lock_guard lock(mutex_);
    // Marking a known key again needs no room, so it evicts nothing.
    if (entries_.size() >= max_keys_ && !entries_.contains(key)) {
        std::erase_if(entries_, [&](const auto& item) {
            return item.second.epoch != epoch || item.second.expiry <= now;
        });
        // Reached when no stale key could be dropped. The map is unordered, so the victim is
        // arbitrary, not the oldest.
        if (entries_.size() >= max_keys_) entries_.erase(entries_.begin());
    }
    entries_.insert_or_assign(std::move(key), Mark{epoch, expiry_after(now, ttl_ms)});
}

std::size_t NegativeMissingCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Unlike is_known_missing, this ignores epoch and expiry and removes nothing.
bool NegativeMissingCache::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return entries_.find(key) != entries_.end();
}

} // namespace dz::core::roundtrip_adapter
