#pragma once
// Turning the session into the messages of one provider request: the system prompt in
// front, the session's other messages after it, cut to what the context window leaves once
// the system prompt, the tool schemas, the output reserve and a safety margin are paid
// for, and the append-only context update (memory envelope and posture) attached to the
// last user message.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session_store.hpp"
#include "core/skill_services.hpp"
#include "core/workspace_prompt_probe.hpp"
#include "domain/memory.hpp"
#include "domain/prompt_spec.hpp"
#include "domain/types/messages.hpp"
#include "domain/types/runtime.hpp"

namespace dz::core {

inline constexpr std::uint64_t kMinContextWindowTokens = 4096;
inline constexpr std::uint64_t kMinOutputReserveTokens = 256;
inline constexpr std::uint64_t kMinSafetyMarginTokens = 256;
inline constexpr std::uint64_t kMaxSafetyMarginTokens = 4096;
inline constexpr std::uint64_t kMinAvailableTokens = 1024;
inline constexpr std::uint64_t kMinHistoryBudgetTokens = 512;

// The token arithmetic of one composition; every subtraction stops at 0.
struct PromptBudget {
    std::uint64_t window = 0;          // the configured window, at least 4,096
    std::uint64_t output_reserve = 0;  // the maximum output, from 256 to window / 2
    std::uint64_t safety_margin = 0;   // window / 20, from 256 to 4,096
    std::uint64_t available = 0;       // window - reserve - margin, at least 1,024
    std::uint64_t system_tokens = 0;
    std::uint64_t used = 0;            // context update + schemas + system prompt
    std::uint64_t history_budget = 0;  // available - used, at least 512

    static PromptBudget compute(const domain::types::AgentConfig& config, std::size_t system_bytes,
                                std::size_t context_update_bytes, std::uint64_t schema_tokens);
};

struct ComposedPrompt {
    std::vector<domain::types::ChatMessage> messages;
    // "[system=<n>t, msgs=<n>, posture=<wire name>, budget=<n>t]"
    std::string summary;
};

// What a composition reads when the engine was given no workspace probe or skills: nothing
// known about the workspace, no skills.
const IWorkspacePromptProbe& workspace_probe_or_none(const std::shared_ptr<const IWorkspacePromptProbe>& probe);
const ISkillsIngestor& skills_or_none(const std::shared_ptr<const ISkillsIngestor>& skills);

class PromptComposer {
public:
    // The probe and the skill services stay owned by the caller and must outlive the
    // composer.
    PromptComposer(const IWorkspacePromptProbe& probe, const ISkillsIngestor& skills);

    // `schema_tokens`: the compact JSON of the request's tool schemas, in bytes / 4 rounded
    // up. `pinned_system_text`, when given, is used as it stands. Changes neither the
    // session nor the memory store. Fails only when the session's latest tool round cannot
    // fit the budget even with its results shortened (`error_codes::kRoundExceedsContext`).
    Result<ComposedPrompt> compose_with_posture(const domain::types::AgentConfig& config,
                                        const std::filesystem::path& workspace_root, const SessionStore& session,
                                        const domain::MemoryStore& memory, std::uint64_t schema_tokens,
                                        const domain::SystemPromptSpec& spec, domain::types::ExecutionPosture posture,
                                        std::optional<std::string_view> pinned_system_text = std::nullopt) const;

private:
    std::string system_text(const domain::types::AgentConfig& config, const std::filesystem::path& workspace_root,
                            const domain::SystemPromptSpec& spec) const;

    const IWorkspacePromptProbe& probe_;
    const ISkillsIngestor& skills_;
};

} // namespace dz::core
