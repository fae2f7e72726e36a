#pragma once
// An engine over in-memory services for the engine's tests: fake profiles, snapshot store,
// pricing registry and CI gate runner; a provider factory that records every route it built
// and hands out fakes; an environment made of two maps (process and workspace `.env`); and a
// backoff sleeper that records the pauses asked of it instead of waiting.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine.hpp"
#include "support/fakes/fake_agent_profile_source.hpp"
#include "support/fakes/fake_llm_provider.hpp"
#include "support/fakes/fake_pricing_registry.hpp"
#include "support/fakes/fake_workspace_store.hpp"
#include "support/fakes/in_memory_session_vfs.hpp"

namespace dz::testing {

class RecordingCiGateRunner : public core::ICiGateRunner {
public:
    domain::types::CiGateReceipt run_ci_gate(const std::string& workspace_root,
                                             const domain::types::CiGatePolicy& policy) const override {
        std::lock_guard lock(mutex_);
        roots.push_back(workspace_root);
        policies.push_back(policy);
        domain::types::CiGateReceipt receipt;
        receipt.passed = true;
        receipt.theme = policy.theme;
        return receipt;
    }
    mutable std::vector<std::string> roots;
    mutable std::vector<domain::types::CiGatePolicy> policies;

private:
    mutable std::mutex mutex_;
};

class EngineHarness {
public:
    static constexpr const char* kRoot = "/ws/project";

    std::shared_ptr<FakeAgentProfileSource> profiles = std::make_shared<FakeAgentProfileSource>();
    std::shared_ptr<FakeWorkspaceStore> store = std::make_shared<FakeWorkspaceStore>();
    std::shared_ptr<FakePricingRegistry> pricing = std::make_shared<FakePricingRegistry>();
    std::shared_ptr<RecordingCiGateRunner> ci_runner = std::make_shared<RecordingCiGateRunner>();
    std::map<std::string, std::string> process_env;
    std::map<std::string, std::string> dotenv;
    // Providers the factory hands out by route id; a route without one gets a fake that
    // answers "from <route id>".
    std::map<std::string, std::shared_ptr<FakeLlmProvider>> route_providers;
    // Runs instead of the wait; its result tells whether the wait was cancelled.
    std::function<bool(std::chrono::milliseconds, const std::optional<domain::types::CancellationToken>&)> on_sleep;
    std::vector<std::string> local_models = {"llama3:8b"};

    std::vector<core::HttpProviderSpec> built() const {
        std::lock_guard lock(*mutex_);
        return *built_;
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(*mutex_);
        return *sleeps_;
    }

    core::EngineServices services() {
        core::EngineServices s;
        s.open_workspace_store = [store = store](const std::string&) {
            return core::WorkspaceStoreHandles{store, store};
        };
        s.make_session_vfs = [] { return std::make_unique<InMemorySessionVfs>(); };
        s.profiles = profiles;
        s.ci_gate_runner = ci_runner;
        s.make_http_provider = [this](const core::HttpProviderSpec& spec) -> core::LlmProviderHandle {
            {
                std::lock_guard lock(*mutex_);
                built_->push_back(spec);
            }
            if (auto it = route_providers.find(spec.provider_id); it != route_providers.end()) return it->second;
            return std::make_shared<FakeLlmProvider>(spec.provider_id,
                                                     std::vector{FakeLlmProvider::answer("from " + spec.provider_id)});
        };
        s.pricing = pricing;
        s.detect_local_models = [models = local_models] { return models; };
        s.environment = core::CredentialEnvironment(
            [env = process_env](const std::string& name) -> std::optional<std::string> {
                if (auto it = env.find(name); it != env.end()) return it->second;
                return std::nullopt;
            },
            dotenv);
        s.clock = [] { return std::uint64_t{1'700'000'000'000}; };
        s.sleep = [this](std::chrono::milliseconds delay, const std::optional<domain::types::CancellationToken>& token) {
            {
                std::lock_guard lock(*mutex_);
                sleeps_->push_back(delay);
            }
            return on_sleep ? on_sleep(delay, token) : false;
        };
        return s;
    }

    // The built-in defaults without reading the process environment.
    static domain::types::AgentConfig config() {
        return domain::types::AgentConfig::make_default([](const std::string&) { return std::optional<std::string>(); });
    }

    std::shared_ptr<core::AgentEngine> engine(domain::types::AgentConfig cfg = config(),
                                              core::LlmProviderHandle provider = nullptr) {
        if (!provider) provider = std::make_shared<FakeLlmProvider>("openai");
        return core::AgentEngine::create(kRoot, std::move(cfg), std::move(provider), services());
    }

private:
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<core::HttpProviderSpec>> built_ =
        std::make_shared<std::vector<core::HttpProviderSpec>>();
    std::shared_ptr<std::vector<std::chrono::milliseconds>> sleeps_ =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
};

} // namespace dz::testing
