// The interactive setup wizard: provider, model, key and endpoint, saved into the user
// configuration.

#include <array>

#include <fmt/format.h>

#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/url.hpp"
#include "plumbing/utf8.hpp"
#include "ui/error_codes.hpp"
#include "ui/user_config.hpp"
#include "ui/onboarding.hpp"
#include "ui/onboarding_cli.hpp"

namespace dz::ui::onboarding_cli {

namespace {

namespace catalog = domain::types::provider_catalog_data;
using domain::types::ProviderDescriptor;
using onboarding::bold;
using onboarding::cyan;
using onboarding::dim;
using onboarding::green;
using onboarding::yellow;

constexpr std::size_t kBannerFill = 78;
constexpr std::string_view kDefaultChoice = "openai";

// The digit typed at the first question and the route it picks.
constexpr std::array<std::string_view, 8> kQuickChoices{
    "openai", "anthropic", "gemini", "deepseek", "openrouter", "xai", "ollama", "openai-codex",
};

constexpr std::array<std::string_view, 8> kMenuLines{
    "  1. OpenAI API          (openai · gpt-6-luna)",
    "  2. Anthropic Claude    (anthropic · claude-sonnet-5.5)",
    "  3. Google Gemini       (gemini · gemini-4-carbon)",
    "  4. DeepSeek            (deepseek · deepseek-v4-pro)",
    "  5. OpenRouter          (openrouter · 460+ live models)",
    "  6. xAI / Groq / Zevovadi / OrcaRouter / Qwen / ModelStudio (enter slug directly)",
    "  7. Ollama (Local)      (ollama · zero API key needed)",
    "  8. OpenAI Codex        (openai-codex · /v1/responses wire)",
};

std::string banner_and_menu() {
    const std::string bar = cyan("║");
    std::string out = "\n";
    out += cyan("╔" + plumbing::utf8::repeated("═", kBannerFill) + "╗") + "\n";
    out += bar + "  " + bold("DOVOZAD-UDIZA Interactive Setup Wizard") + "  " + bar + "\n";
    out += bar + "  " +
           dim("Configure your default AI provider, model, and persistent credentials") +
           "       " + bar + "\n";
    out += cyan("╚" + plumbing::utf8::repeated("═", kBannerFill) + "╝") + "\n\n";
    out += bold("Select your primary AI provider (or enter any of the 65 provider IDs):") + "\n";
    for (auto line : kMenuLines) out += std::string(line) + "\n";
    out += "\n";
    return out;
}

// Asks one question: the prompt without a line feed, then one trimmed answer. The end of
// input cancels the wizard, as ctrl-c does: nothing is saved.
class Asker {
public:
    explicit Asker(const WizardTerminal& terminal) : terminal_(terminal) {}

    Result<void> say(std::string_view text) const { return terminal_.write(text); }

    Result<std::string> ask(std::string_view prompt, bool secret = false) const {
        DZ_TRY(terminal_.write(prompt));
        auto line = DZ_TRY(terminal_.read_line(secret));
        if (!line) {
            (void)terminal_.write("\n");
            return std::unexpected(
                Error::coded(std::string(kInitCancelledCode), std::string(kInitCancelledMessage)));
        }
        return std::string(plumbing::utf8::trim(*line));
    }

    // A yes-or-no question; Enter gives `otherwise`.
    Result<bool> confirm(std::string_view prompt, bool otherwise) const {
        const auto answer = plumbing::ascii_lower(DZ_TRY(ask(prompt)));
        if (answer.empty()) return otherwise;
        return answer == "y" || answer == "yes";
    }

private:
    const WizardTerminal& terminal_;
};

Error invalid_input(std::string message) {
    return Error::coded(std::string(error_codes::kInvalidInput), std::move(message));
}

// The route an answer to the first question names, after a near-miss correction.
Result<const ProviderDescriptor*> choose_route(const Asker& asker, const std::string& answer,
                                               std::string_view default_choice) {
    std::string_view wanted = answer;
    if (answer.empty())
        wanted = default_choice;
    else if (answer.size() == 1 && answer[0] >= '1' && answer[0] <= '8')
        wanted = kQuickChoices[static_cast<std::size_t>(answer[0] - '1')];

    // The retired route is refused before any correction is tried.
    if (const auto* route = catalog::lookup_provider_descriptor(wanted)) {
        if (route->retired)
            return std::unexpected(invalid_input(std::string(domain::types::kRetiredRouteRefusal)));
        return route;
    }
    const auto suggestion = catalog::suggest_provider_slug(wanted);
    const auto* suggested = suggestion ? catalog::lookup_provider_descriptor(*suggestion) : nullptr;
    if (suggested == nullptr) {
        return std::unexpected(invalid_input(fmt::format(
            "Unknown provider '{}'. Run `dovozad-udiza providers` to list all 65 supported providers, "
            "or enter `custom`.",
            answer)));
    }
    DZ_TRY(asker.say(fmt::format("  {} Unrecognized slug '{}'; auto-correcting to '{}'.\n",
                                 yellow("ℹ"), answer, cyan(*suggestion))));
    return suggested;
}

// The first of the route's variables in the process environment that holds a usable value.
std::optional<std::string> key_from_environment(const ProviderDescriptor& route,
                                                const plumbing::env::Reader& env) {
    for (auto name : route.env_vars) {
        auto value = env(std::string(name));
        if (value && plumbing::utf8::is_valid(*value) && !plumbing::utf8::is_blank(*value))
            return value;
    }
    return std::nullopt;
}

// What the configuration already holds, offered as each question's default. A
// configuration without a provider belongs to the default route, as a start reads it.
struct SavedSetup {
    std::optional<VavevivUserConfig> config;

