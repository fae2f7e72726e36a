// The execution cache and the single-flight coalescer.

#include "core/tool_governor.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <limits>

#include "domain/types/meow_schedule.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/saturating.hpp"

namespace dz::core {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

using plumbing::saturating_add;

constexpr std::array<std::string_view, 7> kCacheableTools = {
    "view_file",   "file_info",      "list_dir",       "find_files",
    "grep_search", "directory_tree", "search_symbols",
};

// Tools for which a "path" naming the workspace root is the same as no path.
constexpr std::array<std::string_view, 5> kRootDefaultingTools = {
    "list_dir", "find_files", "grep_search", "directory_tree", "search_symbols",
};

bool names_root(const json& path) {
    if (!path.is_string()) return false;
    const auto trimmed = plumbing::utf8::trim(path.get_ref<const std::string&>());
    return trimmed.empty() || trimmed == "." || trimmed == "./";
}

bool overlaps_any(const std::vector<std::string>& targets, std::span<const std::string> paths) {
    return domain::types::paths_overlap(targets, paths);
}

} // namespace

// ---------------------------------------------------------------- execution cache

bool ToolExecutionCache::is_cacheable(std::string_view tool) {
    const auto canonical = plumbing::text_tokens::canonical_tool_name(tool);
    return std::find(kCacheableTools.begin(), kCacheableTools.end(), canonical) !=
           kCacheableTools.end();
}

std::string ToolExecutionCache::compute_key(std::string_view tool, const json& arguments,
                                            const std::filesystem::path& workspace_root) {
    const auto canonical = plumbing::text_tokens::canonical_tool_name(tool);
    const bool root_defaults = std::find(kRootDefaultingTools.begin(), kRootDefaultingTools.end(),
                                         canonical) != kRootDefaultingTools.end();

    std::string encoded;
    if (root_defaults && arguments.is_object()) {
        const auto path = arguments.find("path");
        if (path != arguments.end() && names_root(*path)) {
            json without_path = arguments;
            without_path.erase("path");
            encoded = plumbing::json::to_compact(without_path);
        }
    }
    if (encoded.empty()) encoded = plumbing::json::to_compact(arguments);

    plumbing::Sha256 hasher;
    hasher.update(canonical);
    hasher.update(":");
    hasher.update(plumbing::utf8::decode_lossy(workspace_root.native()));
    hasher.update(":");
    hasher.update(encoded);
    return hasher.finish_hex();
}

std::uint64_t ToolExecutionCache::estimated_size(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return 4;
    case json::value_t::boolean: return value.get<bool>() ? 4 : 5;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return 12;
    case json::value_t::string:
        return saturating_add(value.get_ref<const std::string&>().size(), 2);
    case json::value_t::array: {
        std::uint64_t size = 2;
        for (const auto& element : value)
            size = saturating_add(size, saturating_add(estimated_size(element), 1));
        return size;
    }
    case json::value_t::object: {
        std::uint64_t size = 2;
        for (const auto& [key, member] : value.items()) {
            size = saturating_add(
                size, saturating_add(saturating_add(key.size(), estimated_size(member)), 4));
        }
        return size;
    }
    default: return 12;
    }
}

std::uint64_t ToolExecutionCache::next_tick() {
    const std::uint64_t tick = tick_;
    tick_ = tick_ == kMaxU64 ? 1 : tick_ + 1;
    return tick;
}

void ToolExecutionCache::remove_entry(std::unordered_map<std::string, CacheEntry>::iterator it) {
    used_bytes_ = it->second.size > used_bytes_ ? 0 : used_bytes_ - it->second.size;
    entries_.erase(it);
}

void ToolExecutionCache::compact_recency() {
    std::deque<std::pair<std::string, std::uint64_t>> kept;
    for (auto& item : recency_) {
        const auto found = entries_.find(item.first);
        if (found != entries_.end() && found->second.tick == item.second)
            kept.push_back(std::move(item));
    }
    recency_ = std::move(kept);
}

std::optional<json> ToolExecutionCache::lookup(const std::string& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        ++misses_;
        return std::nullopt;
    }
    ++hits_;
    const std::uint64_t tick = next_tick();
    found->second.tick = tick;
    json value = found->second.value;
    recency_.emplace_back(key, tick);
    if (recency_.size() > kRecencyCompactionThreshold) compact_recency();
    return value;
}

void ToolExecutionCache::store(const std::string& key, std::vector<std::string> target_paths,
                               json value) {
    const std::uint64_t size = estimated_size(value);
    if (size > std::min(byte_budget_, kMaxCachedResultBytes)) return;

    if (const auto same = entries_.find(key); same != entries_.end()) remove_entry(same);

    while (entries_.size() >= kMaxCacheEntries ||
           (!entries_.empty() && saturating_add(used_bytes_, size) > byte_budget_)) {
        if (recency_.empty()) {
            remove_entry(entries_.begin());
            continue;
        }
        auto [oldest_key, oldest_tick] = std::move(recency_.front());
        recency_.pop_front();
        const auto found = entries_.find(oldest_key);
        if (found != entries_.end() && found->second.tick == oldest_tick) remove_entry(found);
    }

    const std::uint64_t tick = next_tick();
    recency_.emplace_back(key, tick);
    used_bytes_ = saturating_add(used_bytes_, size);
    entries_.insert_or_assign(key,
                              CacheEntry{std::move(target_paths), std::move(value), size, tick});
    if (recency_.size() > kRecencyCompactionThreshold) compact_recency();
}

