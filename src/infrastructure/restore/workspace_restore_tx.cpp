#include "infrastructure/restore/workspace_restore_tx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/error_codes.hpp"
#include "infrastructure/error_codes.hpp"
#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/restore/workspace_restore_journal.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/parallel_chunks.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/sha256.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::DestinationInventoryEntry;
using domain::types::RestoreTxJournal;
using domain::types::RestoreTxState;
using domain::types::WorkspaceRootId;

constexpr mode_t kRestoredFileMode = 0644;
constexpr std::string_view kBackupTag = "bak";
constexpr std::string_view kStagedTag = "stg";

std::string_view state_name(RestoreTxState state) {
    switch (state) {
    case RestoreTxState::Staged:
        return "Staged";
    case RestoreTxState::BackedUp:
        return "BackedUp";
    case RestoreTxState::Publishing:
        return "Publishing";
    case RestoreTxState::Committed:
        return "Committed";
    case RestoreTxState::RollingBack:
        return "RollingBack";
    }
    return "";
}

// Sets the state and persists; the crash point follows a persist that succeeded.
JournalPersistResult persist_state(const std::filesystem::path& store_root, RestoreTxJournal& journal,
                                   RestoreTxState state) {
    journal.state = state;
    auto persisted = persist_restore_tx_journal_checked(store_root, journal);
    if (persisted) cas_crash_point(fmt::format("apply:persisted:{}", state_name(state)));
    return persisted;
}

// What a destination holds, where a leaf below a file that this transaction deletes counts
// as missing (that file becomes a folder).
Result<ConfinedLeaf> inspect_destination(const ConfinedWorkspaceDir& root, std::string_view rel,
                                         const std::set<std::string>& deleting) {
    auto leaf = root.inspect_leaf(rel);
    if (leaf) return leaf;
    if (leaf.error().code != error_codes::kCasConfinementNotDir) return leaf;
    for (std::string ancestor = parent_rel_dir(rel); !ancestor.empty(); ancestor = parent_rel_dir(ancestor)) {
        if (deleting.contains(ancestor)) return ConfinedLeaf{};
    }
    return leaf;
}

// Hashes and closes an inspected regular file.
Result<CasStreamHash> hash_and_close(ConfinedLeaf& leaf) {
    auto hashed = stream_hash_opened_file(leaf.fd.get());
    leaf.fd.reset();
    return hashed;
}

// Proper ancestors of a path, shallowest first: "a/b/c" gives "a", "a/b".
std::vector<std::string> proper_ancestors(std::string_view rel) {
    std::vector<std::string> out;
    for (auto pos = rel.find('/'); pos != std::string_view::npos; pos = rel.find('/', pos + 1)) {
        out.emplace_back(rel.substr(0, pos));
    }
    return out;
}

struct StageItem {
    std::size_t entry;
    mode_t mode;
    bool exact_mode = false; // set `mode` after creating, so that the umask takes nothing off
};

// A file the inventory read: its status just before its bytes were read, and their hash.
struct InventoryHashed {
    struct stat metadata {};
    CasStreamHash hashed;
};

// The destinations that are regular files now, hashed on a few threads before the
// inventory walks the plan in order: path -> how each stood when read. A path that cannot be
// looked at is left out; the inventory meets the failure itself, in its order.
using InventoryPrehashed = std::unordered_map<std::string_view, InventoryHashed>;

InventoryPrehashed prehash_destinations(const ConfinedWorkspaceDir& root, const std::vector<std::string>& deletions,
                                        const std::vector<RestorePlanEntry>& writes) {
    std::vector<std::string_view> paths;
    paths.reserve(deletions.size() + writes.size());
    for (const std::string& rel : deletions) paths.emplace_back(rel);
    for (const RestorePlanEntry& w : writes) paths.emplace_back(w.rel_path);
    std::vector<std::optional<InventoryHashed>> seen(paths.size());
    plumbing::run_parallel_chunks(paths.size(), plumbing::kFilesPerHashChunk, [&](std::size_t begin, std::size_t end) {
        ConfinedLeafOpener opener(root);
        for (std::size_t i = begin; i < end; ++i) {
            auto leaf = opener.inspect(paths[i]);
            if (!leaf || leaf->kind != ConfinedLeaf::Kind::RegularFile) continue;
            auto hashed = stream_hash_opened_file(leaf->fd.get());
            if (hashed) seen[i] = InventoryHashed{leaf->metadata, std::move(*hashed)};
        }
    });
    InventoryPrehashed out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (seen[i]) out.insert_or_assign(paths[i], std::move(*seen[i]));
    }
    return out;
}

struct Inventory {
    std::vector<DestinationInventoryEntry> entries;
    std::vector<std::string> created_dirs;
    std::vector<StageItem> stage;
    InventoryPrehashed prehashed;
    // Per entry: the status of the file hashed for it, when it held one.
    std::vector<std::optional<struct stat>> hashed;
};

// Hashes and closes an inspected regular file, or takes its hash from before when the file
// kept its whole identity since; with the status it had when its bytes were read.
Result<InventoryHashed> hash_for_inventory(ConfinedLeaf& leaf, std::string_view rel, const Inventory& inv) {
    if (auto it = inv.prehashed.find(rel);
        it != inv.prehashed.end() && file_identity_of(it->second.metadata) == file_identity_of(leaf.metadata)) {
        leaf.fd.reset();
        return it->second;
    }
    InventoryHashed out{leaf.metadata, {}};
    out.hashed = DZ_TRY(hash_and_close(leaf));
    return out;
}

