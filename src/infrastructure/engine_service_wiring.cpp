#include "infrastructure/engine_service_wiring.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/providers/pricing_updater.hpp"
#include "infrastructure/git_guard/turn_git_setup_watcher.hpp"
#include "infrastructure/store/workspace_cas.hpp"

namespace dz::infrastructure {

core::HttpProviderFactory http_provider_factory(HttpProviderOptions options) {
    return [options = std::move(options)](const core::HttpProviderSpec& spec) -> core::LlmProviderHandle {
        auto provider = HttpProvider::make(spec.provider_id, spec.endpoint, spec.api_key, spec.request_timeout_ms,
                                           options);
        if (spec.wire_dialect_pinned) {
            provider->pin_wire_dialect(spec.wire_dialect);
        } else {
            provider->set_wire_dialect(spec.wire_dialect);
        }
        return provider;
    };
}

core::WorkspaceStoreHandles open_workspace_store(const std::string& workspace_root) {
    auto store = std::make_shared<WorkspaceSnapshotCas>(WorkspaceSnapshotCas::open(workspace_root));
    return core::WorkspaceStoreHandles{store, store};
}

core::WorkspaceStoreHandles open_workspace_store_with_git_refs(const std::string& workspace_root, GitRefsRunner git) {
    auto store = std::make_shared<WorkspaceSnapshotCas>(WorkspaceSnapshotCas::open(workspace_root));
    store->record_git_refs_with(std::move(git));
    return core::WorkspaceStoreHandles{store, store};
}

std::shared_ptr<domain::interfaces::IModelPricingRegistry> process_pricing_registry() {
    return global_pricing_registry().shared_from_this();
}

std::shared_ptr<domain::interfaces::ICodexAccountStore> default_account_store() {
    return std::make_shared<CodexAccountStore>(CodexAccountStore::default_store());
}

core::EngineServices make_engine_services(core::CredentialEnvironment environment) {
    core::EngineServices services;
    services.open_workspace_store = open_workspace_store;
    services.make_http_provider = http_provider_factory();
    services.pricing = process_pricing_registry();
    services.detect_local_models = [] { return detect_local_ollama_models(false); };
    services.chatgpt_account_signed_in = [] { return default_account_store()->has_active_account(); };
    services.environment = std::move(environment);
    services.git_setup = turn_git_setup_watcher();
    return services;
}

} // namespace dz::infrastructure
