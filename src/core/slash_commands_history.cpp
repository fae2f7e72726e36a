// Session, history and snapshot slash commands: undo, the latest turn, full restores, rewind,
// save points, receipts, staged edits, clearing and compacting the conversation.

#include <charconv>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/git_setup_watch.hpp"
#include "core/slash_commands_internal.hpp"
#include "domain/types/memory_types.hpp"
#include "domain/types/vfs_types.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core::slash {

namespace {

using domain::TurnReceipt;
using nlohmann::json;

// `/rewind` drops at least this many messages.
constexpr std::uint64_t kMinimumDroppedMessages = 2;
// A store snapshot id is told from a save point number by these prefixes.
constexpr std::size_t kStoreIdMinimumBytes = 5;

// "--force" holds "force", so one test covers both spellings; case-sensitive as typed.
bool forced(std::string_view arguments) {
    // A plain substring test: "please force it" counts, "FORCE" does not. A caller that wants case
    // ignored lowers the text first, as the "undo" form of "/turn" does.
    return arguments.find("force") != std::string_view::npos;
}

// Copies the shared pointer while the handles are locked, so the caller can use the store after
// the lock is released and the store stays alive meanwhile. The result may be null, and each
// caller tests it.
std::shared_ptr<IWorkspaceSnapshotCas> store_of(AgentEngine& engine) {
    return EngineLocks::with_workspace_store(engine,
                                             [](WorkspaceStoreHandles& h) { return h.snapshots; });
}

// Shared by "/restore" and "/rewind". It only restores the files; on success the caller must also
// run reset_after_full_restore, or caches and receipts would still describe the old workspace.
Result<std::vector<std::string>> restore_full(AgentEngine& engine, std::string_view id) {
    const auto store = store_of(engine);
    if (!store)
        return std::unexpected(Error::text("The workspace snapshot store is not available"));
    // Watched as a checkpoint's restore is: it writes the work tree.
    const auto git_watch = watch_whole_workspace(engine.services().git_setup, engine.workspace_root());
    // The watch is a named local so that it lasts until this call has returned.
    return store->restore_full_snapshot(id);
}

// Replies with JSON on failure too, so a reader can parse the answer either way. A failed undo
// restores nothing, hence the count of 0.
std::string undo(AgentEngine& engine, std::string_view arguments) {
    auto result = engine.undo_last_turn(forced(arguments));
    if (result) return compact(*result);
    return compact(json{{"errors", json::array({message_of(result.error())})},
                        {"restoredCount", 0},
                        {"wouldBlock", true}});
}

// Undoes the latest turn when the text begins with the word "undo", otherwise shows the latest
// receipt followed by the request manifest.
std::string turn(AgentEngine& engine, std::string_view arguments) {
    const std::string lower = lowered(arguments);
    // The space in the prefix keeps longer words out: "undo --force" matches, "undone" does not.
    if (lower == "undo" || lower.starts_with("undo ")) {
        auto result = engine.undo_last_turn(forced(lower));
        if (!result) return "Turn undo blocked: " + message_of(result.error());
        return indented(*result);
    }
    const std::string manifest = engine.context_inspector().render_request_manifest("");
    const auto latest = engine.latest_receipt();
    // Before any receipt exists the manifest is the whole reply.
    if (!latest) return manifest;
    return latest->render_human_readable() + "\n\n" + manifest;
}

// Without an id it lists what can be restored, and a missing store shows as an empty list. With an
// id the missing store is an error from restore_full.
std::string restore(AgentEngine& engine, std::string_view arguments) {
    if (arguments.empty()) {
        const auto store = store_of(engine);
        auto manifests =
            store ? store->snapshots() : std::vector<domain::types::CasSnapshotManifest>{};
        return compact(
            json{{"availableCasSnapshots", domain::types::manifests_to_value(manifests)}});
    }
    auto restored = restore_full(engine, arguments);
    if (!restored) return "CAS snapshot restore error: " + message_of(restored.error());
    // Runs only after a successful restore, so a failed one leaves staged edits, the journal and
    // receipts alone.
    reset_after_full_restore(engine);
    return indented(json{{"restored", *restored}});
}

// The save point number of a `/rewind` argument: "#" and "snap-" prefixes stripped, then an
// optional "+" and ASCII digits that fit 64 bits; none otherwise.
std::optional<std::uint64_t> rewind_number(std::string_view argument) {
    while (argument.starts_with('#')) argument.remove_prefix(1);
    while (argument.starts_with("snap-")) argument.remove_prefix(5);
    // std::from_chars does not accept a leading plus sign, so it is removed by hand.
    if (argument.starts_with('+')) argument.remove_prefix(1);
    if (argument.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), n);
    // The whole text must be consumed: "#snap-12" gives 12, while "12a" stops early and gives
    // none. "-1" and a number too large for 64 bits fail through the error code.
    if (ec != std::errc() || end != argument.data() + argument.size()) return std::nullopt;
    return n;
}