Result<void> inventory_deletions(const ConfinedWorkspaceDir& root, const std::vector<std::string>& deletions,
                                 const std::optional<RestoreExpectedState>& expected, std::set<std::string>& deleting,
                                 Inventory& inv) {
    for (const std::string& rel : deletions) {
        DZ_TRY(ConfinedWorkspaceDir::parse_rel_components(rel));
        if (deleting.contains(rel)) continue; // listed twice: one entry is enough
        ConfinedLeaf leaf = DZ_TRY(root.inspect_leaf(rel));
        // Outer optional: whether the expected state names the path at all.
        std::optional<std::optional<std::string>> want;
        if (expected && expected->contains(rel)) want.emplace(expected->at(rel));
        switch (leaf.kind) {
        case ConfinedLeaf::Kind::Symlink:
            return std::unexpected(Error::coded(
                std::string(error_codes::kCasConfinementSymlink), fmt::format("refusing to remove symlink '{}'", rel)));
        case ConfinedLeaf::Kind::Directory:
        case ConfinedLeaf::Kind::Unsupported:
            return std::unexpected(
                Error::coded("CAS_WORKSPACE_CONFLICT",
                             fmt::format("removal target '{}' is not a regular file", rel)));
        case ConfinedLeaf::Kind::Missing:
            if (want && *want) {
                return std::unexpected(
                    core::error_codes::would_block(fmt::format("'{}' was deleted externally after the turn modified it.", rel)));
            }
            continue;
        case ConfinedLeaf::Kind::RegularFile:
            break;
        }
        const InventoryHashed read = DZ_TRY(hash_for_inventory(leaf, rel, inv));
        const CasStreamHash& old = read.hashed;
        if (want && !*want) {
            return std::unexpected(
                core::error_codes::would_block(fmt::format("'{}' was re-created externally after the turn deleted it.", rel)));
        }
        if (want && **want != old.identity) {
            return std::unexpected(
                core::error_codes::would_block(fmt::format("'{}' was modified externally after the turn completed.", rel)));
        }
        deleting.insert(rel);
        DestinationInventoryEntry e;
        e.rel_path = rel;
        e.expected_old_sha256 = old.identity;
        e.expected_old_size = old.len;
        e.backup_tmp_rel = ConfinedWorkspaceDir::allocate_root_temp_rel(kBackupTag);
        inv.entries.push_back(std::move(e));
        inv.hashed.emplace_back(read.metadata);
    }
    return {};
}

Result<void> inventory_writes(const ConfinedWorkspaceDir& root, const RestoreStaging& staging,
                              const std::vector<RestorePlanEntry>& writes,
                              const std::optional<RestoreExpectedState>& expected,
                              const std::set<std::string>& deleting, const std::vector<std::string>& deletions,
                              Inventory& inv) {
    std::set<std::string> dirs_to_create;
    for (const RestorePlanEntry& w : writes) {
        if (!plumbing::is_sha256_hex(w.sha256)) {
            return std::unexpected(Error::coded(
                "CAS_MANIFEST_INVALID",
                fmt::format("unsafe target sha256 '{}' for '{}'", w.sha256, w.rel_path)));
        }
        DZ_TRY(ConfinedWorkspaceDir::parse_rel_components(w.rel_path));
        for (const std::string& ancestor : proper_ancestors(w.rel_path)) {
            if (dirs_to_create.contains(ancestor)) continue;
            if (!DZ_TRY(root.dir_exists_confined(ancestor))) {
                dirs_to_create.insert(ancestor);
                inv.created_dirs.push_back(ancestor);
            }
        }

        DestinationInventoryEntry e;
        e.rel_path = w.rel_path;
        mode_t mode = kRestoredFileMode;
        std::optional<struct stat> hashed_metadata;
        ConfinedLeaf leaf = DZ_TRY(inspect_destination(root, w.rel_path, deleting));
        switch (leaf.kind) {
        case ConfinedLeaf::Kind::Missing:
            break;
        case ConfinedLeaf::Kind::RegularFile: {
            mode = leaf.metadata.st_mode & 0777;
            const InventoryHashed read = DZ_TRY(hash_for_inventory(leaf, w.rel_path, inv));
            const CasStreamHash& old = read.hashed;
            hashed_metadata = read.metadata;
            e.expected_old_sha256 = old.identity;
            e.expected_old_size = old.len;
            e.backup_tmp_rel = ConfinedWorkspaceDir::allocate_root_temp_rel(kBackupTag);
            break;
        }
        case ConfinedLeaf::Kind::Directory: {
            const std::string prefix = w.rel_path + "/";
            const bool emptied = std::any_of(deletions.begin(), deletions.end(),
                                             [&](const std::string& d) { return d.starts_with(prefix); });
            if (!emptied) {
                return std::unexpected(Error::coded(
                    "CAS_WORKSPACE_CONFLICT",
                    fmt::format("destination '{}' is a non-removable directory", w.rel_path)));
            }
            e.expected_old_was_dir = true;
            break;
        }
        case ConfinedLeaf::Kind::Symlink:
            return std::unexpected(
                Error::coded(std::string(error_codes::kCasConfinementSymlink),
                             fmt::format("refusing to overwrite symlink '{}'", w.rel_path)));
        case ConfinedLeaf::Kind::Unsupported:
            return std::unexpected(Error::coded(
                "CAS_WORKSPACE_CONFLICT",
                fmt::format("destination '{}' is an unsupported file type", w.rel_path)));
        }

        if (expected && expected->contains(w.rel_path)) {
            const std::optional<std::string>& want = expected->at(w.rel_path);
            const bool holds_file = e.expected_old_sha256.has_value();
            const bool matches = want ? (holds_file && *e.expected_old_sha256 == *want) : !holds_file;
            if (!matches) {
                return std::unexpected(
                    core::error_codes::would_block(fmt::format("'{}' changed externally after the turn completed.", w.rel_path)));
            }
        }

        if (w.mode) mode = static_cast<mode_t>(*w.mode & domain::types::kCasRecordedModeBits);

        e.target_sha256 = w.sha256;
        e.target_size = w.size;
        e.staged_tmp_rel = staging.allocate_name(kStagedTag);
        inv.stage.push_back(StageItem{inv.entries.size(), mode, w.mode.has_value()});
        inv.entries.push_back(std::move(e));
        inv.hashed.push_back(hashed_metadata);
    }
    return {};
}

