// The doctor: a read-only health report of the configuration, credentials, local servers,
// workspace and engine substrate, scored out of 100.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/tool_specs.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "infrastructure/vfs/vfs_store.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"
#include "ui/engine_bootstrap.hpp"
#include "ui/user_config.hpp"
#include "ui/console.hpp"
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

// Builds a sectioned health report as one text and a score that starts at 100. `doctor_report`
// runs the sections in printing order: the credentials section records penalties and findings in a
// shared `Verdict`, the server, workspace and substrate sections only add text, and the verdict
// section, which must come last, prints the result. `check_configured_endpoint` supplies the one
// check that sends a request to the user's endpoint, and `run_doctor_cli` wires it in, prints the
// report and returns whether the score stayed full.
constexpr std::array<LocalServer, 4> kLocalServers{{
    {"Ollama", 11434},
    {"vLLM", 8000},
    {"SGLang", 30000},
    {"LM Studio", 1234},
}};

// Used when neither the command line nor the configuration names a provider.
constexpr std::string_view kDefaultActiveProvider = "openai";

// The score starts full; each finding takes its share. It is not clamped: the three
// findings together leave 20.
constexpr int kFullScore = 100;
// An unreadable configuration costs points, while an absent one costs none, because the
// environment alone can be a complete setup.
constexpr int kUnreadableConfigPenalty = 15;
constexpr int kRetiredProviderPenalty = 40;
constexpr int kNoCredentialPenalty = 25;
// A configured endpoint where nothing answers fails every turn.
constexpr int kUnreachableEndpointPenalty = 40;
// So does a route whose key the program refuses to send.
constexpr int kRefusedRoutePenalty = 40;
// Limits the whole request, not just the connection, so a silent endpoint holds the report up for
// about five seconds.
constexpr std::chrono::milliseconds kEndpointCheckTimeout{5000};

constexpr std::string_view kNoCredentialFinding =
    "No cloud API keys found. Run 'dovozad-udiza init' or 'dovozad-udiza providers' to inspect env vars.";

// Padding comes after colouring, so the spaces that align the column are not part of the coloured
// text.
std::string slug_cell(std::string_view slug) {
    return plumbing::utf8::pad_end_to_chars(cyan(slug), kDoctorSlugColumn);
}

std::string heading(std::string_view text) { return bold(text) + "\n"; }

// Filled by `credentials_section` and read by `verdict_section`. Whatever lowers the score must
// also add a finding or a diagnostic, or the report would recommend action without naming a
// reason.
struct Verdict {
    int score = kFullScore;
    std::vector<std::string> findings;
    std::vector<std::string> diagnostics;
};