// Tries three readings in order: a save point number, a store snapshot id, then a count of
// messages to drop. With 4 save points, "3" rewinds to save point 3, "snap-9" is looked up in the
// store because 9 is out of range, and "6" drops 6 messages.
std::string rewind(AgentEngine& engine, std::string_view arguments) {
    const auto n = rewind_number(arguments);
    // A number that names an existing save point wins over the other readings, so "snap-2" with 4
    // save points does not reach the store.
    if (n && *n < engine.save_points().count()) {
        auto rewound = engine.rewind_to_snapshot(static_cast<std::size_t>(*n));
        if (!rewound) return message_of(rewound.error());
        std::string said = fmt::format("Rewound session and workspace to snapshot #{} ({}).", *n,
                                       rewound->snapshot.id);
        // What the workspace restore did, the refs it put back among it, as the worker lists it.
        if (!rewound->actions.empty()) said += " " + path_list(rewound->actions);
        return said;
    }
    // Tests and passes on the text as typed, since the store needs the prefix that rewind_number
    // strips from its own copy.
    if (arguments.size() >= kStoreIdMinimumBytes &&
        (arguments.starts_with("snap-") || arguments.starts_with("snap_"))) {
        auto restored = restore_full(engine, arguments);
        if (!restored)
            return fmt::format("Snapshot '{}' not found: {}", arguments,
                               message_of(restored.error()));
        reset_after_full_restore(engine);
        return fmt::format("Restored workspace CAS snapshot {}: {}", arguments,
                           path_list(*restored));
    }
    // Text that is no number counts as the minimum: an empty argument, "0" and "1" each ask for 2
    // messages, and "5" asks for 5.
    const std::uint64_t count = n && *n > kMinimumDroppedMessages ? *n : kMinimumDroppedMessages;
    EngineLocks::with_session(
        engine, [&](SessionStore& session) { session.truncate_active_messages(count); });
    return fmt::format("Truncated last {} message(s) from active session.", count);
}

std::string snapshot(AgentEngine& engine) {
    const SessionSnapshot created = engine.create_snapshot_with_cas();
    // Read after the creation, so the new save point is the last one and its number is the count
    // less one. With 3 save points beforehand the count is 4 and the reply says #3, the number
    // "/rewind" takes. The zero test keeps the unsigned subtraction from wrapping.
    const std::size_t count = engine.save_points().count();
    return fmt::format("Created snapshot #{} ({}) at frame {}", count == 0 ? 0 : count - 1,
                       created.id, created.frame);
}

// Scans the words for two flags, which may come in either order. Other words are ignored, and the
// flags are case-sensitive.
std::string receipts(AgentEngine& engine, std::string_view arguments) {
    bool json_form = false;
    bool last = false;
    std::size_t offset = 0;
    while (offset < arguments.size()) {
        const std::string_view rest = plumbing::utf8::trim_start(arguments.substr(offset));
        // The trimmed text is a suffix of the arguments, so the difference in size is where the
        // next word starts. In "last  json" the words start at 0 and 6. Trailing white space gives
        // an empty word that matches no flag and ends the loop.
        offset = arguments.size() - rest.size();
        std::size_t end = offset;
        while (end < arguments.size()) {
            const auto step = plumbing::utf8::decode_at(arguments, end);
            if (step.valid && plumbing::utf8::is_white_space(step.code_point)) break;
            end += std::max<std::size_t>(step.length, 1);
        }
        const std::string_view word = arguments.substr(offset, end - offset);
        if (word == "json" || word == "--json") json_form = true;
        if (word == "last" || word == "--last") last = true;
        offset = end;
    }
    return domain::render_receipts_listing(engine.receipts_snapshot(), last, json_form);
}

