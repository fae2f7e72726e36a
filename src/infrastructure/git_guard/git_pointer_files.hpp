#pragma once
// Files that send git to another folder: a ".git" file ("gitdir: <folder>", as a worktree or a
// submodule has) and a "commondir" file in a git folder (the folder whose config, hooks and
// objects git then shares). Written by the model's file tools with a folder outside the
// workspace, either would make git take its configuration and hooks from a place no review of
// the workspace covers, so the file tools refuse that content whatever the posture.

#include <filesystem>
#include <optional>
#include <string_view>

#include "plumbing/result.hpp"

namespace dz::infrastructure::git_pointer_files {

// Whether git reads a file of this name as a pointer to a folder (".git", "commondir").
bool names_pointer_file(const std::filesystem::path& path);

// The folder that `content`, as the content of `path`, would send git to: for a file named
// ".git" the folder of a first line "gitdir: <folder>", for a file named "commondir" the
// folder on its first line; a relative folder is taken from the file's own folder, as git
// does. None for any other file, and for content that points nowhere.
std::optional<std::filesystem::path> pointed_folder(const std::filesystem::path& path, std::string_view content);

// Refuses `content` for `path` when it points git at a folder outside `workspace_root`
// (links followed): "Refusing to write '<path>': it would point git at '<folder>', outside
// the workspace".
Result<void> refuse_pointer_outside(const std::filesystem::path& workspace_root, const std::filesystem::path& path,
                                    std::string_view content);

} // namespace dz::infrastructure::git_pointer_files
