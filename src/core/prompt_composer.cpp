/*
 * Builds the message list of one provider request from the session, the memory store and the
 * posture. The system text and context update are made first, because their sizes feed the token
 * budget; the history is then cut to that budget, and only afterwards is the update appended to a
 * user message. The work is done on copies, so the session stays as it was. The fallback probe and
 * skill services let a composer be built when none were supplied.
 */
#include "core/prompt_composer.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/context_inspector.hpp"
#include "core/session_compactor.hpp"
#include "core/skill_discovery_cache.hpp"
#include "domain/prefix_and_manifest.hpp"
#include "plumbing/saturating.hpp"

namespace dz::core {

namespace {

using domain::types::ChatMessage;
using domain::types::ChatRole;

constexpr std::uint64_t kSafetyMarginDivisor = 20;
// Marks a user message that already carries an update. It has to match how the formatted update
// begins, or the check in compose_with_posture misses it and a second copy is appended.
constexpr std::string_view kContextUpdateOpening = "<context_update ";

using plumbing::saturating_sub;

class NoWorkspaceFacts final : public IWorkspacePromptProbe {
public:
    domain::types::WorkspaceProbeSnapshot probe_cached(const std::filesystem::path&) const override {
        return {};
    }
};

class NoSkills final : public ISkillsIngestor {
public:
    std::vector<domain::types::SkillManifest> discover(const std::filesystem::path&) const override {
        return {};
    }
    std::vector<domain::types::SkillManifest>
    merge_builtin_skills(std::vector<domain::types::SkillManifest> skills) const override {
        return skills;
    }
    std::vector<SkillScript> builtin_skill_scripts(std::string_view) const override { return {}; }
    std::vector<DropVaultFile> read_drop_vault_files(const std::filesystem::path&) const override {
        return {};
    }
    Result<nlohmann::json> inspect_workspace_image(const std::filesystem::path&,
                                                   std::string_view) const override {
        return std::unexpected(Error::text("Image inspection is not available in this build."));
    }
};

} // namespace

// The static fallback lives until the program ends, but a supplied probe is only borrowed: the
// caller's shared pointer must outlast the returned reference.
const IWorkspacePromptProbe&
workspace_probe_or_none(const std::shared_ptr<const IWorkspacePromptProbe>& probe) {
    static const NoWorkspaceFacts none;
    return probe ? *probe : none;
}

const ISkillsIngestor& skills_or_none(const std::shared_ptr<const ISkillsIngestor>& skills) {
    static const NoSkills none;
    return skills ? *skills : none;
}

PromptBudget PromptBudget::compute(const domain::types::AgentConfig& config, std::size_t system_bytes,
                                   std::size_t context_update_bytes, std::uint64_t schema_tokens) {
    PromptBudget b;
    b.window = std::max(config.context_window_tokens, kMinContextWindowTokens);
    // The half-window cap is applied last, so it wins over a large configured output: a 4,096
    // window with 8,192 output tokens reserves 2,048. With the 256 margin, 1,792 tokens stay
    // available.
    b.output_reserve = std::min(std::max(config.max_output_tokens, kMinOutputReserveTokens), b.window / 2);
    b.safety_margin = std::clamp(b.window / kSafetyMarginDivisor, kMinSafetyMarginTokens, kMaxSafetyMarginTokens);
    b.available = std::max(saturating_sub(saturating_sub(b.window, b.output_reserve), b.safety_margin),
                           kMinAvailableTokens);
    b.system_tokens = estimate_tokens(system_bytes);
    b.used = estimate_tokens(context_update_bytes) + schema_tokens + b.system_tokens;
    // The floor holds even when the fixed parts use nearly everything: 1,792 available with 1,700
    // used gives 512, not 92.
    b.history_budget = std::max(saturating_sub(b.available, b.used), kMinHistoryBudgetTokens);
    return b;
}

PromptComposer::PromptComposer(const IWorkspacePromptProbe& probe, const ISkillsIngestor& skills)
    : probe_(probe), skills_(skills) {}

// A finished specialist prompt returns before the workspace is probed or skills are discovered, so
// neither affects it.
std::string PromptComposer::system_text(const domain::types::AgentConfig& config,
                                        const std::filesystem::path& workspace_root,
                                        const domain::SystemPromptSpec& spec) const {
    // Engines of swarm specialists are configured with their finished prompt.
    if (config.system_prompt.find(domain::kSwarmSpecialistMarker) != std::string::npos) return config.system_prompt;
    const domain::types::WorkspaceProbeSnapshot probe = probe_.probe_cached(workspace_root);
    const std::vector<domain::types::SkillManifest> skills = discover_skills_cached(workspace_root, skills_);
    return spec.render(config, workspace_root, probe, skills);
}

Result<ComposedPrompt> PromptComposer::compose_with_posture(const domain::types::AgentConfig& config,
                                                    const std::filesystem::path& workspace_root,
                                                    const SessionStore& session, const domain::MemoryStore& memory,
                                                    std::uint64_t schema_tokens, const domain::SystemPromptSpec& spec,
                                                    domain::types::ExecutionPosture posture,
                                                    std::optional<std::string_view> pinned_system_text) const {
    std::string system = pinned_system_text ? std::string(*pinned_system_text)
                                            : system_text(config, workspace_root, spec);

    const std::optional<std::string> envelope = memory.format_memory_envelope();
    const std::optional<std::string> update = domain::format_append_only_context_update(
        envelope ? std::optional<std::string_view>(*envelope) : std::nullopt, posture);

    // Must run before the system text is moved into the candidates below, since its size is read
    // here.
    const PromptBudget budget =
        PromptBudget::compute(config, system.size(), update ? update->size() : 0, schema_tokens);

    std::vector<ChatMessage> candidates;
    candidates.reserve(session.active_messages().size() + 1);
    candidates.push_back(ChatMessage::make(ChatRole::System, std::move(system)));
    // Stored system messages are skipped, leaving the one just built as the only system message.
    for (const ChatMessage& message : session.active_messages()) {
        if (message.role != ChatRole::System) candidates.push_back(message);
    }
    // The system message is among the candidates, so its tokens are added back to the limit. With
    // 10,000 available, 2,000 for the system and 1,500 for update and schemas, history gets 6,500
    // and the limit is 8,500.
    std::vector<ChatMessage> messages =
        DZ_TRY(SessionCompactor::truncate_to_token_budget(candidates, budget.system_tokens + budget.history_budget));

    // Attached after the cut, so truncation cannot remove it; its size was already charged to the
    // budget.
    if (update) {
        const bool already_attached = std::any_of(messages.begin(), messages.end(), [](const ChatMessage& m) {
            return m.role == ChatRole::User && m.content.find(kContextUpdateOpening) != std::string::npos;
        });
        if (!already_attached) {
            // Searches from the end for the newest user message. If none survived the cut, the
            // update is left out.
            const auto last_user = std::find_if(messages.rbegin(), messages.rend(),
                                                [](const ChatMessage& m) { return m.role == ChatRole::User; });
            if (last_user != messages.rend()) {
                last_user->content += "\n\n";
                last_user->content += *update;
            }
        }
    }

    ComposedPrompt composed;
    // Built before the messages are moved out, as it reads their count, which includes the system
    // message.
    composed.summary = "[system=" + std::to_string(budget.system_tokens) + "t, msgs=" +
                       std::to_string(messages.size()) + ", posture=" + std::string(posture.wire_name()) +
                       ", budget=" + std::to_string(budget.history_budget) + "t]";
    composed.messages = std::move(messages);
    return composed;
}

} // namespace dz::core
