// The request manifest of the engine's next request: the prompt composed as a turn would
// compose it, over copies, so the session, the tracker and the status label stay untouched.

#include <filesystem>

#include "core/context_inspector.hpp"
#include "core/context_inspector_commands.hpp"
#include "core/context_inspector_internal.hpp"
#include "core/engine.hpp"
#include "core/prompt_composer.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using domain::types::AgentConfig;
using domain::types::ChatMessage;
using domain::types::ChatRole;
using domain::types::WireDialect;

constexpr std::string_view kJsonPrefix = "--json ";

} // namespace

domain::RequestManifest AgentEngine::build_request_manifest(std::string_view prompt) const {
    namespace detail = context_inspector_detail;
    const AgentConfig config = config_.copy();
    const std::optional<ExecutionPosture> posture_set = posture_.copy();
    const ExecutionPosture posture = ExecutionPosture::in_force(posture_set);
    const domain::SystemPromptSpec spec =
        detail::current_prompt_spec(*this, config, domain::authority_for_posture(posture_set));

    const std::string_view trimmed = plumbing::utf8::trim(prompt);
    const std::vector<nlohmann::json> schemas = detail::active_schemas_for_preview(*this, trimmed);
    const std::uint64_t tool_tokens = estimate_tokens(domain::compact_tool_array(schemas).size());

    const std::optional<std::string> pinned = cached_system_prompt_.copy();
    SessionStore preview_session(workspace_root_, services_.clock);
    session_.with([&](const SessionStore& session) {
        for (const ChatMessage& message : session.active_messages())
            preview_session.add_message(message);
    });
    if (!trimmed.empty()) {
        ChatMessage user = ChatMessage::make(ChatRole::User, std::string(trimmed));
        user.timestamp = services_.clock();
        preview_session.add_message(std::move(user));
    }

    const PromptComposer composer(workspace_probe_or_none(services_.prompt_probe),
                                  skills_or_none(services_.skills));
    // A round too large for the window is not sent: the preview then shows no messages,
    // as the turn would send none.
    const ComposedPrompt composed = [&] {
        std::lock_guard lock(memory_->mutex);
        return composer
            .compose_with_posture(config, std::filesystem::path(workspace_root_), preview_session,
                                  memory_->store, tool_tokens, spec, posture,
                                  pinned ? std::optional<std::string_view>(*pinned) : std::nullopt)
            .value_or(ComposedPrompt{});
    }();

    const auto route = configured_model_aware_route(config, true);
    const std::string status = prefix_status_label_.copy();
    const std::optional<std::string_view> effort =
        config.reasoning_effort ? std::optional<std::string_view>(*config.reasoning_effort)
                                : std::nullopt;
    return domain::RequestManifest::build(route.model, posture, composed.messages, schemas,
                                          config.context_window_tokens, status)
        .with_route_metadata(config.provider, route.wire_dialect.wire_name(), config.base_url,
                             effort);
}

std::string AgentEngine::render_request_manifest(std::string_view argument) const {
    const std::string_view trimmed = plumbing::utf8::trim(argument);
    if (trimmed == "json" || trimmed == "--json") {
        return plumbing::json::to_indented(build_request_manifest(""));
    }
    if (trimmed.starts_with(kJsonPrefix)) {
        return plumbing::json::to_indented(
            build_request_manifest(trimmed.substr(kJsonPrefix.size())));
    }
    return build_request_manifest(trimmed).render_human_readable();
}

} // namespace dz::core