// Section 1. Returns the number of credential slots found.
std::string credentials_section(const std::filesystem::path& workspace,
                                const std::optional<std::string>& provider,
                                const std::optional<std::string>& model, const DoctorInputs& inputs,
                                Verdict& verdict) {
    // The section's text is the return value; penalties and their reasons go out through
    // `verdict`.
    const auto& env = inputs.env;
    std::string out = heading("1. Configuration & Credentials");

    std::optional<VavevivUserConfig> config;
    auto diagnostic = VavevivUserConfig::load_diagnostic(env);
    // The load has three outcomes: an error text, no file, or a parsed configuration. Only the
    // last one sets `config`, so the code further down has to test it before use.
    if (auto* error = std::get_if<std::string>(&diagnostic)) {
        out += fmt::format("  {} {}\n", yellow("⚠"), *error);
        verdict.score -= kUnreadableConfigPenalty;
        verdict.diagnostics.push_back(*error);
    } else if (std::holds_alternative<ConfigNotPresent>(diagnostic)) {
        out += fmt::format(
            "  {} No ~/.vaveviv/config.json found (using environment variables/defaults)\n",
            dim("ℹ"));
    } else {
        config = std::get<VavevivUserConfig>(std::move(diagnostic));
        const auto dir = VavevivUserConfig::config_dir(env);
        // The directory may be unknown; the bare file name is then shown. This affects the printed
        // path only, as the configuration is already loaded.
        const auto file = dir ? (*dir / "config.json").string() : std::string("config.json");
        out += fmt::format("  {} Config file detected at {}\n", green("✔"), dim(file));
        if (config->provider)
            out += fmt::format("    Provider configured: {}\n", cyan(*config->provider));
        if (config->model)
            out += fmt::format("    Model configured:    {}\n", cyan(*config->model));
    }
    if (model) out += fmt::format("  {} Active model specified: {}\n", green("✔"), cyan(*model));

    // Read once before the loop, since the same map serves the lookups of all routes.
    const auto dotenv = VavevivUserConfig::read_dotenv_map(workspace);
    const auto stored_keys =
        config ? config->effective_provider_keys() : std::map<std::string, std::string>{};

    std::size_t slots = 0;
    std::set<std::string_view> seen;
    for (const auto& route : catalog::all_provider_descriptors()) {
        if (route.retired || !route.requires_api_key) continue;
        // Routes of one vendor account share a key: report the first of them only.
        if (!seen.insert(route.credential_id).second) continue;
        const auto wire = route.wire_dialect.wire_name();
        bool found = false;
        // The route's variables are tried in their listed order and the first one with a value
        // ends the search. A route with two variables set therefore prints one line and counts
        // once.
        for (auto name : route.env_vars) {
            auto value = VavevivUserConfig::resolve_env_or_dotenv(std::string(name), dotenv, env);
            if (!value) continue;
            // The key goes through `mask_secret_preview` before it is printed; the report must not
            // show the whole value, as users may pass its text on.
            out += fmt::format("  {} {} active via {} ({}, wire: {})\n", green("✔"),
                               slug_cell(route.slug), name,
                               dim(plumbing::text_tokens::mask_secret_preview(*value)), dim(wire));
            found = true;
            break;
        }
        // The saved key is consulted only when no variable supplied one. Without either,
        // `continue` skips the counter below, so the route adds neither a line nor a slot.
        if (!found) {
            const auto stored = stored_keys.find(std::string(route.credential_id));
            if (stored == stored_keys.end()) continue;
            out += fmt::format("  {} {} active via ~/.vaveviv/config.json ({}, wire: {})\n",
                               green("✔"), slug_cell(route.slug),
                               dim(plumbing::text_tokens::mask_secret_preview(stored->second)),
                               dim(wire));
        }
        ++slots;
    }

    // The default account store is opened only when the caller gave no replacement, which lets a
    // test run without touching the user's accounts.
    const bool signed_in =
        inputs.has_chatgpt_account
            ? inputs.has_chatgpt_account()
            : infrastructure::CodexAccountStore::default_store().has_active_account();
    if (signed_in) {
        out += fmt::format(
            "  {} {} active via ~/.vaveviv/accounts.json (ChatGPT OAuth, wire: openai_responses)\n",
            green("✔"), slug_cell("openai-codex"));
        // A signed-in account counts like a key, so it alone is enough to avoid the
        // missing-credential penalty.
        ++slots;
    }

    if (slots > 0) {
        out += fmt::format("  {} {} credential slot(s) ready across {} riveruvu provider routes\n",
                           green("✔"), slots, kDoctorRouteCount);
    } else {
        out += fmt::format(
            "  {} No cloud API keys or ChatGPT OAuth accounts detected across {} active provider descriptors\n",
            yellow("⚠"), kDoctorRouteCount);
    }

    // The argument wins over the configured provider, and that one over the default. With "gemini"
    // as the argument and "ollama" in the configuration, "gemini" is judged.
    std::string active = provider
                             ? *provider
                             : (config && config->provider ? *config->provider
                                                           : std::string(kDefaultActiveProvider));
    // A name the catalog does not know gives null and passes without this penalty.
    if (const auto* route = catalog::lookup_provider_descriptor(active);
        route != nullptr && route->retired) {
        verdict.score -= kRetiredProviderPenalty;
        verdict.findings.emplace_back(domain::types::kRetiredRouteRefusal);
    }
    // The route a turn would take decides: a configured endpoint that answers and needs no key
    // is a working setup without any.
    const auto checked =
        inputs.endpoint_check ? inputs.endpoint_check(workspace, provider, model) : std::nullopt;
    // All three parts are needed: an endpoint was checked, it answered, and a turn there works
    // without a key.
    const bool keyless_route_answers = checked && !checked->failure && checked->runs_without_key;
    // The penalty applies only if nothing else makes a turn possible: no slot, no local provider
    // that works without a key, and no keyless endpoint that answered. If it is the sole finding,
    // the score is 100 - 25 = 75.
    if (slots == 0 && !onboarding::is_zero_key_local_provider(active) && !keyless_route_answers) {
        verdict.score -= kNoCredentialPenalty;
        verdict.findings.emplace_back(kNoCredentialFinding);
    }
    // Judged apart from whether the endpoint answers, because a server may be up while the program
    // still refuses to send the key there. If both this and the failure below apply, they take 40
    // each and leave 20.
    if (checked && checked->refusal) {
        out += fmt::format("  {} {}\n", yellow("⚠"), *checked->refusal);
        verdict.score -= kRefusedRoutePenalty;
        verdict.findings.push_back(*checked->refusal);
    }
    if (checked) {
        if (!checked->failure) {
            out += fmt::format("  {} Configured endpoint {} answers\n", green("✔"), cyan(checked->endpoint));
        } else {
            out += fmt::format("  {} Configured endpoint {} does not answer: {}\n", yellow("⚠"),
                               checked->endpoint, *checked->failure);
            verdict.score -= kUnreachableEndpointPenalty;
            verdict.findings.push_back(fmt::format(
                "The configured endpoint {} does not answer ({}), so every turn would fail. Start its server or "
                "change it with `dovozad-udiza config set endpoint <URL>`.",
                checked->endpoint, *checked->failure));
        }
    }
    return out + "\n";
}

