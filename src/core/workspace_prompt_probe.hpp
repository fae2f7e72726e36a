#pragma once
// The facts about a workspace that every system prompt carries, read through a
// process-wide cache that is kept while the watched files are unchanged.

#include <filesystem>

#include "domain/types/workspace_probe_types.hpp"

namespace dz::core {

class IWorkspacePromptProbe {
public:
    virtual ~IWorkspacePromptProbe() = default;

    // The probe of the root, from the cache when it is still current. Never fails.
    virtual domain::types::WorkspaceProbeSnapshot probe_cached(const std::filesystem::path& workspace_root) const = 0;
};

} // namespace dz::core
