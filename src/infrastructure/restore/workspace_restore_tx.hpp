#pragma once
// The journaled restore: a plan of files to write (from stored objects) and files to delete
// is carried out on the live workspace as one transaction that a crash at any step cannot
// leave half done. The journal (workspace_restore_journal) records each state before the
// workspace is touched in that state; recovery reads it and either finishes the transaction
// ("Committed") or undoes it, and every writer of the store recovers before it works.
//
// Every workspace access goes through the confined root; the caller holds the store's
// exclusive lock for the whole call.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/types/vfs_types.hpp"
#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "infrastructure/restore/workspace_restore_staging.hpp"
#include "plumbing/result.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

// A file the restore writes: its workspace-relative path and the stored object it receives.
struct RestorePlanEntry {
    std::string rel_path;
    std::string sha256;
    std::uint64_t size = 0;
    // The permission bits the snapshot recorded; the file gets exactly these, whatever the
    // umask. Without them (a snapshot of before they were recorded) a file written over keeps
    // its bits and a new one gets 0644 less the umask.
    std::optional<std::uint32_t> mode{};
    bool operator==(const RestorePlanEntry&) const = default;
};

// For each path an undone turn changed: what the turn left there (an identity, or nothing
// for a path it left absent). The apply refuses when the workspace no longer matches.
using RestoreExpectedState = std::map<std::string, std::optional<std::string>>;

// Workspace-relative folders whose entries changed ("" is the root), synchronised once at
// the end of a phase in ascending order.
using RestoreSyncDirs = std::set<std::string>;

// The files the restore replaces or removes whose content it hashed moments before its
// safety snapshot and whose stored object it then found sound: path -> the file's identity
// when its bytes were read and its content's identity. Each file was settled then (stamped
// longer than its file system's timestamp step before the look began), so while its identity
// stays the same its content does too.
struct RestoreKnownFile {
    FileIdentity identity;
    std::string sha256;
};
using RestoreKnownFiles = std::map<std::string, RestoreKnownFile, std::less<>>;

// The snapshot of the current workspace taken before anything is published, as the store
// that takes it offers it to the restore.
class RestoreSafetyCapture {
public:
    virtual ~RestoreSafetyCapture() = default;
    // Captures the workspace as it stands now and gives the snapshot's id. A file in `known`
    // whose identity has not moved is recorded with the content given there, unread.
    virtual Result<std::string> capture(const RestoreKnownFiles& known) const = 0;
    // Whether the capture was told to keep the object `identity` (every write's identity and
    // the caller's pins are kept).
    virtual bool keeps_object(std::string_view identity) const = 0;
};

// The store a restore writes back from, as the restore sees it: the store keeps its objects'
// format and the cache its captures read; the restore keeps its journal and the files. The
// store hands one in, so the restore never reaches into the store's own code.
class RestoreObjectStore {
public:
    virtual ~RestoreObjectStore() = default;
    // Reads the object at `object_path` through and reports its content length; fails when
    // it is missing, damaged or not `identity` (of `size` bytes, when given).
    virtual Result<std::uint64_t> verify_object(const std::filesystem::path& object_path, std::string_view identity,
                                                std::optional<std::uint64_t> size) const = 0;
    // Decodes the object into `destination` and gives the destination back, all written but
    // not yet synchronised, for a restore that makes many staged files durable at once.
    virtual Result<plumbing::UniqueFd> stage_object_unsynced(const std::filesystem::path& object_path,
                                                             std::string_view identity,
                                                             std::optional<std::uint64_t> size,
                                                             plumbing::UniqueFd destination) const = 0;
    // Forgets what the captures remember of the workspace's files: an interrupted restore
    // changed them behind it.
    virtual void forget_capture_cache() const = 0;
    // The clock a look at the workspace reads before it begins.
    virtual std::int64_t clock_ns() const = 0;
    // The timestamp step of the file system of `fd`: a change within it may leave a file's
    // times as they were.
    virtual std::int64_t timestamp_step_ns(int fd) const = 0;
    // Whether a file of status `metadata` on a file system of timestamp step `step_ns`, looked
    // at from `from_ns` on, was last stamped long enough before then that any later change to
    // it stamps a later time: an unchanged status then means unchanged content.
    virtual bool settled_before(const struct stat& metadata, std::int64_t from_ns,
                                std::int64_t step_ns) const = 0;
};

// What a roll back did with the files the transaction had moved aside, beyond putting them
// back as they were.
struct RollbackOutcome {
    // Entries handled: files removed or put back, backups kept beside, temporaries deleted.
    std::uint64_t handled = 0;
    // Put back in place, holding what someone wrote into them while the restore ran (a
    // process that kept the file open, say).
    std::vector<std::string> written_meanwhile;
    // Could not go back in place (someone's file is there, or its folder is gone): the path
    // and the visible name the file from before is kept under.
    std::vector<std::pair<std::string, std::string>> kept_beside;
    // Backups left under their temporary name: someone put what is not a regular file there.
    std::vector<std::string> left;
    bool all_back_as_they_were() const {
        return written_meanwhile.empty() && kept_beside.empty() && left.empty();
    }
};

// ---- Apply -------------------------------------------------------------------------------
//
// The root is one opened without crossing mounts, as the store opens its workspace: every
// folder it reaches is then on its file system, and many changed folders are made durable by
// one synchronisation of that file system.

