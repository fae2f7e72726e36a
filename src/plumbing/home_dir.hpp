#pragma once
// The user's home folder, where the engine keeps its state folder.

#include <filesystem>
#include <optional>

#include "plumbing/env.hpp"

namespace dz::plumbing {

// `HOME` when it is set, not empty and valid UTF-8; otherwise the home folder of the
// effective user in the password database; nothing when neither gives one. A process
// started without `HOME` (launch agents, some CI runners) must not end up writing its
// state into whatever folder it happens to run in.
std::optional<std::filesystem::path> user_home_dir(const env::Reader& env = env::process());

} // namespace dz::plumbing
