// The engine's settings (posture, profile, reasoning effort, fallback chain, the swap of
// provider and configuration) and its prompt-cache session key. Each operation takes the
// locks it names one at a time. Changes of the system prompt drop the cached prompt and
// announce their reason to the prefix tracker, so the next request's new prefix is recorded
// as an announced repin and not as drift; posture, effort and fallback changes do neither.

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/session_cache_key.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

using domain::types::AgentConfig;
using domain::types::AgentProfile;
using domain::types::ExecutionPosture;

namespace {

bool is_blank(std::string_view text) { return plumbing::utf8::trim(text).empty(); }

} // namespace

void AgentEngine::drop_cached_system_prompt() {
    cached_system_prompt_.with([](std::optional<std::string>& prompt) { prompt.reset(); });
}

void AgentEngine::announce_prefix_change(std::string_view reason) {
    prefix_tracker_.with([&](domain::PrefixStabilityTracker& tracker) { tracker.announce(reason); });
}

// ---------------------------------------------------------------- posture

void AgentEngine::set_posture(ExecutionPosture posture) {
    posture_.with([&](std::optional<ExecutionPosture>& current) { current = posture; });
}

ExecutionPosture AgentEngine::current_posture() const { return ExecutionPosture::in_force(posture_.copy()); }

std::optional<ExecutionPosture> AgentEngine::posture_setting() const { return posture_.copy(); }

ExecutionPosture AgentEngine::step_posture() {
    return posture_.with([](std::optional<ExecutionPosture>& current) {
        const ExecutionPosture next = ExecutionPosture::step_from(current);
        current = next;
        return next;
    });
}

// ---------------------------------------------------------------- profiles

AgentProfile AgentEngine::active_profile() const { return profile_.copy(); }

std::vector<AgentProfile> AgentEngine::list_profiles() const {
    std::vector<AgentProfile> merged = services_.profiles->builtin_profiles();
    for (AgentProfile& custom : services_.profiles->load_workspace_profiles(workspace_root_)) {
        auto same_id = std::find_if(merged.begin(), merged.end(),
                                    [&](const AgentProfile& existing) { return existing.id == custom.id; });
        if (same_id != merged.end()) {
            *same_id = std::move(custom);
        } else {
            merged.push_back(std::move(custom));
        }
    }
    return merged;
}

Result<AgentProfile> AgentEngine::set_profile(std::string_view profile_id) {
    const auto workspace_profiles = services_.profiles->load_workspace_profiles(workspace_root_);
    auto resolved = services_.profiles->resolve_with_custom(profile_id, workspace_profiles);
    if (!resolved)
        return std::unexpected(Error::text(fmt::format("Unknown agent profile '{}'", profile_id)));

    profile_.replace(*resolved);
    profile_explicit_.store(true);
    config_.with([&](AgentConfig& config) { config.profile = resolved->id; });
    if (resolved->defaultPosture) set_posture(*resolved->defaultPosture);
    drop_cached_system_prompt();
    announce_prefix_change(domain::prefix_reason::kProfileSwitch);
    return std::move(*resolved);
}

domain::types::CiGateReceipt AgentEngine::run_ci_gate_now() const {
    const AgentProfile profile = active_profile();
    return ci_gate_runner_->run_ci_gate(workspace_root_, profile.ciGate);
}

// ---------------------------------------------------------------- reasoning, fallbacks, swap

void AgentEngine::set_reasoning_effort(std::optional<std::string_view> effort) {
    std::optional<std::string> stored;
    if (effort && !is_blank(*effort)) stored = std::string(*effort);
    config_.with([&](AgentConfig& config) { config.reasoning_effort = std::move(stored); });
}

void AgentEngine::set_fallback_providers(std::vector<std::string> providers) {
    config_.with([&](AgentConfig& config) { config.fallback_providers = std::move(providers); });
}

void AgentEngine::swap_provider_and_config(AgentConfig config, LlmProviderHandle provider) {
    config_.replace(std::move(config));
    provider_.replace(std::move(provider));
    drop_cached_system_prompt();
    announce_prefix_change(domain::prefix_reason::kProviderOrModelSwitch);
}

// ---------------------------------------------------------------- prompt-cache key

std::string AgentEngine::rotate_session_cache_key() {
    std::string key = generate_session_cache_key(workspace_root_);
    session_cache_key_.replace(key);
    return key;
}

void AgentEngine::set_session_cache_key(std::string_view key) {
    if (is_blank(key)) return;
    session_cache_key_.replace(std::string(key));
}

std::string AgentEngine::switch_conversation_cache_key(std::optional<std::string_view> conversation_key) {
    std::string current;
    if (conversation_key && !is_blank(*conversation_key)) {
        current = std::string(plumbing::utf8::trim(*conversation_key));
        set_session_cache_key(current);
    } else {
        current = rotate_session_cache_key();
    }
    drop_cached_system_prompt();
    announce_prefix_change(domain::prefix_reason::kConversationSwitch);
    tool_registry_->end_task();
    return current;
}

} // namespace dz::core
