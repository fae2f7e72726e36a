#pragma once
// Agent profiles: the four built-in profiles and their aliases, the tools that count as
// development work, and the strict reader of a workspace's own profiles file. The operations
// themselves are members of `AgentProfile` and `CiGatePolicy` (domain/types/profile_types);
// this module holds their constants and the built-in locations.
//
// A workspace profile is data: it may choose texts for the prompt and a posture short of Full
// Access, but never the program the CI gate runs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/types/profile_types.hpp"

namespace dz::domain::profiles {

// The methodology every built-in profile uses, and the one an empty workspace entry gets.
inline constexpr std::string_view kDefaultMethodology = "vaveviv-daz";

// The built-in methodology folder, fixed when the engine is built.
std::string_view builtin_methodology_path();
// The built-in CI-gate script: the methodology folder followed by "/bin/daz-check.mjs". The
// only script path a workspace profile may name.
const std::string& builtin_daz_cli_path();

// Limits of the workspace profiles file.
inline constexpr std::size_t kMaxProfilesFileBytes = 65536;
inline constexpr std::size_t kMaxWorkspaceProfiles = 16;
inline constexpr std::size_t kMaxProfileIdBytes = 48;
inline constexpr std::size_t kMaxStyleDirectives = 16;
inline constexpr std::size_t kMaxStyleDirectiveBytes = 240;
inline constexpr std::uint64_t kMinCiGateTimeoutMs = 500;
inline constexpr std::uint64_t kMaxCiGateTimeoutMs = 120000;

// The form in which ids and aliases are looked up: trimmed, ASCII lower-cased, "_" as "-".
std::string normalize_profile_lookup_id(std::string_view id);

} // namespace dz::domain::profiles