// Up to this many folders are made durable one by one; more go in one synchronisation.
constexpr std::size_t kFoldersSyncedOneByOne = 8;
// The fewest files one thread hashes or removes in a loop spread over threads.
constexpr std::size_t kBackupsPerRemovalChunk = 32;
constexpr std::size_t kFilesPerStageChunk = 32;

// Makes the entries of the folders in `dirs` durable. Every folder a confined root reaches is
// on the root's own file system (the confined opens never leave it), so many folders are made
// durable by one synchronisation of that file system: one flush of its journal instead of one
// for each folder.
Result<void> sync_changed_dirs(const ConfinedWorkspaceDir& root, const RestoreSyncDirs& dirs) {
    if (dirs.size() <= kFoldersSyncedOneByOne) {
        for (const std::string& dir : dirs) DZ_TRY(root.sync_rel_dir(dir));
        return {};
    }
    if (auto synced = full_syncfs_fd(root.root_fd()); !synced) {
        return std::unexpected(Error::coded("CAS_CONFINEMENT_SYNCDIR_FAILED", "root: " + synced.error().rendered()));
    }
    return {};
}

// Removes the backups of a committed transaction; false when one could not be removed.
bool remove_backups(const ConfinedWorkspaceDir& root, const std::vector<DestinationInventoryEntry>& entries) {
    std::vector<const std::string*> backups;
    for (const DestinationInventoryEntry& e : entries) {
        if (e.backup_tmp_rel) backups.push_back(&*e.backup_tmp_rel);
    }
    std::atomic<bool> all_gone{true};
    // Removing a file frees its blocks, which on some disks waits on the device: a few
    // threads wait together.
    plumbing::run_parallel_chunks(backups.size(), kBackupsPerRemovalChunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (!root.unlink_file_confined(*backups[i])) all_gone.store(false);
        }
    });
    return all_gone.load();
}

// The same file with the same size and modification time: what stays true of a file nobody
// wrote while it is linked, moved or replaced (each of those changes its status-change time).
bool same_unchanged_file(const struct stat& now, const struct stat& hashed) {
    return now.st_dev == hashed.st_dev && now.st_ino == hashed.st_ino && now.st_size == hashed.st_size &&
           now.st_mtim.tv_sec == hashed.st_mtim.tv_sec && now.st_mtim.tv_nsec == hashed.st_mtim.tv_nsec;
}

// The same, and untouched in any way since: its status-change time too (a write that kept
// size and modification time still changes that). A file that had several names when it was
// hashed is compared as `same_unchanged_file`: backing up one of its names changes the
// status-change time of all of them.
bool same_untouched_file(const struct stat& now, const struct stat& seen, const struct stat& hashed) {
    if (hashed.st_nlink > 1) return same_unchanged_file(now, seen);
    return same_unchanged_file(now, seen) && now.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
}

// Whether an opened file still holds the content the restore hashed for `e`, read from its
// start. For a file with several names the status tells too little: backing up one name
// changes every name's status-change time, so a write that keeps the size and the
// modification time (`cp -p`, `touch -r`) shows only in the content.
Result<bool> holds_old_content(int fd, const DestinationInventoryEntry& e) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return std::unexpected(
            Error::text("Failed hashing opened file: " + plumbing::os_error_text(errno)));
    }
    const CasStreamHash now = DZ_TRY(stream_hash_opened_file(fd));
    return e.expected_old_sha256 && now.identity == *e.expected_old_sha256;
}

