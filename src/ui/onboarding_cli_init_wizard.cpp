// The interactive setup wizard: provider, model, key and endpoint, saved into the user
// configuration.

#include <array>

#include <fmt/format.h>

#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/text_tokens.hpp"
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

// Asks one question: the prompt without a line feed, then one trimmed answer; the end of
// input is the empty answer.
class Asker {
public:
    explicit Asker(const WizardTerminal& terminal) : terminal_(terminal) {}

    Result<void> say(std::string_view text) const { return terminal_.write(text); }

    Result<std::string> ask(std::string_view prompt, bool secret = false) const {
        DZ_TRY(terminal_.write(prompt));
        auto line = DZ_TRY(terminal_.read_line(secret));
        if (!line) return std::string();
        return std::string(plumbing::utf8::trim(*line));
    }

private:
    const WizardTerminal& terminal_;
};

Error invalid_input(std::string message) {
    return Error::coded(std::string(error_codes::kInvalidInput), std::move(message));
}

// The route an answer to the first question names, after a near-miss correction.
Result<const ProviderDescriptor*> choose_route(const Asker& asker, const std::string& answer) {
    std::string_view wanted = answer;
    if (answer.empty())
        wanted = kDefaultChoice;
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

Result<std::optional<std::string>> ask_key(const Asker& asker, const ProviderDescriptor& route,
                                           const plumbing::env::Reader& env) {
    if (auto found = key_from_environment(route, env)) {
        const auto use =
            DZ_TRY(asker.ask(fmt::format("Found existing key in env ({}). Use this? [Y/n]: ",
                                         plumbing::text_tokens::mask_secret_preview(*found))));
        const auto lowered = plumbing::ascii_lower(use);
        // The value is kept as found; the provider key map stores it trimmed.
        if (lowered != "n" && lowered != "no") return found;
        auto typed = DZ_TRY(asker.ask("Enter API key: ", true));
        if (typed.empty()) return std::optional<std::string>{};
        return std::optional<std::string>(std::move(typed));
    }
    DZ_TRY(asker.say("  Credential portal: " + dim(route.credential_url) + "\n"));
    auto typed = DZ_TRY(asker.ask("Enter API key (or press Enter to configure later): ", true));
    if (typed.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(typed));
}

struct WizardAnswers {
    const ProviderDescriptor* route = nullptr;
    std::string model;
    std::optional<std::string> key;
    std::string endpoint;
};

void apply_answers(VavevivUserConfig& config, const WizardAnswers& answers,
                   const std::filesystem::path& workspace) {
    const std::string slug(answers.route->slug);
    config.provider = slug;
    config.model = answers.model;
    config.endpoint = answers.endpoint;
    config.api_key = answers.key;
    config.workspace_root = workspace.string();
    if (answers.key) config.set_provider_key(slug, *answers.key);
    if (answers.endpoint != answers.route->default_endpoint)
        config.provider_endpoints[slug] = answers.endpoint;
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

} // namespace

Result<void> run_init_wizard(const std::filesystem::path& workspace, const WizardTerminal& terminal,
                             const plumbing::env::Reader& env) {
    const Asker asker(terminal);
    DZ_TRY(asker.say(banner_and_menu()));
    const auto choice = DZ_TRY(asker.ask("Enter choice [1-8] or provider slug (default: 1): "));

    WizardAnswers answers;
    answers.route = DZ_TRY(choose_route(asker, choice));
    const auto& route = *answers.route;

    DZ_TRY(asker.say("\n"));
    answers.model =
        DZ_TRY(asker.ask(fmt::format("Model name (default: {}): ", route.default_model)));
    if (answers.model.empty()) answers.model = route.default_model;

    if (route.requires_api_key) answers.key = DZ_TRY(ask_key(asker, route, env));

    DZ_TRY(asker.say("\n"));
    answers.endpoint =
        DZ_TRY(asker.ask(fmt::format("API endpoint URL (default: {}): ", route.default_endpoint)));
    if (answers.endpoint.empty()) answers.endpoint = route.default_endpoint;

    DZ_TRY(save_answers(answers, workspace, env));
    const auto config_file = DZ_TRY(VavevivUserConfig::config_path(env));
    return asker.say(summary(answers, config_file));
}

Result<void> run_init_wizard(const std::filesystem::path& workspace) {
    return run_init_wizard(workspace, standard_terminal(), plumbing::env::process());
}

} // namespace dz::ui::onboarding_cli
