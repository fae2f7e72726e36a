/*
 * Keeps one restore journal file in the store root, so that a restore broken off midway can be
 * recovered. Persisting writes a temporary file, renames it over the journal and then synchronises
 * the folder; its result tells a journal that was not written from one that may not outlast a
 * crash. Reading for recovery hands out a journal only after validation, and treats an absent file
 * as no journal rather than an error. The calls share no state but the files themselves and a
 * counter for temporary names.
 */
#include "infrastructure/restore/workspace_restore_journal.hpp"
#include "infrastructure/error_codes.hpp"
#include "infrastructure/restore/workspace_restore_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/sha256.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::DestinationInventoryEntry;
using domain::types::RestoreTxJournal;
using plumbing::os_error_text;
using plumbing::UniqueFd;

constexpr std::string_view kJournalSymlinkRefusal = "refusing symlink at restore journal";

// Tells apart temporary names made by one process within the same millisecond; it is atomic so
// that threads draw different numbers.
std::atomic<std::uint64_t> g_journal_temp_counter{0};

JournalPersistResult not_persisted(Error error) {
    return std::unexpected(
        JournalPersistFailure{JournalPersistFailure::Kind::NotPersisted, std::move(error)});
}

std::filesystem::path journal_path(const std::filesystem::path& store_root) {
    return store_root / kRestoreJournalFileName;
}

// Marks a journal whose content or file type breaks the rules. Failing file calls and bytes that
// are not UTF-8 are reported as CAS_JOURNAL_UNREADABLE instead.
Error corrupt(std::string detail) { return Error::coded("CAS_JOURNAL_CORRUPT", std::move(detail)); }

// "a/b/c" gives "a" and "a/b".
void add_proper_ancestors(std::string_view rel, std::set<std::string>& out) {
    // The full path is not added, and a path without a slash adds nothing.
    for (std::size_t pos = rel.find('/'); pos != std::string_view::npos; pos = rel.find('/', pos + 1)) {
        out.emplace(rel.substr(0, pos));
    }
}

} // namespace

JournalPersistResult persist_restore_tx_journal_checked(const std::filesystem::path& store_root,
                                                        const RestoreTxJournal& journal) {
    const std::filesystem::path path = journal_path(store_root);
    struct stat st {};
    // lstat looks at the link itself, not at its target. When it fails, as it does before the
    // first journal exists, the write goes on and reports its own errors.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return not_persisted(
            Error::coded(std::string(error_codes::kCasConfinementSymlink), std::string(kJournalSymlinkRefusal)));

    // Done before a file is touched, so a failure here leaves an earlier journal as it was.
    auto text = domain::types::journal_to_compact(journal);
    if (!text)
        return not_persisted(
            Error::text("Failed serializing RestoreTxJournal: " + text.error().rendered()));

    plumbing::AtomicWriteOptions options;
    // Process 4321 at millisecond 1000 with counter 0 gives the prefix followed by "4321.1000.0".
    // The prefix is what cleanup_journal_tmp_files searches for, so leftovers of a crash can be
    // found.
    options.temp_name = fmt::format("{}{}.{}.{}", kRestoreJournalTempPrefix, ::getpid(), plumbing::now_epoch_ms(),
                                    g_journal_temp_counter.fetch_add(1));
    // Without this, a crash after the rename could leave the journal's name on incomplete content.
    options.sync_file = true;
    // The folder is synchronised below, where its failure means something different.
    options.sync_folder = false;
    if (auto written = plumbing::atomic_write_file(path, *text, options); !written) {
        const std::string cause = os_error_text(written.error().error_number);
        if (written.error().step == plumbing::AtomicWriteStep::Rename) {
            return not_persisted(Error::text("Failed committing RestoreTxJournal: " + cause));
        }
        return not_persisted(Error::text("Failed writing RestoreTxJournal temp: " + cause));
    }
    // The rename has taken place by now, so the new journal is visible, but a crash could still
    // undo it. The separate kind keeps the caller from concluding that nothing was written.
    if (auto synced = sync_dir_strict(store_root); !synced) {
        return std::unexpected(JournalPersistFailure{
            JournalPersistFailure::Kind::DurabilityAmbiguous, synced.error()});
    }
    return {};
}

