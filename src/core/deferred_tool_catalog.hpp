#pragma once
// The deferred tools a task has unlocked: at most eight at a time, the least recently touched
// evicted first, and the names evicted so far so the model can be told what it lost.
//
// The three lists sit behind their own mutexes; where they are held together the order is
// unlocked set, then active list, then evicted list. The registry owns one catalog and asks it
// which deferred tools to offer with each request.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/tool_types.hpp"

namespace dz::core {

// Deferred tools unlocked at one time; touching a ninth evicts the oldest.
inline constexpr std::size_t kUnlockedToolCap = 8;
inline constexpr std::uint64_t kDefaultToolSearchLimit = 4;

class DeferredToolCatalog {
public:
    // Marks a deferred tool as just used, unlocking it; the ninth unlocked tool evicts the
    // least recently touched one.
    void touch_unlocked_lru(std::string_view name);
    // The `tool_search` tool over `candidates` (the deferred tools on offer, in tool order):
    // ranks them against the query, unlocks the best `limit` (0 counts as 1, at most 8) and
    // reports them with the active and evicted lists.
    nlohmann::json search_and_unlock_tools(std::string_view query, std::uint64_t limit,
                                           std::span<const domain::types::ToolSpec* const> candidates);

    // The unlocked names in name order.
    std::vector<std::string> unlocked_tools() const;
    // The unlocked names, least recently touched first.
    std::vector<std::string> active_deferred_tools() const;
    std::vector<std::string> evicted_tools() const;

    // Forgets every unlocked and evicted tool (the end of a task).
    void clear();

private:
    mutable std::mutex unlocked_mutex_;
    std::set<std::string, std::less<>> unlocked_tools_;
    mutable std::mutex active_mutex_;
    std::vector<std::string> active_deferred_;
    mutable std::mutex evicted_mutex_;
    std::vector<std::string> evicted_;
};

} // namespace dz::core