    std::optional<std::string> route_slug() const {
        if (!config) return std::nullopt;
        const auto* route = catalog::lookup_provider_descriptor(config->provider.value_or(std::string(kDefaultChoice)));
        if (route == nullptr || route->retired) return std::nullopt;
        return std::string(route->slug);
    }
    bool is_saved_route(const ProviderDescriptor& route) const { return route_slug() == route.slug; }

    std::string model_for(const ProviderDescriptor& route) const {
        if (is_saved_route(route) && config->model && !plumbing::utf8::is_blank(*config->model))
            return *config->model;
        return std::string(route.default_model);
    }
    // The endpoint a start would use for the route: its own entry, the single endpoint of the
    // saved route, else the route's default.
    std::string endpoint_for(const ProviderDescriptor& route) const {
        if (config) {
            const auto it = config->provider_endpoints.find(std::string(route.slug));
            if (it != config->provider_endpoints.end() && !plumbing::utf8::is_blank(it->second)) return it->second;
            if (is_saved_route(route) && config->endpoint && !plumbing::utf8::is_blank(*config->endpoint))
                return *config->endpoint;
        }
        return std::string(route.default_endpoint);
    }
    std::optional<std::string> key_for(const ProviderDescriptor& route) const {
        if (!config) return std::nullopt;
        const auto keys = config->effective_provider_keys();
        const auto it = keys.find(std::string(route.credential_id));
        if (it == keys.end() || plumbing::utf8::is_blank(it->second)) return std::nullopt;
        return it->second;
    }
};

// The answer about the key: a new key, none, or the saved one left as it is. A saved key
// the user declined and did not replace is removed, so it is not sent anyway.
struct KeyAnswer {
    bool keep_saved = false;
    std::optional<std::string> key;
    bool drop_saved = false;
};

Result<KeyAnswer> ask_key(const Asker& asker, const ProviderDescriptor& route, const SavedSetup& saved,
                          const plumbing::env::Reader& env) {
    if (auto kept = saved.key_for(route)) {
        const bool keep = DZ_TRY(asker.confirm(
            fmt::format("Keep the saved key ({})? [Y/n]: ", plumbing::text_tokens::mask_secret_preview(*kept)),
            true));
        if (keep) return KeyAnswer{true, std::nullopt, false};
        auto typed = DZ_TRY(asker.ask("Enter API key (or press Enter to configure later): ", true));
        if (typed.empty()) return KeyAnswer{false, std::nullopt, true};
        return KeyAnswer{false, std::move(typed), false};
    }
    if (auto found = key_from_environment(route, env)) {
        const bool use = DZ_TRY(asker.confirm(
            fmt::format("Found existing key in env ({}). Use this? [Y/n]: ",
                        plumbing::text_tokens::mask_secret_preview(*found)),
            true));
        // The value is kept as found; the provider key map stores it trimmed.
        if (use) return KeyAnswer{false, found, false};
        auto typed = DZ_TRY(asker.ask("Enter API key: ", true));
        if (typed.empty()) return KeyAnswer{};
        return KeyAnswer{false, std::move(typed), false};
    }
    DZ_TRY(asker.say("  Credential portal: " + dim(route.credential_url) + "\n"));
    auto typed = DZ_TRY(asker.ask("Enter API key (or press Enter to configure later): ", true));
    if (typed.empty()) return KeyAnswer{};
    return KeyAnswer{false, std::move(typed), false};
}

// The host a URL connects to, for comparing two endpoints; none when it does not parse.
std::optional<std::string> endpoint_host(std::string_view endpoint) {
    auto parts = plumbing::url::parse(endpoint);
    if (!parts) return std::nullopt;
    return plumbing::ascii_lower(parts->host) + ":" + (parts->port ? std::to_string(*parts->port) : parts->scheme);
}

struct WizardAnswers {
    const ProviderDescriptor* route = nullptr;
    std::string model;
    KeyAnswer key;
    // The saved key must not follow the endpoint to its new host.
    bool drop_saved_key = false;
    std::string endpoint;
};

void apply_answers(VavevivUserConfig& config, const WizardAnswers& answers,
                   const std::filesystem::path& workspace) {
    const std::string slug(answers.route->slug);
    config.provider = slug;
    config.model = answers.model;
    config.endpoint = answers.endpoint;
    config.workspace_root = workspace.string();
    if (answers.drop_saved_key || answers.key.drop_saved) {
        config.api_key.reset();
        config.set_provider_key(slug, "");
    } else if (!answers.key.keep_saved) {
        config.api_key = answers.key.key;
        if (answers.key.key) config.set_provider_key(slug, *answers.key.key);
    }
    // The route's own entry wins over the single endpoint, so it follows the answer too.
    if (answers.endpoint != answers.route->default_endpoint)
        config.provider_endpoints[slug] = answers.endpoint;
    else
        config.provider_endpoints.erase(slug);
}

// Saves through the configuration's locked load-change-save. A file that exists but cannot
// be used (damaged or unreadable) is left alone, and the helper's refusal is the wizard's.
Result<void> save_answers(const WizardAnswers& answers, const std::filesystem::path& workspace,
                          const plumbing::env::Reader& env) {
    DZ_TRY(VavevivUserConfig::load_change_save(
        [&](VavevivUserConfig& config, const ConfigLoadReport&) {
            apply_answers(config, answers, workspace);
            return true;
        },
        env));
    return {};
}

std::string summary(const WizardAnswers& answers, const std::filesystem::path& config_file) {
    std::string out = "\n";
    out += fmt::format("{} Configuration successfully saved to {}\n\n", green("✔"),
                       cyan(config_file.string()));
    out += bold("Your configuration:") + "\n";
    out += "  Provider: " + cyan(answers.route->slug) + "\n";
    out += "  Model:    " + cyan(answers.model) + "\n";
    out += "  Endpoint: " + dim(answers.endpoint) + "\n\n";
    out += fmt::format("{} Run {} to start coding with your new settings!\n\n", green("Ready!"),
                       cyan("dovozad-udiza"));
    return out;
}

// A saved key goes to the endpoint it was saved for; sending it to another host is asked.
Result<void> settle_saved_key(const Asker& asker, WizardAnswers& answers, const SavedSetup& saved) {
    const auto& route = *answers.route;
    if (!answers.key.keep_saved) return {};
    const auto before = saved.endpoint_for(route);
    const auto from = endpoint_host(before);
    const auto to = endpoint_host(answers.endpoint);
    if (from && to && *from == *to) return {};
    const bool send = DZ_TRY(asker.confirm(
        fmt::format("The endpoint moves from {} to {}. Send the saved key there too? [y/N]: ", before,
                    answers.endpoint),
        false));
    if (send) return {};
    answers.drop_saved_key = true;
    return asker.say(fmt::format("  {} The saved key was removed; set one for this endpoint with "
                                 "`dovozad-udiza config set key.{} <KEY>`.\n",
                                 yellow("ℹ"), route.slug));
}

} // namespace

Result<void> run_init_wizard(const std::filesystem::path& workspace, const WizardTerminal& terminal,
                             const plumbing::env::Reader& env) {
    const Asker asker(terminal);
    // A damaged file is refused before any question: the answers could not be saved.
    auto loaded = DZ_TRY(VavevivUserConfig::load_with_report(CorruptConfig::SetAside, env));
    if (loaded.report.damaged()) return std::unexpected(config_damaged_error(loaded.report));
    const SavedSetup saved{std::move(loaded.config)};
    const auto saved_slug = saved.route_slug();

    DZ_TRY(asker.say(banner_and_menu()));
    const auto choice = DZ_TRY(asker.ask(fmt::format("Enter choice [1-8] or provider slug (default: {}): ",
                                                     saved_slug ? *saved_slug : std::string("1"))));

    WizardAnswers answers;
    answers.route = DZ_TRY(choose_route(asker, choice, saved_slug ? *saved_slug : std::string(kDefaultChoice)));
    const auto& route = *answers.route;

    DZ_TRY(asker.say("\n"));
    const auto model_default = saved.model_for(route);
    answers.model = DZ_TRY(asker.ask(fmt::format("Model name (default: {}): ", model_default)));
    if (answers.model.empty()) answers.model = model_default;

    if (route.requires_api_key) answers.key = DZ_TRY(ask_key(asker, route, saved, env));

    DZ_TRY(asker.say("\n"));
    const auto endpoint_default = saved.endpoint_for(route);
    answers.endpoint = DZ_TRY(asker.ask(fmt::format("API endpoint URL (default: {}): ", endpoint_default)));
    if (answers.endpoint.empty()) answers.endpoint = endpoint_default;
    DZ_TRY(settle_saved_key(asker, answers, saved));

    DZ_TRY(save_answers(answers, workspace, env));
    const auto config_file = DZ_TRY(VavevivUserConfig::config_path(env));
    return asker.say(summary(answers, config_file));
}

Result<void> run_init_wizard(const std::filesystem::path& workspace) {
    return run_init_wizard(workspace, standard_terminal(), plumbing::env::process());
}

} // namespace dz::ui::onboarding_cli