Result<bool> has_pending_restore_tx_journal(const std::filesystem::path& store_root) {
    struct stat st {};
    // Whatever has the journal's name counts as pending, even a link or a folder. Reading it later
    // reports what is wrong with it.
    if (::lstat(journal_path(store_root).c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(Error::coded("CAS_JOURNAL_UNREADABLE", os_error_text(errno)));
}

Result<void> remove_restore_tx_journal(const std::filesystem::path& store_root) {
    const std::filesystem::path path = journal_path(store_root);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // An absent journal is a success, so the removal can be repeated.
        if (errno == ENOENT) return {};
        return std::unexpected(Error::coded("CAS_JOURNAL_UNREADABLE", os_error_text(errno)));
    }
    if (S_ISLNK(st.st_mode))
        return std::unexpected(
            Error::coded(std::string(error_codes::kCasConfinementSymlink), std::string(kJournalSymlinkRefusal)));
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(Error::coded("CAS_JOURNAL_REMOVE_FAILED", os_error_text(errno)));
    // Without the folder sync a crash could bring the removed journal back. An error from here
    // means that the file is gone but its removal may not last.
    return sync_dir_strict(store_root);
}

// Works as far as it can: a folder that does not open gives 0, and a file that cannot be deleted
// is left out of the count.
std::uint64_t cleanup_journal_tmp_files(const std::filesystem::path& store_root) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(store_root.c_str()), &::closedir);
    if (!dir) return 0;
    std::uint64_t removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name.size() < kRestoreJournalTempPrefix.size() || !name.starts_with(kRestoreJournalTempPrefix) ||
            !plumbing::utf8::is_valid(name)) {
            continue;
        }
        const std::filesystem::path path = store_root / std::string(name);
        bool regular = false;
        // The directory entry usually names the type already. Some file systems report it as
        // unknown, and then lstat decides, without following a link.
        switch (entry->d_type) {
        case DT_REG:
            regular = true;
            break;
        case DT_DIR:
        case DT_LNK:
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
            regular = false;
            break;
        default: {
            struct stat st {};
            regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        }
        if (regular && ::unlink(path.c_str()) == 0) ++removed;
    }
    // One sync covers all the removals. Its failure is ignored because a temporary file that comes
    // back can be removed by a later call.
    if (removed != 0) (void)sync_dir_strict(store_root);
    return removed;
}

namespace {

// A staged file's name in a journal: a temporary name, alone (beside the store, or in the
// workspace root in older journals) or inside the workspace's hidden staging folder.
bool is_restore_staged_name(std::string_view name) {
    constexpr std::string_view folder = kWorkspaceStagingFolder;
    // The length test comes first so that the index stays inside the name. Only one folder level
    // is taken off; another slash in the rest makes is_restore_temp_name refuse it.
    if (name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/') {
        name.remove_prefix(folder.size() + 1);
    }
    return is_restore_temp_name(name);
}

} // namespace

// Accepts a single hidden file name that holds the marker. "." fails the length test, and the ban
// on separators keeps the name from leading into another folder.
bool is_restore_temp_name(std::string_view name) {
    return name.size() > 1 && name.front() == '.' && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
           name.find(kCasWorkspaceTempMarker) != std::string_view::npos;
}

