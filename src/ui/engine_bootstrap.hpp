#pragma once
// The one way the command line obtains an agent engine: the parsed command line, the user
// configuration, the workspace's `.env` and the process environment merged into one engine
// configuration and one HTTP provider, then the engine over the shipped services.
//
// A workspace `.env` may come with a cloned repository, so a base-URL variable found only
// there is used only together with a key from that same file, or with no key at all: it can
// point the repository's own key somewhere, never the user's.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine.hpp"
#include "core/engine_services.hpp"
#include "domain/interfaces/model_pricing_registry.hpp"
#include "domain/types/runtime.hpp"
#include "plumbing/env.hpp"
#include "ui/cli_args.hpp"
#include "ui/user_config.hpp"

namespace dz::ui {

// What the bootstrap reads besides the command line; the defaults are the process's own.
struct BootstrapSources {
    // The process environment (also where the user configuration's home folder is found).
    plumbing::env::Reader env = plumbing::env::process();
    // The model names the local Ollama server offers; asked only when nothing else is usable.
    // Empty: the real probe.
    std::function<std::vector<std::string>()> detect_local_models;
    // The model catalog. Empty: the process-wide registry.
    std::shared_ptr<domain::interfaces::IModelPricingRegistry> pricing;
};

// The settings resolved before any engine exists.
struct BootstrapPlan {
    domain::types::AgentConfig config;
    core::HttpProviderSpec provider;
    // The workspace `.env` map, for the engine's own route lookups.
    std::map<std::string, std::string> dotenv;
    // "--profile", checked once the engine exists.
    std::optional<std::string> explicit_profile;
    // The route came from "--provider" or the configuration's `provider`.
    bool provider_named = false;
    // The keyless fallback to the local Ollama server applied.
    bool switched_to_local = false;
    // The user configuration exists but could not be used: the one warning to print.
    std::optional<std::string> config_warning;
    // Why no turn may be sent with this plan: the configuration is damaged and the command
    // line does not name the whole route, so the route would be the defaults'.
    std::optional<std::string> turn_refusal;
};

struct BootstrappedEngine {
    std::shared_ptr<core::AgentEngine> engine;
    domain::types::AgentConfig config;
    std::optional<std::string> config_warning;
    std::optional<std::string> turn_refusal;
};

// The suffix of the refusal of an unknown "--profile".
inline constexpr std::string_view kProfileRefusalHint =
    ". Run `/profiles` or see `dovozad-udiza --help` for valid profiles.";

// The workspace root the engine is built for: "--cwd" made absolute.
std::string bootstrap_workspace_root(const CliArgs& args);

// Resolves configuration, route, key, endpoint, dialect and model. The error is the refusal of
// a retired or unknown provider (without the "Error: " prefix).
Result<BootstrapPlan> plan_engine_bootstrap(const CliArgs& args,
                                            const BootstrapSources& sources = {});

// The provider a start without "--provider" chooses for this configuration, the workspace's
// `.env` and the environment: the one a bare `config set key` belongs to.
std::string route_provider_without_option(const VavevivUserConfig& user, const std::filesystem::path& workspace,
                                          const plumbing::env::Reader& env = plumbing::env::process());

// The plan, the provider and the engine with the "--profile" applied. The error is the whole
// refusal text without the "Error: " prefix and the line end.
Result<BootstrappedEngine> try_bootstrap_engine(const CliArgs& args,
                                                const BootstrapSources& sources = {});

// `try_bootstrap_engine` for a mode: a refusal is written to standard error as "Error: " and
// its text, and the process ends with status 1; a damaged configuration's warning is written
// there too.
BootstrappedEngine bootstrap_engine(const CliArgs& args);

// `bootstrap_engine` for the modes that send turns (one-shot, REPL): a plan with a
// `turn_refusal` ends the process with status 1 and that refusal, before any request.
BootstrappedEngine bootstrap_engine_for_turns(const CliArgs& args);

// Why a turn on this configuration must not go out, or nothing. With a key: the endpoint is
// plain http to a host that is not loopback, where the key would cross the network in clear
// text; the text names the two ways out (https, or the server without a key) and where the
// key came from. Without one: the route asks for a key and the endpoint is https (a plain
// http endpoint, which may never carry a key, is used without one); the text names the
// variable and the `config set` that would supply one.
std::optional<std::string> route_refusal(const domain::types::AgentConfig& config);

// Whether the engine answers the instruction itself, without the model: a slash command.
bool is_local_instruction(std::string_view instruction);

} // namespace dz::ui
