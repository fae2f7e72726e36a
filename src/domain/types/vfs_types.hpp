#pragma once
// Records of the workspace snapshot store, the session VFS and journaled restore: snapshot
// manifests and their file maps, staged edits with the disk state they were staged against,
// the restore transaction journal, and the summary of a rollback.
//
// These decoders only decode. Paths, identifiers and digests that come back from disk are
// checked by the snapshot store and the restore code before any file is touched.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/json/codec.hpp"
#include "plumbing/json/path_codec.hpp"
#include "plumbing/result.hpp"

namespace dz::domain::types {

// ---------------------------------------------------------------- snapshots

// The permission bits a file map records: a script put back must run again, but a set-id or
// sticky bit is never handed back from the store.
inline constexpr std::uint32_t kCasRecordedModeBits = 0777;

struct CasFileEntry {
    std::string sha256;  // 64 lower-case hex digits; also names the stored object
    std::uint64_t size = 0;
    // The file's permission bits (within `kCasRecordedModeBits`) when captured; none in maps
    // written before they were recorded, which older readers skip as an unknown key.
    std::optional<std::uint32_t> mode{};

    bool operator==(const CasFileEntry&) const = default;
};

// Workspace-relative path ("/"-joined) to entry, in bytewise path order.
using CasFileMap = std::map<std::string, CasFileEntry>;

struct CasSnapshotManifest {
    std::string id;
    std::string label;
    std::uint64_t turn_number = 0;
    std::uint64_t timestamp_ms = 0;
    CasFileMap files;

    bool operator==(const CasSnapshotManifest&) const = default;
};

// The exact bytes the snapshot identifier is derived from: path keys ascending, each value
// {"sha256":…,"size":…} with ,"mode":… before the brace when the bits are recorded, no white
// space; the empty map is "{}".
std::string file_map_compact_text(const CasFileMap& files);

// "snap_<turn>_<first 8 hex digits of the SHA-256 of the file map's compact text>", with
// "_1", "_2", … appended (the smallest that is free) when `is_taken` says the plain
// identifier is already used by a stored manifest.
std::string make_snapshot_id(std::uint64_t turn_number, const CasFileMap& files,
                             const std::function<bool(std::string_view)>& is_taken);
// The same from the map's compact text, for a caller that writes that text anyway.
std::string make_snapshot_id_from_text(std::uint64_t turn_number, std::string_view file_map_text,
                                       const std::function<bool(std::string_view)>& is_taken);
// The same from the hex SHA-256 of that text, for a caller that hashed it already.
std::string make_snapshot_id_from_digest(std::uint64_t turn_number, std::string_view digest_hex,
                                         const std::function<bool(std::string_view)>& is_taken);

std::string manifest_to_compact(const CasSnapshotManifest& manifest);
// The same text with `file_map_text` (the compact text of the manifest's file map) standing
// for `manifest.files`, which is not read: a large map is serialised once, not twice. The
// text is built in the given string's own buffer.
std::string manifest_to_compact(const CasSnapshotManifest& manifest, std::string file_map_text);
std::expected<CasSnapshotManifest, plumbing::json::JsonError> read_manifest(std::string_view text);
// The listing form: one object per manifest, keys in byte order.
nlohmann::json manifests_to_value(const std::vector<CasSnapshotManifest>& manifests);

// ---------------------------------------------------------------- session VFS

struct VfsDiskBaseline {
    bool exists = false;
    std::uint64_t size = 0;
    std::optional<std::string> content_sha256;

    // The file's bytes, or nothing for a file that does not exist.
    static VfsDiskBaseline from_bytes(std::optional<std::string_view> bytes);
    bool operator==(const VfsDiskBaseline&) const = default;
};

struct VfsEntry {
    std::string path;
    std::string content;  // empty for a staged deletion
    bool isDeleted = false;
    std::uint64_t timestamp = 0;
    std::optional<VfsDiskBaseline> diskBaseline;

    bool operator==(const VfsEntry&) const = default;
};

nlohmann::json vfs_entries_to_value(const std::vector<VfsEntry>& entries);

// ---------------------------------------------------------------- restore journal

inline constexpr std::uint32_t kRestoreJournalVersion = 2;

struct WorkspaceRootId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;

    bool operator==(const WorkspaceRootId&) const = default;
};

enum class RestoreTxState { Staged, BackedUp, Publishing, Committed, RollingBack };

struct DestinationInventoryEntry {
    std::string rel_path;
    std::optional<std::string> expected_old_sha256;
    std::optional<std::uint64_t> expected_old_size;
    bool expected_old_was_dir = false;
    std::optional<std::string> target_sha256;
    std::optional<std::uint64_t> target_size;
    std::optional<std::string> staged_tmp_rel;
    std::optional<std::string> backup_tmp_rel;

    bool operator==(const DestinationInventoryEntry&) const = default;
};

struct RestoreTxJournal {
    std::uint32_t version = kRestoreJournalVersion;
    std::string tx_id;
    std::filesystem::path workspace_root;
    WorkspaceRootId root_id;
    RestoreTxState state = RestoreTxState::Staged;
    std::vector<DestinationInventoryEntry> entries;
    std::vector<std::string> created_dirs;

    bool operator==(const RestoreTxJournal&) const = default;
};