// Once the restore is committed, a backup that changed since it was made holds what someone
// wrote into the old file after it was replaced (a process that kept it open): it is kept
// beside its place instead of being removed with the others, and the report says so.
void keep_backups_written_since(const ConfinedWorkspaceDir& root,
                                const std::vector<DestinationInventoryEntry>& entries,
                                const RestoreBackupChecks& checks,
                                std::vector<std::string>& report) {
    RestoreSyncDirs dirs;
    for (std::size_t i = 0; i < entries.size() && i < checks.size(); ++i) {
        const DestinationInventoryEntry& e = entries[i];
        if (!e.backup_tmp_rel) continue;
        struct stat now {};
        if (::fstatat(root.root_fd(), e.backup_tmp_rel->c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(now.st_mode) || same_unchanged_file(now, checks[i].backup)) continue;
        if (auto kept = keep_backup_beside(root, *e.backup_tmp_rel, e.rel_path, dirs)) {
            report.push_back(
                fmt::format("[Kept] {}: '{}' was written while the undo ran", *kept, e.rel_path));
        }
    }
    for (const std::string& dir : dirs) (void)root.sync_rel_dir(dir);
}

// Whether the destination is still the regular file that was hashed, untouched.
Result<bool> holds_hashed_file(const ConfinedWorkspaceDir& root, const DestinationInventoryEntry& e,
                               const struct stat& hashed) {
    ConfinedLeaf leaf = DZ_TRY(root.inspect_leaf(e.rel_path));
    if (leaf.kind != ConfinedLeaf::Kind::RegularFile ||
        !same_untouched_file(leaf.metadata, hashed, hashed)) {
        return false;
    }
    if (hashed.st_nlink > 1) return holds_old_content(leaf.fd.get(), e);
    return true;
}

// The metadata of a backup in the workspace root (not followed when a link); none when absent.
Result<std::optional<struct stat>> backup_metadata(const ConfinedWorkspaceDir& root, const std::string& backup) {
    struct stat st {};
    if (::fstatat(root.root_fd(), backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(Error::coded("CAS_CONFINEMENT_STAT_FAILED",
                                        fmt::format("'{}': {}", backup, plumbing::os_error_text(errno))));
}

// A backup that turned out to hold a file someone saved: a link is only a second name of it
// and goes; a moved file goes back to its place, or beside it when something is there now.
void hand_back_saved_file(const ConfinedWorkspaceDir& root, const DestinationInventoryEntry& e, bool linked,
                          RestoreSyncDirs& dirs) {
    if (linked) {
        if (root.unlink_file_confined(*e.backup_tmp_rel)) dirs.insert(std::string());
        return;
    }
    std::vector<std::string> created;
    if (root.rename_confined_noreplace(*e.backup_tmp_rel, e.rel_path, true, &created)) {
        for (const std::string& dir : created) insert_created_dir_and_parents(dir, dirs);
        dirs.insert(parent_rel_dir(e.rel_path));
        return;
    }
    (void)keep_backup_beside(root, *e.backup_tmp_rel, e.rel_path, dirs);
}

// What a destination held when looked at again: its kind, and its content's hash when it is
// a regular file.
struct SeenDestination {
    ConfinedLeaf::Kind kind = ConfinedLeaf::Kind::Missing;
    std::optional<CasStreamHash> hashed;
    struct stat metadata {};
};

// `settled`: the status the file had when the inventory read it, when it was settled then;
// a file that still has that whole identity holds what was read and is not read again.
Result<SeenDestination> look_again(const ConfinedWorkspaceDir& root, const DestinationInventoryEntry& e,
                                   const std::set<std::string>& deleting, const struct stat* settled) {
    ConfinedLeaf leaf = DZ_TRY(inspect_destination(root, e.rel_path, deleting));
    SeenDestination seen{leaf.kind, std::nullopt, leaf.metadata};
    if (!e.expected_old_sha256 || leaf.kind != ConfinedLeaf::Kind::RegularFile) return seen;
    if (settled != nullptr && file_identity_of(*settled) == file_identity_of(leaf.metadata)) {
        leaf.fd.reset();
        seen.hashed = CasStreamHash{*e.expected_old_sha256, e.expected_old_size.value_or(0)};
        return seen;
    }
    seen.hashed = DZ_TRY(hash_and_close(leaf));
    return seen;
}

// Nothing changed between the inventory and now. The files are looked at on a few
// threads; the first entry in journal order that differs is the answer. Records how each
// file stood when hashed (its metadata is read before its bytes, so a write while it is read
// shows too), for the backups to compare with. `settled` holds per entry the status of its
// file when the inventory read it, for a file settled then (see `look_again`).
Result<void> reinventory(const ConfinedWorkspaceDir& root, const RestoreTxJournal& journal,
                         const std::set<std::string>& deleting, const std::vector<std::optional<struct stat>>& settled,
                         RestoreBackupChecks& checks) {
    checks.assign(journal.entries.size(), RestoreBackupCheck{});
    std::vector<Result<SeenDestination>> seen(journal.entries.size());
    plumbing::run_parallel_chunks(seen.size(), plumbing::kFilesPerHashChunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const struct stat* was = i < settled.size() && settled[i] ? &*settled[i] : nullptr;
            seen[i] = look_again(root, journal.entries[i], deleting, was);
        }
    });
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const DestinationInventoryEntry& e = journal.entries[i];
        const SeenDestination now = DZ_TRY(std::move(seen[i]));
        if (e.expected_old_sha256) {
            if (now.kind != ConfinedLeaf::Kind::RegularFile) {
                return std::unexpected(
                    Error::coded("CAS_WORKSPACE_CONFLICT",
                                 fmt::format("'{}' deleted or replaced externally after inventory",
                                             e.rel_path)));
            }
            if (now.hashed->identity != *e.expected_old_sha256) {
                return std::unexpected(Error::coded(
                    "CAS_WORKSPACE_CONFLICT",
                    fmt::format("'{}' modified externally after inventory", e.rel_path)));
            }
            checks[i].hashed = now.metadata;
            continue;
        }
        const auto wanted = e.expected_old_was_dir ? ConfinedLeaf::Kind::Directory : ConfinedLeaf::Kind::Missing;
        if (now.kind != wanted) {
            return std::unexpected(Error::coded(
                "CAS_WORKSPACE_CONFLICT",
                fmt::format("'{}' appeared or changed externally after inventory", e.rel_path)));
        }
    }
    return {};
}

// The files the safety snapshot may take as the inventory read them: each one settled then
// whose content the store holds in a sound object, checked on a few threads. The snapshot is
// then whole where the workspace's own copy goes away without reading the file again.
RestoreKnownFiles known_sound_files(const std::filesystem::path& store_root, const RestoreTxJournal& journal,
                                    const std::vector<std::optional<struct stat>>& settled,
                                    const RestoreObjectStore& objects) {
    const std::filesystem::path blobs = store_root / "blobs";
    std::vector<char> sound(journal.entries.size(), 0);
    plumbing::run_parallel_chunks(sound.size(), plumbing::kFilesPerHashChunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const DestinationInventoryEntry& e = journal.entries[i];
            if (!e.expected_old_sha256 || i >= settled.size() || !settled[i]) continue;
            const std::string& id = *e.expected_old_sha256;
            sound[i] = objects.verify_object(blobs / id, id, e.expected_old_size).has_value() ? 1 : 0;
        }
    });
    RestoreKnownFiles known;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        if (!sound[i]) continue;
        const DestinationInventoryEntry& e = journal.entries[i];
        known.insert_or_assign(e.rel_path, RestoreKnownFile{file_identity_of(*settled[i]), *e.expected_old_sha256});
    }
    return known;
}