// Shows the first source that applies: staged edits, then the difference between the latest turn's
// two snapshots, then the session journal.
std::string diff(AgentEngine& engine) {
    const std::filesystem::path root = engine.workspace_root();
    bool staged = false;
    // Listing and diffing share one hold of the VFS lock, so an entry cannot change between the
    // two.
    std::string staged_diff = EngineLocks::with_vfs(engine, [&](ISessionVfs& vfs) {
        std::string text;
        bool first = true;
        for (const auto& entry : vfs.export_staged()) {
            // Set before the diff is tried, so the presence of a staged entry decides the source
            // even when its diff fails and is skipped.
            staged = true;
            auto one = vfs.generate_diff_in(root, entry.path);
            if (!one) continue;
            if (!first) text += '\n';
            text += *one;
            first = false;
        }
        return text;
    });
    if (staged) return staged_diff;

    if (const auto latest = engine.latest_receipt();
        latest && latest->snapshotBefore && latest->snapshotAfter) {
        if (const auto store = store_of(engine)) {
            auto between = store->diff_between(*latest->snapshotBefore,
                                               std::string_view(*latest->snapshotAfter));
            // A failed comparison, or one without changes, falls through to the journal.
            if (between && !between->changes.empty()) return between->unified_diff;
        }
    }

    const auto& journal = engine.tool_registry()->journal();
    if (!journal) return "No staged VFS or session changes.";
    const json session = [&] {
        // The small function limits the journal's lock to building the diff; picking keys and
        // rendering happen after it.
        std::lock_guard lock(journal->mutex);
        return journal->journal->generate_session_diff(root, std::nullopt);
    }();
    json shown = json::object();
    for (const char* key : {"totalFilesChanged", "unifiedDiff"}) {
        // The key must be tested first, because reading a missing key from a constant JSON object
        // is undefined. A key that is absent is left out of the reply.
        if (session.is_object() && session.contains(key)) shown[key] = session[key];
    }
    return indented(shown);
}

// Exports the entries under the lock and renders them after it, so the count and the list come
// from the same export.
std::string vfs(AgentEngine& engine) {
    const auto entries =
        EngineLocks::with_vfs(engine, [](ISessionVfs& v) { return v.export_staged(); });
    return compact(
        json{{"count", entries.size()}, {"staged", domain::types::vfs_entries_to_value(entries)}});
}

// The staged edits are written while the store holds its exclusive lock, so that the commit
// never interleaves with a capture or a restore; the VFS lock is taken inside it, which is
// the order every store operation uses.
std::string commit(AgentEngine& engine) {
    const std::filesystem::path root = engine.workspace_root();
    std::vector<std::string> committed;
    // Wrapped as a function so that the same write can run with or without the store's lock. It
    // leaves the written paths in the outer vector, and DZ_TRY hands a failure on to the caller.
    const auto write = [&]() -> Result<void> {
        committed = DZ_TRY(
            EngineLocks::with_vfs(engine, [&](ISessionVfs& v) { return v.commit_all_in(root); }));
        return {};
    };
    const auto store = store_of(engine);
    // Without a store there is no such lock to hold, so the write runs directly.
    if (auto done = store ? store->run_under_recovered_lock(write) : write(); !done) {
        return "VFS commit failed: " + message_of(done.error());
    }
    std::vector<std::string> absolute;
    absolute.reserve(committed.size());
    // The commit reports paths relative to the root, while the cache is given them joined to it.
    for (const auto& path : committed) absolute.push_back((root / path).string());
    auto& registry = *engine.tool_registry();
    // No paths would mean every path to the cache.
    if (!absolute.empty()) {
        registry.with_execution_cache(
            [&](ToolExecutionCache& cache) { cache.invalidate_paths(absolute); });
    }
    // Unlike the cache step, this runs even when no file was committed.
    registry.with_file_read_tracker([](FileReadTracker& tracker) { tracker.reset_stamps(); });
    return fmt::format("Committed {} staged file(s): {}", committed.size(), path_list(committed));
}

