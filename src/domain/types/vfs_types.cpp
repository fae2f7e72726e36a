#include "domain/types/vfs_types.hpp"

#include <charconv>
#include <cstring>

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

// A file map entry's text around its path, digest and size.
constexpr std::string_view kFileMapDigestKey = ":{\"sha256\":";
constexpr std::string_view kFileMapSizeKey = ",\"size\":";
constexpr std::string_view kFileMapModeKey = ",\"mode\":";
// The most an entry takes besides its path and digest as they stand: a comma, their quotes,
// the keys, the twenty digits of the largest size, the mode's key and ten digits, and the
// closing brace.
constexpr std::size_t kFileMapEntryRoom = 66;
static_assert(kFileMapEntryRoom >= 1 + 4 + kFileMapDigestKey.size() + kFileMapSizeKey.size() + 20 +
                                       kFileMapModeKey.size() + 10 + 1);

std::size_t file_map_entry_room(const std::string& path, const CasFileEntry& entry) {
    return path.size() + entry.sha256.size() + kFileMapEntryRoom;
}

bool is_unescaped(std::string_view s) { return json::unescaped_prefix(s) == s.size(); }

// Writes `s` quoted at `at`, which has room for it as it stands; the caller has checked that
// nothing in it needs escaping.
char* put_quoted_unescaped(char* at, std::string_view s) {
    *at++ = '"';
    std::memcpy(at, s.data(), s.size());
    at += s.size();
    *at++ = '"';
    return at;
}

// Writes the entries from `next` on into the `room` bytes at `at`, as long as each fits and
// needs no escaping, moves `next` past those written and takes their room off `remaining`;
// answers the bytes written.
std::size_t put_unescaped_entries(char* at, std::size_t room, CasFileMap::const_iterator& next,
                                  CasFileMap::const_iterator end, bool first, std::size_t& remaining) {
    char* const start = at;
    for (; next != end; ++next, first = false) {
        const auto& [path, entry] = *next;
        const std::size_t need = file_map_entry_room(path, entry);
        if (need > room - static_cast<std::size_t>(at - start)) break;
        if (!is_unescaped(path) || !is_unescaped(entry.sha256)) break;
        remaining -= need;
        if (!first) *at++ = ',';
        at = put_quoted_unescaped(at, path);
        std::memcpy(at, kFileMapDigestKey.data(), kFileMapDigestKey.size());
        at = put_quoted_unescaped(at + kFileMapDigestKey.size(), entry.sha256);
        std::memcpy(at, kFileMapSizeKey.data(), kFileMapSizeKey.size());
        at += kFileMapSizeKey.size();
        at = std::to_chars(at, at + 20, entry.size).ptr;
        if (entry.mode) {
            std::memcpy(at, kFileMapModeKey.data(), kFileMapModeKey.size());
            char* const digits = at + kFileMapModeKey.size();
            at = std::to_chars(digits, digits + 10, *entry.mode).ptr;
        }
        *at++ = '}';
    }
    return static_cast<std::size_t>(at - start);
}

} // namespace

std::string file_map_compact_text(const CasFileMap& files) {
    // The record writer's bytes, written straight into a buffer sized once: a map of tens of
    // thousands of files is written on every capture. Paths and digests almost never hold
    // anything to escape, so each is checked and copied whole; an entry that does is written
    // by the general quoting.
    std::size_t remaining = 0;
    for (const auto& [path, entry] : files) remaining += file_map_entry_room(path, entry);
    std::string out;
    out.reserve(2 + remaining + kManifestHeaderRoom);
    out.push_back('{');
    auto next = files.begin();
    while (next != files.end()) {
        const std::size_t base = out.size();
        const std::size_t room = out.capacity() - base;
        out.resize_and_overwrite(out.capacity(), [&](char* data, std::size_t) {
            return base + put_unescaped_entries(data + base, room, next, files.end(), base == 1, remaining);
        });
        if (next == files.end()) break;
        const auto& [path, entry] = *next;
        if (is_unescaped(path) && is_unescaped(entry.sha256)) {
            // Out of room (after entries that took more than their share): room for the rest.
            out.reserve(out.size() + remaining + 1 + kManifestHeaderRoom);
            continue;
        }
        if (out.size() > 1) out.push_back(',');
        json::append_quoted(out, path);
        out += kFileMapDigestKey;
        json::append_quoted(out, entry.sha256);
        out += kFileMapSizeKey;
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, entry.size).ptr);
        if (entry.mode) {
            out += kFileMapModeKey;
            out.append(digits, std::to_chars(digits, digits + sizeof digits, *entry.mode).ptr);
        }
        out.push_back('}');
        remaining -= file_map_entry_room(path, entry);
        ++next;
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
    return make_snapshot_id_from_digest(turn_number, plumbing::sha256_hex(file_map_text), is_taken);
}

std::string make_snapshot_id_from_digest(std::uint64_t turn_number, std::string_view digest_hex,
                                         const std::function<bool(std::string_view)>& is_taken) {
    const auto base =
        "snap_" + std::to_string(turn_number) + "_" + std::string(digest_hex.substr(0, kSnapshotDigestPrefix));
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
