// The execution cache and the single-flight coalescer.

#include "core/tool_governor.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <limits>

#include "domain/types/builtin_tool_names.hpp"
#include "domain/types/builtin_tools.hpp"
#include "domain/types/meow_schedule.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/saturating.hpp"

namespace dz::core {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

using plumbing::saturating_add;

// The row of a built-in tool by any of its names; none for another tool.
const domain::types::BuiltinToolRow* builtin_row_of(std::string_view tool) {
    return domain::types::find_builtin_tool(domain::types::canonical_tool_name(tool));
}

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
    const auto* row = builtin_row_of(tool);
    return row != nullptr && row->cacheable;
}

std::string ToolExecutionCache::compute_key(std::string_view tool, const json& arguments,
                                            const std::filesystem::path& workspace_root) {
    const auto canonical = domain::types::canonical_tool_name(tool);
    const auto* row = domain::types::find_builtin_tool(canonical);
    const bool root_defaults = row != nullptr && row->root_defaulting;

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

} // namespace dz::core
