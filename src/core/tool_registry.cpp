/*
 * Keeps the built-in tools with their services and decides which tool schemas a model is offered.
 * The constructor sets up the memory store, tool families and journal, then lists the specs in
 * table order. For a prompt, the keyword matcher turns the lowered text into a mask of table
 * positions; these are mapped through `tool_order_` to names, which are unlocked or merely listed,
 * with core tools ahead of deferred ones. begin_turn and end_task clear the state that must not
 * outlast a turn or a task, and the schemas themselves are rendered once and shared.
 */
#include "core/tool_registry.hpp"

#include <algorithm>
#include <array>
#include <bitset>

#include <nlohmann/json.hpp>

#include "core/tool_specs.hpp"
#include "domain/types/builtin_tool_names.hpp"
#include "domain/types/builtin_tools.hpp"
#include "plumbing/unicode_case.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
using domain::types::ToolSpec;

constexpr std::string_view kEngageSwarm = "engage_swarm";

// ---------------------------------------------------------------- keyword selection

// Table positions of the tools a text selects, as one bit per position.
using ToolMask = std::bitset<tool_specs::kBuiltinToolCount>;

ToolMask position_bit(std::size_t position) { return ToolMask{}.set(position); }

// Every keyword (tool names included) with the tools it selects, grouped by its first two
// bytes: one pass over the instruction looks up each pair of bytes and compares only the
// few words that start with it. Every keyword has at least three bytes.
class KeywordMatcher {
public:
    KeywordMatcher() {
        // Slot 0 is kept empty so that a zero in `bucket_of_` can mean that no keyword starts with
        // the pair.
        buckets_.emplace_back();  // bucket 0: no keyword starts with the pair
        // A deferred tool is selected by its own name and by the keywords of its row.
        for (std::size_t i = 0; i < domain::types::kBuiltinToolRows.size(); ++i) {
            const auto& row = domain::types::kBuiltinToolRows[i];
            // Core tools are offered whatever the prompt says, so they need no keywords and their
            // bits stay clear.
            if (row.spec.core) continue;
            const ToolMask bit = position_bit(i);
            add(row.spec.name, bit);
            std::string_view rest = row.keywords;
            while (!rest.empty()) {
                // Keywords are separated by bars: "ab1|cd2" adds "ab1", then "cd2". Without a bar
                // `find` gives npos, so the substring takes the remainder and the loop ends.
                const std::size_t bar = rest.find('|');
                add(rest.substr(0, bar), bit);
                rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
            }
        }
        // The union of all selectable tools, which lets select stop as soon as nothing is left to
        // find.
        for (const auto& bucket : buckets_) {
            for (const auto& entry : bucket) all_ |= entry.mask;
        }
    }

    // Expects text already in lower case, because the words are compared byte by byte. A keyword
    // matches at any position, also inside a longer word: "art" would be found in "start".
    ToolMask select(std::string_view lowered) const {
        ToolMask found;
        for (std::size_t i = 0; i + 1 < lowered.size() && found != all_; ++i) {
            const auto bucket = bucket_of_[pair_at(lowered, i)];
            if (bucket == 0) continue;
            for (const auto& entry : buckets_[bucket]) {
                // Skips the comparison when all tools of this word have been found already.
                if ((entry.mask & ~found).none()) continue;
                if (lowered.substr(i).starts_with(entry.word)) found |= entry.mask;
            }
        }
        return found;
    }

private:
    struct Entry {
        std::string_view word;
        ToolMask mask;
    };

    static std::size_t pair_at(std::string_view text, std::size_t i) {
        // The casts to unsigned char keep bytes from 0x80 up from turning negative. "ab" gives
        // 0x61 * 256 + 0x62 = 24930, and the largest result, 65535, is the last index of
        // `bucket_of_`.
        return (static_cast<std::size_t>(static_cast<unsigned char>(text[i])) << 8) |
               static_cast<unsigned char>(text[i + 1]);
    }

    // The word must have at least two bytes, as its first pair is read unchecked. Only a view is
    // kept, so the text behind it must outlive the matcher.
    void add(std::string_view word, ToolMask bit) {
        auto& slot = bucket_of_[pair_at(word, 0)];
        if (slot == 0) {
            // Slots are stored in one byte, with 0 taken, so the keywords may begin with at most
            // 255 different pairs.
            slot = static_cast<std::uint8_t>(buckets_.size());
            buckets_.emplace_back();
        }
        auto& bucket = buckets_[slot];
        for (auto& entry : bucket) {
            // A keyword shared by several tools is kept once, with the bits of all of them.
            if (entry.word == word) {
                entry.mask |= bit;
                return;
            }
        }
        bucket.push_back({word, bit});
    }

    std::vector<std::uint8_t> bucket_of_ = std::vector<std::uint8_t>(1 << 16, 0);
    std::vector<std::vector<Entry>> buckets_;
    ToolMask all_;
};

