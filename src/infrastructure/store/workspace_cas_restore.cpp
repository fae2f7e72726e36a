// Turn undo and full snapshot restore: what to write, what to delete, what must be kept from
// eviction meanwhile, and which current state must still hold. The journaled restore
// carries the plan out.

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/error_codes.hpp"
#include "infrastructure/error_codes.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_own_captures.hpp"
#include "infrastructure/store/workspace_cas_restore_objects.hpp"
#include "plumbing/free_heap_pages.hpp"
#include "plumbing/parallel_chunks.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::CasFileEntry;
using domain::types::CasFileMap;
using domain::types::CasSnapshotManifest;

// The stored snapshot of that id in a listing, with its file map; nothing when none is listed.
Result<std::shared_ptr<const CasSnapshotManifest>> find_snapshot(const std::vector<ManifestWithPath>& listed,
                                                                 std::string_view id) {
    for (const auto& m : listed) {
        if (m.id == id) return m.copy_body();
    }
    return nullptr;
}

// Whether `now` has other permission bits than `then` recorded; a side that recorded none
// (written before they were) tells nothing.
bool mode_differs(const CasFileEntry& then, std::optional<std::uint32_t> now) {
    return then.mode && now && *then.mode != *now;
}

// Paths the two snapshots do not hold with the same identity and permission bits, in byte order.
std::vector<std::string> changed_paths(const CasFileMap& pre, const CasFileMap& post) {
    std::set<std::string> out;
    for (const auto& [rel, e] : pre) {
        auto it = post.find(rel);
        if (it == post.end() || it->second.sha256 != e.sha256 || mode_differs(e, it->second.mode)) out.insert(rel);
    }
    for (const auto& [rel, e] : post) {
        if (!pre.contains(rel)) out.insert(rel);
    }
    return {out.begin(), out.end()};
}

// The listed snapshot of that id; none when it is not listed.
const ManifestWithPath* listed_manifest_named(const std::vector<ManifestWithPath>& listed,
                                        std::string_view id) {
    const auto it = std::ranges::find(listed, id, &ManifestWithPath::id);
    return it == listed.end() ? nullptr : &*it;
}

// Of the paths a turn changed (`changed`, in byte order), those that a turn of another engine
// process on the same workspace changed while this turn ran, each with the id of the newest
// such turn. Such a turn took its snapshots between this turn's (or around them): this
// turn's snapshot after it holds that turn's files, which are not this turn's to put back.
// A turn of another engine is one whose receipt names two snapshots this process did not
// capture, spanning a moment of this turn. Only an engine that captured both of this turn's
// snapshots knows which are its own; while no snapshot of another process came since this
// turn began, the receipts are not read at all.
std::map<std::string, std::string> changed_by_other_engines(
    const std::filesystem::path& cas_root, const std::vector<ManifestWithPath>& listed,
    const CasSnapshotManifest& pre, const CasSnapshotManifest& post,
    const std::vector<std::string>& changed) {
    const auto here = [&](const ManifestWithPath& m) {
        return captured_here(cas_root, m.id, m.timestamp_ms);
    };
    if (!captured_here(cas_root, pre.id, pre.timestamp_ms) ||
        !captured_here(cas_root, post.id, post.timestamp_ms))
        return {};
    const bool another_since = std::ranges::any_of(listed, [&](const ManifestWithPath& m) {
        return m.timestamp_ms >= pre.timestamp_ms && !here(m);
    });
    if (!another_since) return {};
    // An unreadable log names no turn; the undo then goes on as if none had overlapped.
    const auto receipts =
        load_recent_receipts_bounded(cas_root, std::numeric_limits<std::size_t>::max());
    if (!receipts) return {};

    std::map<std::string, std::string> out;
    for (const domain::TurnReceipt& receipt : *receipts) {
        if (!receipt.snapshotBefore || !receipt.snapshotAfter ||
            *receipt.snapshotBefore == *receipt.snapshotAfter)
            continue;
        const ManifestWithPath* before = listed_manifest_named(listed, *receipt.snapshotBefore);
        const ManifestWithPath* after = listed_manifest_named(listed, *receipt.snapshotAfter);
        if (before == nullptr || after == nullptr || here(*before) || here(*after)) continue;
        if (before->timestamp_ms > post.timestamp_ms || after->timestamp_ms < pre.timestamp_ms)
            continue;
        const auto before_files = before->files();
        const auto after_files = after->files();
        if (!before_files || !after_files || !*before_files || !*after_files) continue;
        for (std::string& rel : changed_paths(**before_files, **after_files)) {
            if (std::ranges::binary_search(changed, rel))
                out.insert_or_assign(std::move(rel), receipt.turnId);
        }
    }
    return out;
}

