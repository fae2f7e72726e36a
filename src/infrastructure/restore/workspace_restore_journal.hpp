#pragma once
// The restore transaction journal: one JSON file, ".restore.staging.json", in the store root
// (never inside the workspace). It is the one durable record from which an interrupted
// restore is finished or undone, so every new version replaces the old one atomically and
// recovery refuses a journal it cannot fully trust.
//
// Every operation runs under the store's exclusive lock, except the pending check, which the
// shared-lock path also asks to decide whether it must upgrade.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/types/vfs_types.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure {

inline constexpr std::string_view kRestoreJournalFileName = ".restore.staging.json";
inline constexpr std::string_view kRestoreJournalTempPrefix = ".restore.staging.tmp.";

// Why a persist did not succeed.
struct JournalPersistFailure {
    enum class Kind {
        // The journal file is exactly as before the call (the old version, or absent).
        NotPersisted,
        // The new version is in place, but its directory entry may not be on stable storage.
        DurabilityAmbiguous,
    };
    Kind kind = Kind::NotPersisted;
    Error error;
};

using JournalPersistResult = std::expected<void, JournalPersistFailure>;

// Writes the journal through a fresh temporary beside it, then renames it into place and
// makes the store root durable.
JournalPersistResult persist_restore_tx_journal_checked(const std::filesystem::path& store_root,
                                                        const domain::types::RestoreTxJournal& journal);

// True when anything (a dangling link included) sits at the journal path.
Result<bool> has_pending_restore_tx_journal(const std::filesystem::path& store_root);

// Removes the journal and makes the removal durable; refuses a symbolic link.
Result<void> remove_restore_tx_journal(const std::filesystem::path& store_root);

// Deletes journal temporaries a crash left in the store root; returns how many went.
std::uint64_t cleanup_journal_tmp_files(const std::filesystem::path& store_root);

// The checks recovery needs before it may act on a journal: version, unique safe paths,
// consistent old/target fields, workspace temporary names, and created folders that are
// ancestors of written paths.
Result<void> validate_restore_tx_journal(const domain::types::RestoreTxJournal& journal);

// A single root-level component holding the workspace temporary marker.
bool is_restore_temp_name(std::string_view name);

// Reads and validates the journal for recovery; nothing when there is none.
Result<std::optional<domain::types::RestoreTxJournal>> read_restore_tx_journal_for_recovery(
    const std::filesystem::path& store_root);

} // namespace dz::infrastructure
