// Recovery and roll back of the journaled restore.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/error_codes.hpp"
#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/restore/workspace_restore_journal.hpp"
#include "infrastructure/restore/workspace_restore_tx.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::DestinationInventoryEntry;
using domain::types::RestoreTxJournal;
using domain::types::RestoreTxState;

// Keeps the first error of a sequence of steps that all run regardless.
class FirstError {
public:
    void record(Error e) {
        if (!error_) error_ = std::move(e);
    }
    template <class T>
    void record_if_failed(const Result<T>& r) {
        if (!r) record(r.error());
    }
    const std::optional<Error>& get() const { return error_; }

private:
    std::optional<Error> error_;
};

// Whether a failure to reach a path says only that someone changed the shape of its folders
// (a file or a link where a folder was): the roll back then leaves that path alone, as
// running again would meet the same shape.
bool reshaped_on_the_way(const Error& e) {
    return e.code == error_codes::kCasConfinementNotDir ||
           e.code == error_codes::kCasConfinementSymlink;
}

// No visible name beside a file was free for its backup.
constexpr std::string_view kBackupKeptCode = "CAS_RECOVERY_BACKUP_KEPT";

// Deletes a root-level temporary; counts it and notes the root when a file went.
Result<void> unlink_counted(const ConfinedWorkspaceDir& root, const std::string& rel, RestoreSyncDirs& dirs,
                            std::uint64_t& count) {
    if (DZ_TRY(root.unlink_file_confined(rel))) {
        dirs.insert(parent_rel_dir(rel));
        ++count;
    }
    return {};
}

// Deletes a staged file wherever the journal's name places it; counts it and notes its
// workspace folder when one went from the workspace.
Result<void> unlink_staged_counted(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root,
                                   const std::string& name, RestoreSyncDirs& dirs, std::uint64_t& count) {
    if (DZ_TRY(remove_staged_file(store_root, root, name))) {
        dirs.insert(parent_rel_dir(name));
        ++count;
    }
    return {};
}

// Whether the backup of `e` is a regular file that no longer holds the old content.
Result<bool> backup_written_since(const ConfinedWorkspaceDir& root,
                                  const DestinationInventoryEntry& e) {
    if (!e.expected_old_sha256) return false;
    auto leaf = DZ_TRY(root.inspect_leaf(*e.backup_tmp_rel));
    if (leaf.kind != ConfinedLeaf::Kind::RegularFile) return false;
    const CasStreamHash hashed = DZ_TRY(stream_hash_opened_file(leaf.fd.get()));
    return hashed.identity != *e.expected_old_sha256;
}

ConfinedRootId root_id_of(const RestoreTxJournal& journal) {
    return ConfinedRootId{static_cast<std::int64_t>(journal.root_id.dev), journal.root_id.ino};
}

// Phase 1: the transaction's own new files (where nothing was before) and its staged files.
void remove_new_and_staged(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root,
                           const RestoreTxJournal& journal, RestoreSyncDirs& dirs, std::uint64_t& count,
                           FirstError& first) {
    for (const DestinationInventoryEntry& e : journal.entries) {
        if (e.target_sha256 && !e.backup_tmp_rel) {
            auto leaf = root.inspect_leaf(e.rel_path);
            if (!leaf) {
                if (!reshaped_on_the_way(leaf.error())) first.record(leaf.error());
            } else if (leaf->kind == ConfinedLeaf::Kind::RegularFile) {
                auto hashed = stream_hash_opened_file(leaf->fd.get());
                leaf->fd.reset();
                if (!hashed) {
                    first.record(hashed.error());
                } else if (hashed->identity == *e.target_sha256) {
                    // Only the file this transaction published goes; a later edit stays.
                    first.record_if_failed(unlink_counted(root, e.rel_path, dirs, count));
                }
            }
        }
        if (e.staged_tmp_rel) {
            first.record_if_failed(unlink_staged_counted(store_root, root, *e.staged_tmp_rel, dirs, count));
        }
    }
}

