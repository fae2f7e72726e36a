#pragma once
// How the engine reaches a workspace's snapshot store: capture before and after each turn,
// diff two snapshots (or one against the live workspace), undo one turn, restore a whole
// snapshot, and keep the turn receipts log. Every error is a message the user can be shown.
//
// Callers never hold a store lock while calling these: each operation takes the store lock
// itself, and the lock is not reentrant.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/turn_receipt.hpp"
#include "domain/types/vfs_types.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

// The changes between two sides, one record per changed path in byte order of the path, and
// their unified diffs in the same order joined with "\n".
struct CasDiff {
    std::vector<domain::FileChangeReceipt> changes;
    std::string unified_diff;
    bool operator==(const CasDiff&) const = default;
};

// Who follows a capture while it reads the workspace. `progress` hears the files done of the
// files to read, at most once per `report_every` and only after the capture has run for
// `quiet_for` (a quick one is not worth a word), and once more with every file done when it
// heard anything; `stop` is asked between files, and when it answers true the capture ends
// with `kCaptureStopped`, publishing nothing. `recounted` hears, once a capture succeeded,
// that the store examined every stored object since the last watched capture (during it, or
// when the store was opened) because what it had noted of them could not be trusted: a cost
// of the turn the user should be able to see.
struct CaptureWatch {
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    std::function<bool()> stop;
    std::function<void()> recounted;
    std::chrono::milliseconds quiet_for{500};
    std::chrono::milliseconds report_every{200};
};

// The code of a capture its watcher stopped.
inline constexpr std::string_view kCaptureStopped = "CAPTURE_STOPPED";

class IWorkspaceSnapshotCas {
public:
    virtual ~IWorkspaceSnapshotCas() = default;

    // Captures every eligible workspace file; the new snapshot's id.
    virtual Result<std::string> capture_snapshot(std::string_view label, std::uint64_t turn_number) = 0;
    // The same, followed by `watch`. A store that reads nothing slowly ignores the watcher.
    virtual Result<std::string> capture_snapshot_watched(std::string_view label, std::uint64_t turn_number,
                                                         const CaptureWatch& /*watch*/) {
        return capture_snapshot(label, turn_number);
    }

    // Base snapshot against the target snapshot, or against the live workspace when no
    // target is given.
    virtual Result<CasDiff> diff_between(std::string_view base_id, std::optional<std::string_view> target_id) = 0;

    // Puts back what one turn changed. Without `force` it refuses ("WouldBlock: ...") when a
    // file the turn touched changed since. The report lines ("[Removed] <path>",
    // "[Restored] <path>"); none when the turn changed nothing.
    virtual Result<std::vector<std::string>> undo_turn_changes(std::string_view pre_turn_id,
                                                               std::string_view post_turn_id, bool force) = 0;

    // Makes the workspace's captured files equal to a snapshot; the report lines.
    virtual Result<std::vector<std::string>> restore_full_snapshot(std::string_view snapshot_id) = 0;

    // Runs `work` while holding the store's exclusive lock, with the workspace root opened
    // confined and any restore a crash interrupted finished first, so that a change outside
    // the store (the file journal's undo) never interleaves with a capture or a restore of
    // this or another process. The error of those steps (`work` then never runs), or
    // `work`'s own.
    virtual Result<void> run_under_recovered_lock(const std::function<Result<void>()>& work) = 0;

    // The store's snapshot manifests as it last saw them, oldest first; no file is read.
    virtual std::vector<domain::types::CasSnapshotManifest> snapshots() const = 0;

    // How many snapshots the store lists as it last saw them. A store that keeps file maps
    // on disk reads none of them.
    virtual std::size_t snapshot_count() const { return snapshots().size(); }

    // What the captures since the last call must tell the turn they belong to (a snapshot one
    // of the newest turns' undos needs that the budget made them remove), once; nothing for
    // a store that keeps all.
    virtual std::vector<std::string> take_capture_warnings() { return {}; }

    // How many files the listed snapshot holds; none when it is not listed. A store that
    // keeps file maps on disk reads only that snapshot's.
    virtual std::optional<std::size_t> snapshot_file_count(std::string_view id) const {
        for (const auto& manifest : snapshots()) {
            if (manifest.id == id) return manifest.files.size();
        }
        return std::nullopt;
    }
};

// Captures with `watch`, except that a store which held no snapshot before is counting its
// objects for the first time, not again: its recount is marked as heard without a word to
// `watch.recounted`, since nothing it had noted could be distrusted.
Result<std::string> capture_watched(IWorkspaceSnapshotCas& store, std::string_view label, std::uint64_t turn_number,
                                    const CaptureWatch& watch);

// The workspace's turn receipts log, kept beside the snapshots. A receipt that cannot be
// written never fails the turn it describes, but an append says why it failed so that the
// turn can tell the user. Reads and rewrites report their failures too, so that a log that
// could not be read is never rewritten from what little the caller holds.
class IWorkspaceReceiptLog {
public:
    virtual ~IWorkspaceReceiptLog() = default;

    virtual Result<void> append_turn_receipt(const domain::TurnReceipt& receipt) = 0;
    // The newest `count` receipts, oldest first; none when there is no log yet.
    virtual Result<std::vector<domain::TurnReceipt>> load_recent_receipts(std::size_t count) = 0;
    // Replaces the log with exactly these receipts.
    virtual Result<void> rewrite_turn_receipts(
        const std::vector<domain::TurnReceipt>& receipts) = 0;
};

} // namespace dz::core