// Report lines in entry order: "[Removed] <path>" per deleted file, "[Restored] <path>" per
// written one. An empty report means nothing needed changing (no journal was written).
Result<std::vector<std::string>> apply_restore_tx_confined(const std::filesystem::path& store_root,
                                                           const ConfinedWorkspaceDir& root,
                                                           const std::vector<std::string>& deletions,
                                                           const std::vector<RestorePlanEntry>& writes,
                                                           const std::optional<RestoreExpectedState>& expected,
                                                           const RestoreSafetyCapture& safety,
                                                           const RestoreObjectStore& objects);

// How a file the restore replaces or deletes stood when the last look before the backups
// hashed it (`hashed`), and its backup right after it was made (`backup`; `linked` when the
// backup is a hard link and the destination still holds the same file). One per journal
// entry, in its order; only entries with a backup use theirs.
struct RestoreBackupCheck {
    struct stat hashed {};
    struct stat backup {};
    bool linked = false;
};
using RestoreBackupChecks = std::vector<RestoreBackupCheck>;

// The answer when someone saved a file the restore was replacing or deleting: the saved
// file stays, the restore stops and undoes what it did. The roll back completes the answer
// with what it put back (`stopped_restore_answer`).
Error saved_during_restore(std::string_view rel);
// The same when a folder the restore was writing into was moved, removed or replaced.
Error folder_changed_during_restore(std::string_view dir);
// The answer of a restore stopped by `cause` once its roll back did `outcome`.
Error stopped_restore_answer(Error cause, const RollbackOutcome& outcome);

// Moves every destination that is deleted to its backup name and hard-links every file that
// is replaced to its backup name (moving it when linking fails), then synchronises. Each
// file is compared with what was hashed just before and just after its backup is made; a
// file that differs was saved by someone meanwhile: it is left in place (or put back) and
// the answer is `saved_during_restore`.
Result<void> backup_entries_confined(const std::vector<domain::types::DestinationInventoryEntry>& entries,
                                     const ConfinedWorkspaceDir& root, RestoreBackupChecks& checks,
                                     RestoreSyncDirs& dirs);

// Persists "Publishing", renames every staged file onto its destination and synchronises.
// A destination is replaced only while it is still its backup's unchanged file, and a staged
// file goes where nothing should be only when nothing is there; otherwise the saved file
// stays (or is put back) and the answer is `saved_during_restore`. Folders the renames create
// are added to the journal's `created_dirs` even when a rename fails, so the roll back that
// follows removes them again.
Result<void> publish_entries_confined(domain::types::RestoreTxJournal& journal, const std::filesystem::path& store_root,
                                      const ConfinedWorkspaceDir& root, const RestoreStaging& staging,
                                      const RestoreBackupChecks& checks, std::vector<std::string>& created,
                                      RestoreSyncDirs& dirs, std::vector<std::string>& report);

// ---- Recovery ----------------------------------------------------------------------------

// Finishes or rolls back an interrupted restore and removes its journal. Returns how many
// temporaries, backups and entries it handled. Without a confined root it opens the
// journal's own workspace root. A journal for another or a replaced folder is never acted on.
Result<std::uint64_t> recover_restore_tx_journal(const std::filesystem::path& store_root,
                                                 const ConfinedWorkspaceDir* root, const RestoreObjectStore& objects);

// Undoes a transaction: its new files and staged files first, then the folders it created
// (when empty), then each old file back into place from its backup. What the transaction
// did not write is never replaced: a path that holds neither the transaction's content nor
// the old one is someone's file, and its backup is kept beside it (`keep_backup_beside`); so
// is a backup whose folder someone moved or replaced, which is never made again. A backup
// that changed since it was made is someone's data too: it goes back in place when nothing
// else is there. A path whose backup is already gone holds the old file or a later edit of
// it. Every step runs even after a failure; the first failure (one that running again may
// mend, such as a failed write) is returned, otherwise what was done.
Result<RollbackOutcome> rollback_entries_confined(const std::filesystem::path& store_root,
                                                  const ConfinedWorkspaceDir& root,
                                                  const domain::types::RestoreTxJournal& journal,
                                                  RestoreSyncDirs& dirs);

// Moves a backup that must not go over what is at `rel` now (someone's file) to a visible name
// beside it, "<rel>.before-undo" (a number follows when that is taken), and says so on the
// standard error; the name it got. When a folder on the way to `rel` is missing or is not a
// folder, the name is made beside that folder instead ("<folder>.before-undo/<rest>"), so that
// nothing is made again in its place.
inline constexpr std::string_view kBeforeUndoSuffix = ".before-undo";
Result<std::string> keep_backup_beside(const ConfinedWorkspaceDir& root, const std::string& backup,
                                       const std::string& rel, RestoreSyncDirs& dirs);

// Deletes the staged files of a transaction that failed before touching the workspace; when
// all are gone the journal goes too, otherwise it stays for the next recovery.
void abort_staged_cleanup(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root,
                          const std::vector<std::string>& staged);

// The text before the last "/", or "" (the root).
std::string parent_rel_dir(std::string_view rel);
// Adds a folder and its parent.
void insert_created_dir_and_parents(const std::string& dir, RestoreSyncDirs& dirs);
// Adds the root and every proper ancestor of each entry's path and of each created folder.
void collect_all_recovery_sync_dirs(const domain::types::RestoreTxJournal& journal, RestoreSyncDirs& dirs);
// Synchronises each folder; folders a roll back removed are passed over.
Result<void> sync_recovery_dirs(const ConfinedWorkspaceDir& root, const RestoreSyncDirs& dirs);

} // namespace dz::infrastructure