// Phase 2: folders the transaction created, deepest first, only when empty.
void remove_created_dirs(const ConfinedWorkspaceDir& root, const RestoreTxJournal& journal, RestoreSyncDirs& dirs,
                         FirstError& first) {
    for (auto it = journal.created_dirs.rbegin(); it != journal.created_dirs.rend(); ++it) {
        auto removed = root.rmdir_confined(*it);
        if (!removed) {
            if (removed.error().code != error_codes::kCasConfinementNotEmpty &&
                !reshaped_on_the_way(removed.error())) {
                first.record(removed.error());
            }
            continue;
        }
        if (*removed) {
            dirs.erase(*it);
            dirs.insert(parent_rel_dir(*it));
        }
    }
}

// Whether the backup may go over what the destination holds: nothing, the transaction's own
// content, or the old content itself. Anything else is someone's file.
Result<bool> backup_may_replace(const ConfinedWorkspaceDir& root, const DestinationInventoryEntry& e) {
    auto dest = root.inspect_leaf(e.rel_path);
    if (!dest) {
        // A file where a folder on the way should be is not the transaction's either.
        if (reshaped_on_the_way(dest.error())) return false;
        return true; // the rename tells what is wrong
    }
    switch (dest->kind) {
    case ConfinedLeaf::Kind::Missing:
        return true;
    case ConfinedLeaf::Kind::RegularFile: {
        const CasStreamHash now = DZ_TRY(stream_hash_opened_file(dest->fd.get()));
        return now.identity == *e.expected_old_sha256 || (e.target_sha256 && now.identity == *e.target_sha256);
    }
    case ConfinedLeaf::Kind::Directory:
    case ConfinedLeaf::Kind::Symlink:
    case ConfinedLeaf::Kind::Unsupported:
        return false;
    }
    return false;
}

// The backups of a transaction that are regular files, by the file they are a name of, with
// how many of those names are backups: a backup whose file has more names than that has one
// outside the transaction too.
using BackupNames = std::map<std::pair<dev_t, ino_t>, nlink_t>;

