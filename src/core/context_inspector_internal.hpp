#pragma once
// What the context snapshot, the request manifest and the prompt inspector share: the
// system prompt specification of the engine's current setting and the tool schemas a
// preview counts as active.

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "domain/prompt_spec.hpp"
#include "domain/types/runtime.hpp"

namespace dz::core {

class AgentEngine;

namespace context_inspector_detail {

// A blank probe prompt selects tools as this one does.
inline constexpr std::string_view kDefaultProbePrompt = "inspect workspace";

// The active agent profile, the prompt profile the configuration selects, the engine's
// explicit-profile flag and the given authority.
domain::SystemPromptSpec current_prompt_spec(const AgentEngine& engine,
                                             const domain::types::AgentConfig& config,
                                             domain::AuthorityLevel authority);

// The schemas a request for the trimmed prompt would carry (the default probe prompt when it
// is blank), in request order. Unlocks nothing.
std::vector<nlohmann::json> active_schemas_for_preview(const AgentEngine& engine,
                                                       std::string_view prompt);

} // namespace context_inspector_detail
} // namespace dz::core
