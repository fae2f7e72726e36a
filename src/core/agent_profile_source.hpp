#pragma once
// Where the engine finds agent profiles: the built-in catalog, the workspace's own profiles
// file, and the lookup that prefers a built-in over a workspace profile. The engine only
// passes profiles through; the catalog and the file's rules (which ids and which checker
// paths a workspace may use) belong to the implementation.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/types/profile_types.hpp"

namespace dz::core {

class IAgentProfileSource {
public:
    using AgentProfile = domain::types::AgentProfile;

    virtual ~IAgentProfileSource() = default;

    // The built-in profiles in their fixed order.
    virtual std::vector<AgentProfile> builtin_profiles() const = 0;
    // The profile used when none is configured or the configured one is not found.
    virtual AgentProfile default_profile() const = 0;
    // The built-in profile with this id first, else the workspace profile whose id matches
    // the trimmed, lower-cased id, else none.
    virtual std::optional<AgentProfile> resolve_with_custom(std::string_view id,
                                                            std::span<const AgentProfile> workspace_profiles) const = 0;
    // The workspace's own profiles in file order; none when the file is missing or invalid.
    virtual std::vector<AgentProfile> load_workspace_profiles(const std::string& workspace_root) const = 0;
};

} // namespace dz::core