void pin_objects(const CasFileMap& files, CasPins& pins) {
    for (const auto& [rel, e] : files) pins.insert(e.sha256);
}

// What a file the turn touched holds now: its content's identity when it is a regular file,
// nothing when it is missing; a link on the way or at its place is refused.
Result<std::optional<std::string>> live_identity(const ConfinedWorkspaceDir& root, const std::string& rel) {
    auto leaf = root.inspect_leaf(rel);
    const auto symlink_refusal = [&] {
        return std::unexpected(
            core::error_codes::would_block(fmt::format("'{}' is or traverses a symlink; refusing CAS undo.", rel)));
    };
    if (!leaf) {
        if (leaf.error().code == error_codes::kCasConfinementSymlink) return symlink_refusal();
        return std::unexpected(leaf.error());
    }
    if (leaf->kind == ConfinedLeaf::Kind::Symlink) return symlink_refusal();
    if (leaf->kind != ConfinedLeaf::Kind::RegularFile) return std::nullopt;
    const CasStreamHash hashed = DZ_TRY(stream_hash_opened_file(leaf->fd.get()));
    return hashed.identity;
}

// The undo refuses when a file the turn touched is no longer what the turn left there.
Result<void> check_turn_state(const std::string& rel, const std::optional<std::string>& live,
                              const std::optional<std::string>& post_id, std::string_view pre_turn_id) {
    if (post_id) {
        if (!live) {
            return std::unexpected(core::error_codes::would_block(fmt::format(
                "'{}' was deleted externally after the turn modified it. Use `/undo --force` to restore "
                "anyway.",
                rel)));
        }
        if (*live != *post_id) {
            return std::unexpected(core::error_codes::would_block(
                fmt::format("'{}' was modified after the turn completed. Use `/undo --force` or `/restore "
                            "{}` to overwrite external edits.",
                            rel, pre_turn_id)));
        }
    } else if (live) {
        return std::unexpected(core::error_codes::would_block(fmt::format(
            "'{}' was re-created externally after the turn deleted it. Use `/undo --force` to overwrite.",
            rel)));
    }
    return {};
}

} // namespace