// When the safety snapshot failed, the old files it should have kept must already be safe
// in the store: objects this transaction pins, present and sound. Otherwise a full restore
// would delete, or a forced undo overwrite, the only copy of someone's work.
Result<void> old_files_are_kept(const std::filesystem::path& store_root, const RestoreTxJournal& journal,
                                const RestoreSafetyCapture& safety, const RestoreObjectStore& objects,
                                const Error& capture_error) {
    const std::filesystem::path blobs = store_root / "blobs";
    for (const DestinationInventoryEntry& e : journal.entries) {
        if (!e.expected_old_sha256) continue;
        const std::string& id = *e.expected_old_sha256;
        const bool kept = safety.keeps_object(id) &&
                          objects.verify_object(blobs / id, id, e.expected_old_size).has_value();
        if (!kept) {
            return std::unexpected(
                Error::coded("CAS_SAFETY_SNAPSHOT_FAILED",
                             fmt::format("{}; nothing was changed", capture_error.rendered())));
        }
    }
    return {};
}

// Whether every folder on the way to `rel` is there, or is one this publish may make: one that
// was missing when the restore looked, or that its deletions emptied and removed, and that it
// has not made already. Any other missing folder was moved or removed by someone (or replaced
// by a file): making it again would put the restored files beside theirs.
Result<void> folders_still_there(const ConfinedWorkspaceDir& root, std::string_view rel,
                                 const std::set<std::string>& may_make,
                                 const std::vector<std::string>& made) {
    // A link where a folder was is no folder of the workspace: the same as one moved away.
    const auto is_folder = [&](const std::string& dir) -> Result<bool> {
        auto exists = root.dir_exists_confined(dir);
        if (!exists && exists.error().code == error_codes::kCasConfinementSymlink) return false;
        return exists;
    };
    const std::string parent = parent_rel_dir(rel);
    if (parent.empty() || DZ_TRY(is_folder(parent))) return {};
    for (const std::string& dir : proper_ancestors(rel)) {
        if (DZ_TRY(is_folder(dir))) continue;
        const bool made_already = std::find(made.begin(), made.end(), dir) != made.end();
        if (!may_make.contains(dir) || made_already)
            return std::unexpected(folder_changed_during_restore(dir));
    }
    return {};
}

// Undoes a transaction that failed after staging and returns the failure that caused it,
// completed with what the roll back put back. A roll back that cannot finish keeps its
// journal, and the next writer of the store finishes it.
Error roll_back(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root,
                RestoreTxJournal& journal, Error cause) {
    journal.state = RestoreTxState::RollingBack;
    (void)persist_restore_tx_journal_checked(store_root, journal);
    RestoreSyncDirs dirs;
    auto rolled_back = rollback_entries_confined(store_root, root, journal, dirs);
    if (!rolled_back) {
        cause.message += fmt::format(
            "{} could not yet put back every file it had changed ({}); that is finished "
            "the next time the store is used.",
            cause.code == core::error_codes::kWouldBlock ? " and" : ". The undo",
            rolled_back.error().rendered());
        return cause;
    }
    collect_all_recovery_sync_dirs(journal, dirs);
    if (sync_recovery_dirs(root, dirs)) (void)remove_restore_tx_journal(store_root);
    return stopped_restore_answer(std::move(cause), *rolled_back);
}

// Up to this many paths are named in one sentence of an answer; the rest are counted.
constexpr std::size_t kPathsNamed = 10;

std::string named_paths(const std::vector<std::string>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size() && i < kPathsNamed; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("'{}'", paths[i]);
    }
    if (paths.size() > kPathsNamed) out += fmt::format(" and {} more", paths.size() - kPathsNamed);
    return out;
}

std::string named_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (std::size_t i = 0; i < pairs.size() && i < kPathsNamed; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("'{}' as '{}'", pairs[i].first, pairs[i].second);
    }
    if (pairs.size() > kPathsNamed) out += fmt::format(" and {} more", pairs.size() - kPathsNamed);
    return out;
}

} // namespace

Error saved_during_restore(std::string_view rel) {
    return core::error_codes::would_block(
        fmt::format("'{}' changed while the undo was putting it back; the undo stopped, kept that "
                    "file as it is",
                    rel));
}

Error folder_changed_during_restore(std::string_view dir) {
    return core::error_codes::would_block(fmt::format(
        "'{}' was moved, removed or replaced while the undo was putting files into it; the undo "
        "stopped, left it as it is",
        dir));
}

Error stopped_restore_answer(Error cause, const RollbackOutcome& outcome) {
    const std::string aside =
        outcome.kept_beside.empty()
            ? std::string()
            : fmt::format(" but {}, which could not go back in place and {} kept as {} before "
                          "the undo: {}",
                          outcome.kept_beside.size(),
                          outcome.kept_beside.size() == 1 ? "is" : "are",
                          outcome.kept_beside.size() == 1 ? "it was" : "they were",
                          named_pairs(outcome.kept_beside));
    if (cause.code == core::error_codes::kWouldBlock) {
        // The answers that someone's change stopped the restore end with what was put back.
        cause.message += fmt::format(" and put back every file it had changed{}.", aside);
    } else if (!aside.empty()) {
        cause.message += fmt::format(". The undo put back every file it had changed{}.", aside);
    }
    if (!outcome.written_meanwhile.empty()) {
        const bool one = outcome.written_meanwhile.size() == 1;
        cause.message +=
            fmt::format(" {} {} written while the undo ran: {} back in place with those writes.",
                        named_paths(outcome.written_meanwhile), one ? "was" : "were",
                        one ? "it is" : "they are");
    }
    if (!outcome.left.empty()) {
        cause.message +=
            fmt::format(" {} {} left under the undo's own name, as found.",
                        named_paths(outcome.left), outcome.left.size() == 1 ? "was" : "were");
    }
    return cause;
}

