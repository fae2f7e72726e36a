#pragma once
// An engine ready to run whole turns over fakes: the engine harness's services plus a
// scripted tool scheduler, a workspace probe, skills, an optional slash-command handler, and
// a listener that keeps every progress event.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine.hpp"
#include "core/engine_support.hpp"
#include "support/fakes/fake_skills_ingestor.hpp"
#include "support/fakes/fake_tool_batch_runner.hpp"
#include "support/fakes/fake_workspace_prompt_probe.hpp"

namespace dz::testing {

// Keeps every event it hears, in arrival order.
class EventLog {
public:
    domain::types::ProgressListener listener() {
        return domain::types::make_progress_listener([this](domain::types::ProgressEvent e) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        });
    }
    std::vector<domain::types::ProgressEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<domain::types::ProgressEvent> events_;
};

// A CI gate runner that answers a set receipt and counts its runs.
class ScriptedGateRunner : public core::ICiGateRunner {
public:
    domain::types::CiGateReceipt
    run_ci_gate(const std::string&, const domain::types::CiGatePolicy& policy) const override {
        std::lock_guard lock(mutex_);
        ++runs_;
        auto r = receipt;
        r.theme = policy.theme;
        return r;
    }
    int runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    domain::types::CiGateReceipt receipt;

private:
    mutable std::mutex mutex_;
    mutable int runs_ = 0;
};

class TurnHarness : public EngineHarness {
public:
    std::shared_ptr<FakeToolBatchRunner> tools = std::make_shared<FakeToolBatchRunner>();
    std::shared_ptr<FakeWorkspacePromptProbe> probe = std::make_shared<FakeWorkspacePromptProbe>();
    std::shared_ptr<FakeSkillsIngestor> skills = std::make_shared<FakeSkillsIngestor>();
    std::shared_ptr<const core::ISlashCommandHandler> slash;

    core::EngineServices turn_services() {
        auto s = services();
        s.tool_batches = tools;
        s.prompt_probe = probe;
        s.skills = skills;
        s.slash_commands = slash;
        return s;
    }

    std::shared_ptr<core::AgentEngine> turn_engine(core::LlmProviderHandle provider,
                                                   domain::types::AgentConfig cfg = config()) {
        return core::AgentEngine::create(kRoot, std::move(cfg), std::move(provider),
                                         turn_services());
    }

    static domain::types::ToolCall call(std::string id, std::string name,
                                        const nlohmann::json& arguments) {
        domain::types::ToolCall c;
        c.id = std::move(id);
        c.name = std::move(name);
        c.arguments = arguments.dump();
        return c;
    }
    // An answer that asks for these tool calls.
    static FakeLlmProvider::Result tool_answer(std::vector<domain::types::ToolCall> calls,
                                               std::string text = {}) {
        domain::types::ProviderResponse r;
        r.tool_calls = std::move(calls);
        if (!text.empty()) r.content = std::move(text);
        return r;
    }
};

} // namespace dz::testing
