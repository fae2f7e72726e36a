#pragma once
// Creating the engine's state folders: every folder made on the way gets mode 0700, so
// nothing of the engine's state is readable by other users; folders that already exist are
// left as they are.

#include <expected>
#include <filesystem>

namespace dz::plumbing {

// Creates `folder` and its missing ancestors with mode 0700. Gives errno on failure (ENOTDIR
// when a file stands where a folder is needed). An empty path is the working folder: done.
std::expected<void, int> create_private_dirs(const std::filesystem::path& folder);

} // namespace dz::plumbing
