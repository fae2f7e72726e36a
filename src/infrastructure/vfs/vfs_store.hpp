#pragma once
// The session VFS: file changes a session has staged but not yet written, each keyed by its
// normalised workspace-relative path and remembering the disk state it was staged against
// (its baseline). Commit first checks every baseline against the disk and writes nothing
// when one no longer holds, so a change the user reviewed never overwrites a file that
// changed since; the staged change then stays staged.
//
// `SessionVfs` has no lock of its own: the engine keeps it in a `core::SharedSessionVfs` and
// holds that mutex around every call. The snapshot store commits it while holding its own
// exclusive store lock, taken before the VFS mutex.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session_vfs.hpp"
#include "domain/types/vfs_types.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure {

// A baseline is taken of files up to this size; a commit that has to check a larger file is
// refused.
inline constexpr std::uint64_t kVfsBaselineCapBytes = 16ull * 1024 * 1024;
// How much of the disk file a staged diff reads.
inline constexpr std::uint64_t kVfsDiffReadLimit = 4ull * 1024 * 1024;

// The disk-baseline operations of staged changes (`VfsDiskBaseline` itself is a shared record).
namespace vfs_baseline {

// The file's state now: absent when it does not exist; "Failed to inspect staged target
// '<path>': <error>" when it cannot be opened or read; "Staged target '<path>' exceeds 16
// MiB baseline cap" when it is larger than 16 MiB.
Result<domain::types::VfsDiskBaseline> capture_checked(const std::filesystem::path& file);

// Nothing when the file still matches the baseline (same existence and content hash; the
// size alone is not compared); otherwise "Staged file changed on disk since review:
// <path>. The staged change was preserved.", or the error of taking its state.
Result<void> verify(const domain::types::VfsDiskBaseline& expected, const std::filesystem::path& file);

} // namespace vfs_baseline

class SessionVfs final : public core::ISessionVfs {
public:
    explicit SessionVfs(plumbing::EpochClock clock = plumbing::now_epoch_ms) : clock_(std::move(clock)) {}

    // "./src//main.rs" gives "src/main.rs": "." components dropped, a leading "/" kept, ".."
    // kept in place (an escape is refused when the key is resolved against a root), repeated
    // and trailing separators gone; invalid UTF-8 replaced.
    static std::string normalize(std::string_view path);

    std::string normalize_key(std::string_view path) const override { return normalize(path); }
    // Stages new content for a path, stamped now, replacing any entry for its key.
    void stage_content(std::string_view path, std::string content,
                       std::optional<domain::types::VfsDiskBaseline> baseline);
    void stage_content(std::string key, std::string content, std::optional<domain::types::VfsDiskBaseline> baseline,
                       std::uint64_t staged_at_ms) override;
    void stage_delete(std::string_view path, std::optional<domain::types::VfsDiskBaseline> baseline) override;
    void clear() override { entries_.clear(); }
    std::vector<domain::types::VfsEntry> export_staged() const override;
    std::optional<std::string> generate_diff_in(const std::filesystem::path& workspace_root,
                                                std::string_view path) const override;
    Result<std::vector<std::string>> commit_all_in(const std::filesystem::path& workspace_root) override;

    std::size_t size() const { return entries_.size(); }

private:
    plumbing::EpochClock clock_;
    // Keys in byte order: export and commit go in this order.
    std::map<std::string, domain::types::VfsEntry> entries_;
};

// The workspace's content revision: 16 lower-case hexadecimal digits that change when a
// counted file's content or relative path changes and not when only its timestamps do. Hidden
// entries, dependency and build folders, symbolic links, files over 512 KiB and folders
// entered after 2000 files are left out; so is whatever cannot be read. Per-file digests are
// cached for the life of the process, keyed by the file's status, so an unchanged workspace
// costs one status read per file. Never fails and never writes.
namespace vfs_store {

inline constexpr std::size_t kRevisionMaxEntries = 2000;
inline constexpr std::uint64_t kRevisionMaxFileBytes = 512 * 1024;
inline constexpr std::size_t kRevisionCacheMaxEntries = 16384;
// A file changed this recently may change again within the timestamp's resolution, so its
// digest is never cached.
inline constexpr std::uint64_t kRevisionFreshnessNs = 2'000'000'000;

std::string workspace_revision(const std::filesystem::path& workspace_root);

} // namespace vfs_store

} // namespace dz::infrastructure
