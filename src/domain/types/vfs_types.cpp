#include "domain/types/vfs_types.hpp"

#include <charconv>

#include <fmt/format.h>

#include "plumbing/json/writer.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/json/value.hpp"

namespace dz::domain::types {

namespace json = dz::plumbing::json;

namespace {

constexpr std::size_t kSnapshotDigestPrefix = 8;
// Spare room at the end of a file map's text, so that a manifest's header can go before it
// without moving the text to a larger buffer.
constexpr std::size_t kManifestHeaderRoom = 512;

} // namespace

std::string file_map_compact_text(const CasFileMap& files) {
    // The record writer's bytes, written straight into a buffer sized once: a map of tens of
    // thousands of files is written on every capture.
    constexpr std::string_view kDigestKey = ":{\"sha256\":";
    constexpr std::string_view kSizeKey = ",\"size\":";
    constexpr std::size_t kPerEntry = 48; // quotes, keys, punctuation and a size's digits
    std::size_t estimate = 2;
    for (const auto& [path, entry] : files) estimate += path.size() + entry.sha256.size() + kPerEntry;
    std::string out;
    out.reserve(estimate + kManifestHeaderRoom);
    out.push_back('{');
    for (const auto& [path, entry] : files) {
        if (out.size() > 1) out.push_back(',');
        json::append_quoted(out, path);
        out += kDigestKey;
        json::append_quoted(out, entry.sha256);
        out += kSizeKey;
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, entry.size).ptr);
        out.push_back('}');
    }
    out.push_back('}');
    return out;
}

std::string make_snapshot_id(std::uint64_t turn_number, const CasFileMap& files,
                             const std::function<bool(std::string_view)>& is_taken) {
    return make_snapshot_id_from_text(turn_number, file_map_compact_text(files), is_taken);
}

std::string make_snapshot_id_from_text(std::uint64_t turn_number, std::string_view file_map_text,
                                       const std::function<bool(std::string_view)>& is_taken) {
    const auto digest = plumbing::sha256_hex(file_map_text);
    const auto base = "snap_" + std::to_string(turn_number) + "_" + digest.substr(0, kSnapshotDigestPrefix);
    if (!is_taken(base)) return base;
    for (std::uint64_t n = 1;; ++n) {
        auto candidate = base + "_" + std::to_string(n);
        if (!is_taken(candidate)) return candidate;
    }
}

std::string manifest_to_compact(const CasSnapshotManifest& manifest) { return json::to_compact(manifest); }

std::string manifest_to_compact(const CasSnapshotManifest& manifest, std::string file_map_text) {
    // The file map is the record's last field, so its text ends the record's: the header is
    // written with an empty map, whose "{}" then gives way to the given text.
    const CasSnapshotManifest header{manifest.id, manifest.label, manifest.turn_number, manifest.timestamp_ms, {}};
    std::string head = json::to_compact(header);
    constexpr std::string_view kEmptyMapEnd = "{}}";
    head.resize(head.size() - kEmptyMapEnd.size());
    file_map_text.insert(0, head);
    file_map_text.push_back('}');
    return file_map_text;
}

std::expected<CasSnapshotManifest, json::JsonError> read_manifest(std::string_view text) {
    return json::read_record<CasSnapshotManifest>(text);
}

nlohmann::json manifests_to_value(const std::vector<CasSnapshotManifest>& manifests) {
    return json::to_value(manifests);
}

VfsDiskBaseline VfsDiskBaseline::from_bytes(std::optional<std::string_view> bytes) {
    if (!bytes) return VfsDiskBaseline{};
    return VfsDiskBaseline{true, bytes->size(), plumbing::sha256_hex(*bytes)};
}

nlohmann::json vfs_entries_to_value(const std::vector<VfsEntry>& entries) { return json::to_value(entries); }

Result<std::string> journal_to_compact(const RestoreTxJournal& journal) {
    if (!plumbing::utf8::is_valid(journal.workspace_root.native())) {
        return std::unexpected(Error::text("The workspace root " + plumbing::utf8::decode_lossy(journal.workspace_root.native()) +
                                           " is not valid UTF-8 and cannot be written to the restore journal."));
    }
    return json::to_compact(journal);
}

std::expected<RestoreTxJournal, json::JsonError> read_journal(std::string_view text) {
    return json::read_record<RestoreTxJournal>(text);
}

RollbackSummary RollbackSummary::nothing_recorded() {
    RollbackSummary s;
    s.errors.emplace_back(kNothingToRollback);
    return s;
}

RollbackSummary RollbackSummary::nothing_recorded_for_turn(std::string_view turn_id) {
    RollbackSummary s;
    s.errors.push_back(fmt::format("No transactions found for turn '{}'", turn_id));
    return s;
}

std::optional<std::string> RollbackSummary::refusal_of(const RollbackSummary& summary) {
    if (summary.rolledBackCount != 0 || summary.errors.empty()) return std::nullopt;
    return summary.errors.front();
}

nlohmann::json rollback_summary_to_value(const RollbackSummary& summary) { return json::to_value(summary); }

} // namespace dz::domain::types