// Everything tied to the old conversation is reset in one hold of the session lock, so other users
// of that lock do not meet an empty session beside the old prompt or cache key.
std::string clear(AgentEngine& engine) {
    // Copied before the session lock is taken, so the configuration is not read inside it.
    const auto config = engine.config_snapshot();
    EngineLocks::with_session(engine, [&](SessionStore& session) {
        session.clear();
        // Must follow the clearing, which would otherwise drop it: the session starts again with
        // the system prompt as its first message.
        session.add_message(domain::types::ChatMessage::system(config.system_prompt));
        EngineLocks::with_cached_system_prompt(
            engine, [](std::optional<std::string>& prompt) { prompt.reset(); });
        (void)engine.rotate_session_cache_key();
        // Taken inside the session lock, in the engine's order. Taking the two the other way round
        // elsewhere could deadlock.
        EngineLocks::with_prefix_tracker(
            engine, [](domain::PrefixStabilityTracker& tracker) { tracker.note_session_clear(); });
        engine.tool_registry()->end_task();
    });
    return "Session cleared and arena reset to offset 0.";
}

std::string compact_session(AgentEngine& engine) {
    CompactionPolicy policy;
    // Marks this compaction as asked for by the user; the engine's own policy is passed beside it.
    policy.force = true;
    const auto report = EngineLocks::with_session(engine, [&](SessionStore& session) {
        return session.compact_session(engine.compaction_policy(), policy);
    });
    return domain::types::compaction_stats_to_compact(report.stats());
}

} // namespace

void reset_after_full_restore(AgentEngine& engine) {
    EngineLocks::with_vfs(engine, [](ISessionVfs& v) { v.clear(); });
    auto& registry = *engine.tool_registry();
    if (const auto& journal = registry.journal()) {
        // The journal has its own mutex, held only for this block, so it is free before the
        // registry's locks are taken.
        std::lock_guard lock(journal->mutex);
        journal->journal->clear();
    }
    registry.with_execution_cache([](ToolExecutionCache& cache) { cache.clear(); });
    registry.with_file_read_tracker([](FileReadTracker& tracker) { tracker.reset_stamps(); });
    EngineLocks::with_recent_receipts(engine,
                                      [](std::vector<TurnReceipt>& recent) { recent.clear(); });
    // The log handle is copied out under the lock, and the log is rewritten after its release.
    const auto log = EngineLocks::with_workspace_store(
        engine, [](WorkspaceStoreHandles& h) { return h.receipts; });
    // An empty list leaves no turn receipts in the log. The result is dropped because this
    // function returns nothing and the restore itself has already succeeded.
    if (log) (void)log->rewrite_turn_receipts({});
}

// Returns an empty optional for a word of another group, so the dispatcher can tell that from a
// reply.
std::optional<std::string> run_history_command(const Invocation& call) {
    auto& engine = call.engine;
    const std::string_view word = call.word;
    if (word == "/undo") return undo(engine, call.arguments);
    if (word == "/turn") return turn(engine, call.arguments);
    if (word == "/restore") return restore(engine, call.arguments);
    if (word == "/rewind") return rewind(engine, call.arguments);
    if (word == "/snapshot") return snapshot(engine);
    if (word == "/snapshots") return engine.save_points().render_list();
    if (word == "/receipts") return receipts(engine, call.arguments);
    if (word == "/diff") return diff(engine);
    if (word == "/vfs") return vfs(engine);
    if (word == "/commit") return commit(engine);
    // Replies the same whether or not anything was staged.
    if (word == "/discard") {
        EngineLocks::with_vfs(engine, [](ISessionVfs& v) { v.clear(); });
        return "Discarded all staged VFS changes.";
    }
    if (word == "/clear") return clear(engine);
    if (word == "/compact") return compact_session(engine);
    return std::nullopt;
}

} // namespace dz::core::slash