BackupNames count_backup_names(const ConfinedWorkspaceDir& root, const RestoreTxJournal& journal) {
    BackupNames names;
    for (const DestinationInventoryEntry& e : journal.entries) {
        if (!e.backup_tmp_rel) continue;
        struct stat st {};
        if (::fstatat(root.root_fd(), e.backup_tmp_rel->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            ++names[{st.st_dev, st.st_ino}];
        }
    }
    return names;
}

// The folders the transaction may have removed: those of the files it deleted, which it
// prunes once empty. Only these are made again to put a file back; any other missing folder
// was moved or removed by someone, and is not made again beside theirs.
std::set<std::string> prunable_folders(const RestoreTxJournal& journal) {
    std::set<std::string> out;
    for (const DestinationInventoryEntry& e : journal.entries) {
        if (e.target_sha256) continue;
        for (std::string dir = parent_rel_dir(e.rel_path); !dir.empty(); dir = parent_rel_dir(dir))
            out.insert(dir);
    }
    return out;
}

// The shallowest folder on the way to `rel` that is not a folder now; nothing when all are.
Result<std::optional<std::string>> first_missing_folder(const ConfinedWorkspaceDir& root,
                                                        std::string_view rel) {
    for (auto pos = rel.find('/'); pos != std::string_view::npos; pos = rel.find('/', pos + 1)) {
        const std::string dir(rel.substr(0, pos));
        auto exists = root.dir_exists_confined(dir);
        // A link where the folder was is no folder of the workspace either.
        if (!exists && exists.error().code == error_codes::kCasConfinementSymlink) return dir;
        if (!DZ_TRY(std::move(exists))) return dir;
    }
    return std::nullopt;
}

struct RollbackContext {
    const ConfinedWorkspaceDir& root;
    RestoreSyncDirs& dirs;
    RollbackOutcome& outcome;
    FirstError& first;
    BackupNames names;
    std::set<std::string> prunable;
};

// A backup that cannot go back in place: kept beside, or, when its file has a name outside
// the transaction (someone moved the folder it was in), only this second name goes.
void set_backup_aside(RollbackContext& cx, const DestinationInventoryEntry& e,
                      const struct stat& backup) {
    const std::string& name = *e.backup_tmp_rel;
    auto counted = cx.names.find({backup.st_dev, backup.st_ino});
    if (counted != cx.names.end() && backup.st_nlink > counted->second) {
        if (auto gone = unlink_counted(cx.root, name, cx.dirs, cx.outcome.handled); !gone) {
            cx.first.record(gone.error());
            return;
        }
        --counted->second;
        return;
    }
    auto kept = keep_backup_beside(cx.root, name, e.rel_path, cx.dirs);
    if (!kept && kept.error().code == kBackupKeptCode) {
        // Every name beside it is taken: it stays under its own, and the answer says so.
        cx.outcome.left.push_back(name);
        return;
    }
    if (!kept) {
        cx.first.record(kept.error());
        return;
    }
    if (counted != cx.names.end() && counted->second > 0) --counted->second;
    cx.outcome.kept_beside.emplace_back(e.rel_path, *kept);
    ++cx.outcome.handled;
}

// Phase 3 for one entry: put the old file back from its backup.
void restore_backup(RollbackContext& cx, const DestinationInventoryEntry& e) {
    const ConfinedWorkspaceDir& root = cx.root;
    const std::string& backup = *e.backup_tmp_rel;
    const std::string& old = *e.expected_old_sha256;
    auto backup_leaf = root.inspect_leaf(backup);
    if (!backup_leaf) {
        cx.first.record(backup_leaf.error());
        return;
    }
    switch (backup_leaf->kind) {
    case ConfinedLeaf::Kind::RegularFile: {
        auto dest = root.inspect_leaf(e.rel_path);
        const bool same_file = dest && dest->kind == ConfinedLeaf::Kind::RegularFile &&
                               dest->metadata.st_dev == backup_leaf->metadata.st_dev &&
                               dest->metadata.st_ino == backup_leaf->metadata.st_ino;
        if (dest) dest->fd.reset();
        const struct stat backup_status = backup_leaf->metadata;
        if (same_file) {
            // The backup is a hard link of a destination that was never replaced, whatever
            // was written into it since: only that second name goes.
            backup_leaf->fd.reset();
            auto counted = cx.names.find({backup_status.st_dev, backup_status.st_ino});
            if (counted != cx.names.end() && counted->second > 0) --counted->second;
            cx.first.record_if_failed(unlink_counted(root, backup, cx.dirs, cx.outcome.handled));
            return;
        }
        auto hashed = stream_hash_opened_file(backup_leaf->fd.get());
        backup_leaf->fd.reset();
        if (!hashed) {
            cx.first.record(hashed.error());
            return;
        }
        // A backup that no longer holds the old content was written by someone while the
        // restore ran (a process that kept the file open writes into it under any name): it
        // is their data, not damage, and goes back like any other.
        const bool written = hashed->identity != old;
        auto may_replace = backup_may_replace(root, e);
        if (!may_replace) {
            cx.first.record(may_replace.error());
            return;
        }
        auto missing = first_missing_folder(root, e.rel_path);
        if (!missing) {
            cx.first.record(missing.error());
            return;
        }
        if (!*may_replace || (*missing && !cx.prunable.contains(**missing))) {
            // Saved after the transaction touched it, or its folder moved or replaced: what
            // is there stays, the old file beside it.
            set_backup_aside(cx, e, backup_status);
            return;
        }
        std::vector<std::string> created;
        auto renamed = root.rename_confined(backup, e.rel_path, true, &created);
        for (const std::string& dir : created) insert_created_dir_and_parents(dir, cx.dirs);
        if (!renamed) {
            cx.first.record(renamed.error());
            return;
        }
        auto counted = cx.names.find({backup_status.st_dev, backup_status.st_ino});
        if (counted != cx.names.end() && counted->second > 0) --counted->second;
        cx.dirs.insert(parent_rel_dir(backup));
        cx.dirs.insert(parent_rel_dir(e.rel_path));
        ++cx.outcome.handled;
        if (written) {
            cx.outcome.written_meanwhile.push_back(e.rel_path);
            std::fprintf(stderr,
                         "[vaveviv] '%s' was written while the undo ran; it is back in place with "
                         "those writes.\n",
                         e.rel_path.c_str());
        }
        cas_crash_point("rollback:backup-restored");
        return;
    }
    case ConfinedLeaf::Kind::Missing:
        // The backup went back into place before (a roll back that could not finish runs
        // again), or was never made: what is there is the old file or what someone made of it
        // since. Every step of the transaction moves a file between its place and its backup
        // in one rename, so an entry with neither was removed by someone else, and the old
        // content is in the safety snapshot.
        return;
    case ConfinedLeaf::Kind::Directory:
    case ConfinedLeaf::Kind::Symlink:
    case ConfinedLeaf::Kind::Unsupported:
        // Someone put this at the backup's name; the old content is in the safety snapshot.
        // It is left alone, and said so, rather than keeping the journal for ever.
        cx.outcome.left.push_back(backup);
        std::fprintf(stderr, "[vaveviv] Left '%s' as it is: it is no longer the backup of '%s'.\n",
                     backup.c_str(), e.rel_path.c_str());
        return;
    }
}

} // namespace

