/*
 * Answers the worker's provider key requests and passes the account requests on to the account
 * store. A key request goes through answer_key_method, which resolves the method name and
 * parameters to a Target, runs the status, save or clear step on a Call, and then builds the reply
 * from the same vault, so the reply shows the effect of the change. Saving and clearing change the
 * caller's vault in place, then the configuration file if asked, and last the engine, which is
 * switched only when the target is the provider in use. Nothing here takes a lock on the vault, so
 * the caller has to hold its own.
 */
#include "ui/provider_rpc.hpp"

#include <variant>

#include <nlohmann/json.hpp>

#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "infrastructure/providers/codex_oauth.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::provider_rpc {

using Json = nlohmann::json;
using domain::types::ProviderDescriptor;
namespace catalog = domain::types::provider_catalog_data;
namespace registry = domain::types::provider_registry;

namespace {

// The provider part that means "the provider named in the params" rather than a route.
constexpr std::string_view kProviderPart = "provider";
// The one route whose status can be met by a signed-in account instead of a key; status_reply
// compares it with the target's slug.
constexpr std::string_view kChatGptAccountRoute = "openai-codex";

Json error_reply(std::string_view message) { return Json{{"error", std::string(message)}}; }

// Parameters that are not an object act as if empty. The pointer refers into `params` and lives no
// longer than it does. A JSON null that is present still gives a non-null pointer, so callers
// check the type themselves.
const Json* param(const Json& params, std::string_view name) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(name);
    return it == params.end() ? nullptr : &*it;
}

