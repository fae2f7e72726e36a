#pragma once
// The system prompt of a model request. Its static prefix depends only on the prompt
// profile, the identity text, the authority level and the model family, so it stays
// byte-for-byte stable across rounds and turns and providers can cache it. The dynamic
// suffix carries what changes with the workspace: the environment, the agent profile or
// architecture rules, the soul, the workspace's rule files and the skills catalogue. Text of
// doubtful origin only enters inside tagged blocks, with its angle brackets escaped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/types/profile_types.hpp"
#include "domain/types/runtime.hpp"
#include "domain/types/skill_types.hpp"
#include "domain/types/workspace_probe_types.hpp"

namespace dz::domain {

// The identity text used when the configured system prompt is blank: the built-in system
// prompt of the configuration.
inline constexpr std::string_view kDefaultIdentity = types::kDefaultSystemPrompt;
// An earlier default that stored configurations may still carry; it is replaced by the
// current one only when it matches byte for byte.
inline constexpr std::string_view kFormerDefaultIdentity =
    "You are DOVOZAD-UDIZA, a hyper-efficient local-first coding agent runtime. Inspect context, make scoped "
    "changes, verify evidence, and hand control back cleanly.";
// The opening of the swarm specialist prefix; engines of specialists are configured with it.
inline constexpr std::string_view kSwarmSpecialistMarker = "a specialist in Zer Ozevuv working for a parent coordinator";
inline constexpr std::string_view kHandoffTruncationNote =
    "\n[Report truncated; inspect workspace files directly for full details.]";

class PromptProfile {
public:
    enum Value : std::uint8_t { Standard, Compact, SwarmSpecialist, SideQuestion };

    constexpr PromptProfile(Value value = Standard) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // "standard", "compact", "swarm_specialist", "side_question".
    std::string_view label() const;
    // Compact for small context windows and small models, else standard.
    static PromptProfile select(const types::AgentConfig& config);

private:
    Value value_;
};

class ModelPromptFamily {
public:
    enum Value : std::uint8_t { OpenAiReasoning, Gemini, Anthropic, CompactLocal, General };

    constexpr ModelPromptFamily(Value value = General) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // "openai_reasoning", "gemini", "anthropic", "compact_local", "general".
    std::string_view label() const;
    static ModelPromptFamily classify(const types::AgentConfig& config);

private:
    Value value_;
};

// Authority levels 0 to 4; 0 to 2 are autonomous, 3 interactive, 4 plan-first.
using AuthorityLevel = std::uint8_t;
inline constexpr AuthorityLevel kAuthorityInteractive = 3;
inline constexpr AuthorityLevel kAuthorityPlanFirst = 4;

std::string_view authority_line(AuthorityLevel authority);
// The level a request preview derives from the posture: auto review and full access 0,
// plan 4, anything else (including no posture) 3.
AuthorityLevel authority_for_posture(std::optional<types::ExecutionPosture> posture);

// The configured system prompt trimmed of Unicode white space; the default identity when
// that is empty or is the former default.
std::string identity_text(const types::AgentConfig& config);

struct SystemPromptSpec {
    std::optional<types::SoulDocument> soul;
    std::optional<std::string> specialist_role;  // swarm specialists only
    std::string parent_objective;                // swarm specialists only
    std::vector<std::string> assigned_files;     // swarm specialists only
    std::optional<types::AgentProfile> agent_profile;
    bool profile_explicit = false;
    PromptProfile prompt_profile = PromptProfile::Standard;
    AuthorityLevel authority = kAuthorityInteractive;

    std::string static_prefix(const types::AgentConfig& config) const;
    // FNV-1a 32-bit of the static prefix, 8 lower-case hex digits.
    std::string cache_prefix_fingerprint(const types::AgentConfig& config) const;
    // Possibly empty.
    std::string dynamic_suffix(const types::AgentConfig& config, const std::filesystem::path& workspace_root,
                               const types::WorkspaceProbeSnapshot& probe,
                               std::span<const types::SkillManifest> skills) const;
    // The static prefix, and after a blank line the dynamic suffix when there is one.
    std::string render(const types::AgentConfig& config, const std::filesystem::path& workspace_root,
                       const types::WorkspaceProbeSnapshot& probe, std::span<const types::SkillManifest> skills) const;

    // The <available_skills> catalogue of the first `max` skills; nothing without skills.
    static std::optional<std::string> render_skills_block(std::span<const types::SkillManifest> skills,
                                                          std::size_t max);
    // The objective followed by the first 12 handoffs, each bounded to 4000 bytes, in an
    // <upstream_handoff> block; the objective alone without handoffs.
    static std::string format_swarm_task_prompt(std::string_view objective, std::span<const std::string> handoffs);
};

// The text escaped, cut so that with the truncation note it stays within `limit_bytes`
// (but keeping at least 32 bytes of escaped text); never splits a character or an entity.
std::string format_bounded_handoff_item(std::string_view text, std::size_t limit_bytes);

} // namespace dz::domain