std::string parent_rel_dir(std::string_view rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

void insert_created_dir_and_parents(const std::string& dir, RestoreSyncDirs& dirs) {
    dirs.insert(dir);
    dirs.insert(parent_rel_dir(dir));
}

void collect_all_recovery_sync_dirs(const RestoreTxJournal& journal, RestoreSyncDirs& dirs) {
    dirs.insert(std::string());
    auto add_ancestors = [&](std::string_view rel) {
        for (auto pos = rel.find('/'); pos != std::string_view::npos; pos = rel.find('/', pos + 1)) {
            dirs.emplace(rel.substr(0, pos));
        }
    };
    for (const auto& e : journal.entries) add_ancestors(e.rel_path);
    for (const auto& dir : journal.created_dirs) add_ancestors(dir);
}

Result<void> sync_recovery_dirs(const ConfinedWorkspaceDir& root, const RestoreSyncDirs& dirs) {
    for (const std::string& dir : dirs) {
        auto synced = root.sync_rel_dir(dir);
        if (synced) continue;
        // A folder the roll back removed, or someone moved or replaced, no longer needs (or
        // has) an entry to make durable.
        const bool gone = synced.error().code == error_codes::kCasConfinementNotFound ||
                          reshaped_on_the_way(synced.error());
        if (dir.empty() || !gone) return synced;
    }
    return {};
}

Result<RollbackOutcome> rollback_entries_confined(const std::filesystem::path& store_root,
                                                  const ConfinedWorkspaceDir& root,
                                                  const RestoreTxJournal& journal,
                                                  RestoreSyncDirs& dirs) {
    RollbackOutcome outcome;
    FirstError first;
    remove_new_and_staged(store_root, root, journal, dirs, outcome.handled, first);
    remove_created_dirs(root, journal, dirs, first);
    RollbackContext cx{
        root, dirs, outcome, first, count_backup_names(root, journal), prunable_folders(journal)};
    for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
        if (it->backup_tmp_rel && it->expected_old_sha256) restore_backup(cx, *it);
    }
    if (first.get()) return std::unexpected(*first.get());
    // Named in path order, as the restore went through them.
    std::sort(outcome.written_meanwhile.begin(), outcome.written_meanwhile.end());
    std::sort(outcome.kept_beside.begin(), outcome.kept_beside.end());
    std::sort(outcome.left.begin(), outcome.left.end());
    return outcome;
}

Result<std::string> keep_backup_beside(const ConfinedWorkspaceDir& root, const std::string& backup,
                                       const std::string& rel, RestoreSyncDirs& dirs) {
    constexpr int kNamesTried = 100;
    // Beside the file, or beside the folder on its way that is gone or is no folder now.
    const std::optional<std::string> missing = DZ_TRY(first_missing_folder(root, rel));
    const std::string base = missing ? *missing : rel;
    const std::string rest = missing ? rel.substr(missing->size()) : std::string();
    for (int n = 1; n <= kNamesTried; ++n) {
        std::string beside = base + std::string(kBeforeUndoSuffix);
        if (n > 1) beside += fmt::format("-{}", n);
        beside += rest;
        std::vector<std::string> created;
        auto moved = root.rename_confined_noreplace(backup, beside, true, &created);
        for (const std::string& dir : created) insert_created_dir_and_parents(dir, dirs);
        if (!moved) {
            // Taken by a file, or by something that is no folder where one is needed.
            if (moved.error().code == error_codes::kCasConfinementExists ||
                reshaped_on_the_way(moved.error())) {
                continue;
            }
            return std::unexpected(moved.error());
        }
        dirs.insert(parent_rel_dir(backup));
        dirs.insert(parent_rel_dir(beside));
        std::fprintf(stderr, "[vaveviv] Kept '%s' as it was saved; the file from before the undo is '%s'.\n",
                     rel.c_str(), beside.c_str());
        return beside;
    }
    return std::unexpected(
        Error::coded(std::string(kBackupKeptCode),
                     fmt::format("no free name beside '{}' for backup '{}'", rel, backup)));
}

