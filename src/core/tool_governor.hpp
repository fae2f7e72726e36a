#pragma once
// The registry's governors: the execution cache and single-flight coalescer for read-only
// calls, the output governor with its spills, the loop breaker and the file read tracker.
// Only the coalescer locks (it has a mutex inside); the registry keeps each of the others
// behind a mutex of its own and calls them with that mutex held.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/single_flight.hpp"
#include "core/tool_call_record.hpp"
#include "domain/types/runtime.hpp"

namespace dz::core {

// ---------------------------------------------------------------- tracker keys

// The key under which a file is tracked, planned and invalidated: its real path (links and
// dots resolved by the operating system). A path that does not exist yet is keyed under its
// nearest existing ancestor's real path with the missing names appended, so a file gets the
// key it will have once created. A path with no resolvable ancestor keeps its text.
std::string normalize_tracker_key(const std::filesystem::path& path);

// ---------------------------------------------------------------- file read tracker

class FileReadTracker {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct ReadStamp {
        std::chrono::steady_clock::time_point recorded_at;
        std::optional<std::pair<std::int64_t, std::int64_t>> modified; // seconds, nanoseconds
        std::uint64_t size = 0;
        std::uint32_t hash = 0; // FNV-1a of the bytes read
    };

    explicit FileReadTracker(Clock clock = std::chrono::steady_clock::now)
        : clock_(std::move(clock)) {}

    // Reads the file and stores (or refreshes) its stamp; an unreadable file loses its stamp.
    void record_disk_file(const std::filesystem::path& path);
    // Forgets the stamp of the path's key.
    void remove_path(const std::filesystem::path& path);
    // The refusal when `tool` (canonical) must not change the file yet: the file changed
    // since it was stamped (every posture), or it was never read and is not empty (Ask and
    // Accept Edits). Tools that do not write files always pass.
    std::optional<std::string>
    verify_before_mutation(std::string_view tool, const std::filesystem::path& path,
                           domain::types::ExecutionPosture posture) const;
    // Forgets every stamp: no file counts as read any more.
    void reset_stamps() { stamps_.clear(); }
    // Whether the file on disk still matches its stamp.
    bool is_disk_fresh(const std::filesystem::path& path) const;

    std::size_t stamp_count() const { return stamps_.size(); }
    std::optional<ReadStamp> stamp_of(const std::filesystem::path& path) const;

private:
    std::map<std::string, ReadStamp, std::less<>> stamps_;
    Clock clock_;
};

// ---------------------------------------------------------------- execution cache

inline constexpr std::uint64_t kExecutionCacheByteBudget = 32ull * 1024 * 1024;
// A result estimated above this is never cached.
inline constexpr std::uint64_t kMaxCachedResultBytes = 2ull * 1024 * 1024;
inline constexpr std::size_t kMaxCacheEntries = 512;
// The recency queue is compacted past this many items.
inline constexpr std::size_t kRecencyCompactionThreshold = 2048;

class ToolExecutionCache {
public:
    // A template over the JSON type, so that this header needs only the library's forward
    // declaration; the cache's source, which fills the entries, includes the whole library.
    template <class Json = nlohmann::json>
    struct BasicCacheEntry {
        std::vector<std::string> target_paths;
        Json value;
        std::uint64_t size = 0;
        std::uint64_t tick = 0;
    };
    using CacheEntry = BasicCacheEntry<>;

    explicit ToolExecutionCache(std::uint64_t byte_budget = kExecutionCacheByteBudget)
        : byte_budget_(byte_budget) {}

    // The read-only tools whose results may be reused: view_file, file_info, list_dir,
    // find_files, grep_search, directory_tree and search_symbols.
    static bool is_cacheable(std::string_view tool);
    // SHA-256 (64 hex digits) of the canonical tool name, the workspace root and the
    // arguments as sorted compact JSON. For the listing and search tools a "path" of "",
    // "." or "./" is left out, so it shares a key with the call that names no path.
    static std::string compute_key(std::string_view tool, const nlohmann::json& arguments,
                                   const std::filesystem::path& workspace_root);
    // The size a value is accounted with (saturating): null and true 4, false 5, numbers 12,
    // texts their bytes + 2, arrays and objects their members plus separators.
    static std::uint64_t estimated_size(const nlohmann::json& value);

    // A copy of the cached value; a hit makes the entry the most recently used.
    std::optional<nlohmann::json> lookup(const std::string& key);
    // Caches a value, evicting the least recently used entries to stay within 512 entries
    // and the byte budget. A value estimated above 2 MiB (or the budget) is dropped.
    void store(const std::string& key, std::vector<std::string> target_paths, nlohmann::json value);
    // Stores only when no invalidation happened since `epoch` was read; true when stored.
    bool store_if_epoch(std::uint64_t epoch, const std::string& key,
                        std::vector<std::string> target_paths, nlohmann::json value);
    // Forgets every entry whose targets are, contain or lie inside one of `paths`; no paths
    // stands for everything. Entries without targets survive a non-empty invalidation.
    void invalidate_paths(std::span<const std::string> paths);
    // Forgets every entry.
    void clear();
    // A write is about to start: no read begun before it may store its result afterwards.
    void advance_epoch() { ++epoch_; }
    std::uint64_t epoch() const { return epoch_; }

