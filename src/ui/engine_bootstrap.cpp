#include "ui/engine_bootstrap.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/credential_environment.hpp"
#include "core/provider_route_env.hpp"
#include "domain/types/model_catalog.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "infrastructure/engine_service_wiring.hpp"
#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "infrastructure/providers/http_provider_helpers.hpp"
#include "infrastructure/shipped_engine_services.hpp"
#include "plumbing/url.hpp"
#include "plumbing/utf8.hpp"
#include "ui/config_commands.hpp"
#include "ui/console.hpp"
#include "ui/git_rpc/git_command.hpp"
#include "ui/user_config.hpp"

namespace dz::ui {

namespace {

using domain::types::AgentConfig;
using domain::types::ProviderDescriptor;
using domain::types::WireDialect;
namespace catalog = domain::types::provider_catalog_data;
namespace registry = domain::types::provider_registry;

// Routes whose default model is replaced by the catalog's recommended strong model when the
// user named none.
constexpr std::array<std::string_view, 9> kRecommendedModelRoutes = {
    "xai", "zai", "qwen", "gemini", "mistral", "deepseek", "moonshot", "anthropic", "openrouter"};

constexpr std::string_view kOpenAiRoute = "openai";
constexpr std::string_view kLocalOllamaRoute = "ollama";

std::optional<std::string> configured(const std::optional<VavevivUserConfig>& config,
                                      std::optional<std::string> VavevivUserConfig::*field) {
    if (!config) return std::nullopt;
    return (*config).*field;
}

// The route's key: its credential variables first, then the vault's entry under its slot.
std::optional<core::ResolvedKey> route_key(const core::CredentialEnvironment& environment,
                                           const ProviderDescriptor* route,
                                           const std::string& key_slot,
                                           const std::map<std::string, std::string>& vault) {
    if (route != nullptr) {
        if (auto key = core::key_from_credential_variables(environment, *route)) return key;
    }
    if (const auto it = vault.find(key_slot); it != vault.end()) {
        if (auto key = core::non_blank_trimmed(it->second))
            return core::ResolvedKey{std::move(*key), false, core::saved_key_source(key_slot)};
    }
    return std::nullopt;
}

bool found_in_environment(const core::CredentialEnvironment& environment, std::string_view name) {
    return environment.lookup(name).has_value();
}

// Step "provider choice" when neither the command line nor the configuration names one.
std::string scan_provider(const core::CredentialEnvironment& environment) {
    if (found_in_environment(environment, "OPENAI_API_KEY")) return std::string(kOpenAiRoute);
    for (const auto& row : catalog::all_provider_descriptors()) {
        if (row.retired || !row.requires_api_key) continue;
        for (std::string_view name : row.env_vars) {
            if (found_in_environment(environment, name)) return std::string(row.slug);
        }
    }
    return std::string(kOpenAiRoute);
}

std::optional<std::string> reasoning_level_name(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    auto parsed = domain::types::ReasoningEffortLevel::parse_flexible(*text);
    if (!parsed || !*parsed) return std::nullopt;
    return std::string((**parsed).label());
}

using UserConfig = std::optional<VavevivUserConfig>;
using KeyVault = std::map<std::string, std::string>;

// The local vault, completed from the environment where it has no entry; the stored key
// wins here.
KeyVault provider_key_vault(const UserConfig& user,
                            const core::CredentialEnvironment& environment) {
    KeyVault vault = user ? user->effective_provider_keys() : KeyVault{};
    for (const auto& row : catalog::all_provider_descriptors()) {
        if (row.retired) continue;
        const std::string slot(row.credential_id);
        if (vault.contains(slot)) continue;
        for (std::string_view name : row.env_vars) {
            if (auto found = environment.lookup(name)) {
                vault.emplace(slot, std::move(found->value));
                break;
            }
        }
    }
    return vault;
}

// The endpoint map: the configuration's, completed from the routes' base-URL variables,
// then the legacy single endpoint.
std::map<std::string, std::string> provider_endpoint_map(
    const UserConfig& user, const core::CredentialEnvironment& environment, const KeyVault& vault) {
    std::map<std::string, std::string> endpoints =
        user ? user->provider_endpoints : std::map<std::string, std::string>{};
    for (const auto& row : catalog::all_provider_descriptors()) {
        if (row.retired || !row.endpoint_env_var) continue;
        const std::string slug(row.slug);
        if (endpoints.contains(slug)) continue;
        const auto key = route_key(environment, &row, std::string(row.credential_id), vault);
        if (auto value = core::endpoint_override_variable(environment, row, key)) {
            endpoints.emplace(slug, std::move(*value));
        }
    }
    if (user && user->endpoint) {
        // Without a provider the endpoint belongs to the default route, the one a start then
        // chooses.
        const auto* route = catalog::lookup_provider_descriptor(user->provider.value_or(std::string(kOpenAiRoute)));
        std::string slug = route != nullptr ? std::string(route->slug) : *user->provider;
        endpoints.emplace(std::move(slug), *user->endpoint);
    }
    return endpoints;
}

// The provider: named on the command line, in the configuration, or found by its key. A
// retired route that is named is refused, and so is a name no route has: it would otherwise
// run on the hosted default with whatever key the environment holds. A configured endpoint
// without a provider belongs to the default route, so that the endpoint is used.
struct ChosenProvider {
    std::string id;
    bool named = false;
};

bool has_lone_endpoint(const UserConfig& user) {
    return user && !user->provider && user->endpoint && core::non_blank_trimmed(*user->endpoint);
}

Result<ChosenProvider> choose_provider(const CliArgs& args, const UserConfig& user,
                                       const core::CredentialEnvironment& environment) {
    std::optional<std::string> named =
        args.provider ? args.provider : configured(user, &VavevivUserConfig::provider);
    if (!named) {
        if (has_lone_endpoint(user)) return ChosenProvider{std::string(kOpenAiRoute), true};
        return ChosenProvider{scan_provider(environment), false};
    }
    const auto* route = catalog::lookup_provider_descriptor(*named);
    if (route != nullptr && route->retired)
        return std::unexpected(Error::text(std::string(domain::types::kRetiredRouteRefusal)));
    if (route == nullptr) return std::unexpected(Error::text(config_commands::unknown_provider_refusal(*named)));
    return ChosenProvider{registry::canonicalize_provider_id(*named), true};
}

// The explicit model: the command line's, or the configuration's only when it was saved for
// this provider.
std::optional<std::string> explicit_model_for(const CliArgs& args, const UserConfig& user,
                                              const std::string& chosen) {
    if (args.model || !user || !user->model) return args.model;
    const bool same_provider =
        !args.provider ||
        (user->provider && registry::canonicalize_provider_id(*user->provider) == chosen);
    return same_provider ? user->model : std::nullopt;
}

// The endpoint: the command line's, the route's base-URL variable, the endpoint map's entry,
// then the route's default (OpenAI's for an unknown route). Blank values do not count.
std::string route_endpoint(const CliArgs& args, const core::CredentialEnvironment& environment,
                           const ProviderDescriptor* route,
                           const std::optional<core::ResolvedKey>& key,
                           const std::map<std::string, std::string>& endpoints,
                           const std::string& slug) {
    if (auto given = args.endpoint ? core::non_blank_trimmed(*args.endpoint) : std::nullopt)
        return std::move(*given);
    if (auto variable = route != nullptr
                            ? core::endpoint_override_variable(environment, *route, key)
                            : std::nullopt;
        variable && core::non_blank_trimmed(*variable)) {
        return std::move(*variable);
    }
    if (const auto it = endpoints.find(slug);
        it != endpoints.end() && core::non_blank_trimmed(it->second)) {
        return it->second;
    }
    if (route != nullptr) return std::string(route->default_endpoint);
    return std::string(catalog::lookup_provider_descriptor(kOpenAiRoute)->default_endpoint);
}

// The route a bootstrap runs on, before the configuration is filled: its descriptor (none
// for an unknown route), slug, key, endpoint, model and wire dialect.
struct ResolvedRoute {
    const ProviderDescriptor* descriptor;
    std::string slug;
    std::optional<core::ResolvedKey> key;
    std::string endpoint;
    std::string model;
    WireDialect dialect;
};

// The model is the explicit one (trimmed), else the route's default; the dialect is the
// route's, else the one the endpoint implies. The catalog may then correct both for the model,
// and a wire override has the last word on the dialect.
ResolvedRoute resolve_route(const CliArgs& args, const core::CredentialEnvironment& environment,
                            const std::string& chosen,
                            const std::optional<std::string>& explicit_model,
                            const std::optional<std::string>& wire_override, const KeyVault& vault,
                            const std::map<std::string, std::string>& endpoints) {
    const auto* route = catalog::lookup_provider_descriptor(chosen);
    std::string slug =
        route != nullptr ? std::string(route->slug) : registry::canonicalize_provider_id(chosen);
    const std::string key_slot = route != nullptr ? std::string(route->credential_id) : slug;
    auto key = route_key(environment, route, key_slot, vault);

    std::string endpoint = route_endpoint(args, environment, route, key, endpoints, slug);

    const auto trimmed_model =
        explicit_model ? core::non_blank_trimmed(*explicit_model) : std::nullopt;
    std::string model = trimmed_model      ? *trimmed_model
                        : route != nullptr ? std::string(route->default_model)
                                           : std::string(core::kUnknownRouteModel);

    WireDialect dialect = route != nullptr ? route->wire_dialect
                                           : registry::infer_wire_dialect_from_endpoint(endpoint);
    auto aware = catalog::resolve_model_aware_wire_and_model(slug, model, endpoint, dialect);
    dialect = aware.wire_dialect;
    model = std::move(aware.model);
    if (wire_override) {
        if (auto parsed = WireDialect::parse_override(*wire_override)) dialect = *parsed;
    }
    return ResolvedRoute{route,           std::move(slug),  std::move(key),
                         std::move(endpoint), std::move(model), dialect};
}

// A route on the recommended list runs the catalog's strong model when the user named none.
std::string recommended_model_or(std::string model, std::string_view slug,
                                 const domain::interfaces::CatalogSnapshot& catalog_snapshot) {
    if (std::ranges::find(kRecommendedModelRoutes, slug) == kRecommendedModelRoutes.end() ||
        !catalog_snapshot) {
        return model;
    }
    auto strong = catalog_snapshot->recommend_tiers(slug).strong;
    return strong.empty() ? model : std::move(strong);
}

// The route's settings over the defaults, with the reasoning level, the fallback routes and
// the profile from the command line or the configuration.
void fill_effective_config(AgentConfig& config, const CliArgs& args, const UserConfig& user,
                           const ResolvedRoute& route,
                           const std::optional<std::string>& wire_override) {
    config.provider = route.slug;
    config.model = route.model;
    config.base_url = route.endpoint;
    config.api_key = route.key ? std::optional<std::string>(route.key->value) : std::nullopt;
    config.api_key_source = route.key ? std::optional<std::string>(route.key->source) : std::nullopt;
    config.wire_dialect = wire_override;
    config.reasoning_effort = reasoning_level_name(
        args.reasoning ? args.reasoning : configured(user, &VavevivUserConfig::reasoning_effort));
    config.fallback_providers = user ? user->fallback_providers : std::vector<std::string>{};
    if (args.profile) {
        config.profile = *args.profile;
    } else if (user && user->profile) {
        config.profile = *user->profile;
    }
}

// Nothing usable: a model of the local Ollama server, when one answers. True when the
// configuration and the dialect were switched to it.
bool switch_to_local_ollama(AgentConfig& config, WireDialect& dialect, const CliArgs& args,
                            const BootstrapSources& sources) {
    const auto local = sources.detect_local_models
                           ? sources.detect_local_models()
                           : infrastructure::detect_local_ollama_models(false);
    if (local.empty()) return false;
    config.provider = std::string(kLocalOllamaRoute);
    config.base_url =
        std::string(catalog::lookup_provider_descriptor(kLocalOllamaRoute)->default_endpoint);
    dialect = WireDialect::ChatCompletions;
    if (!args.model) config.model = local.front();
    return true;
}

// The command line names the provider, the model and the endpoint: nothing of the route
// comes from the configuration.
bool names_whole_route(const CliArgs& args) {
    const auto given = [](const std::optional<std::string>& value) {
        return value && core::non_blank_trimmed(*value).has_value();
    };
    return given(args.provider) && given(args.model) && given(args.endpoint);
}

// The route that signs in through the ChatGPT account store needs no key of its own.
constexpr std::string_view kAccountRoute = "openai-codex";

} // namespace

std::string bootstrap_workspace_root(const CliArgs& args) {
    std::error_code ec;
    auto absolute =
        std::filesystem::absolute(args.cwd.empty() ? current_folder_or_dot() : args.cwd, ec);
    if (ec) return args.cwd.string();
    return absolute.lexically_normal().string();
}

std::string route_provider_without_option(const VavevivUserConfig& user, const std::filesystem::path& workspace,
                                          const plumbing::env::Reader& env) {
    const auto dotenv = VavevivUserConfig::read_dotenv_map(workspace);
    const core::CredentialEnvironment environment(env, dotenv);
    auto chosen = choose_provider(CliArgs{}, user, environment);
    return chosen ? std::move(chosen->id) : std::string(kOpenAiRoute);
}

Result<BootstrapPlan> plan_engine_bootstrap(const CliArgs& args, const BootstrapSources& sources) {
    const auto& env = sources.env;
    const std::string workspace = bootstrap_workspace_root(args);

    // The workspace's .env, the user configuration and the defaults.
    auto dotenv = VavevivUserConfig::read_dotenv_map(workspace);
    const core::CredentialEnvironment environment(env, dotenv);
    auto loaded = VavevivUserConfig::load_with_report(CorruptConfig::SetAside, env);
    const UserConfig user = loaded ? std::move(loaded->config) : std::nullopt;
    AgentConfig config = AgentConfig::make_default(env);

    KeyVault vault = provider_key_vault(user, environment);
    std::map<std::string, std::string> endpoints = provider_endpoint_map(user, environment, vault);

    const ChosenProvider provider = DZ_TRY(choose_provider(args, user, environment));

    // The catalog, refreshed in the background; this snapshot is taken before any refresh.
    auto pricing = sources.pricing ? sources.pricing : infrastructure::process_pricing_registry();
    pricing->ensure_fresh_background();
    const auto catalog_snapshot = pricing->snapshot_catalog();

    const std::optional<std::string> explicit_model = explicit_model_for(args, user, provider.id);
    // Like the endpoint, a dialect saved without a provider belongs to the default route.
    const auto wire_override = registry::resolve_effective_wire_override(
        args.wire, user ? user->wire_dialect : std::nullopt,
        user ? std::optional<std::string>(user->provider.value_or(std::string(kOpenAiRoute))) : std::nullopt,
        provider.id);

    ResolvedRoute route = resolve_route(args, environment, provider.id, explicit_model,
                                        wire_override, vault, endpoints);
    if (!explicit_model) route.model = recommended_model_or(std::move(route.model), route.slug, catalog_snapshot);
    fill_effective_config(config, args, user, route, wire_override);
    config.provider_keys = std::move(vault);
    config.provider_endpoints = std::move(endpoints);

    WireDialect dialect = route.dialect;
    const bool switched_to_local =
        !config.api_key && !provider.named && !args.endpoint &&
        (route.descriptor == nullptr || route.descriptor->requires_api_key) &&
        switch_to_local_ollama(config, dialect, args, sources);
    // A model the user named is kept through retries; a local model found by the probe is not
    // the user's choice unless "--model" named it.
    config.model_chosen = switched_to_local
                              ? args.model && core::non_blank_trimmed(*args.model).has_value()
                              : explicit_model && core::non_blank_trimmed(*explicit_model).has_value();
    // The secondary model entry names an OpenAI model; no other route can use it.
    if (config.provider != kOpenAiRoute) config.fallback_model.reset();

    BootstrapPlan plan;
    plan.provider.provider_id = config.provider;
    plan.provider.endpoint = config.base_url;
    plan.provider.api_key = config.api_key;
    plan.provider.request_timeout_ms = config.request_timeout_ms;
    plan.provider.wire_dialect = dialect;
    plan.provider.wire_dialect_pinned = wire_override.has_value() && !switched_to_local;
    plan.config = std::move(config);
    plan.dotenv = std::move(dotenv);
    plan.explicit_profile = args.profile;
    plan.provider_named = provider.named;
    plan.switched_to_local = switched_to_local;
    if (loaded && loaded->report.damaged()) {
        plan.config_warning = config_damage_warning(loaded->report);
        if (!names_whole_route(args)) {
            plan.turn_refusal = config_damage_sentence(loaded->report) + " Nothing was sent: repair or remove " +
                                loaded->report.path.string() +
                                ", or give the whole route on the command line (--provider, --model and "
                                "--endpoint).";
        }
    }
    return plan;
}

namespace {

// The snapshot store records the repository's refs through the engine's own git (no hook,
// no file-system monitor, no driver of the repository), and refuses like it while a change
// to the repository's git setup waits for review.
core::WorkspaceStoreHandles open_workspace_store_recording_refs(const std::string& workspace_root) {
    return infrastructure::open_workspace_store_with_git_refs(
        workspace_root, [](const std::filesystem::path& workspace, const std::vector<std::string>& arguments) {
            const git_rpc::CommandOutcome ran = git_rpc::run_git(workspace, arguments);
            return infrastructure::GitRefsRun{!ran.failure, ran.exit_code, ran.out, ran.err};
        });
}

} // namespace

Result<BootstrappedEngine> try_bootstrap_engine(const CliArgs& args,
                                                const BootstrapSources& sources) {
    auto plan = plan_engine_bootstrap(args, sources);
    if (!plan) return std::unexpected(std::move(plan).error());

    auto services = infrastructure::make_shipped_engine_services(
        core::CredentialEnvironment(sources.env, plan->dotenv));
    if (sources.pricing) services.pricing = sources.pricing;
    if (sources.detect_local_models) services.detect_local_models = sources.detect_local_models;
    services.open_workspace_store_on_first_use = true;
    services.open_workspace_store = open_workspace_store_recording_refs;
    auto provider = services.make_http_provider(plan->provider);
    auto engine = core::AgentEngine::create(bootstrap_workspace_root(args), plan->config,
                                            std::move(provider), std::move(services));
    // A change to git's setup that a turn of an earlier process made is held from the first
    // request on.
    infrastructure::git_setup_guard::open_workspace(engine->workspace_root(), plumbing::env::process());

    if (plan->explicit_profile) {
        if (auto set = engine->set_profile(*plan->explicit_profile); !set) {
            return std::unexpected(
                Error::text(set.error().message + std::string(kProfileRefusalHint)));
        }
    }
    return BootstrappedEngine{std::move(engine), std::move(plan->config), std::move(plan->config_warning),
                              std::move(plan->turn_refusal)};
}

BootstrappedEngine bootstrap_engine(const CliArgs& args) {
    auto built = try_bootstrap_engine(args);
    if (!built) {
        console::write_stderr("Error: " + built.error().message + "\n");
        console::exit_now(1);
    }
    if (built->config_warning) console::write_stderr(*built->config_warning + "\n");
    return std::move(*built);
}

BootstrappedEngine bootstrap_engine_for_turns(const CliArgs& args) {
    auto built = try_bootstrap_engine(args);
    if (!built) {
        console::write_stderr("Error: " + built.error().message + "\n");
        console::exit_now(1);
    }
    if (built->turn_refusal) {
        console::write_stderr("Error: " + *built->turn_refusal + "\n");
        console::exit_now(1);
    }
    if (built->config_warning) console::write_stderr(*built->config_warning + "\n");
    return std::move(*built);
}

namespace {

bool is_plain_http(std::string_view endpoint) {
    const auto parts = plumbing::url::parse(endpoint);
    return parts && parts->scheme == "http";
}

std::optional<std::string> cleartext_key_refusal(const AgentConfig& config) {
    if (!infrastructure::http_provider_helpers::is_non_loopback_cleartext_http(config.base_url))
        return std::nullopt;
    const auto* route = catalog::lookup_provider_descriptor(config.provider);
    const std::string slug = route != nullptr ? std::string(route->slug) : config.provider;
    const std::string source =
        config.api_key_source ? " (" + *config.api_key_source + ")" : std::string();
    return "Refusing to send the key for provider '" + slug + "' to " + config.base_url +
           ": plain http to a host that is not loopback would show it to the network, so nothing "
           "was sent. "
           "Use an https endpoint, or use this server without a key: remove the key" +
           source + ".";
}

} // namespace

std::optional<std::string> route_refusal(const AgentConfig& config) {
    if (config.api_key && core::non_blank_trimmed(*config.api_key))
        return cleartext_key_refusal(config);
    const auto* route = catalog::lookup_provider_descriptor(config.provider);
    if (route == nullptr || !route->requires_api_key || route->slug == kAccountRoute) return std::nullopt;
    // A plain http endpoint may never carry a key, so it is used without one: a local server
    // or one on the network that asks for none.
    if (is_plain_http(config.base_url)) return std::nullopt;
    const std::string variable = route->env_vars.empty() ? std::string() : std::string(route->env_vars.front());
    return "No API key for provider '" + std::string(route->slug) + "', so nothing was sent. Set " +
           (variable.empty() ? std::string() : variable + ", or save one with ") + "`dovozad-udiza config set key." +
           std::string(route->slug) + " <KEY>`.";
}

bool is_local_instruction(std::string_view instruction) {
    return plumbing::utf8::trim(instruction).starts_with('/');
}

} // namespace dz::ui