void abort_staged_cleanup(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root,
                          const std::vector<std::string>& staged) {
    bool all_gone = true;
    for (const std::string& name : staged) {
        if (!remove_staged_file(store_root, root, name)) all_gone = false;
    }
    if (!all_gone) return; // the "Staged" journal stays; the next recovery deletes the rest
    if (root.sync_rel_dir("")) (void)remove_restore_tx_journal(store_root);
}

Result<std::uint64_t> recover_restore_tx_journal(const std::filesystem::path& store_root,
                                                 const ConfinedWorkspaceDir* given_root,
                                                 const RestoreObjectStore& objects) {
    std::uint64_t count = cleanup_journal_tmp_files(store_root);
    auto read = DZ_TRY(read_restore_tx_journal_for_recovery(store_root));
    if (!read) {
        if (given_root != nullptr) sweep_restore_staging(store_root, *given_root);
        return count;
    }
    RestoreTxJournal journal = std::move(*read);
    // An interrupted restore is finished here: the capture's identity cache goes with it.
    objects.forget_capture_cache();

    std::optional<ConfinedWorkspaceDir> opened;
    if (given_root == nullptr) opened.emplace(DZ_TRY(ConfinedWorkspaceDir::open(journal.workspace_root.native())));
    const ConfinedWorkspaceDir& root = given_root != nullptr ? *given_root : *opened;
    DZ_TRY(root.verify_root_identity(root_id_of(journal)));

    RestoreSyncDirs dirs;
    switch (journal.state) {
    case RestoreTxState::Staged:
        for (const auto& e : journal.entries) {
            if (e.staged_tmp_rel) DZ_TRY(unlink_staged_counted(store_root, root, *e.staged_tmp_rel, dirs, count));
        }
        break;
    case RestoreTxState::Committed:
        for (const auto& e : journal.entries) {
            // A backup written into after it was made is someone's data: kept in sight.
            // When no visible name can be had, it stays under its hidden one.
            if (e.backup_tmp_rel && DZ_TRY(backup_written_since(root, e))) {
                if (keep_backup_beside(root, *e.backup_tmp_rel, e.rel_path, dirs)) ++count;
            } else if (e.backup_tmp_rel) {
                DZ_TRY(unlink_counted(root, *e.backup_tmp_rel, dirs, count));
            }
            if (e.staged_tmp_rel)
                DZ_TRY(unlink_staged_counted(store_root, root, *e.staged_tmp_rel, dirs, count));
        }
        break;
    case RestoreTxState::BackedUp:
    case RestoreTxState::Publishing:
        // Persisted before the first undo step, so a crash during the roll back resumes it
        // instead of mistaking a half-undone workspace for a half-done one.
        journal.state = RestoreTxState::RollingBack;
        if (auto persisted = persist_restore_tx_journal_checked(store_root, journal); !persisted) {
            return std::unexpected(persisted.error().error);
        }
        cas_crash_point("recovery:persisted:RollingBack");
        [[fallthrough]];
    case RestoreTxState::RollingBack:
        count += DZ_TRY(rollback_entries_confined(store_root, root, journal, dirs)).handled;
        break;
    }
    collect_all_recovery_sync_dirs(journal, dirs);
    DZ_TRY(sync_recovery_dirs(root, dirs));
    DZ_TRY(remove_restore_tx_journal(store_root));
    sweep_restore_staging(store_root, root);
    return count;
}

} // namespace dz::infrastructure
