#pragma once
// The worker's provider and account methods and the model picker's replies:
//
// - the account methods: switch, rename, remove, sign out, automatic switching and limit
//   clearing of ChatGPT accounts, one function each, on the account store given;
// - the key methods: `<provider>.status`, `.saveKey` and `.clearKey`, which
//   keep API keys in the worker's key vault, optionally in the user configuration, and
//   rebuild the engine's provider when the key of the provider in use changes;
// - `build_riveruvu_model_catalog_with_recent` (`models.list`) and
//   `build_riveruvu_model_discovery` (`models.discover`, `models.refresh`).
//
// Replies are JSON values, so their keys come out in byte order. The credential handler is
// called under the worker's shared-state lock; it takes the configuration locks inside it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine_provider_access.hpp"
#include "domain/interfaces/codex_account_store.hpp"
#include "domain/types/model_catalog.hpp"
#include "plumbing/env.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/result.hpp"
#include "ui/user_config.hpp"

namespace dz::ui::provider_rpc {

inline constexpr std::size_t kMaxApiKeyBytes = 4096;
inline constexpr std::size_t kMaxProviderIdentifierBytes = 64;
inline constexpr std::size_t kRecommendedModelLimit = 6;
inline constexpr std::size_t kDiscoveryCatalogModelLimit = 12;
inline constexpr std::size_t kMaxRecentInCatalog = 8;
// The route a selection falls back to when it names none (empty, the scripted test
// provider, a retired route).
inline constexpr std::string_view kDefaultPickerProvider = "openai-codex";

// ---------------------------------------------------------------- accounts

// One account method: its parameters read from `params` (each with its default when absent
// or of another type), done on `store`; the store's answer or error.
using AccountMethod = Result<nlohmann::json> (*)(const nlohmann::json& params,
                                                 const domain::interfaces::ICodexAccountStore& store);

// `switch` {"account"}, `rename` {"account", "label"}, `remove` {"account"}, `signOut`
// {"all": true}, `setAuto` {"enabled": true}, `clearLimit` {"account"}.
Result<nlohmann::json> account_switch(const nlohmann::json& params,
                                      const domain::interfaces::ICodexAccountStore& store);
Result<nlohmann::json> account_rename(const nlohmann::json& params,
                                      const domain::interfaces::ICodexAccountStore& store);
Result<nlohmann::json> account_remove(const nlohmann::json& params,
                                      const domain::interfaces::ICodexAccountStore& store);
Result<nlohmann::json> account_sign_out(const nlohmann::json& params,
                                        const domain::interfaces::ICodexAccountStore& store);
Result<nlohmann::json> account_set_auto(const nlohmann::json& params,
                                        const domain::interfaces::ICodexAccountStore& store);
Result<nlohmann::json> account_clear_limit(const nlohmann::json& params,
                                           const domain::interfaces::ICodexAccountStore& store);

// ---------------------------------------------------------------- provider keys

// What the key methods read besides their arguments. Each member has a working default.
struct ProviderRpcContext {
    // The process environment: key variables for the status reply, HOME for the
    // configuration file.
    plumbing::env::Reader env = plumbing::env::process();
    plumbing::EpochClock now_ms = plumbing::now_epoch_ms;
    // Whether a ChatGPT account is signed in; the account store at its default location
    // when empty.
    std::function<bool()> has_chatgpt_account;
};

// `<provider>.status`, `<provider>.saveKey` and `<provider>.clearKey`, one function each: the
// provider is what the method's name has before its first dot ("provider" names it in the
// "provider" parameter, else the selected provider), and each answers the provider's status
// after its change. A refusal is a reply whose only key is "error".
using ProviderKeyMethod = nlohmann::json (*)(std::string_view method, const nlohmann::json& params,
                                             core::ProviderKeyVault& vault, std::string_view selected_provider,
                                             std::string_view selected_model, core::IEngineProviderAccess& engine,
                                             const ProviderRpcContext& context);
nlohmann::json provider_key_status(std::string_view method, const nlohmann::json& params,
                                   core::ProviderKeyVault& vault, std::string_view selected_provider,
                                   std::string_view selected_model, core::IEngineProviderAccess& engine,
                                   const ProviderRpcContext& context);
nlohmann::json provider_key_save(std::string_view method, const nlohmann::json& params,
                                 core::ProviderKeyVault& vault, std::string_view selected_provider,
                                 std::string_view selected_model, core::IEngineProviderAccess& engine,
                                 const ProviderRpcContext& context);
nlohmann::json provider_key_clear(std::string_view method, const nlohmann::json& params,
                                  core::ProviderKeyVault& vault, std::string_view selected_provider,
                                  std::string_view selected_model, core::IEngineProviderAccess& engine,
                                  const ProviderRpcContext& context);

// The worker's starting key vault (the configuration's effective keys, empty without a
// configuration) and selected provider (the configured provider's canonical id, or
// "openai-codex" when that is empty or "scripted").
struct ProviderVaultStart {
    core::ProviderKeyVault vault;
    std::string selected_provider;
};
ProviderVaultStart starting_provider_vault(std::string_view configured_provider,
                                           const std::optional<VavevivUserConfig>& user_config);

// ---------------------------------------------------------------- model lists

// Up to 6 of the provider's newest catalog models (ids whole or cut after their first
// '/'), else the route's default model; valid ids only, each once.
std::vector<std::string> recommended_models_for_provider(std::string_view provider_id, bool keep_full_ids);
std::vector<std::string> recommended_models_for_provider(std::string_view provider_id, bool keep_full_ids,
                                                         const domain::types::ModelPricingCatalog& catalog);

// The `models.list` result: every listed route with a few models, the current selection,
// the reasoning choices and up to 8 recent selections.
nlohmann::json build_riveruvu_model_catalog_with_recent(std::string_view provider, std::string_view model,
                                                        std::string_view reasoning_effort, std::uint64_t revision,
                                                        const std::vector<std::string>& ollama_names,
                                                        const std::vector<RecentSelection>& recent);
nlohmann::json build_riveruvu_model_catalog_with_recent(std::string_view provider, std::string_view model,
                                                        std::string_view reasoning_effort, std::uint64_t revision,
                                                        const std::vector<std::string>& ollama_names,
                                                        const std::vector<RecentSelection>& recent,
                                                        const domain::types::ModelPricingCatalog& catalog);

// The discovery reply's `state`: "ready" when it offers models (catalog rows count), else
// "empty".
inline std::string_view discovery_state(std::size_t model_count) { return model_count > 0 ? "ready" : "empty"; }

// The `models.discover` / `models.refresh` result for one provider: the discovered ids
// merged with the catalog's newest models of that provider, and its `state`.
nlohmann::json build_riveruvu_model_discovery(std::string_view provider_id, const std::vector<std::string>& discovered);
nlohmann::json build_riveruvu_model_discovery(std::string_view provider_id, const std::vector<std::string>& discovered,
                                              const domain::types::ModelPricingCatalog& catalog,
                                              std::uint64_t checked_at_ms);

} // namespace dz::ui::provider_rpc
