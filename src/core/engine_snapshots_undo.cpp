// Undo of the newest turn, through its workspace snapshots or the file journal, and the
// engine's receipts.

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_snapshots_internal.hpp"
#include "core/git_setup_watch.hpp"
#include "core/turn_receipt_builder.hpp"
#include "plumbing/saturating.hpp"

namespace dz::core {

using domain::TurnReceipt;
using domain::types::RollbackSummary;

namespace {

constexpr std::string_view kNoAfterSnapshot =
    "Turn '{}' cannot be undone: the workspace snapshot after it could not be taken ({}), and its "
    "file tools recorded no change.";

// The journal records a turn under its receipt's id with "-" written as "_".
std::string journal_key_of(std::string_view turn_id) {
    std::string key(turn_id);
    std::ranges::replace(key, '-', '_');
    return key;
}

// Puts back what the turn's file tools wrote in git folders, from the journal's before-images:
// the workspace snapshots leave every `.git` out, so without this an undo would leave a
// changed `.git/config` or a new hook in place.
RollbackSummary put_back_git_folder_writes(const JournalHandle& journal, const std::string& key) {
    if (!journal) return {};
    std::lock_guard lock(journal->mutex);
    return journal->journal->rollback_turn_git_folders(key);
}

}  // namespace

Result<nlohmann::json> AgentEngine::undo_last_turn(bool force) {
    const auto newest = latest_receipt();
    const auto store = with_workspace_store([](WorkspaceStoreHandles& h) { return h.snapshots; });
    // An undo writes like the turn it undoes: what it brings back into git's setup (an older
    // turn's plant, a hook in a work-tree hooks folder) is held unless it is the trusted note.
    // Finished when the undo has written everything, on every return.
    const auto git_watch = watch_whole_workspace(services().git_setup, workspace_root());

    // Without both snapshots the file journal undoes the turn (or, without any receipt, the
    // journal's last change), under the store's exclusive lock so that no capture or restore
    // runs in between. The journal's lock is taken inside the store's.
    if (!newest || !newest->snapshotBefore || !newest->snapshotAfter) {
        const std::optional<std::string> key =
            newest ? std::optional<std::string>(journal_key_of(newest->turnId)) : std::nullopt;
        RollbackSummary summary;
        const auto rollback = [&]() -> Result<void> {
            if (const auto& journal = tool_registry_->journal()) {
                std::lock_guard lock(journal->mutex);
                summary =
                    key ? journal->journal->rollback_turn(*key) : journal->journal->rollback_last();
            } else {
                // A registry without file tools records nothing.
                summary = key ? RollbackSummary::nothing_recorded_for_turn(*key)
                              : RollbackSummary::nothing_recorded();
            }
            if (auto refusal = RollbackSummary::refusal_of(summary)) {
                return std::unexpected(Error::text(*refusal));
            }
            return {};
        };
        if (auto done = store ? store->run_under_recovered_lock(rollback) : rollback(); !done) {
            // A turn the journal no longer holds (the engine restarted, or the turn wrote no
            // file) can never be undone this way; keeping its receipt would block every
            // older undo, so it is dropped and the journal's text returned.
            if (key && summary == RollbackSummary::nothing_recorded_for_turn(*key)) {
                remove_turn_receipt(newest->turnId);
                // Its snapshots would have undone it, but the one after it was never taken.
                if (const auto failed = domain::post_snapshot_failure(*newest)) {
                    return std::unexpected(Error::text(fmt::format(kNoAfterSnapshot, newest->turnId, *failed)));
                }
            }
            return std::unexpected(std::move(done).error());
        }
        if (newest) remove_turn_receipt(newest->turnId);
        with_vfs([](ISessionVfs& vfs) { vfs.clear(); });
        engine_snapshots::reset_tool_file_state(*tool_registry_);
        // The answer names the turn it reverted, so that a client marks that one.
        auto answer = domain::types::rollback_summary_to_value(summary);
        if (newest) answer["turn"] = newest->turnId;
        return answer;
    }

    const std::string& before = *newest->snapshotBefore;
    const std::string& after = *newest->snapshotAfter;
    std::vector<std::string> actions;
    if (before != after || !newest->fileChanges.empty()) {
        if (!store)
            return std::unexpected(Error::text(std::string(engine_snapshots::kNoWorkspaceStore)));
        // A turn whose files changed since is refused here unless forced; nothing else has
        // changed yet.
        actions = DZ_TRY(store->undo_turn_changes(before, after, force));
    }
    // Every line of the store's is a file restored or removed (a failure fails the whole
    // restore); of the git folders' put-back only the restored ones count, its errors are listed.
    const RollbackSummary git_folders =
        put_back_git_folder_writes(tool_registry_->journal(), journal_key_of(newest->turnId));
    std::ranges::copy(git_folders.restoredPaths, std::back_inserter(actions));
    const auto restored = actions.size();
    std::ranges::copy(git_folders.errors, std::back_inserter(actions));
    remove_turn_receipt(newest->turnId, true);
    with_vfs([](ISessionVfs& vfs) { vfs.clear(); });
    if (const auto& journal = tool_registry_->journal()) {
        std::lock_guard lock(journal->mutex);
        journal->journal->discard_turn(journal_key_of(newest->turnId));
    }
    engine_snapshots::reset_tool_file_state(*tool_registry_);
    return nlohmann::json{
        {"actions", std::move(actions)}, {"restoredCount", restored}, {"turn", newest->turnId}};
}

void AgentEngine::remove_turn_receipt(std::string_view turn_id, bool with_covered) {
    // Newest first: the receipt, then those its undo covers.
    std::vector<TurnReceipt> removed;
    workspace_store_.with_receipts([&](std::vector<TurnReceipt>& recent) {
        const auto newest = std::find_if(recent.rbegin(), recent.rend(),
                                         [&](const TurnReceipt& r) { return r.turnId == turn_id; });
        if (newest == recent.rend()) return;
        auto first = std::next(newest).base();
        auto last = std::next(first);
        // A specialist team's receipt covers the receipts its specialists wrote since the
        // team started: its undo put back their files too.
        if (with_covered && first->turnId.starts_with(kSpecialistTeamTurnPrefix)) {
            const std::uint64_t team_started = plumbing::saturating_sub(first->timestampMs, first->durationMs);
            while (first != recent.begin() && std::prev(first)->timestampMs >= team_started) --first;
        }
        for (auto it = last; it != first;) removed.push_back(std::move(*--it));
        recent.erase(first, last);
    });
    // The log is rewritten also when nothing matched. Turn ids repeat across engine
    // processes, so the log loses the newest receipt equal to each one removed, not the
    // newest with its id.
    auto rewritten =
        engine_snapshots::rewrite_receipts_log(*this, [&](std::vector<TurnReceipt>& log) {
            for (const auto& receipt : removed) {
                if (const auto it = std::find(log.rbegin(), log.rend(), receipt); it != log.rend()) {
                    log.erase(std::next(it).base());
                }
            }
        });
    if (!rewritten) engine_snapshots::report_receipts_log_kept(rewritten.error());
}

std::vector<TurnReceipt> AgentEngine::receipts_snapshot() const {
    return workspace_store_.receipts_copy();
}

std::optional<TurnReceipt> AgentEngine::latest_receipt() const {
    return workspace_store_.with_receipts(
        [](const std::vector<TurnReceipt>& recent) -> std::optional<TurnReceipt> {
            if (recent.empty()) return std::nullopt;
            return recent.back();
        });
}

}  // namespace dz::core