    std::size_t entry_count() const { return entries_.size(); }
    std::uint64_t used_bytes() const { return used_bytes_; }
    std::uint64_t byte_budget() const { return byte_budget_; }
    bool contains(const std::string& key) const { return entries_.contains(key); }
    // Lookups that found an entry and lookups that did not, since the cache was made.
    std::uint64_t hits() const { return hits_; }
    std::uint64_t misses() const { return misses_; }

private:
    std::uint64_t next_tick();
    void remove_entry(std::unordered_map<std::string, CacheEntry>::iterator it);
    void compact_recency();

    std::deque<std::pair<std::string, std::uint64_t>> recency_;
    std::unordered_map<std::string, CacheEntry> entries_;
    std::uint64_t tick_ = 1;
    std::uint64_t used_bytes_ = 0;
    std::uint64_t byte_budget_;
    std::uint64_t epoch_ = 0;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
};

// ---------------------------------------------------------------- single flight

// Joins identical read-only calls that run at the same time: the first caller (the leader)
// runs the tool, later callers with the same key (followers) wait for its outcome.
using SingleFlightCoalescer = SingleFlight<ToolCallOutcome>;

// ---------------------------------------------------------------- output governor

inline constexpr std::size_t kGovernorByteLimit = 16000;
inline constexpr std::size_t kGovernorLineLimit = 250;
inline constexpr std::size_t kMaxSpills = 64;
// Lines a spill page holds when the caller names no end line.
inline constexpr std::uint64_t kSpillPageLines = 150;

// What the model gets of one tool result.
struct GovernedOutput {
    std::string text;
    std::optional<std::string> spill_id;
    bool truncated = false;
};

class ToolOutputGovernor {
public:
    ToolOutputGovernor(std::size_t byte_limit = kGovernorByteLimit,
                       std::size_t line_limit = kGovernorLineLimit)
        : byte_limit_(byte_limit), line_limit_(line_limit) {}

    // Bounds one tool result to the byte and line limits; the whole (redacted) text of a
    // longer result is kept as a spill that `retrieve_spill` pages through.
    GovernedOutput govern(const nlohmann::json& result);
    // The text of a result as the model sees it, before bounding: a JSON text's content,
    // else its compact encoding (indented when that is over the byte limit), with every
    // recognised secret redacted. Needs no lock, so callers may do it before taking the
    // governor's.
    std::string model_text(const nlohmann::json& result) const;
    // `govern` of a text that `model_text` produced.
    GovernedOutput govern_text(std::string text);

    // One page of a spill: {"content", "endLine", "found": true, "spillId", "startLine",
    // "totalLines"}; lines count from 1 and a start of 0 means 1. Nothing when no spill has
    // the id (never issued, or removed).
    std::optional<nlohmann::json> retrieve_spill(std::string_view spill_id,
                                                 std::uint64_t start_line,
                                                 std::optional<std::uint64_t> end_line) const;
    // Forgets every spill; ids keep counting, so an old id never names a new spill.
    void clear();

    std::size_t spill_count() const { return spills_.size(); }
    std::size_t byte_limit() const { return byte_limit_; }

private:
    // A spill keeps the text whole, with the offset at which each line starts.
    struct Spill {
        std::string text;
        std::vector<std::size_t> line_starts;

        std::size_t line_count() const { return line_starts.size(); }
        // Line `index` (from 0) without its line feed.
        std::string_view line(std::size_t index) const;
    };

    std::string store_spill(Spill spill);

    std::deque<std::string> spill_order_;
    std::map<std::string, Spill, std::less<>> spills_;
    std::size_t byte_limit_;
    std::size_t line_limit_;
    std::uint64_t spill_counter_ = 0;
};

// ---------------------------------------------------------------- loop breaker

inline constexpr std::size_t kLoopBreakerHistory = 16;
inline constexpr std::size_t kLoopBreakerThreshold = 3;

class ToolLoopBreaker {
public:
    // Records the call and gives the refusal when it repeats too often. A strict call is
    // refused the third time among the last 16 calls; a lenient one the fourth time in a
    // row or the fifth time among the last 16. Arguments compare as sorted compact JSON.
    std::optional<std::string> record_and_check(std::string_view tool,
                                                const nlohmann::json& arguments, bool lenient);
    // A turn starts with no remembered calls.
    void clear_history() { history_.clear(); }
    std::size_t history_size() const { return history_.size(); }

private:
    std::deque<std::string> history_;
    std::size_t threshold_ = kLoopBreakerThreshold;
};

} // namespace dz::core