// Checks the journal as a whole and stops at the first broken rule, so recovery never starts from
// a partly valid list. It looks only at the journal's fields, not at the files they name.
Result<void> validate_restore_tx_journal(const RestoreTxJournal& journal) {
    if (journal.version != domain::types::kRestoreJournalVersion) {
        return std::unexpected(corrupt(fmt::format("unsupported restore journal version {}", journal.version)));
    }
    if (plumbing::utf8::is_blank(journal.tx_id) || journal.entries.empty()) {
        return std::unexpected(corrupt("empty tx_id or entries in restore journal"));
    }
    std::unordered_set<std::string> seen_paths;
    std::unordered_set<std::string> temp_names;
    std::set<std::string> target_ancestors;
    for (const DestinationInventoryEntry& e : journal.entries) {
        const std::string& rel = e.rel_path;
        if (auto parsed = ConfinedWorkspaceDir::parse_rel_components(rel); !parsed) {
            return std::unexpected(
                corrupt(fmt::format("invalid rel_path '{}': {}", rel, parsed.error().rendered())));
        }
        if (!seen_paths.insert(rel).second)
            return std::unexpected(corrupt(fmt::format("duplicate rel_path '{}'", rel)));
        const bool has_old = e.expected_old_sha256.has_value();
        const bool has_target = e.target_sha256.has_value();
        // An entry with only an old hash describes a deletion, one with only a target a creation,
        // and one with both a replacement. One with neither has nothing to do.
        if (!has_old && !has_target) return std::unexpected(corrupt(fmt::format("no-op entry '{}'", rel)));
        // Hash, size and backup name of the old file are present together or not at all. A hash
        // without a size, for instance, compares true with false and is refused.
        if (has_old != e.expected_old_size.has_value() || has_old != e.backup_tmp_rel.has_value()) {
            return std::unexpected(corrupt(fmt::format("contradictory old-file/backup fields for '{}'", rel)));
        }
        if (has_target != e.target_size.has_value() || has_target != e.staged_tmp_rel.has_value()) {
            return std::unexpected(corrupt(fmt::format("contradictory target/staged fields for '{}'", rel)));
        }
        // Where a folder stood there is no old file to hash, and only a new file can take its
        // place.
        if (e.expected_old_was_dir && (has_old || !has_target)) {
            return std::unexpected(corrupt(fmt::format("contradictory expected_old_was_dir for '{}'", rel)));
        }
        if (has_old && !plumbing::is_sha256_hex(*e.expected_old_sha256)) {
            return std::unexpected(corrupt(fmt::format("invalid expected_old_sha256 for '{}'", rel)));
        }
        if (has_target) {
            if (!plumbing::is_sha256_hex(*e.target_sha256)) {
                return std::unexpected(corrupt(fmt::format("invalid target_sha256 for '{}'", rel)));
            }
            // Only entries with a target can need new folders, so deletions add nothing here.
            add_proper_ancestors(rel, target_ancestors);
        }
        // Staged and backup names go into one set, so a name cannot serve twice, neither in one
        // entry nor across entries. The name is inserted only once its form has passed. A staged
        // name may lie in the staging folder, but a backup name may not.
        if (e.staged_tmp_rel &&
            (!is_restore_staged_name(*e.staged_tmp_rel) || !temp_names.insert(*e.staged_tmp_rel).second)) {
            return std::unexpected(corrupt(fmt::format("unsafe or duplicate staged_tmp_rel '{}'", *e.staged_tmp_rel)));
        }
        if (e.backup_tmp_rel &&
            (!is_restore_temp_name(*e.backup_tmp_rel) || !temp_names.insert(*e.backup_tmp_rel).second)) {
            return std::unexpected(corrupt(fmt::format("unsafe or duplicate backup_tmp_rel '{}'", *e.backup_tmp_rel)));
        }
    }
    // Waits for the full set of names, since a path in the first entry may equal a temporary name
    // in the last.
    for (const std::string& rel : seen_paths) {
        if (temp_names.contains(rel)) return std::unexpected(corrupt("rel_path collides with temp filename"));
    }
    for (const std::string& dir : journal.created_dirs) {
        if (auto parsed = ConfinedWorkspaceDir::parse_rel_components(dir); !parsed) {
            return std::unexpected(corrupt(
                fmt::format("invalid created_dir '{}': {}", dir, parsed.error().rendered())));
        }
        // A target "a/b/c.txt" allows the folders "a" and "a/b", while "a/x" is refused unless
        // another target lies under it.
        if (!target_ancestors.contains(dir)) {
            return std::unexpected(
                corrupt(fmt::format("unrelated created_dir '{}' not an ancestor of any restore target", dir)));
        }
    }
    return {};
}

Result<std::optional<RestoreTxJournal>> read_restore_tx_journal_for_recovery(const std::filesystem::path& store_root) {
    const std::filesystem::path path = journal_path(store_root);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(Error::coded("CAS_JOURNAL_UNREADABLE", os_error_text(errno)));
    }
    // Turns away links, folders and devices before they are opened.
    if (!S_ISREG(st.st_mode)) return std::unexpected(corrupt("restore journal is not a regular file"));
    // The name may have changed hands since lstat: O_NOFOLLOW makes open fail on a link, and
    // O_NONBLOCK keeps it from waiting on a FIFO.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(Error::coded("CAS_JOURNAL_UNREADABLE", os_error_text(errno)));
    auto text = read_fd_to_end(fd.get());
    if (!text)
        return std::unexpected(Error::coded("CAS_JOURNAL_UNREADABLE", text.error().rendered()));
    if (!plumbing::utf8::is_valid(*text)) {
        return std::unexpected(
            Error::coded("CAS_JOURNAL_UNREADABLE", "stream did not contain valid UTF-8"));
    }
    auto journal = domain::types::read_journal(*text);
    if (!journal)
        return std::unexpected(corrupt("invalid or truncated restore journal JSON: " + journal.error().what()));
    // A journal that parses but breaks a rule comes back as an error, so the caller does not get
    // to see its entries.
    DZ_TRY(validate_restore_tx_journal(*journal));
    return std::optional<RestoreTxJournal>(std::move(*journal));
}

} // namespace dz::infrastructure
