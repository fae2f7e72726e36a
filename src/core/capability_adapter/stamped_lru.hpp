#pragma once
// The bookkeeping both bounded caches share: entries with a weight, an epoch tag and an
// access stamp, and an order queue of (key, stamp) records appended at every store and hit.
//
// Appending instead of reordering keeps a hit at constant cost. A record is live while its
// entry still carries its stamp; eviction drops stale records as they reach the front, and
// the queue is compacted once it holds more than four times the entry bound (at least 64), so
// its length stays bounded. Records share the entry's copy of its key, so a hit allocates
// nothing. Not locked: the owning cache holds its mutex around every call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace dz::core::capability_adapter {

struct TextKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Payload>
class StampedLru {
public:
    struct Entry {
        Payload payload;
        std::uint64_t weight = 0;
        std::uint64_t epoch = 0;
        std::uint64_t stamp = 0;
        std::shared_ptr<const std::string> key;
    };
    using Map = std::unordered_map<std::string, Entry, TextKeyHash, std::equal_to<>>;

    StampedLru(std::uint64_t max_entries, std::uint64_t max_weight)
        : max_entries_(max_entries), max_weight_(max_weight) {}

    typename Map::iterator find(std::string_view key) { return entries_.find(key); }
    typename Map::iterator end() { return entries_.end(); }

    void erase(typename Map::iterator at) {
        total_weight_ -= std::min(total_weight_, at->second.weight);
        entries_.erase(at);
    }

    // A hit: the entry becomes the most recently used.
    void touch(typename Map::iterator at) {
        at->second.stamp = next_stamp();
        order_.emplace_back(at->second.key, at->second.stamp);
        compact();
    }

    // Stores under `key`, replacing what was there and evicting the least recently used
    // entries until both bounds hold. The caller has refused weights above the maximum.
    void store(std::string key, Payload payload, std::uint64_t weight, std::uint64_t epoch) {
        if (auto old = entries_.find(key); old != entries_.end()) erase(old);
        while (!entries_.empty() &&
               (entries_.size() >= max_entries_ || saturated_sum(total_weight_, weight) > max_weight_)) {
            evict_one();
        }
        total_weight_ = saturated_sum(total_weight_, weight);
        const std::uint64_t stamp = next_stamp();
        auto shared_key = std::make_shared<const std::string>(key);
        order_.emplace_back(shared_key, stamp);
        entries_.insert_or_assign(std::move(key),
                                  Entry{std::move(payload), weight, epoch, stamp, std::move(shared_key)});
        compact();
    }

    // Removes every entry whose key begins with `prefix`.
    void erase_prefix(std::string_view prefix) {
        for (auto at = entries_.begin(); at != entries_.end();) {
            if (std::string_view(at->first).starts_with(prefix)) {
                total_weight_ -= std::min(total_weight_, at->second.weight);
                at = entries_.erase(at);
            } else {
                ++at;
            }
        }
    }

    std::size_t size() const { return entries_.size(); }
    std::uint64_t total_weight() const { return total_weight_; }
    std::size_t order_length() const { return order_.size(); }
    std::uint64_t max_weight() const { return max_weight_; }

private:
    static std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) {
        return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                                   : a + b;
    }

    std::uint64_t next_stamp() {
        const std::uint64_t stamp = next_stamp_;
        next_stamp_ = stamp + 1 == 0 ? 1 : stamp + 1;
        return stamp;
    }

    using Record = std::pair<std::shared_ptr<const std::string>, std::uint64_t>;

    bool is_live(const Record& record) const {
        const auto at = entries_.find(*record.first);
        return at != entries_.end() && at->second.stamp == record.second;
    }

    void evict_one() {
        if (order_.empty()) {
            erase(entries_.begin());
            return;
        }
        auto record = std::move(order_.front());
        order_.pop_front();
        if (auto at = entries_.find(*record.first); at != entries_.end() && at->second.stamp == record.second) {
            erase(at);
        }
    }

    void compact() {
        if (max_entries_ > std::numeric_limits<std::uint64_t>::max() / 4) return;
        const std::uint64_t threshold = std::max<std::uint64_t>(4 * max_entries_, 64);
        if (order_.size() <= threshold) return;
        std::erase_if(order_, [this](const auto& record) { return !is_live(record); });
    }

    Map entries_;
    std::deque<Record> order_;
    std::uint64_t total_weight_ = 0;
    std::uint64_t next_stamp_ = 1;
    std::uint64_t max_entries_;
    std::uint64_t max_weight_;
};

} // namespace dz::core::capability_adapter
