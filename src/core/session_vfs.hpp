#pragma once
// The session's staged-edit file system as the engine reaches it: staged contents and
// deletions keyed by normalised workspace-relative paths, each with the disk state it was
// staged against. The session copies the entries into its snapshots and puts them back on a
// rewind; the slash commands diff, commit and discard them. The file tools' store
// (infrastructure `SessionVfs`) implements it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/types/vfs_types.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

// An implementation has no lock of its own: its owner serialises every call (see
// `SharedSessionVfs`).
class ISessionVfs {
public:
    virtual ~ISessionVfs() = default;

    // The staging key of a workspace-relative path: "." components dropped, separators
    // collapsed, nothing resolved.
    virtual std::string normalize_key(std::string_view path) const = 0;
    // Copies of every staged entry, in ascending key order.
    virtual std::vector<domain::types::VfsEntry> export_staged() const = 0;
    virtual void clear() = 0;
    // Stages the deletion of a file, stamped now, replacing any entry for its key.
    virtual void stage_delete(std::string_view path, std::optional<domain::types::VfsDiskBaseline> baseline) = 0;
    // Inserts a content entry under the key of `key` (normalised again, so a raw path does
    // no harm), replacing any entry for it.
    virtual void stage_content(std::string key, std::string content,
                               std::optional<domain::types::VfsDiskBaseline> baseline,
                               std::uint64_t staged_at_ms) = 0;

    // The unified diff of the entry staged for `path` against the file on disk; none when
    // nothing is staged for it or its path leaves the workspace.
    virtual std::optional<std::string> generate_diff_in(const std::filesystem::path& workspace_root,
                                                        std::string_view path) const = 0;
    // Writes every staged entry under the root, once every entry's disk baseline still
    // holds; the committed keys. A failed check writes nothing and keeps every entry; a
    // failed write keeps that entry and the later ones staged.
    virtual Result<std::vector<std::string>> commit_all_in(const std::filesystem::path& workspace_root) = 0;
};

// The engine's one session VFS and the mutex every caller holds around each of its calls.
// A commit runs under the snapshot store's lock, which is taken before this mutex.
struct SharedSessionVfs {
    explicit SharedSessionVfs(std::unique_ptr<ISessionVfs> v) : vfs(std::move(v)) {}

    std::mutex mutex;
    const std::unique_ptr<ISessionVfs> vfs;
};

} // namespace dz::core