Result<void> backup_entries_confined(const std::vector<DestinationInventoryEntry>& entries,
                                     const ConfinedWorkspaceDir& root, RestoreBackupChecks& checks,
                                     RestoreSyncDirs& dirs) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DestinationInventoryEntry& e = entries[i];
        if (!e.backup_tmp_rel) continue;
        RestoreBackupCheck& check = checks[i];
        // Before: the file is the one that was hashed, down to its status change.
        if (!DZ_TRY(holds_hashed_file(root, e, check.hashed))) {
            return std::unexpected(saved_during_restore(e.rel_path));
        }
        check.linked = e.target_sha256 && root.hardlink_confined(e.rel_path, *e.backup_tmp_rel);
        if (!check.linked) {
            // A deleted file, or one that cannot be linked, is moved aside; a replaced one
            // stays absent until publish.
            DZ_TRY(root.rename_confined(e.rel_path, *e.backup_tmp_rel, false, nullptr));
            dirs.insert(parent_rel_dir(e.rel_path));
        }
        dirs.insert(std::string());
        // After: the backup is that file still (linking or moving it changes its status-change
        // time, so that is not compared). Otherwise someone saved it in between.
        const std::optional<struct stat> backup = DZ_TRY(backup_metadata(root, *e.backup_tmp_rel));
        if (!backup || !same_unchanged_file(*backup, check.hashed)) {
            hand_back_saved_file(root, e, check.linked, dirs);
            return std::unexpected(saved_during_restore(e.rel_path));
        }
        check.backup = *backup;
        if (!e.target_sha256) root.prune_empty_parents_confined(e.rel_path, dirs);
        cas_crash_point("apply:backup");
    }
    return sync_changed_dirs(root, dirs);
}

Result<void> publish_entries_confined(RestoreTxJournal& journal, const std::filesystem::path& store_root,
                                      const ConfinedWorkspaceDir& root, const RestoreStaging& staging,
                                      const RestoreBackupChecks& checks, std::vector<std::string>& created,
                                      RestoreSyncDirs& dirs, std::vector<std::string>& report) {
    if (auto persisted = persist_state(store_root, journal, RestoreTxState::Publishing); !persisted) {
        return std::unexpected(persisted.error().error);
    }
    // Folders the renames created belong to the journal even when a rename fails, so that
    // the roll back removes them.
    auto record_created = [&] {
        for (const std::string& dir : created) {
            insert_created_dir_and_parents(dir, dirs);
            if (std::find(journal.created_dirs.begin(), journal.created_dirs.end(), dir) ==
                journal.created_dirs.end()) {
                journal.created_dirs.push_back(dir);
            }
        }
    };
    auto stop = [&](Error error) {
        record_created();
        return std::unexpected(std::move(error));
    };
    std::set<std::string> may_make(journal.created_dirs.begin(), journal.created_dirs.end());
    for (const DestinationInventoryEntry& e : journal.entries) {
        if (e.target_sha256) continue;
        for (const std::string& dir : proper_ancestors(e.rel_path)) may_make.insert(dir);
    }
    for (std::size_t i = 0; i < journal.entries.size(); ++i) {
        const DestinationInventoryEntry& e = journal.entries[i];
        if (!e.staged_tmp_rel) {
            report.push_back("[Removed] " + e.rel_path);
            continue;
        }
        if (auto there = folders_still_there(root, e.rel_path, may_make, created); !there) {
            return stop(there.error());
        }
        const bool over_backup = e.backup_tmp_rel && checks[i].linked;
        // The destination of a linked backup is replaced only while it is that file unchanged;
        // the descriptor tells afterwards whether a write reached it before the rename.
        plumbing::UniqueFd replaced;
        if (over_backup) {
            auto now = root.inspect_leaf(e.rel_path);
            if (!now) return stop(now.error());
            bool untouched = now->kind == ConfinedLeaf::Kind::RegularFile &&
                             same_untouched_file(now->metadata, checks[i].backup, checks[i].hashed);
            if (untouched && checks[i].hashed.st_nlink > 1) {
                auto same = holds_old_content(now->fd.get(), e);
                if (!same) return stop(same.error());
                untouched = *same;
            }
            if (!untouched) {
                // Someone saved it since its backup: that file stays. The backup goes when it
                // is only a second name of that file, or still the old file, which the safety
                // snapshot holds (a rename over its name changed its status-change time only);
                // otherwise the roll back keeps it.
                const bool shared = now->kind == ConfinedLeaf::Kind::RegularFile &&
                                    now->metadata.st_ino == checks[i].backup.st_ino &&
                                    now->metadata.st_dev == checks[i].backup.st_dev;
                const auto backup = backup_metadata(root, *e.backup_tmp_rel);
                if (shared || (backup && *backup && same_unchanged_file(**backup, checks[i].backup))) {
                    if (root.unlink_file_confined(*e.backup_tmp_rel)) dirs.insert(std::string());
                }
                return stop(saved_during_restore(e.rel_path));
            }
            replaced = std::move(now->fd);
        }
        if (auto renamed = staging.publish(*e.staged_tmp_rel, e.rel_path, created, over_backup); !renamed) {
            if (renamed.error().code != error_codes::kCasConfinementExists) return stop(renamed.error());
            // A folder still there is one the deletions could not empty, not someone's save.
            auto there = root.inspect_leaf(e.rel_path);
            if (there && there->kind == ConfinedLeaf::Kind::Directory) {
                return stop(Error::coded("CAS_CONFINEMENT_RENAME_FAILED", renamed.error().message));
            }
            return stop(saved_during_restore(e.rel_path));
        }
        dirs.insert(parent_rel_dir(e.rel_path));
        dirs.insert(std::string());
        if (over_backup) {
            struct stat after {};
            bool untouched = ::fstat(replaced.get(), &after) == 0 &&
                             same_unchanged_file(after, checks[i].backup);
            if (untouched && checks[i].hashed.st_nlink > 1)
                untouched = holds_old_content(replaced.get(), e).value_or(false);
            if (!untouched) {
                // Written just before it was replaced: the saved file goes back over the
                // restored one.
                if (root.rename_confined(*e.backup_tmp_rel, e.rel_path, false, nullptr)) {
                    dirs.insert(parent_rel_dir(*e.backup_tmp_rel));
                }
                return stop(saved_during_restore(e.rel_path));
            }
        }
        report.push_back("[Restored] " + e.rel_path);
        cas_crash_point("apply:publish");
    }
    record_created();
    return sync_changed_dirs(root, dirs);
}

