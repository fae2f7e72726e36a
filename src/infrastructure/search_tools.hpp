#pragma once
// Folder-walking rules shared by the file tools and the snapshot store's capture.

#include <string_view>

namespace dz::infrastructure {

// True exactly for the folder names every workspace walker leaves out (".git", "dist",
// "build", ".next", ".venv", "target", "__pycache__", "node_modules"), compared byte for
// byte: ".github", "Build" or "builds" are walked.
bool is_ignored_dir(std::string_view name);

} // namespace dz::infrastructure
