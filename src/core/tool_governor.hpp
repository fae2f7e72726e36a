#pragma once
// The registry's governors: the execution cache and single-flight coalescer for read-only
// calls, the output governor with its spills, the loop breaker and the file read tracker.
// None of them locks: the registry keeps each behind a mutex of its own (the coalescer has
// its own inside).
//
// Only the operations the registry and the built-in tools call are here so far; lookups,
// stores, invalidation, governing, loop checks and stamping come with the dispatcher that
// needs them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::core {

// ---------------------------------------------------------------- execution cache

inline constexpr std::uint64_t kExecutionCacheByteBudget = 32ull * 1024 * 1024;

class ToolExecutionCache {
public:
    struct CacheEntry {
        std::vector<std::string> target_paths;
        nlohmann::json value;
        std::uint64_t size = 0;
        std::uint64_t tick = 0;
    };

    explicit ToolExecutionCache(std::uint64_t byte_budget = kExecutionCacheByteBudget) : byte_budget_(byte_budget) {}

    // Forgets every entry and advances the epoch, so that a result computed before the clear
    // is never stored afterwards.
    void clear();
    // Changes on every clear and invalidation; a result is cached only under the epoch it was
    // computed in.
    std::uint64_t epoch() const { return epoch_; }

    std::size_t entry_count() const { return entries_.size(); }
    std::uint64_t used_bytes() const { return used_bytes_; }
    std::uint64_t byte_budget() const { return byte_budget_; }

private:
    std::deque<std::pair<std::string, std::uint64_t>> recency_;
    std::unordered_map<std::string, CacheEntry> entries_;
    std::uint64_t tick_ = 1;
    std::uint64_t used_bytes_ = 0;
    std::uint64_t byte_budget_;
    std::uint64_t epoch_ = 0;
};

// Joins identical read-only calls that run at the same time.
class SingleFlightCoalescer {};

// ---------------------------------------------------------------- output governor

inline constexpr std::size_t kGovernorByteLimit = 16000;
inline constexpr std::size_t kGovernorLineLimit = 250;
// Lines a spill page holds when the caller names no end line.
inline constexpr std::uint64_t kSpillPageLines = 150;

class ToolOutputGovernor {
public:
    ToolOutputGovernor(std::size_t byte_limit = kGovernorByteLimit, std::size_t line_limit = kGovernorLineLimit)
        : byte_limit_(byte_limit), line_limit_(line_limit) {}

    // One page of a spill: {"content", "endLine", "found": true, "spillId", "startLine",
    // "totalLines"}; lines count from 1 and a start of 0 means 1. Nothing when no spill has
    // the id (never issued, or removed).
    std::optional<nlohmann::json> retrieve_spill(std::string_view spill_id, std::uint64_t start_line,
                                                 std::optional<std::uint64_t> end_line) const;
    // Forgets every spill; ids keep counting, so an old id never names a new spill.
    void clear();

    std::size_t spill_count() const { return spills_.size(); }

private:
    std::deque<std::string> spill_order_;
    std::map<std::string, std::vector<std::string>, std::less<>> spills_;
    std::size_t byte_limit_;
    std::size_t line_limit_;
    std::uint64_t spill_counter_ = 0;
};

// ---------------------------------------------------------------- loop breaker

inline constexpr std::size_t kLoopBreakerHistory = 16;
inline constexpr std::size_t kLoopBreakerThreshold = 3;

class ToolLoopBreaker {
public:
    // A turn starts with no remembered calls.
    void clear_history() { history_.clear(); }
    std::size_t history_size() const { return history_.size(); }

private:
    std::deque<std::string> history_;
    std::size_t threshold_ = kLoopBreakerThreshold;
};

// ---------------------------------------------------------------- file read tracker

class FileReadTracker {
public:
    struct ReadStamp {
        std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
        std::uint64_t size = 0;
        std::uint32_t hash = 0;
    };

    // Forgets every stamp: no file counts as read any more.
    void reset_stamps() { stamps_.clear(); }
    std::size_t stamp_count() const { return stamps_.size(); }

private:
    std::map<std::string, ReadStamp> stamps_;
};

} // namespace dz::core
