// Settings and inspection slash commands: posture, model, provider, reasoning and profile
// switches, the catalog listing, the inspectors, and the session, health and audit reports.
// Every report reads one owner at a time, each under its own lock, so a report may mix values
// from slightly different moments while worker requests run.

#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/slash_commands_internal.hpp"
#include "domain/types/memory_types.hpp"
#include "domain/types/profile_types.hpp"

namespace dz::core::slash {

namespace {

using domain::types::ExecutionPosture;
using nlohmann::json;

// Rows of `/models` with a query, and without one.
constexpr std::size_t kMatchingModelRows = 15;
// Passed to the catalog as its limit, while the limit for matches is applied in the loop of
// `models`.
constexpr std::size_t kNewestModelRows = 10;

// Both the report of the active posture and the reply to a switch use this text, so the two read
// alike and name the sandbox policy that comes with the posture.
std::string posture_facts(ExecutionPosture posture) {
    return fmt::format("{} ({}) \u2014 sandbox={}", posture.display_name(), posture.wire_name(),
                       posture.sandbox_policy().text());
}

// With no arguments this only reads. "next" or "step" moves on from the current posture, and other
// text must parse as a label before anything changes.
std::string mode(AgentEngine& engine, std::string_view arguments) {
    if (arguments.empty()) {
        return fmt::format("Active posture: {} (cycle with `/mode next`)",
                           posture_facts(engine.current_posture()));
    }
    const std::string lower = lowered(arguments);
    // Both stepping words have four bytes and the length is taken from the arguments as typed.
    // "NEXT" therefore steps, while "next " with a trailing blank has five bytes and goes on to
    // the label parser.
    if (arguments.size() == 4 && (lower == "next" || lower == "step")) {
        const ExecutionPosture stepped = engine.step_posture();
        // The reply names the posture that the step returned. Reading the engine again could show
        // a later switch instead.
        return fmt::format("Stepped posture -> {} ({}) [KV-cache tool schemas remain pinned]",
                           stepped.display_name(), stepped.wire_name());
    }
    // The parser gets the text as typed, not the lowered copy. If it fails, the function returns
    // before `set_posture`, so the active posture stays.
    const auto parsed = ExecutionPosture::parse_label(arguments);
    if (!parsed)
        return "Unknown posture. Valid stops: ask | accept-edits | plan | auto-review | "
               "full-access | next";
    engine.set_posture(*parsed);
    return "Switched posture to: " + posture_facts(*parsed);
}

// JSON has no number for NaN or infinity, so such a price becomes null. A price of 0 is finite and
// stays 0.
json price(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json model_row(const domain::types::ModelCatalogEntry& entry) {
    return json{{"cachePerM", price(entry.cached_per_million)},
                {"ctx", entry.context_length},
                {"id", entry.id},
                {"inPerM", price(entry.input_per_million)},
                {"outPerM", price(entry.output_per_million)}};
}

// Asks for a refresh first and then lists whatever the snapshot holds at that moment. With no
// catalog yet, the answer keeps its shape: no models, zero counts and an empty source.
std::string models(AgentEngine& engine, std::string_view arguments) {
    const ProviderSwitcher& switcher = engine.provider_switcher();
    switcher.trigger_model_catalog_auto_refresh();
    const auto catalog = switcher.model_catalog_snapshot();
    const std::string provider = engine.config_snapshot().provider;
    const std::string query = lowered(arguments);
    json rows = json::array();
    if (catalog) {
        // "refresh" counts as no query and gives the newest models, not the ids that contain the
        // word. The refresh itself was already triggered above, whatever the arguments are.
        if (!query.empty() && query != "refresh") {
            for (const auto& [key, entry] : catalog->entries) {
                // Matches come in the catalog's own order and from the whole catalog, not just the
                // current provider. With 40 matching ids, the first 15 are listed, while
                // `totalModels` still counts all entries.
                if (rows.size() >= kMatchingModelRows) break;
                if (entry.id.find(query) != std::string::npos) rows.push_back(model_row(entry));
            }
        } else {
            for (const auto& entry :
                 catalog->newest_models_for_provider(provider, kNewestModelRows)) {
                rows.push_back(model_row(entry));
            }
        }
    }
    return indented(json{{"fetchedAtMs", catalog ? catalog->fetched_at_ms : 0},
                         {"models", std::move(rows)},
                         {"provider", provider},
                         {"source", catalog ? catalog->source : std::string()},
                         {"totalModels", catalog ? catalog->entries.size() : 0}});
}

// Only empty arguments and the exact word "list" read the profiles. Other text goes to
// `set_profile` as a profile to switch to.
std::string profile(AgentEngine& engine, std::string_view arguments) {
    if (arguments.empty() || arguments == "list") {
        json available = json::array();
        for (const auto& p : engine.list_profiles())
            available.push_back(domain::types::agent_profile_to_value(p));
        return indented(
            json{{"activeProfile", domain::types::agent_profile_to_value(engine.active_profile())},
                 {"availableProfiles", std::move(available)}});
    }
    // A refused switch answers with the error's message as plain text, not as JSON with `switched`
    // false.
    auto switched = engine.set_profile(arguments);
    if (!switched) return message_of(switched.error());
    // The posture is read after the switch, so the reply shows the one in force under the new
    // profile.
    return indented(json{{"activeProfile", domain::types::agent_profile_to_value(*switched)},
                         {"posture", engine.current_posture().wire_name()},
                         {"switched", true}});
}

// Adding 3 before the division rounds up: 0 bytes give 0, 4 give 7 / 4 = 1 and 5 give 8 / 4 = 2.
// The widening comes first, so the sum is made in 64 bits.
std::uint64_t quarter_up(std::size_t bytes) { return (static_cast<std::uint64_t>(bytes) + 3) / 4; }

// Content bytes / 4 rounded up, plus 4 per message, plus per tool call its name / 4 and
// arguments / 4 rounded up and 8.
std::uint64_t estimate_tokens(std::span<const domain::types::ChatMessage> messages) {
    std::uint64_t tokens = 0;
    for (const auto& message : messages) {
        // A message of 10 bytes costs 3 + 4 = 7. One call with a 4-byte name and 9 bytes of
        // arguments adds 1 + 3 + 8 = 12, which makes 19.
        tokens += quarter_up(message.content.size()) + 4;
        if (!message.tool_calls) continue;
        for (const auto& call : *message.tool_calls) {
            tokens += quarter_up(call.name.size()) + quarter_up(call.arguments.size()) + 8;
        }
    }
    return tokens;
}

std::string stats(AgentEngine& engine) {
    json report;
    // The counts, the token estimate and the arena figures are taken in one visit to the session,
    // so they agree with each other.
    EngineLocks::with_session(engine, [&](SessionStore& session) {
        report["messages"] = session.active_messages().size();
        report["transcript"] = session.transcript().size();
        report["tokens"] = estimate_tokens(session.active_messages());
        // The arena counts words of four bytes, so 1,000 used words are reported as 4,000 bytes.
        report["arenaAllocatedBytes"] = session.arena().used_words() * 4;
        report["arenaCapacityBytes"] = domain::ArenaAllocator::capacity_bytes();
        report["arenaResets"] = session.arena().reset_count();
    });
    report["vfsStaged"] =
        EngineLocks::with_vfs(engine, [](ISessionVfs& v) { return v.export_staged().size(); });
    {
        std::lock_guard lock(engine.memory()->mutex);
        report["memories"] = engine.memory()->store.search_memories("").size();
    }
    auto& registry = *engine.tool_registry();
    registry.with_execution_cache([&](ToolExecutionCache& cache) {
        report["cacheHits"] = cache.hits();
        report["cacheMisses"] = cache.misses();
    });
    std::size_t mutations = 0;
    // The registry may have no journal. The count then stays 0, and the key is still written
    // below.
    if (const auto& journal = registry.journal()) {
        std::lock_guard lock(journal->mutex);
        mutations = journal->journal->transaction_count();
    }
    report["journalMutations"] = mutations;
    report["posture"] = engine.current_posture().wire_name();
    report["turnReceipts"] = EngineLocks::with_recent_receipts(
        engine, [](std::vector<domain::TurnReceipt>& r) { return r.size(); });
    return compact(report);
}

std::string memory(AgentEngine& engine, std::string_view arguments) {
    // `store` is a reference into the guarded object, so the lock is held until the text is built.
    std::lock_guard lock(engine.memory()->mutex);
    const auto& store = engine.memory()->store;
    if (!arguments.empty())
        return domain::types::memory_facts_to_indented(store.search_memories(arguments));
    // An absent envelope is answered with a sentence. A search above answers with JSON facts
    // instead, also when it finds nothing.
    auto envelope = store.format_memory_envelope();
    if (!envelope) return "Memory store is empty.";
    return std::move(*envelope);
}

std::string health(AgentEngine& engine, const SlashCommandServices& services) {
    const auto queue = engine.request_queue()->snapshot();
    // This local handle is both tested and used below, so a provider switch in between can't
    // change which one is named.
    const auto provider = engine.provider_arc();
    const auto active = engine.active_profile();
    // The revision comes from an optional callback. When the caller sets none, the field is an
    // empty string.
    const std::string revision = services.workspace_revision
                                     ? services.workspace_revision(engine.workspace_root())
                                     : std::string();
    // `status` is a constant, and none of the other fields alters it.
    return compact(json{{"ciGateEnabled", active.ciGate.enabled},
                        {"methodology", active.methodology},
                        {"posture", engine.current_posture().wire_name()},
                        {"prefixStatus", engine.prefix_status_label()},
                        {"profile", active.id},
                        {"provider", provider ? provider->name() : std::string()},
                        {"queueActive", queue.busy},
                        {"queueBytes", queue.queued_bytes},
                        {"queuePending", queue.pending},
                        {"status", "ok"},
                        {"workspaceRevision", revision}});
}

std::string doctor(AgentEngine& engine) {
    auto& registry = *engine.tool_registry();
    // The display's own health action; an absent display reports null.
    const json display_health =
        registry.with_display([](domain::interfaces::IVirtualDisplayState* display) -> json {
            if (display == nullptr) return nullptr;
            // A failed audit gives null just as an absent display does, so null alone does not
            // tell the two apart.
            auto audit = display->execute_action(json{{"action", "audit_health"}});
            return audit ? std::move(*audit) : json(nullptr);
        });
    json evaluation = registry.with_skill_tree(
        [](const domain::interfaces::ISkillTreeCatalog* tree) -> json {
            return tree ? tree->evaluate_dag() : json(nullptr);
        });
    // Only the handle is copied out of the workspace store. The snapshots are counted afterwards,
    // and a missing store counts as 0.
    const auto store = EngineLocks::with_workspace_store(
        engine, [](WorkspaceStoreHandles& h) { return h.snapshots; });
    const std::size_t manifests = store ? store->snapshots().size() : 0;
    // Without a skill tree `evaluation` is null, so its type is tested first. The `contains` test
    // keeps `operator[]` from inserting a missing key. Both cases report null.
    const auto member = [&](const char* key) {
        return evaluation.is_object() && evaluation.contains(key) ? evaluation[key] : json(nullptr);
    };
    return indented(json{{"casSnapshots", manifests},
                         {"displayHealth", display_health},
                         {"posture", engine.current_posture().wire_name()},
                         {"prefixStatus", engine.prefix_status_label()},
                         {"skillNodeCount", member("nodeCount")},
                         {"skillTreeAcyclic", member("acyclic")}});
}

} // namespace

// An empty result means that the word is not one of these commands. A command that runs and fails
// still returns text, so the caller can tell "not mine" from "refused". Words must match exactly,
// slash and case included.
std::optional<std::string> run_settings_command(const Invocation& call) {
    auto& engine = call.engine;
    const std::string_view word = call.word;
    const std::string_view arguments = call.arguments;
    ProviderSwitcher& switcher = engine.provider_switcher();
    const ContextInspector& inspector = engine.context_inspector();
    if (word == "/mode" || word == "/posture") return mode(engine, arguments);
    if (word == "/model") return switcher.inspect_or_switch_model(arguments);
    if (word == "/models") return models(engine, arguments);
    if (word == "/provider") return switcher.inspect_or_switch_provider(arguments);
    // The plural form without arguments asks for the list. With arguments it behaves just like
    // `/provider`.
    if (word == "/providers")
        return switcher.inspect_or_switch_provider(arguments.empty() ? "list" : arguments);
    if (word == "/reasoning" || word == "/effort")
        return switcher.inspect_or_switch_reasoning(arguments);
    if (word == "/profile" || word == "/profiles") return profile(engine, arguments);
    if (word == "/context") return inspector.render_hud(arguments);
    if (word == "/prompt") return inspector.render_prompt(arguments);
    if (word == "/preview" || word == "/preview-request")
        return inspector.render_request_manifest(arguments);
    // This command and `/stats`, `/health` and `/doctor` ignore their arguments.
    if (word == "/tools") return inspector.render_tools_status();
    if (word == "/stats") return stats(engine);
    if (word == "/memory") return memory(engine, arguments);
    if (word == "/health") return health(engine, call.services);
    if (word == "/doctor") return doctor(engine);
    return std::nullopt;
}

} // namespace dz::core::slash