// The bytes the staged files take up, each rounded up to whole blocks, from item `from` on.
std::uint64_t staged_bytes(const std::vector<DestinationInventoryEntry>& entries, const std::vector<StageItem>& stage,
                           std::size_t from, std::uint64_t block) {
    std::uint64_t total = 0;
    for (std::size_t i = from; i < stage.size(); ++i) {
        const std::uint64_t size = entries[stage[i].entry].target_size.value_or(0);
        const std::uint64_t rounded = size % block != 0 ? plumbing::saturating_add(size, block - size % block) : size;
        plumbing::add_saturating(total, rounded);
    }
    return total;
}

Error no_room_to_stage(std::uint64_t needed, const StagingSpace& space) {
    return Error::coded(std::string(core::error_codes::kRestoreNoSpace),
                        fmt::format("Not enough free space to restore: {} bytes needed, {} bytes free on {}.", needed,
                                    space.free_bytes, space.place));
}

// Refuses, before anything is written, a restore whose staged files the staging place cannot
// hold. When the space cannot be asked the writes themselves tell.
Result<void> check_room_to_stage(const RestoreStaging& staging, const std::vector<DestinationInventoryEntry>& entries,
                                 const std::vector<StageItem>& stage) {
    if (stage.empty()) return {};
    const auto space = staging.space();
    if (!space) return {};
    const std::uint64_t needed = staged_bytes(entries, stage, 0, space->block_bytes);
    if (needed > space->free_bytes) return std::unexpected(no_room_to_stage(needed, *space));
    return {};
}

// Why staging item `at` failed, named by its real cause: a stored object that fails its
// check, the file system running out of room, or the write itself.
Error staging_failure(const RestoreStaging& staging, const RestoreObjectStore& objects,
                      const std::filesystem::path& blobs, const std::vector<DestinationInventoryEntry>& entries, const std::vector<StageItem>& stage,
                      std::size_t at, const Error& failure) {
    const DestinationInventoryEntry& e = entries[stage[at].entry];
    if (auto sound = objects.verify_object(blobs / *e.target_sha256, *e.target_sha256, e.target_size); !sound) {
        return Error::text(fmt::format("CAS blob '{}' invalid/missing for '{}'; aborting restore before "
                                       "workspace mutation ({})",
                                       *e.target_sha256, e.rel_path, sound.error().rendered()));
    }
    if (const auto space = staging.space()) {
        // What is still to be written, this file included, against what is left.
        const std::uint64_t needed = staged_bytes(entries, stage, at, space->block_bytes);
        if (needed > space->free_bytes) return no_room_to_stage(needed, *space);
    }
    return Error::coded("CAS_RESTORE_WRITE_FAILED",
                        fmt::format("Could not stage '{}' for the restore; the workspace was not changed ({})",
                                    e.rel_path, failure.rendered()));
}