Result<std::vector<std::string>> WorkspaceSnapshotCas::undo_turn_changes(std::string_view pre_turn_id,
                                                                         std::string_view post_turn_id, bool force) {
    // The file maps this reads and compares are dropped by the end: their pages go back.
    const plumbing::FreeHeapPagesAtScopeEnd give_back_pages;
    DZ_TRY(prepare_store());
    CasLockGuard guard = DZ_TRY(acquire_cas_lock(cas_root_));
    const ConfinedWorkspaceDir root = DZ_TRY(open_workspace());
    DZ_TRY(recover_restore_tx_journal(cas_root_, &root, CasRestoreObjects(cas_root_)));

    // Both snapshots come from one listing of the store.
    const std::vector<ManifestWithPath> listed = load_manifests_with_paths(cas_root_, listed_manifests().get());
    const auto pre = DZ_TRY(find_snapshot(listed, pre_turn_id));
    if (!pre) return std::unexpected(Error::text(fmt::format("Pre-turn snapshot '{}' not found", pre_turn_id)));
    const auto post = DZ_TRY(find_snapshot(listed, post_turn_id));
    if (!post) return std::unexpected(Error::text(fmt::format("Post-turn snapshot '{}' not found", post_turn_id)));

    std::vector<std::string> changed = changed_paths(pre->files, post->files);
    // What another engine's turn changed meanwhile stays as that turn left it, forced or not:
    // its own undo puts it back.
    const auto others = changed_by_other_engines(cas_root_, listed, *pre, *post, changed);
    std::erase_if(changed, [&](const std::string& rel) { return others.contains(rel); });
    std::vector<std::string> left;
    for (const auto& [rel, turn] : others)
        left.push_back(fmt::format("[Left] {}: changed by turn '{}' of another engine", rel, turn));
    if (changed.empty()) {
        std::ranges::move(put_back_turn_git_refs(pre->id, post->id), std::back_inserter(left));
        return left;
    }

    RestoreExpectedState expected;
    if (!force) {
        // The files are hashed on a few threads; the first in path order that differs is the
        // answer.
        std::vector<Result<std::optional<std::string>>> live(changed.size());
        plumbing::run_parallel_chunks(live.size(), plumbing::kFilesPerHashChunk, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) live[i] = live_identity(root, changed[i]);
        });
        for (std::size_t i = 0; i < changed.size(); ++i) {
            const std::string& rel = changed[i];
            auto it = post->files.find(rel);
            const std::optional<std::string> post_id =
                it == post->files.end() ? std::nullopt : std::optional<std::string>(it->second.sha256);
            const std::optional<std::string> now = DZ_TRY(std::move(live[i]));
            DZ_TRY(check_turn_state(rel, now, post_id, pre_turn_id));
            expected.emplace(rel, post_id);
        }
    }

    std::vector<std::string> deletions;
    std::vector<RestorePlanEntry> entries;
    for (const std::string& rel : changed) {
        auto it = pre->files.find(rel);
        if (it == pre->files.end()) {
            deletions.push_back(rel);
        } else {
            entries.push_back(RestorePlanEntry{rel, it->second.sha256, it->second.size, it->second.mode});
        }
    }
    const CasPins protected_snapshots = {pre->id, post->id};
    CasPins protected_objects;
    pin_objects(pre->files, protected_objects);
    pin_objects(post->files, protected_objects);
    auto actions = DZ_TRY(apply_restore_plan(root, fmt::format("pre-undo:{}", post->id), post->turn_number,
                                             deletions, entries, protected_snapshots, std::move(protected_objects),
                                             force ? std::nullopt
                                                   : std::optional<RestoreExpectedState>(std::move(expected))));
    std::ranges::move(left, std::back_inserter(actions));
    std::ranges::move(put_back_turn_git_refs(pre->id, post->id), std::back_inserter(actions));
    return actions;
}

std::vector<std::string> WorkspaceSnapshotCas::put_back_turn_git_refs(std::string_view pre_turn_id,
                                                                      std::string_view post_turn_id) const {
    if (!git_refs_) return {};
    const auto before = load_git_refs_record(cas_root_, pre_turn_id);
    const auto after = load_git_refs_record(cas_root_, post_turn_id);
    if (!before || !after) return {};
    return put_back_git_refs(workspace_root_, git_refs_, *before, &*after);
}

Result<std::vector<std::string>> WorkspaceSnapshotCas::restore_full_snapshot(std::string_view snapshot_id) {
    // The file maps this reads and compares are dropped by the end: their pages go back.
    const plumbing::FreeHeapPagesAtScopeEnd give_back_pages;
    DZ_TRY(prepare_store());
    CasLockGuard guard = DZ_TRY(acquire_cas_lock(cas_root_));
    const ConfinedWorkspaceDir root = DZ_TRY(open_workspace());
    DZ_TRY(recover_restore_tx_journal(cas_root_, &root, CasRestoreObjects(cas_root_)));

    const auto snapshot =
        DZ_TRY(find_snapshot(load_manifests_with_paths(cas_root_, listed_manifests().get()), snapshot_id));
    if (!snapshot) return std::unexpected(Error::text(fmt::format("Snapshot '{}' not found", snapshot_id)));
    // The plan takes from the identity cache what the last capture learned, by the rule a
    // capture trusts it, and reads only the files whose identity moved since.
    CasLiveTrust trust;
    trust.start_ns = cas_capture_clock_ns();
    trust.settle_ns = cas_settle_span_ns(root.root_fd());
    const std::shared_ptr<const CasIdentityCache> known =
        load_identity_cache_memoized(cas_root_, root.root_id(), cache_->identities);
    trust.cache = known.get();
    std::map<std::string, std::uint32_t> live_modes;
    const auto live = DZ_TRY(
        hash_live_workspace(root, limits_.max_single_blob_bytes, limits_.max_capture_files, trust, &live_modes));

    std::vector<RestorePlanEntry> entries;
    for (const auto& [rel, e] : snapshot->files) {
        auto it = live.find(rel);
        const auto live_mode = live_modes.find(rel);
        if (it == live.end() || it->second.identity != e.sha256 ||
            mode_differs(e, live_mode == live_modes.end() ? std::nullopt : std::optional(live_mode->second)))
            entries.push_back(RestorePlanEntry{rel, e.sha256, e.size, e.mode});
    }
    std::vector<std::string> deletions;
    for (const auto& [rel, hashed] : live) {
        if (!snapshot->files.contains(rel)) deletions.push_back(rel);
    }
    CasPins protected_objects;
    pin_objects(snapshot->files, protected_objects);
    auto actions = DZ_TRY(apply_restore_plan(root, fmt::format("pre-restore:{}", snapshot->id),
                                             snapshot->turn_number, deletions, entries, CasPins{snapshot->id},
                                             std::move(protected_objects), std::nullopt));
    if (git_refs_) {
        if (const auto recorded = load_git_refs_record(cas_root_, snapshot->id)) {
            std::ranges::move(put_back_git_refs(workspace_root_, git_refs_, *recorded, nullptr),
                              std::back_inserter(actions));
        }
    }
    return actions;
}

