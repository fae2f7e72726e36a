// Snapshot diff: a base snapshot against a second snapshot or the live workspace.

#include <algorithm>

#include <fmt/format.h>

#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_codec.hpp"
#include "plumbing/unified_diff.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/sha256.hpp"

namespace dz::infrastructure {

namespace {

using domain::FileChangeReceipt;
using domain::types::CasFileEntry;

constexpr std::string_view kDeletedAfterHash = "00000000";
constexpr std::size_t kAfterHashLen = 8;

const ManifestWithPath* listed_manifest(const std::vector<ManifestWithPath>& manifests, std::string_view id) {
    for (const auto& m : manifests) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

// The file map of the listed snapshot of that id, shared rather than copied (a turn compares
// two maps of tens of thousands of files); nothing when none is listed.
Result<std::shared_ptr<const domain::types::CasFileMap>> listed_snapshot(
    const std::vector<ManifestWithPath>& manifests, std::string_view id) {
    const ManifestWithPath* m = listed_manifest(manifests, id);
    if (m == nullptr) return nullptr;
    return m->files();
}

Result<void> check_identity(const std::string& id, const std::string& rel) {
    if (plumbing::is_sha256_hex(id)) return {};
    return std::unexpected(Error::coded("CAS_MANIFEST_INVALID",
                                        fmt::format("invalid blob sha256 '{}' for '{}'", id, rel)));
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return plumbing::utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

Result<core::CasDiff> WorkspaceSnapshotCas::diff_between(std::string_view base_id,
                                                         std::optional<std::string_view> target_id) {
    CasCleanSharedLock held = DZ_TRY(acquire_clean_shared_lock());
    const std::vector<ManifestWithPath> manifests = load_manifests_with_paths(cas_root_, listed_manifests().get());
    const auto base = DZ_TRY(listed_snapshot(manifests, base_id));
    if (!base) return std::unexpected(Error::text(fmt::format("Snapshot '{}' not found", base_id)));

    // The target side: a snapshot's file map, or the live workspace.
    std::map<std::string, CasFileEntry> live_files;
    const std::map<std::string, CasFileEntry>* target_side = &live_files;
    std::shared_ptr<const domain::types::CasFileMap> target;
    const bool live = !target_id.has_value();
    if (target_id) {
        // Two snapshots of the same content name one file map, by its digest: a turn that
        // changed nothing is told so without reading or comparing tens of thousands of entries.
        const ManifestWithPath* base_manifest = listed_manifest(manifests, base_id);
        const ManifestWithPath* target_manifest = listed_manifest(manifests, *target_id);
        if (base_manifest != nullptr && target_manifest != nullptr && !base_manifest->file_map.empty() &&
            base_manifest->file_map == target_manifest->file_map) {
            return core::CasDiff{};
        }
        target = DZ_TRY(listed_snapshot(manifests, *target_id));
        if (!target) return std::unexpected(Error::text(fmt::format("Target snapshot '{}' not found", *target_id)));
        target_side = target.get();
    } else {
        for (auto& [rel, hashed] :
             DZ_TRY(hash_live_workspace(held.root, limits_.max_single_blob_bytes, limits_.max_capture_files))) {
            live_files.emplace(rel, CasFileEntry{hashed.identity, hashed.len});
        }
    }
    const std::map<std::string, CasFileEntry>& target_files = *target_side;

    const std::filesystem::path blobs = cas_root_ / kCasBlobsDirName;
    const std::uint64_t cap = limits_.max_single_blob_bytes;
    core::CasDiff diff;
    std::vector<std::string> texts;
    // Both maps are in path order: one merged pass visits every path of either once.
    const std::map<std::string, CasFileEntry>& base_files = *base;
    auto old_next = base_files.begin();
    auto new_next = target_files.begin();
    while (old_next != base_files.end() || new_next != target_files.end()) {
        const bool take_old =
            old_next != base_files.end() && (new_next == target_files.end() || old_next->first <= new_next->first);
        const bool take_new =
            new_next != target_files.end() && (old_next == base_files.end() || new_next->first <= old_next->first);
        const auto old_it = take_old ? old_next++ : base_files.end();
        const auto new_it = take_new ? new_next++ : target_files.end();
        const std::string& rel = take_old ? old_it->first : new_it->first;
        const bool has_old = take_old;
        const bool has_new = take_new;
        if (has_old && has_new && old_it->second.sha256 == new_it->second.sha256) continue;
        if (has_old) DZ_TRY(check_identity(old_it->second.sha256, rel));
        if (has_new) DZ_TRY(check_identity(new_it->second.sha256, rel));

        std::string old_text;
        std::string new_text;
        if (has_old) {
            const auto& e = old_it->second;
            old_text = as_text(DZ_TRY(decode_blob_to_vec_bounded(blobs / e.sha256, e.sha256, e.size, cap)));
        }
        if (has_new) {
            const auto& e = new_it->second;
            if (live) {
                // A file that vanished or grew past the limit since it was hashed has no content.
                if (auto bytes = DZ_TRY(held.root.read_regular_file_bounded(rel, cap))) new_text = as_text(*bytes);
            } else {
                new_text = as_text(DZ_TRY(decode_blob_to_vec_bounded(blobs / e.sha256, e.sha256, e.size, cap)));
            }
        }
        plumbing::DiffWithStats rendered =
            plumbing::render_unified_diff_with_stats(rel, old_text, new_text);
        texts.push_back(std::move(rendered.diff));

        FileChangeReceipt change;
        change.path = rel;
        change.kind = !has_old ? "added" : (!has_new ? "deleted" : "modified");
        change.afterHash = has_new ? new_it->second.sha256.substr(0, kAfterHashLen) : std::string(kDeletedAfterHash);
        change.linesAdded = rendered.lines_added;
        change.linesRemoved = rendered.lines_removed;
        diff.changes.push_back(std::move(change));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) diff.unified_diff += '\n';
        diff.unified_diff += texts[i];
    }
    return diff;
}

} // namespace dz::infrastructure
