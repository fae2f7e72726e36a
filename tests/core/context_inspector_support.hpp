#pragma once
// Engines for the inspector tests over the turn fakes (workspace probe and skills), each at a
// root of its own so that the process-wide skill cache never answers one test with another's
// skills; and the prompt a snapshot or preview renders for a given authority.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine.hpp"
#include "core/skill_discovery_cache.hpp"
#include "core/turn_support.hpp"
#include "domain/prompt_spec.hpp"

namespace dz::testing {

inline std::string fresh_root() {
    static int counter = 0;
    return "/ws/context-inspector-" + std::to_string(++counter);
}

class ContextInspectorTest : public ::testing::Test {
protected:
    std::shared_ptr<core::AgentEngine>
    engine(domain::types::AgentConfig cfg = EngineHarness::config()) {
        root_ = fresh_root();
        return core::AgentEngine::create(
            root_, std::move(cfg), std::make_shared<FakeLlmProvider>("openai"), h_.turn_services());
    }
    // The system prompt a snapshot renders for a spec of the engine's setting.
    std::string rendered_prompt(const core::AgentEngine& e, std::uint8_t authority) {
        const auto cfg = e.config_snapshot();
        domain::SystemPromptSpec spec;
        spec.agent_profile = e.active_profile();
        spec.profile_explicit = e.profile_explicit();
        spec.prompt_profile = domain::PromptProfile::select(cfg);
        spec.authority = authority;
        const auto skills = core::discover_skills_cached(root_, *h_.skills);
        return spec.render(cfg, root_, h_.probe->snapshot, skills);
    }
    static std::vector<nlohmann::json> active_schemas(core::AgentEngine& e) {
        std::vector<nlohmann::json> out;
        for (const auto& s : e.tool_registry()->active_tool_schemas_for_prompt(
                 "inspect workspace", e.specialist(), false)) {
            out.push_back(*s);
        }
        return out;
    }

    TurnHarness h_;
    std::string root_;
};

} // namespace dz::testing
