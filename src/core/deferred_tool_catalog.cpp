#include "core/deferred_tool_catalog.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
using domain::types::ToolSpec;

// Scores of one query token against a deferred tool.
constexpr std::uint64_t kScoreNameEqual = 20;
constexpr std::uint64_t kScoreNameContains = 10;
constexpr std::uint64_t kScoreDescriptionContains = 4;

// The tokens of a `tool_search` query: cut at Unicode white space, "," and "|", empty pieces
// dropped, ASCII letters lower-cased.
std::vector<std::string> query_tokens(std::string_view query) {
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        const auto trimmed = plumbing::utf8::trim(current);
        if (!trimmed.empty()) tokens.push_back(plumbing::ascii_lower(trimmed));
        current.clear();
    };
    for (std::size_t i = 0; i < query.size();) {
        const auto step = plumbing::utf8::decode_at(query, i);
        const bool separator = (step.valid && plumbing::utf8::is_white_space(step.code_point)) ||
                               step.code_point == U',' || step.code_point == U'|';
        if (separator) flush();
        else current.append(query.substr(i, step.length));
        i += step.length;
    }
    flush();
    return tokens;
}

} // namespace

void DeferredToolCatalog::touch_unlocked_lru(std::string_view name) {
    std::scoped_lock lock(unlocked_mutex_, active_mutex_, evicted_mutex_);
    std::erase(active_deferred_, name);
    active_deferred_.emplace_back(name);
    unlocked_tools_.emplace(name);
    std::erase(evicted_, name);
    while (active_deferred_.size() > kUnlockedToolCap) {
        std::string oldest = std::move(active_deferred_.front());
        active_deferred_.erase(active_deferred_.begin());
        unlocked_tools_.erase(oldest);
        if (std::find(evicted_.begin(), evicted_.end(), oldest) == evicted_.end()) evicted_.push_back(std::move(oldest));
    }
}

json DeferredToolCatalog::search_and_unlock_tools(std::string_view query, std::uint64_t limit,
                                                  std::span<const ToolSpec* const> candidates) {
    const std::size_t effective_limit = limit == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(limit, kUnlockedToolCap));
    const auto tokens = query_tokens(query);

    struct Ranked {
        const ToolSpec* spec;
        std::uint64_t score;
    };
    std::vector<Ranked> ranked;
    for (const auto* spec : candidates) {
        std::uint64_t score = 0;
        if (tokens.empty()) {
            score = 1;
        } else {
            const std::string name = plumbing::ascii_lower(spec->name);
            const std::string description = plumbing::ascii_lower(spec->description);
            for (const auto& token : tokens) {
                if (token == name) score += kScoreNameEqual;
                else if (name.find(token) != std::string::npos) score += kScoreNameContains;
                else if (description.find(token) != std::string::npos) score += kScoreDescriptionContains;
            }
        }
        if (score > 0) ranked.push_back({spec, score});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.spec->name < b.spec->name;
    });
    if (ranked.size() > effective_limit) ranked.resize(effective_limit);

    // The best match is touched last, so it is the newest and evicted last.
    for (auto it = ranked.rbegin(); it != ranked.rend(); ++it) touch_unlocked_lru(it->spec->name);

    json unlocked = json::array();
    for (const auto& entry : ranked) {
        unlocked.push_back(json{{"name", entry.spec->name}, {"description", entry.spec->description}});
    }
    json result = json::object();
    result["query"] = std::string(query);
    result["matchedCount"] = ranked.size();
    result["unlocked"] = std::move(unlocked);
    result["activeDeferredTools"] = active_deferred_tools();
    result["evictedToolReferences"] = evicted_tools();
    result["lruCap"] = kUnlockedToolCap;
    return result;
}

std::vector<std::string> DeferredToolCatalog::unlocked_tools() const {
    std::lock_guard lock(unlocked_mutex_);
    return {unlocked_tools_.begin(), unlocked_tools_.end()};
}

std::vector<std::string> DeferredToolCatalog::active_deferred_tools() const {
    std::lock_guard lock(active_mutex_);
    return active_deferred_;
}

std::vector<std::string> DeferredToolCatalog::evicted_tools() const {
    std::lock_guard lock(evicted_mutex_);
    return evicted_;
}

void DeferredToolCatalog::clear() {
    {
        std::lock_guard lock(unlocked_mutex_);
        unlocked_tools_.clear();
    }
    {
        std::lock_guard lock(active_mutex_);
        active_deferred_.clear();
    }
    std::lock_guard lock(evicted_mutex_);
    evicted_.clear();
}

} // namespace dz::core