Result<std::vector<std::string>> WorkspaceSnapshotCas::apply_restore_plan(
    const ConfinedWorkspaceDir& root, std::string_view safety_label, std::uint64_t safety_turn,
    const std::vector<std::string>& deletions, const std::vector<RestorePlanEntry>& entries,
    const CasPins& protected_snapshots, CasPins protected_objects,
    const std::optional<RestoreExpectedState>& expected) {
    for (const auto& e : entries) protected_objects.insert(e.sha256);
    // A cache entry vouches only that its object is named in the store, not that it is sound.
    // The safety capture takes each file the restore replaces or removes either as the
    // restore just read it, after finding its object sound, or by reading it again, so that
    // the state it protects is whole where the workspace's own copy goes away; every other
    // file stays in place and is taken from the cache. A restore that is carried out keeps the
    // cache for the files it left alone (what it wrote are new files, which no entry names);
    // one that failed drops it, so the next capture reads every file again and replaces an
    // object the restore found damaged.
    class StoreSafetyCapture final : public RestoreSafetyCapture {
    public:
        StoreSafetyCapture(WorkspaceSnapshotCas& store, const ConfinedWorkspaceDir& root, std::string_view label,
                           std::uint64_t turn, const CasPins& snapshots, CasPins objects,
                           std::vector<std::string_view> replaced)
            : store_(store), root_(root), label_(label), turn_(turn), snapshots_(snapshots),
              objects_(std::move(objects)), replaced_(std::move(replaced)) {}
        Result<std::string> capture(const RestoreKnownFiles& known) const override {
            std::vector<std::string_view> unread;
            for (const std::string_view rel : replaced_) {
                if (!known.contains(rel)) unread.push_back(rel);
            }
            if (!unread.empty()) forget_identity_cache_entries(store_.cas_root_, root_.root_id(), unread);
            // The restore already holds the lock and owns the journal: no lock, no recovery.
            return store_.capture_snapshot_locked_with_pins(label_, turn_, objects_, snapshots_, false, nullptr, {},
                                                            &known);
        }
        bool keeps_object(std::string_view identity) const override {
            return objects_.contains(std::string(identity));
        }

    private:
        WorkspaceSnapshotCas& store_;
        const ConfinedWorkspaceDir& root_;
        std::string label_;
        std::uint64_t turn_;
        const CasPins& snapshots_;
        CasPins objects_;
        std::vector<std::string_view> replaced_;
    };
    std::vector<std::string_view> replaced;
    replaced.reserve(deletions.size() + entries.size());
    for (const std::string& rel : deletions) replaced.emplace_back(rel);
    for (const RestorePlanEntry& e : entries) replaced.emplace_back(e.rel_path);
    const StoreSafetyCapture safety(*this, root, safety_label, safety_turn, protected_snapshots,
                                    std::move(protected_objects), std::move(replaced));
    auto restored = apply_restore_tx_confined(cas_root_, root, deletions, entries, expected, safety,
                                              CasRestoreObjects(cas_root_));
    if (!restored) clear_identity_cache(cas_root_);
    return restored;
}

} // namespace dz::infrastructure
