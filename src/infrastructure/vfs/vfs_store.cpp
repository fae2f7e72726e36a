/*
 * Holds file contents and deletions in memory under normalised keys, shows one as a diff against
 * the disk, and writes them all out in a single commit. Staging replaces whatever its key held. A
 * commit walks the staged map twice: it first resolves each key against the workspace root and
 * checks the baseline, where there is one, and then writes or deletes in the same key order. A
 * failure in the first pass leaves disk and map as they were; one in the second unstages just the
 * entries already applied.
 */
#include "infrastructure/vfs/vfs_store.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/unified_diff.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace fs = std::filesystem;
using domain::types::VfsDiskBaseline;
using domain::types::VfsEntry;

namespace {

constexpr std::uint64_t kBaselineCapMiB = kVfsBaselineCapBytes / (1024 * 1024);

} // namespace

// ---------------------------------------------------------------------------------------
// Baselines

namespace vfs_baseline {

Result<VfsDiskBaseline> capture_checked(const fs::path& file) {
    const std::string shown = path_bytes::path_text(file);
    // One byte more than the cap is asked for, so a file of exactly 16 MiB passes while a larger
    // one shows itself by coming back longer than the cap.
    auto bytes = search_tools::read_file_at_most(file, kVfsBaselineCapBytes + 1);
    if (!bytes) {
        // A missing file is a state of its own, that of a file yet to be created. Other errors
        // must fail, or an unreadable file would pass for an absent one.
        if (bytes.error() == ENOENT) return VfsDiskBaseline::from_bytes(std::nullopt);
        return std::unexpected(Error::text(fmt::format("Failed to inspect staged target '{}': {}", shown,
                                                   plumbing::os_error_text(bytes.error()))));
    }
    if (bytes->size() > kVfsBaselineCapBytes) {
        return std::unexpected(
            Error::text(fmt::format("Staged target '{}' exceeds {} MiB baseline cap", shown, kBaselineCapMiB)));
    }
    return VfsDiskBaseline::from_bytes(std::string_view(*bytes));
}

Result<void> verify(const VfsDiskBaseline& expected, const fs::path& file) {
    const VfsDiskBaseline current = DZ_TRY(capture_checked(file));
    // Existence is compared beside the hash, so a file created or deleted since staging never
    // matches.
    if (current.exists == expected.exists && current.content_sha256 == expected.content_sha256) return {};
    return std::unexpected(Error::text(fmt::format("Staged file changed on disk since review: {}. The staged change was preserved.",
                                               path_bytes::path_text(file))));
}

} // namespace vfs_baseline

// ---------------------------------------------------------------------------------------
// Staging

std::string SessionVfs::normalize(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::string key = absolute ? "/" : "";
    bool first = true;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        const std::string_view name = path.substr(start, i - start);
        // "//a/./b/" gives "/a/b": the "." and the empty name after the last slash are skipped
        // before a separator is added. A path without names, such as "" or ".", gives an empty
        // key.
        if (name.empty() || name == ".") continue;
        if (!first) key.push_back('/');
        key.append(name);
        first = false;
    }
    return plumbing::utf8::decode_lossy(key);
}

void SessionVfs::stage_content(std::string_view path, std::string content, std::optional<VfsDiskBaseline> baseline) {
    stage_content(std::string(path), std::move(content), std::move(baseline), clock_());
}

void SessionVfs::stage_content(std::string key, std::string content, std::optional<VfsDiskBaseline> baseline,
                               std::uint64_t staged_at_ms) {
    std::string normalized = normalize(key);
    // The entry gets its copy of the key before the next line moves it into the map, so both hold
    // the same path.
    VfsEntry entry{normalized, std::move(content), false, staged_at_ms, std::move(baseline)};
    entries_.insert_or_assign(std::move(normalized), std::move(entry));
}

void SessionVfs::stage_delete(std::string_view path, std::optional<VfsDiskBaseline> baseline) {
    std::string key = normalize(path);
    VfsEntry entry{key, std::string(), true, clock_(), std::move(baseline)};
    entries_.insert_or_assign(std::move(key), std::move(entry));
}

std::vector<VfsEntry> SessionVfs::export_staged() const {
    std::vector<VfsEntry> out;
    out.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) out.push_back(entry);
    return out;
}

// ---------------------------------------------------------------------------------------
// Diff and commit

std::optional<std::string> SessionVfs::generate_diff_in(const fs::path& workspace_root, std::string_view path) const {
    const std::string key = normalize(path);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    auto resolved = search_tools::resolve_and_verify_workspace_path(workspace_root, key);
    if (!resolved) return std::nullopt;
    // The staged side is compared with the disk as it is now, not with the baseline. A missing or
    // unreadable file counts as empty, so a new file shows as additions only.
    const std::string disk = search_tools::read_text_file_bounded(*resolved, kVfsDiffReadLimit).value_or("");
    const VfsEntry& entry = found->second;
    const std::string_view staged = entry.isDeleted ? std::string_view{} : std::string_view(entry.content);
    return plumbing::render_unified_diff_with_stats(key, disk, staged).diff;
}

Result<std::vector<std::string>> SessionVfs::commit_all_in(const fs::path& workspace_root) {
    // Every check before any write: a change that no longer fits the disk stops the commit
    // with nothing written.
    std::vector<fs::path> targets;
    targets.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) {
        fs::path resolved = DZ_TRY(search_tools::resolve_and_verify_workspace_path(workspace_root, key));
        if (entry.diskBaseline) DZ_TRY(vfs_baseline::verify(*entry.diskBaseline, resolved));
        targets.push_back(std::move(resolved));
    }

    std::vector<std::string> committed;
    // The first failure is kept here and not returned at once, because the applied entries must be
    // unstaged first. With a, b and c staged and b failing, a leaves the map while b and c stay.
    std::optional<Error> stopped;
    std::size_t index = 0;
    for (const auto& [key, entry] : entries_) {
        // Both passes walk the same unchanged map, so the nth target belongs to the nth entry;
        // nothing may be erased before this loop ends.
        const fs::path& target = targets[index++];
        if (entry.isDeleted) {
            auto file = ConfinedFile::open(workspace_root, target, false);
            if (!file) {
                stopped = std::move(file.error());
                break;
            }
            // A file that is already gone is what the deletion wanted, so ENOENT counts as done.
            if (auto removed = file->remove_file(); !removed && removed.error() != ENOENT) {
                stopped = Error::text(
                    fmt::format("Failed deleting '{}': {}", entry.path, plumbing::os_error_text(removed.error())));
                break;
            }
        } else if (auto written = search_tools::atomic_write_file(workspace_root, target, entry.content); !written) {
            stopped = std::move(written.error());
            break;
        }
        committed.push_back(key);
    }

    if (!stopped) {
        entries_.clear();
        return committed;
    }
    // What was written is on disk and no longer staged; the failed entry and every later
    // one stay staged.
    for (const std::string& key : committed) entries_.erase(key);
    return std::unexpected(std::move(*stopped));
}

} // namespace dz::infrastructure