Result<std::vector<std::string>> apply_restore_tx_confined(const std::filesystem::path& store_root,
                                                           const ConfinedWorkspaceDir& root,
                                                           const std::vector<std::string>& deletions,
                                                           const std::vector<RestorePlanEntry>& writes,
                                                           const std::optional<RestoreExpectedState>& expected,
                                                           const RestoreSafetyCapture& safety,
                                                           const RestoreObjectStore& objects) {
    DZ_TRY(recover_restore_tx_journal(store_root, &root, objects));
    RestoreStaging staging(store_root, root);

    Inventory inv;
    // Taken before any destination is read: what is read is trusted later, on an unchanged
    // identity, only for a file stamped longer than the timestamp step before this.
    const std::int64_t looked_from_ns = objects.clock_ns();
    inv.prehashed = prehash_destinations(root, deletions, writes);
    std::set<std::string> deleting;
    DZ_TRY(inventory_deletions(root, deletions, expected, deleting, inv));
    DZ_TRY(inventory_writes(root, staging, writes, expected, deleting, deletions, inv));
    if (inv.entries.empty()) return std::vector<std::string>{};
    DZ_TRY(check_room_to_stage(staging, inv.entries, inv.stage));
    inv.prehashed.clear();
    // The files read that were settled then: each is hashed once in this restore.
    std::vector<std::optional<struct stat>> settled = std::move(inv.hashed);
    const std::int64_t step_ns = objects.timestamp_step_ns(root.root_fd());
    for (auto& metadata : settled) {
        if (metadata && !objects.settled_before(*metadata, looked_from_ns, step_ns)) metadata.reset();
    }

    RestoreTxJournal journal;
    journal.tx_id = fmt::format("rtx-{}-{}", ::getpid(), plumbing::now_epoch_ms());
    journal.workspace_root = root.root_path();
    journal.root_id = WorkspaceRootId{static_cast<std::uint64_t>(root.root_dev()), root.root_ino()};
    journal.entries = std::move(inv.entries);
    journal.created_dirs = std::move(inv.created_dirs);
    if (auto persisted = persist_state(store_root, journal, RestoreTxState::Staged); !persisted) {
        return std::unexpected(persisted.error().error);
    }

    // From here until the backups, a failure only has staged files to remove.
    std::vector<std::string> staged;
    auto abort_with = [&](Error error) {
        abort_staged_cleanup(store_root, root, staged);
        return std::unexpected(std::move(error));
    };
    const std::filesystem::path blobs = store_root / "blobs";
    // The staged files are made durable together, one file system synchronisation for each
    // file system they are on (one per file cost a disk flush per restored file), before the
    // journal says they are staged and the renames begin.
    std::vector<std::pair<dev_t, plumbing::UniqueFd>> staged_file_systems;
    std::mutex file_systems_mutex;
    // Whether each item's file was created, and why staging it failed.
    std::vector<char> stage_created(inv.stage.size(), 0);
    std::vector<std::optional<Error>> failures(inv.stage.size());
    // Items after a failed one need not be staged; those before it still are, so that the
    // first failure in order is found as a loop through them would find it.
    std::atomic<std::size_t> first_failure{inv.stage.size()};
    const auto stage_one = [&](std::size_t at) -> Result<void> {
        const StageItem& item = inv.stage[at];
        const DestinationInventoryEntry& e = journal.entries[item.entry];
        auto fd = staging.create(*e.staged_tmp_rel, item.mode);
        if (!fd) return std::unexpected(fd.error());
        stage_created[at] = 1;
        if (item.exact_mode && ::fchmod(fd->get(), item.mode) != 0) {
            return std::unexpected(
                Error::text("temp chmod failed: " + plumbing::os_error_text(errno)));
        }
        plumbing::UniqueFd written = DZ_TRY(
            objects.stage_object_unsynced(blobs / *e.target_sha256, *e.target_sha256, e.target_size, std::move(*fd)));
        struct stat st {};
        if (::fstat(written.get(), &st) != 0) {
            return std::unexpected(Error::text("temp sync failed: " + plumbing::os_error_text(errno)));
        }
        const std::lock_guard lock(file_systems_mutex);
        const bool known = std::any_of(staged_file_systems.begin(), staged_file_systems.end(),
                                       [&](const auto& held) { return held.first == st.st_dev; });
        if (!known) staged_file_systems.emplace_back(st.st_dev, std::move(written));
        return {};
    };
    const auto stage_range = [&](std::size_t begin, std::size_t end) {
        for (std::size_t at = begin; at < end && at < first_failure.load(); ++at) {
            if (auto staged_one = stage_one(at); !staged_one) {
                failures[at] = std::move(staged_one).error();
                std::size_t seen = first_failure.load();
                while (at < seen && !first_failure.compare_exchange_weak(seen, at)) {
                }
            }
        }
    };
    // The first file alone makes the staging folder ready; the others are inflated and
    // written on a few threads, which then only create files in it.
    stage_range(0, std::min<std::size_t>(1, inv.stage.size()));
    if (first_failure.load() == inv.stage.size() && inv.stage.size() > 1) {
        plumbing::run_parallel_chunks(inv.stage.size() - 1, kFilesPerStageChunk,
                                      [&](std::size_t begin, std::size_t end) { stage_range(begin + 1, end + 1); });
    }
    for (std::size_t at = 0; at < inv.stage.size(); ++at) {
        if (stage_created[at] || failures[at]) staged.push_back(*journal.entries[inv.stage[at].entry].staged_tmp_rel);
    }
    // The first item in order that failed names the failure.
    for (std::size_t at = 0; at < inv.stage.size(); ++at) {
        if (failures[at]) {
            return abort_with(staging_failure(staging, objects, blobs, journal.entries, inv.stage, at, *failures[at]));
        }
    }
    // The disk writes the staged files out while the safety snapshot is taken: the snapshot
    // reads the workspace and the store, never the staged files, and nothing goes past
    // "Staged" before both are done. A failed synchronisation is the answer even when the
    // snapshot failed too.
    Result<void> staged_durable;
    std::jthread syncer([&] {
        for (const auto& held : staged_file_systems) {
            if (auto synced = full_syncfs_fd(held.second.get()); !synced) {
                staged_durable = std::unexpected(synced.error());
                return;
            }
        }
    });
    auto captured = safety.capture(known_sound_files(store_root, journal, settled, objects));
    syncer.join();
    staged_file_systems.clear();
    if (!staged_durable) {
        return abort_with(Error::coded("CAS_RESTORE_WRITE_FAILED",
                                       fmt::format("Could not stage the files for the restore; the "
                                                   "workspace was not changed (temp sync "
                                                   "failed: {})",
                                                   staged_durable.error().rendered())));
    }
    if (!captured) {
        if (auto kept = old_files_are_kept(store_root, journal, safety, objects, captured.error()); !kept) {
            return abort_with(kept.error());
        }
    }
    if (auto same_root = root.verify_root_identity(ConfinedRootId{root.root_dev(), root.root_ino()}); !same_root) {
        return abort_with(same_root.error());
    }
    RestoreBackupChecks checks;
    if (auto unchanged = reinventory(root, journal, deleting, settled, checks); !unchanged) {
        return abort_with(unchanged.error());
    }

    if (auto persisted = persist_state(store_root, journal, RestoreTxState::BackedUp); !persisted) {
        // The staged files stay; the "Staged" journal lets recovery delete them.
        return std::unexpected(persisted.error().error);
    }
    RestoreSyncDirs backup_dirs;
    if (auto backed_up = backup_entries_confined(journal.entries, root, checks, backup_dirs); !backed_up) {
        return std::unexpected(roll_back(store_root, root, journal, backed_up.error()));
    }

    std::vector<std::string> created;
    RestoreSyncDirs publish_dirs;
    std::vector<std::string> report;
    if (auto published =
            publish_entries_confined(journal, store_root, root, staging, checks, created, publish_dirs, report);
        !published) {
        return std::unexpected(roll_back(store_root, root, journal, published.error()));
    }

    auto committed = persist_state(store_root, journal, RestoreTxState::Committed);
    if (!committed) {
        if (committed.error().kind == JournalPersistFailure::Kind::DurabilityAmbiguous) {
            return std::unexpected(Error::coded("CAS_COMMIT_DURABILITY_AMBIGUOUS",
                                                committed.error().error.rendered()));
        }
        return std::unexpected(roll_back(store_root, root, journal, committed.error().error));
    }
    keep_backups_written_since(root, journal.entries, checks, report);
    const bool backups_gone = remove_backups(root, journal.entries);
    cas_crash_point("apply:backups-deleted");
    if (backups_gone && root.sync_rel_dir("")) (void)remove_restore_tx_journal(store_root);
    return report;
}

} // namespace dz::infrastructure