bool ToolExecutionCache::store_if_epoch(std::uint64_t epoch, const std::string& key,
                                        std::vector<std::string> target_paths, json value) {
    if (epoch != epoch_) return false;
    store(key, std::move(target_paths), std::move(value));
    return true;
}

void ToolExecutionCache::invalidate_paths(std::span<const std::string> paths) {
    ++epoch_;
    if (paths.empty()) {
        entries_.clear();
        recency_.clear();
        used_bytes_ = 0;
        return;
    }
    std::erase_if(entries_,
                  [&](const auto& item) { return overlaps_any(item.second.target_paths, paths); });
    std::uint64_t used = 0;
    for (const auto& [key, entry] : entries_) used = saturating_add(used, entry.size);
    used_bytes_ = used;
    compact_recency();
}

void ToolExecutionCache::clear() {
    ++epoch_;
    entries_.clear();
    recency_.clear();
    used_bytes_ = 0;
}

// ---------------------------------------------------------------- single flight

// One run of a read-only call that followers may join. Its value goes from pending to
// either the leader's outcome or abandoned, once.
struct SingleFlightCoalescer::Flight {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<ToolCallOutcome> outcome;
    bool closed = false;
    std::size_t followers = 0; // guarded by the coalescer's mutex
    std::atomic<std::size_t> waiting{0};
};

struct SingleFlightCoalescer::State {
    struct InFlight {
        std::vector<std::string> target_paths;
        std::uint64_t id = 0;
        std::shared_ptr<Flight> flight;
    };

    std::mutex mutex;
    std::unordered_map<std::string, InFlight> flights;
    std::atomic<std::uint64_t> next_id{0};
};

SingleFlightCoalescer::SingleFlightCoalescer() : state_(std::make_shared<State>()) {}

std::variant<SingleFlightCoalescer::Guard, SingleFlightCoalescer::Subscription>
SingleFlightCoalescer::acquire_with_paths(const std::string& key, std::vector<std::string> paths) {
    std::lock_guard lock(state_->mutex);
    if (const auto running = state_->flights.find(key); running != state_->flights.end()) {
        ++running->second.flight->followers;
        return Subscription(running->second.flight);
    }
    const std::uint64_t id = state_->next_id.fetch_add(1) + 1;
    auto flight = std::make_shared<Flight>();
    state_->flights.emplace(key, State::InFlight{std::move(paths), id, flight});
    return Guard(state_, key, id, std::move(flight));
}

void SingleFlightCoalescer::invalidate_paths(std::span<const std::string> paths) {
    std::lock_guard lock(state_->mutex);
    if (paths.empty()) {
        state_->flights.clear();
        return;
    }
    std::erase_if(state_->flights,
                  [&](const auto& item) { return overlaps_any(item.second.target_paths, paths); });
}

std::size_t SingleFlightCoalescer::in_flight_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->flights.size();
}

std::size_t SingleFlightCoalescer::followers_waiting() const {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (const auto& entry : state_->flights) count += entry.second.flight->waiting.load();
    return count;
}

SingleFlightCoalescer::Guard& SingleFlightCoalescer::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release(nullptr);
        state_ = std::move(other.state_);
        key_ = std::move(other.key_);
        id_ = other.id_;
        flight_ = std::move(other.flight_);
    }
    return *this;
}

SingleFlightCoalescer::Guard::~Guard() { release(nullptr); }

void SingleFlightCoalescer::Guard::complete(const ToolCallOutcome& outcome) { release(&outcome); }

void SingleFlightCoalescer::Guard::release(const ToolCallOutcome* outcome) {
    if (!flight_) return;
    bool has_followers = false;
    {
        std::lock_guard lock(state_->mutex);
        // A newer flight under the same key (after an invalidation) is left alone.
        const auto entry = state_->flights.find(key_);
        if (entry != state_->flights.end() && entry->second.id == id_) state_->flights.erase(entry);
        has_followers = flight_->followers > 0;
    }
    {
        std::lock_guard lock(flight_->mutex);
        if (outcome && has_followers) flight_->outcome = *outcome;
        flight_->closed = true;
    }
    flight_->changed.notify_all();
    flight_.reset();
    state_.reset();
}

SingleFlightCoalescer::FollowerWait SingleFlightCoalescer::Subscription::wait(
    const std::optional<domain::types::CancellationToken>& token,
    std::optional<ToolCallOutcome>& outcome) const {
    std::optional<domain::types::ScopedCancelCallback> on_cancel;
    if (token) {
        on_cancel.emplace(*token, [flight = flight_] {
            // Taking the lock orders the wake-up after a waiter's predicate check.
            { std::lock_guard lock(flight->mutex); }
            flight->changed.notify_all();
        });
    }
    std::unique_lock lock(flight_->mutex);
    ++flight_->waiting;
    flight_->changed.wait(lock,
                          [&] { return flight_->closed || (token && token->is_cancelled()); });
    --flight_->waiting;
    if (token && token->is_cancelled()) return FollowerWait::Cancelled;
    if (!flight_->outcome) return FollowerWait::Abandoned;
    outcome = *flight_->outcome;
    return FollowerWait::Outcome;
}

} // namespace dz::core