// Built on first use and then shared; the language makes the initialization of a local static
// happen once, even with several threads.
const KeywordMatcher& keyword_matcher() {
    static const KeywordMatcher matcher;
    return matcher;
}

// The built-in tools' provider-facing descriptions depend on nothing but the table, so the
// registries of a process share one rendering, made when it is first asked for rather than
// as each registry is built (the worker's own before it can answer, each specialist's).
const std::unordered_map<std::string_view, ToolSchema>& builtin_tool_schemas() {
    static const auto rendered = [] {
        std::unordered_map<std::string_view, ToolSchema> out;
        for (const auto& spec : tool_specs::builtin_tool_specs())
            out.insert_or_assign(spec.name, std::make_shared<const json>(spec.to_openai_tool()));
        return out;
    }();
    return rendered;
}

} // namespace

// ---------------------------------------------------------------- construction

std::shared_ptr<ToolRegistry> ToolRegistry::create(MemoryStoreHandle memory, ToolRegistryServices services) {
    return std::shared_ptr<ToolRegistry>(new ToolRegistry(std::move(memory), std::move(services)));
}

ToolRegistry::ToolRegistry(MemoryStoreHandle memory, ToolRegistryServices services)
    : file_tools_(std::move(services.file_tools)), shell_runner_(std::move(services.shell_runner)),
      memory_(std::move(memory)) {
    // A registry without a memory store gets a fresh one. This has to come before the saver is
    // made, since the saver copies the handle.
    if (!memory_) memory_ = std::make_shared<SharedMemoryStore>();

    // The saver holds its own handle on the memory store, so the behavioural store may
    // outlive the registry.
    domain::interfaces::MemorySaver saver = [memory = memory_](const std::string& key, const std::string& value,
                                                               const std::string& category) {
        // The lock covers the whole save, as the store is shared with other holders of the handle.
        std::lock_guard lock(memory->mutex);
        memory->store.save_memory(key, value, category);
    };
    if (services.tool_families) families_ = services.tool_families(std::move(saver));
    // Mutexes the factory left empty, or that are missing because there was no factory, are
    // created here, so later code can lock them without a null check.
    if (!families_.display_mutex) families_.display_mutex = std::make_shared<std::mutex>();
    if (!families_.behavioral_store_mutex) families_.behavioral_store_mutex = std::make_shared<std::mutex>();

    // Without file tools there is no journal, which is why begin_turn tests for it.
    if (file_tools_) journal_ = std::make_shared<SharedTransactionJournal>(file_tools_->make_journal());

    // `tool_order_` must follow the same order as the rows the keyword matcher numbers, because
    // its bits are used as indices into this list. Views of the names and pointers to the specs
    // are kept, so the table must outlive the registry.
    for (const auto& spec : tool_specs::builtin_tool_specs()) {
        tool_order_.push_back(spec.name);
        specs_.insert_or_assign(spec.name, &spec);
    }
}

// ---------------------------------------------------------------- lookups

const ToolSpec* ToolRegistry::get_spec(std::string_view name) const {
    // Aliases are resolved first, so they find the same spec as the canonical name; an unknown
    // name gives null.
    const auto found = specs_.find(domain::types::canonical_tool_name(name));
    return found == specs_.end() ? nullptr : found->second;
}

std::vector<const ToolSpec*> ToolRegistry::list_specs() const {
    std::vector<const ToolSpec*> out;
    out.reserve(tool_order_.size());
    for (const auto name : tool_order_) out.push_back(specs_.at(name));
    return out;
}

const ToolSchema& ToolRegistry::schema_of(const ToolSpec& spec) const { return builtin_tool_schemas().at(spec.name); }

bool ToolRegistry::offered(const ToolSpec& spec, bool exclude_swarm) const {
    return !(exclude_swarm && spec.name == kEngageSwarm);
}

std::vector<json> ToolRegistry::openai_tool_schemas() const {
    std::vector<json> out;
    out.reserve(tool_order_.size());
    // Each schema is copied out of the shared rendering, so the caller may change its list freely.
    for (const auto* spec : list_specs()) out.push_back(*schema_of(*spec));
    return out;
}

std::vector<ToolSchema> ToolRegistry::current_active_tool_schemas(bool exclude_swarm) const {
    // The binary search below relies on this list being sorted by name.
    const auto unlocked = deferred_tools_.unlocked_tools();
    std::vector<ToolSchema> out;
    for (const auto name : tool_order_) {
        const auto& spec = *specs_.at(name);
        if (spec.core && offered(spec, exclude_swarm)) out.push_back(schema_of(spec));
    }
    // Deferred tools come in a second pass, so unlocking one does not shift the core tools at the
    // front of the list.
    for (const auto name : tool_order_) {
        const auto& spec = *specs_.at(name);
        if (!spec.core && offered(spec, exclude_swarm) && std::ranges::binary_search(unlocked, name)) {
            out.push_back(schema_of(spec));
        }
    }
    return out;
}

