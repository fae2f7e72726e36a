#pragma once
// The CI gate's runner type. For now it carries the loader of the workspace's own agent
// profiles, which the engine uses when it builds, lists and switches profiles.

#include <filesystem>
#include <vector>

#include "domain/types/profile_types.hpp"

namespace dz::infrastructure {

// Where a workspace keeps its agent profiles, under its root.
inline constexpr const char* kWorkspaceProfilesFolder = ".vaveviv";
inline constexpr const char* kWorkspaceProfilesFile = "profiles.json";

class DazCiGateRunner {
public:
    // The profiles of "<root>/.vaveviv/profiles.json" in file order. The file is read only when
    // it is a regular file reached without following a symbolic link; a missing, unreadable or
    // invalid file (the parser's message is dropped) gives an empty list. Never fails.
    std::vector<domain::types::AgentProfile> load_workspace_profiles(const std::filesystem::path& workspace_root) const;
};

} // namespace dz::infrastructure