// Fails when the workspace root's bytes are not valid UTF-8: such a path cannot be
// written as JSON text without changing it.
Result<std::string> journal_to_compact(const RestoreTxJournal& journal);
std::expected<RestoreTxJournal, plumbing::json::JsonError> read_journal(std::string_view text);

// ---------------------------------------------------------------- rollback

inline constexpr std::string_view kNothingToRollback = "No transactions in journal to rollback";

struct RollbackSummary {
    std::uint64_t rolledBackCount = 0;
    std::vector<std::string> restoredPaths;  // "[Restored] <path>" or "[Deleted] <path>"
    std::vector<std::string> errors;

    // The summary of a rollback that found nothing recorded, at all or for one turn ("No
    // transactions found for turn '<turn>'").
    static RollbackSummary nothing_recorded();
    static RollbackSummary nothing_recorded_for_turn(std::string_view turn_id);
    // The refusal of a rollback that undid nothing because nothing was recorded: the
    // summary's only error; none when the rollback undid something or found no fault.
    static std::optional<std::string> refusal_of(const RollbackSummary& summary);
    bool operator==(const RollbackSummary&) const = default;
};

nlohmann::json rollback_summary_to_value(const RollbackSummary& summary);

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::domain::types::CasFileEntry> {
    using E = dz::domain::types::CasFileEntry;
    static constexpr std::string_view name = "CasFileEntry";
    // Defaulted rather than optional: the two-element array form that readers have always
    // accepted stays readable, the bits absent.
    static constexpr auto is_none = [](const std::optional<std::uint32_t>& v) { return !v.has_value(); };
    static constexpr auto fields = std::make_tuple(field("sha256", &E::sha256), field("size", &E::size),
                                                   defaulted("mode", &E::mode).skip_if(is_none));
};

template <>
struct RecordTraits<dz::domain::types::CasSnapshotManifest> {
    using M = dz::domain::types::CasSnapshotManifest;
    static constexpr std::string_view name = "CasSnapshotManifest";
    static constexpr auto fields =
        std::make_tuple(field("id", &M::id), field("label", &M::label), field("turn_number", &M::turn_number),
                        field("timestamp_ms", &M::timestamp_ms), field("files", &M::files));
};

template <>
struct RecordTraits<dz::domain::types::VfsDiskBaseline> {
    using B = dz::domain::types::VfsDiskBaseline;
    static constexpr std::string_view name = "VfsDiskBaseline";
    static constexpr auto fields = std::make_tuple(field("exists", &B::exists), field("size", &B::size),
                                                   nullable("content_sha256", &B::content_sha256));
};

template <>
struct RecordTraits<dz::domain::types::VfsEntry> {
    using V = dz::domain::types::VfsEntry;
    static constexpr std::string_view name = "VfsEntry";
    static constexpr auto fields =
        std::make_tuple(field("path", &V::path), field("content", &V::content), field("isDeleted", &V::isDeleted),
                        field("timestamp", &V::timestamp), optional("diskBaseline", &V::diskBaseline));
};

template <>
struct RecordTraits<dz::domain::types::WorkspaceRootId> {
    using W = dz::domain::types::WorkspaceRootId;
    static constexpr std::string_view name = "WorkspaceRootId";
    static constexpr auto fields = std::make_tuple(field("dev", &W::dev), field("ino", &W::ino));
};

template <>
struct EnumTraits<dz::domain::types::RestoreTxState> {
    using S = dz::domain::types::RestoreTxState;
    static constexpr std::array values = {
        std::pair{S::Staged, std::string_view("Staged")},
        std::pair{S::BackedUp, std::string_view("BackedUp")},
        std::pair{S::Publishing, std::string_view("Publishing")},
        std::pair{S::Committed, std::string_view("Committed")},
        std::pair{S::RollingBack, std::string_view("RollingBack")},
    };
};

template <>
struct RecordTraits<dz::domain::types::DestinationInventoryEntry> {
    using D = dz::domain::types::DestinationInventoryEntry;
    static constexpr std::string_view name = "DestinationInventoryEntry";
    static constexpr auto fields = std::make_tuple(
        field("rel_path", &D::rel_path), nullable("expected_old_sha256", &D::expected_old_sha256),
        nullable("expected_old_size", &D::expected_old_size), defaulted("expected_old_was_dir", &D::expected_old_was_dir),
        nullable("target_sha256", &D::target_sha256), nullable("target_size", &D::target_size),
        nullable("staged_tmp_rel", &D::staged_tmp_rel), nullable("backup_tmp_rel", &D::backup_tmp_rel));
};

template <>
struct RecordTraits<dz::domain::types::RestoreTxJournal> {
    using J = dz::domain::types::RestoreTxJournal;
    static constexpr std::string_view name = "RestoreTxJournal";
    static constexpr auto fields = std::make_tuple(
        field("version", &J::version), field("tx_id", &J::tx_id), field("workspace_root", &J::workspace_root),
        field("root_id", &J::root_id), field("state", &J::state), field("entries", &J::entries),
        defaulted("created_dirs", &J::created_dirs));
};

template <>
struct RecordTraits<dz::domain::types::RollbackSummary> {
    using S = dz::domain::types::RollbackSummary;
    static constexpr std::string_view name = "RollbackSummary";
    static constexpr auto fields = std::make_tuple(field("rolledBackCount", &S::rolledBackCount),
                                                   field("restoredPaths", &S::restoredPaths),
                                                   field("errors", &S::errors));
};

} // namespace dz::plumbing::json