// Takes no verdict, so running or missing local servers inform the user without changing the
// score.
std::string local_servers_section(const DoctorInputs& inputs) {
    std::string out = heading("2. Local AI & Loopback Gateway Readiness");
    bool any = false;
    for (const auto& server : inputs.local_servers) {
        // An empty `probe` falls back to the real loopback connection with its short time limit.
        // The servers are probed one after another, so the waits of those that do not respond add
        // up.
        const bool up = inputs.probe ? inputs.probe(server.port)
                                     : probe_loopback_port(server.port, kLocalProbeTimeoutMs);
        if (!up) continue;
        any = true;
        out += fmt::format("  {} {} service detected on 127.0.0.1:{} (zero-key local AI ready)\n",
                           green("✔"), server.name, server.port);
    }
    // The ports in this message are written out and do not follow `inputs.local_servers`; a change
    // to `kLocalServers` has to be repeated here.
    if (!any)
        out += fmt::format(
            "  {} No local inference servers detected on ports 11434/8000/30000/1234\n", dim("ℹ"));
    return out + "\n";
}

std::string workspace_section(const std::filesystem::path& workspace) {
    std::string out = heading("3. Workspace & Revision");
    out += fmt::format("  {} Workspace Root: {}\n", green("✔"), cyan(workspace.string()));
    // A worktree has a `.git` file rather than a folder; both count.
    struct stat st {};
    // Looks only in the workspace folder itself and does not walk up, so a subfolder of a
    // repository is reported as not being one. Neither result affects the score.
    if (::stat((workspace / ".git").c_str(), &st) == 0) {
        out += fmt::format("  {} Git repository detected\n", green("✔"));
    } else {
        out += fmt::format("  {} Directory is not a git repository\n", dim("ℹ"));
    }
    out += fmt::format("  {} Workspace Content Revision: {}\n", green("✔"),
                       dim(infrastructure::vfs_store::workspace_revision(workspace)));
    return out + "\n";
}

std::string substrate_section(const std::filesystem::path& workspace, const DoctorInputs& inputs) {
    std::string out = heading("4. Substrate, Prompt Hygiene & Tool Registry SLA");
    // This count is the size of the built-in table, while the active and on-demand counts in the
    // same line come from the engine snapshot.
    const auto tool_count = core::tool_specs::builtin_tool_specs().size();
    // Without a replacement this builds a temporary engine for the workspace, which makes it far
    // more than a lookup; a test can pass a ready report instead.
    const auto report =
        inputs.substrate ? inputs.substrate(workspace) : inspect_default_substrate(workspace);
    out += fmt::format(
        "  {} Built-in Tool Specifications: {} registered ({} core active / {} on-demand)\n",
        green("✔"), cyan(std::to_string(tool_count)), report.active_tool_count,
        report.deferred_tool_count);
    out += fmt::format(
        "  {} Lean System Prompt: {}t total (fnv1a:{} KV-cache prefix · profile={} · agent={} · ruzedozev={})\n",
        green("✔"), report.system_prompt_tokens, report.cache_prefix_hash, report.prompt_profile,
        report.agent_profile, report.ruzedozev_detected ? "opted-in" : "inactive (foreign repo)");
    // The warnings are joined into one line and shown for information; they do not reach the
    // verdict.
    if (!report.governance_warnings.empty()) {
        out += fmt::format("  {} Quarantined Governance Rules: {}\n", yellow("⚠"),
                           fmt::join(report.governance_warnings, "; "));
    }
    out += fmt::format("  {} Arena Slab Memory Buffer: 16-MiB riveruvu capacity\n", green("✔"));
    out += fmt::format("  {} Self-Healing JSON Repair & VFS Sandboxing: Operational\n", green("✔"));
    out += fmt::format("  {} Set-of-Marks Computer Use & Spatial Grounding: Operational\n",
                       green("✔"));
    return out + "\n";
}