// An absent value and one of another type both become the empty string, so callers cannot tell
// them apart.
std::string string_param(const Json& params, std::string_view name) {
    const Json* value = param(params, name);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Nothing is converted: the string "true" or the number 1 gives the fallback, just as an absent
// value does.
bool bool_param(const Json& params, std::string_view name, bool fallback) {
    const Json* value = param(params, name);
    return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

// ---------------------------------------------------------------- the target route

// The provider a key method's name names: what comes before its first dot.
struct MethodParts {
    // Kept as written in the method name, because saving, clearing and the status also use it as a
    // vault key of its own.
    std::string provider_part;
};

// "openai.saveKey" gives "openai". Without a dot, find returns npos and the whole name becomes the
// provider part.
MethodParts split_method(std::string_view method) {
    return {std::string(method.substr(0, method.find('.')))};
}

// What a request's provider text resolves to. For a provider the catalog does not know, `route` is
// null and both `credential_id` and `slug` hold the same canonical id.
struct Target {
    std::string requested;  // as the request gave it
    // The name the key is stored under in the vault and in the configuration. Several routes may
    // share one.
    std::string credential_id;
    std::string slug;
    const ProviderDescriptor* route = nullptr;
};

// Bytes outside ASCII fail this test, so an unknown provider's name is plain ASCII by the time it
// is canonicalized.
bool is_identifier_byte(char c) { return plumbing::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }

// Gives the target, or the error reply to send. The catalog is asked first, and only a text it
// does not know goes through the length and character checks, since that text itself becomes a
// vault and configuration key.
std::variant<Target, Json> resolve_target(const MethodParts& parts, const Json& params,
                                          std::string_view selected_provider) {
    Target target;
    if (parts.provider_part == kProviderPart) {
        // An empty string still counts as a provider named by the request; the selected provider
        // is used only when the parameter is absent or not a string.
        const Json* named = param(params, "provider");
        target.requested = named != nullptr && named->is_string() ? named->get<std::string>()
                                                                  : std::string(selected_provider);
    } else {
        target.requested = parts.provider_part;
    }

    if ((target.route = catalog::lookup_provider_descriptor(target.requested))) {
        target.credential_id = target.route->credential_id;
        target.slug = target.route->slug;
        return target;
    }
    const auto& id = target.requested;
    // The length is tested before the scan, so an overlong text is refused without reading it
    // through. Exactly 64 bytes is still accepted.
    if (id.empty() || id.size() > kMaxProviderIdentifierBytes || !std::ranges::all_of(id, is_identifier_byte)) {
        return error_reply("Invalid provider identifier.");
    }
    auto canonical = registry::canonicalize_provider_id(id);
    // Checked again because the canonical form is a new string, which may differ in length from
    // the one tested above.
    if (canonical.empty() || canonical.size() > kMaxProviderIdentifierBytes) return error_reply("Invalid provider slot.");
    // The copy has to come before the move on the next line; the other way round, the credential
    // id would be taken from a moved-from string.
    target.credential_id = canonical;
    target.slug = std::move(canonical);
    return target;
}

// The credential id of a provider text: its route's, or the text itself.
std::string credential_id_of(std::string_view provider) {
    return catalog::provider_credential_id(provider).value_or(std::string(provider));
}

// Matching on the credential id makes routes that share a key count as the same target, so a key
// saved under one of them also reaches the engine when another is selected. The slug comparison is
// the second way to match.
bool names_target(std::string_view provider, const Target& target) {
    return plumbing::equals_ignore_ascii_case(credential_id_of(provider), target.credential_id) ||
           plumbing::equals_ignore_ascii_case(provider, target.slug);
}

// The provider to rebuild when the target's key is the one in use: the worker's selection
// when that names the target, else the engine's configured provider when that does.
std::optional<std::string> provider_in_use(const Target& target, std::string_view selected_provider,
                                           const core::IEngineProviderAccess& engine) {
    // The selection is returned as the worker wrote it, not in its canonical form, and wins even
    // if the configured provider also names the target.
    if (names_target(selected_provider, target)) return std::string(selected_provider);
    auto configured = engine.config_snapshot().provider;
    if (names_target(configured, target)) return configured;
    return std::nullopt;
}

// Whether the configuration's provider is the target route, so that its older single
// `api_key` belongs to the target too.
bool configured_provider_is_target(const std::optional<std::string>& provider, const Target& target) {
    if (!provider) return false;
    // A route the catalog knows is compared by credential id alone; the slug comparison below is
    // only for provider texts it does not know.
    if (const auto* route = catalog::lookup_provider_descriptor(*provider)) {
        return plumbing::equals_ignore_ascii_case(route->credential_id, target.credential_id);
    }
    return plumbing::equals_ignore_ascii_case(*provider, target.credential_id) ||
           plumbing::equals_ignore_ascii_case(*provider, target.slug);
}

// ---------------------------------------------------------------- the verbs

struct Call {
    // References and views only. The parts, target and context are locals of answer_key_method, so
    // a Call must not be kept after that function returns.
    const MethodParts& parts;
    const Target& target;
    const Json& params;
    core::ProviderKeyVault& vault;
    std::string_view selected_provider;
    std::string_view selected_model;
    core::IEngineProviderAccess& engine;
    const ProviderRpcContext& context;
};

// Does nothing when neither the selection nor the engine's configured provider names the target.
// Callers run it last, because the engine is handed the vault and must find the change already
// made there.
void switch_if_in_use(const Call& call, std::string_view key) {
    auto rebuild = provider_in_use(call.target, call.selected_provider, call.engine);
    if (!rebuild) return;
    // Read after any saving, so the endpoints come from the file as it now stands. If the
    // configuration cannot be loaded, the switch still goes ahead with no endpoints.
    auto config = VavevivUserConfig::load(call.context.env);
    const auto endpoints = config ? config->provider_endpoints : std::map<std::string, std::string>{};
    call.engine.switch_http_provider_with_vault(*rebuild, call.selected_model, std::nullopt, key, call.vault, endpoints);
}

// A key may sit in the vault under several names, so all of them go: the credential id, the
// provider part, the slug, and then other names of the same credential. Leaving one behind could
// let status_reply or the engine still find a key.
void clear_key(const Call& call) {
    const auto& cred = call.target.credential_id;
    call.vault.erase(cred);
    call.vault.erase(call.parts.provider_part);
    call.vault.erase(call.target.slug);
    // Catches entries stored under another name whose route shares this credential id. Entries the
    // catalog does not know are kept, as nothing ties them to this target.
    std::erase_if(call.vault, [&](const auto& entry) {
        const auto* route = catalog::lookup_provider_descriptor(entry.first);
        return route != nullptr && plumbing::equals_ignore_ascii_case(route->credential_id, cred);
    });

    // Without "persist" only the vault changes, and a key held in the configuration file stays
    // there.
    if (bool_param(call.params, "persist", false)) {
        // Only a configuration that was read is changed: with none there is no key to remove,
        // and writing a default would throw away whatever an unreadable file holds.
        (void)VavevivUserConfig::load_change_save(
            [&](VavevivUserConfig& config, const ConfigLoadReport& report) {
                if (report.state != ConfigFileState::Loaded) return false;
                config.set_provider_key(cred, "", route_table_key_ids());
                // The single key belongs to whichever provider the configuration names, so it is
                // dropped only when that is the target; otherwise clearing one provider would lose
                // another's key.
                if (configured_provider_is_target(config.provider, call.target)) config.api_key.reset();
                return true;
            },
            call.context.env);
    }
    switch_if_in_use(call, "");
}

// Gives the refusal, if any.
std::optional<Json> save_key(const Call& call) {
    // "apiKey" is looked at only when "key" is absent. With {"key": 5, "apiKey": "x"} the number
    // is what counts, and nothing is saved.
    const Json* given = param(call.params, "key");
    if (given == nullptr) given = param(call.params, "apiKey");
    // No usable key is not a refusal: nothing changes and the caller gets the ordinary status.
    if (given == nullptr || !given->is_string()) return std::nullopt;

    // Trimmed first, so surrounding white space neither reaches the vault nor counts towards the
    // size limit.
    const std::string key(plumbing::utf8::trim(given->get_ref<const std::string&>()));
    // A blank key means clear. Saving "   " removes the stored key, and with "persist" also the
    // one in the configuration.
    if (key.empty()) {
        clear_key(call);
        return std::nullopt;
    }
    // The limit is in bytes, and 4096 itself passes. It is tested before the vault is touched, so
    // a refusal leaves the old key in place.
    if (key.size() > kMaxApiKeyBytes) return error_reply("API key exceeds 4096-byte safety limit.");

    const auto& cred = call.target.credential_id;
    call.vault.insert_or_assign(cred, key);
    // The name used in the method gets an entry too, which status_reply tries second. "provider"
    // is skipped because it is a placeholder, not a provider.
    if (call.parts.provider_part != kProviderPart) call.vault.insert_or_assign(call.parts.provider_part, key);

    if (bool_param(call.params, "persist", false)) {
        // A file that exists but cannot be used is left alone (the helper refuses to write
        // over it): saving would lose the user's other settings. The key stays in the vault.
        (void)VavevivUserConfig::load_change_save(
            [&](VavevivUserConfig& config, const ConfigLoadReport&) {
                config.set_provider_key(cred, key, route_table_key_ids());
                return true;
            },
            call.context.env);
    }
    switch_if_in_use(call, key);
    return std::nullopt;
}

// An unset, badly encoded or blank variable counts as absent, so the search moves on to the next
// name. The value is returned untrimmed.
std::optional<std::string> non_blank_variable(const plumbing::env::Reader& env, std::string_view name) {
    auto value = env(std::string(name));
    if (!value || !plumbing::utf8::is_valid(*value) || plumbing::utf8::is_blank(*value)) return std::nullopt;
    return value;
}

// Looks for a key in the vault first, and in the route's environment variables only if the vault
// has none. The reply carries a masked preview, not the key.
Json status_reply(const Call& call) {
    std::optional<std::string> vault_key;
    if (auto it = call.vault.find(call.target.credential_id); it != call.vault.end()) {
        vault_key = it->second;
    } else if (call.parts.provider_part != kProviderPart) {
        if (auto part = call.vault.find(call.parts.provider_part); part != call.vault.end()) vault_key = part->second;
    }
    std::optional<std::string> env_key;
    if (!vault_key && call.target.route != nullptr) {
        // The first variable with a usable value wins, in the order the route lists them. If none
        // has one, the last assignment leaves `env_key` empty.
        for (auto name : call.target.route->env_vars) {
            if ((env_key = non_blank_variable(call.context.env, name))) break;
        }
    }

    bool account = false;
    // A key from the environment does not stop this check, so the reply can show that key masked
    // while "saved" is true because of the account.
    if (!vault_key && call.target.slug == kChatGptAccountRoute) {
        account = call.context.has_chatgpt_account ? call.context.has_chatgpt_account()
                                                   : infrastructure::CodexAccountStore::default_store().has_active_account();
    }
    const auto& found = vault_key ? vault_key : env_key;

    Json reply = Json::object();
    reply["provider"] = call.target.requested;
    reply["canonicalProvider"] = call.target.slug;
    // A key found only in the environment gives "configured" true and "saved" false. A signed-in
    // account alone makes both true, with "maskedKey" null.
    reply["configured"] = found.has_value() || account;
    reply["saved"] = vault_key.has_value() || account;
    reply["maskedKey"] = found ? Json(plumbing::text_tokens::mask_secret_preview(*found)) : Json(nullptr);
    reply["updatedAt"] = static_cast<double>(call.context.now_ms());
    return reply;
}

} // namespace

// ---------------------------------------------------------------- accounts

Result<Json> account_switch(const Json& params, const domain::interfaces::ICodexAccountStore& store) {
    // A missing "account" reaches the store as an empty string; here and in the methods below,
    // judging the value is left to the store.
    return store.switch_account(string_param(params, "account"));
}

Result<Json> account_rename(const Json& params, const domain::interfaces::ICodexAccountStore& store) {
    return store.rename_account(string_param(params, "account"), string_param(params, "label"));
}

Result<Json> account_remove(const Json& params, const domain::interfaces::ICodexAccountStore& store) {
    return store.remove_account(string_param(params, "account"));
}

Result<Json> account_sign_out(const Json& params, const domain::interfaces::ICodexAccountStore& store) {
    return store.sign_out(bool_param(params, "all", true));
}

Result<Json> account_set_auto(const Json& params, const domain::interfaces::ICodexAccountStore& store) {
    return store.set_auto_switch(bool_param(params, "enabled", true));
}

Result<Json> account_clear_limit(const Json& params, const domain::interfaces::ICodexAccountStore& store) {
    return store.clear_limit(string_param(params, "account"));
}

// ---------------------------------------------------------------- provider keys

namespace {

// A key method: the target its name and parameters give, the method's change to the keys (a
// refusal ends it), then the target's status.
template <typename Change>
Json answer_key_method(std::string_view method, const Json& params, core::ProviderKeyVault& vault,
                       std::string_view selected_provider, std::string_view selected_model,
                       core::IEngineProviderAccess& engine, const ProviderRpcContext& given_context, Change&& change) {
    // Copied so that empty functions can be filled in without changing the caller's context. An
    // empty has_chatgpt_account stays empty, and status_reply handles that case.
    ProviderRpcContext context = given_context;
    if (!context.env) context.env = plumbing::env::process();
    if (!context.now_ms) context.now_ms = plumbing::now_epoch_ms;

    const auto parts = split_method(method);
    auto resolved = resolve_target(parts, params, selected_provider);
    // An unusable provider ends the request here, before the vault, the file or the engine is
    // touched.
    if (auto* refusal = std::get_if<Json>(&resolved)) return std::move(*refusal);
    const auto& target = std::get<Target>(resolved);

    const Call call{parts, target, params, vault, selected_provider, selected_model, engine, context};
    if (std::optional<Json> refusal = change(call)) return std::move(*refusal);
    return status_reply(call);
}

} // namespace

Json provider_key_status(std::string_view method, const Json& params, core::ProviderKeyVault& vault,
                         std::string_view selected_provider, std::string_view selected_model,
                         core::IEngineProviderAccess& engine, const ProviderRpcContext& context) {
    // The change step does nothing and refuses nothing, so this only reads the status.
    return answer_key_method(method, params, vault, selected_provider, selected_model, engine, context,
                             [](const Call&) { return std::optional<Json>(); });
}

Json provider_key_save(std::string_view method, const Json& params, core::ProviderKeyVault& vault,
                       std::string_view selected_provider, std::string_view selected_model,
                       core::IEngineProviderAccess& engine, const ProviderRpcContext& context) {
    return answer_key_method(method, params, vault, selected_provider, selected_model, engine, context, save_key);
}

Json provider_key_clear(std::string_view method, const Json& params, core::ProviderKeyVault& vault,
                        std::string_view selected_provider, std::string_view selected_model,
                        core::IEngineProviderAccess& engine, const ProviderRpcContext& context) {
    return answer_key_method(method, params, vault, selected_provider, selected_model, engine, context,
                             [](const Call& call) {
                                 // clear_key has no way to refuse, so the empty optional always
                                 // lets the status reply follow.
                                 clear_key(call);
                                 return std::optional<Json>();
                             });
}

ProviderVaultStart starting_provider_vault(std::string_view configured_provider,
                                           const std::optional<VavevivUserConfig>& user_config) {
    ProviderVaultStart start;
    if (user_config) start.vault = user_config->effective_provider_keys(route_table_key_ids());
    // Canonicalized before the test below, so that test sees the canonical id rather than the
    // configured spelling.
    start.selected_provider = registry::canonicalize_provider_id(configured_provider);
    if (start.selected_provider.empty() || start.selected_provider == "scripted") {
        start.selected_provider = kDefaultPickerProvider;
    }
    return start;
}

} // namespace dz::ui::provider_rpc
