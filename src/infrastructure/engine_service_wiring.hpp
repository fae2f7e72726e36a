#pragma once
// The engine's outside services as this layer provides them: the workspace snapshot store,
// HTTP providers for routes, the process-wide pricing registry and the local model probe.
// Profiles, the CI gate runner, the session VFS and the tools come from their own layers;
// the bootstrap adds them to what `make_engine_services` returns.

#include <memory>
#include <string>

#include "core/engine_services.hpp"
#include "domain/interfaces/codex_account_store.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "infrastructure/store/workspace_git_refs.hpp"

namespace dz::infrastructure {

// Builds an `HttpProvider` for each route description, with its dialect set (or pinned, when
// it came from the configuration's override) before the provider is shared.
core::HttpProviderFactory http_provider_factory(HttpProviderOptions options = {});

// The snapshot store of a workspace, one object behind both store interfaces.
core::WorkspaceStoreHandles open_workspace_store(const std::string& workspace_root);
// The same store, recording and putting back the repository's refs through `git`.
core::WorkspaceStoreHandles open_workspace_store_with_git_refs(const std::string& workspace_root, GitRefsRunner git);

// The process-wide pricing registry, made on first use.
std::shared_ptr<domain::interfaces::IModelPricingRegistry> process_pricing_registry();

// The ChatGPT account store at its default location, for the account service.
std::shared_ptr<domain::interfaces::ICodexAccountStore> default_account_store();

// Store, providers, pricing, local models and the given environment, with the wall clock and
// the token-aware backoff sleep.
core::EngineServices make_engine_services(core::CredentialEnvironment environment = core::CredentialEnvironment());

} // namespace dz::infrastructure