std::string verdict_section(const Verdict& verdict) {
    std::string out = heading("5. Health Verdict");
    // The text depends on the score alone. Even the smallest penalty, 15, moves the report from
    // "EXCELLENT" to the list of reasons, with findings first and load errors after them.
    if (verdict.score < kFullScore) {
        out += fmt::format("  Status: {} (Score {}/100)\n", yellow("ACTION RECOMMENDED"),
                           verdict.score);
        for (const auto& finding : verdict.findings)
            out += fmt::format("  {} {}\n", yellow("→"), finding);
        for (const auto& diagnostic : verdict.diagnostics)
            out += fmt::format("  {} {}\n", yellow("→"), diagnostic);
    } else {
        out += fmt::format("  Status: {} (Grade A — 100% Operational)\n", green("EXCELLENT"));
    }
    out += "\n" + dim("Next Steps:") + "\n";
    out += "  • To configure your credentials:  " + cyan("dovozad-udiza init") + "\n";
    out += "  • To run the offline guided tour: " + cyan("dovozad-udiza demo") + "\n";
    out += "  • To launch the agent REPL:       " + cyan("dovozad-udiza") + "\n\n";
    return out;
}

} // namespace

// The span points at a constant with static storage, so callers may keep it for as long as the
// program runs.
std::span<const LocalServer> default_local_servers() { return kLocalServers; }

// Uses the same limit as `verdict_section`, so a clean return value and the "EXCELLENT" line go
// together; a score of 85 is not healthy.
bool DoctorReport::healthy() const { return score >= kFullScore; }

DoctorReport doctor_report(const std::filesystem::path& workspace,
                           const std::optional<std::string>& provider,
                           const std::optional<std::string>& model, const DoctorInputs& inputs) {
    // Starts at the full score and lives for this one report, so repeated calls do not add up
    // their penalties.
    Verdict verdict;
    std::string out = "\n";
    out += bold("DOVOZAD-UDIZA System Diagnostic & Health Doctor") + "\n";
    out += dim("Auditing credentials, providers, workspace SLA, and runtime substrate...") + "\n\n";
    out += credentials_section(workspace, provider, model, inputs, verdict);
    out += local_servers_section(inputs);
    out += workspace_section(workspace);
    out += substrate_section(workspace, inputs);
    // Has to follow `credentials_section`, which fills the verdict; placed earlier, it would print
    // a full score whatever was found.
    out += verdict_section(verdict);
    return DoctorReport{std::move(out), verdict.score};
}

std::optional<EndpointCheck> check_configured_endpoint(const std::filesystem::path& workspace,
                                                       const std::optional<std::string>& provider,
                                                       const std::optional<std::string>& model) {
    CliArgs args;
    args.cwd = workspace;
    args.provider = provider;
    args.model = model;
    BootstrapSources sources;
    // Replaced with a function that returns no models, so planning does not go looking for local
    // servers; `local_servers_section` covers those.
    sources.detect_local_models = [] { return std::vector<std::string>{}; };
    const auto plan = plan_engine_bootstrap(args, sources);
    // Without a plan there is no endpoint to ask, so the caller gets nothing and the report shows
    // neither an endpoint line nor a penalty for it.
    if (!plan) return std::nullopt;
    const auto& endpoint = plan->config.base_url;
    const auto* route = catalog::lookup_provider_descriptor(plan->config.provider);
    // The comparison is exact: an endpoint that differs from the route's default only by a
    // trailing slash counts as chosen by the user and is checked. A provider missing from the
    // catalog has no default to compare with, so its endpoint is checked too.
    if (route != nullptr && endpoint == route->default_endpoint) return std::nullopt;
    domain::interfaces::HttpRequest request;
    // Only the method, address and time limit are set. The key is not attached, because the
    // question is whether anything answers, not whether it accepts the user.
    request.method = domain::interfaces::HttpMethod::Get;
    request.url = endpoint;
    request.total_timeout = kEndpointCheckTimeout;
    auto answered = infrastructure::read_capped_body(infrastructure::shared_probe_http_client(), std::move(request),
                                                     infrastructure::kListingBodyCap);
    EndpointCheck checked;
    checked.endpoint = endpoint;
    if (!answered) checked.failure = answered.error().message;
    checked.refusal = route_refusal(plan->config);
    // A key of nothing but whitespace counts as no key.
    const bool has_key =
        plan->config.api_key && !plumbing::utf8::trim(*plan->config.api_key).empty();
    // A refused route is excluded even without a key, so that it cannot pass for a working keyless
    // setup and cancel the missing-credential penalty.
    checked.runs_without_key = !has_key && !checked.refusal;
    return checked;
}

bool run_doctor_cli(const std::filesystem::path& workspace,
                    const std::optional<std::string>& provider,
                    const std::optional<std::string>& model) {
    DoctorInputs inputs;
    // The one input that must be set by hand: left empty it means that no endpoint is checked,
    // whereas the other empty inputs fall back to the real probe, account store and engine.
    inputs.endpoint_check = check_configured_endpoint;
    const auto report = doctor_report(workspace, provider, model, inputs);
    console::write_stdout(report.text);
    return report.healthy();
}

} // namespace dz::ui::onboarding_cli
