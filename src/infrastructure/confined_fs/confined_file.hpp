#pragma once
// A workspace file as the file tools change it: reached only through its folder, opened once
// beneath the workspace root without following any link (`ConfinedWorkspaceDir`).
//
// The path gate (`search_tools::resolve_and_verify_workspace_path`) checks a path; this is
// where the checked path is used. Every later step (read, temporary file, write, sync,
// rename, remove) is a `*at` call relative to the folder's descriptor, so a folder on the way
// swapped for a link after the check cannot send any of them out of the workspace: the
// change lands in the folder that was checked, wherever it now is, or fails.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plumbing/result.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

// Marks the temporary file of a write in progress: ".<name>.vaveviv-tmp-<pid>-<ms>-<n>".
inline constexpr std::string_view kToolTempMarker = ".vaveviv-tmp-";

// The process that made the temporary file `name`, when the name is one of ours.
std::optional<pid_t> tool_temp_owner(std::string_view name);

class ConfinedFile {
public:
    // `path` is a path the gate returned (canonical, inside the canonical root of
    // `workspace_root`). Missing folders on the way are made when `create_parents`; otherwise
    // the handle has no folder and the file counts as missing. Fails when the path is the
    // root itself, leaves the root, or meets a link or a non-folder on the way.
    static Result<ConfinedFile> open(const std::filesystem::path& workspace_root, const std::filesystem::path& path,
                                     bool create_parents);

    ConfinedFile(ConfinedFile&&) noexcept = default;
    ConfinedFile& operator=(ConfinedFile&&) noexcept = default;

    const std::filesystem::path& path() const { return path_; }
    // Whether the folder holding the file exists (and was opened).
    bool has_folder() const { return dir_.valid(); }

    // The entry's metadata; a link is described, not followed. ENOENT without a folder.
    std::expected<struct stat, int> status() const;
    // Opens the file for reading: no link followed, no blocking on a pipe.
    std::expected<plumbing::UniqueFd, int> open_for_reading() const;

    // The whole file as UTF-8 text, refusing anything but a regular file of at most `limit`
    // bytes, with the messages of `search_tools::read_text_file_bounded`.
    Result<std::string> read_text(std::uint64_t limit) const;

    // Replaces the content atomically through ".<name>.vaveviv-tmp-<pid>-<ms>-<n>" in the same
    // folder (0600 while written, synced), keeping the former permission bits (0666 less the
    // umask for a new file). The target is unchanged and no temporary file is left on failure.
    Result<void> write_atomic(std::string_view bytes) const;

    // unlink / rename / remove a folder with everything in it, in the opened folders; errno
    // on failure.
    std::expected<void, int> remove_file() const;
    std::expected<void, int> rename_to(const ConfinedFile& target) const;
    // Entries inside are examined without following links, and a link met (or swapped in)
    // is removed itself, never followed.
    std::expected<void, int> remove_folder_tree() const;

private:
    ConfinedFile(std::filesystem::path path, plumbing::UniqueFd dir, std::string name)
        : path_(std::move(path)), dir_(std::move(dir)), name_(std::move(name)) {}

    std::filesystem::path path_;
    plumbing::UniqueFd dir_;
    std::string name_;
};

// The names in an open folder ("." and ".." left out), read whole before anything in it is
// changed; errno on failure.
std::expected<std::vector<std::string>, int> list_folder_names(int dir_fd);

// Removes the temporary files of writes whose process is gone (same user, pid not alive)
// anywhere in the workspace, down to the depth the capture walks, without following links
// or entering ignored folders. Gives the number removed.
std::size_t remove_stale_tool_temp_files(const std::filesystem::path& workspace_root);

} // namespace dz::infrastructure