// ---------------------------------------------------------------- turn and task

void ToolRegistry::begin_turn(std::uint64_t turn) {
    if (journal_) {
        std::lock_guard lock(journal_->mutex);
        journal_->journal->set_current_turn_id("turn_" + std::to_string(turn));
    }
    std::lock_guard lock(loop_breaker_mutex_);
    // Repeats are counted within one turn: the same call made in the next turn starts again from
    // one.
    loop_breaker_.clear_history();
}

void ToolRegistry::remove_stale_temp_files(const std::filesystem::path& workspace_root, std::uint64_t now_ms) {
    if (!file_tools_) return;
    {
        // The lock covers only the decision, not the sweep itself. The time is noted before
        // sweeping, so a second caller arriving meanwhile sees it and returns instead of sweeping
        // too.
        std::lock_guard lock(stale_sweep_mutex_);
        // A clock set back counts as time gone by.
        if (last_stale_sweep_ms_ && now_ms >= *last_stale_sweep_ms_ &&
            now_ms - *last_stale_sweep_ms_ < kStaleTempSweepInterval) {
            return;
        }
        last_stale_sweep_ms_ = now_ms;
    }
    (void)file_tools_->remove_stale_temp_files(workspace_root);
}

void ToolRegistry::end_task() {
    {
        // Each lock is released before the next is taken, so this never holds two of them and
        // can't deadlock through their order.
        std::lock_guard lock(cache_mutex_);
        execution_cache_.clear();
    }
    {
        std::lock_guard lock(governor_mutex_);
        // Spill ids handed out during the task stop resolving from here on.
        output_governor_.clear();
    }
    deferred_tools_.clear();
    std::lock_guard lock(tracker_mutex_);
    // Without stamps, existing files have to be viewed again before the guarded postures let them
    // be changed.
    file_read_tracker_.reset_stamps();
}

ToolCallRecord ToolRegistry::failed_record(const DispatchCall& call, json arguments, std::string message,
                                           std::uint8_t denial_class, std::chrono::steady_clock::time_point started) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ToolCallRecord record;
    record.tool = call.name;
    record.call_id = call.id;
    record.output = json::object();
    // The message is copied here and moved only on the next line; the other way round the output
    // would hold an emptied string.
    record.output["error"] = message;
    record.error = std::move(message);
    record.arguments = std::move(arguments);
    // A start time later than now gives 0 rather than a negative span turned into a huge unsigned
    // number.
    record.duration_ms =
        elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    record.success = false;
    record.denial_class = denial_class;
    record.third_state = kThirdStateDefault;
    return record;
}

// ---------------------------------------------------------------- schemas for a prompt

std::vector<ToolSchema> ToolRegistry::active_tool_schemas_for_prompt(std::string_view prompt, bool exclude_swarm,
                                                                   bool commit) {
    const std::string lowered = plumbing::unicode_case::to_lower(plumbing::utf8::trim(prompt));
    std::vector<ToolSchema> out;
    // A blank prompt gives nothing to select by, so every tool is listed, deferred ones included,
    // and nothing is unlocked.
    if (lowered.empty()) {
        for (const auto* spec : list_specs()) {
            if (offered(*spec, exclude_swarm)) out.push_back(schema_of(*spec));
        }
        return out;
    }

    ToolMask selected = keyword_matcher().select(lowered);
    // The bit is cleared before the commit step, so an excluded tool is not unlocked by a prompt
    // that mentions it.
    if (exclude_swarm) selected.reset(domain::types::builtin_tool_position(kEngageSwarm));

    // Only a commit changes what is unlocked for later calls; without it the selection affects
    // just the list returned here.
    if (commit) {
        for (std::size_t i = 0; i < tool_order_.size(); ++i) {
            if (selected.test(i)) deferred_tools_.touch_unlocked_lru(tool_order_[i]);
        }
    }

    // Read after the step above, so the list already reflects the tools this prompt has just
    // unlocked.
    const auto unlocked = deferred_tools_.unlocked_tools();
    out.reserve(tool_specs::kCoreToolCount + kUnlockedToolCap);
    for (const auto name : tool_order_) {
        const auto& spec = *specs_.at(name);
        if (spec.core && offered(spec, exclude_swarm)) out.push_back(schema_of(spec));
    }
    for (std::size_t i = 0; i < tool_order_.size(); ++i) {
        const auto& spec = *specs_.at(tool_order_[i]);
        if (spec.core || !offered(spec, exclude_swarm)) continue;
        // After a commit the unlocked list alone decides. Without one, the tools this prompt
        // selects are added to those unlocked earlier, which previews the choice without storing
        // it.
        const bool listed = std::ranges::binary_search(unlocked, spec.name) || (!commit && selected.test(i));
        if (listed) out.push_back(schema_of(spec));
    }
    return out;
}

} // namespace dz::core
