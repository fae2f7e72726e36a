#pragma once
// The command line's first-run screens: the tool catalog listing, the offline guided tour,
// the interactive setup wizard that writes the user configuration, and the doctor's scored
// health report.
//
// Each screen is built as one text by a function that takes what it depends on (the tool
// table, the clock, the terminal, the environment, the port table, the engine snapshot), so
// tests can drive it; the `print_`/`run_` entry points wire the real ones and write to
// standard output. Colour follows `onboarding::is_color_enabled`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/types/tool_types.hpp"
#include "infrastructure/net/loopback_probe.hpp"
#include "plumbing/env.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/result.hpp"

namespace dz::ui::onboarding_cli {

// ---------------------------------------------------------------- tool catalog

// Width of the tool-name column, counted over the coloured name, escape sequences included.
inline constexpr std::size_t kToolNameColumn = 28;

// The listing of the given specifications, grouped by the keywords of their names.
std::string tool_catalog_text(std::span<const domain::types::ToolSpec> specs);
// The listing of the built-in tools, written to standard output.
void print_tool_catalog();

// ---------------------------------------------------------------- guided tour

// The tour's fixed script for a workspace path, which is printed, never looked at.
std::string guided_tour_text(const std::filesystem::path& workspace,
                             const plumbing::EpochClock& clock);
// The tour with the real clock, written to standard output.
void run_guided_tour(const std::filesystem::path& workspace);

// ---------------------------------------------------------------- init wizard

// Where the wizard asks and reads.
struct WizardTerminal {
    // Writes text (a prompt has no line feed) and flushes it.
    std::function<Result<void>(std::string_view text)> write;
    // One line without its line end, or none at the end of input. A secret line is read
    // without echo when the input is a terminal.
    std::function<Result<std::optional<std::string>>(bool secret)> read_line;
};

// Standard output and standard input. Echo is switched off only for the secret line and
// switched back on before the read returns, also when it fails or a signal ends the
// program meanwhile.
WizardTerminal standard_terminal();

// The end of input at any question: the wizard stops and saves nothing.
inline constexpr std::string_view kInitCancelledCode = "INIT_CANCELLED";
inline constexpr std::string_view kInitCancelledMessage = "Setup cancelled; the configuration was not changed.";

// Asks for provider, model, key and endpoint and saves them into the user configuration. Each
// question offers what is saved as its default, so Enter keeps it; moving the endpoint to
// another host asks before the saved key goes along.
// Errors are I/O errors, the retired or unknown provider texts, "Failed to read …" when the
// configuration exists but cannot be read (it is then left as it is), and save failures.
Result<void> run_init_wizard(const std::filesystem::path& workspace, const WizardTerminal& terminal,
                             const plumbing::env::Reader& env);
Result<void> run_init_wizard(const std::filesystem::path& workspace);

// ---------------------------------------------------------------- doctor

// Width of the route-slug column, counted over the coloured slug, escape sequences included.
inline constexpr std::size_t kDoctorSlugColumn = 16;
// The routes the doctor reports; a fixed figure (the table has one retired row besides).
inline constexpr std::size_t kDoctorRouteCount = 65;
// How long one probe of a local server may take to connect.
inline constexpr int kLocalProbeTimeoutMs = 120;

struct LocalServer {
    std::string_view name;
    std::uint16_t port = 0;
};

// Ollama, vLLM, SGLang and LM Studio on their usual ports, in the order they are probed.
std::span<const LocalServer> default_local_servers();

// Whether something accepts an IPv4 connection on 127.0.0.1 at the port within the time.
using infrastructure::probe_loopback_port;

// What the doctor shows of the engine a workspace would get.
struct SubstrateReport {
    std::size_t active_tool_count = 0;
    std::size_t deferred_tool_count = 0;
    std::uint64_t system_prompt_tokens = 0;
    std::string cache_prefix_hash;
    std::string prompt_profile;
    std::string agent_profile;
    bool ruzedozev_detected = false;
    std::vector<std::string> governance_warnings;
};

// Everything the doctor reads besides the workspace and its arguments.
// The endpoint a turn would use, when the user chose it rather than a route's hosted
// default, and why it did not answer there (nothing when it answered); whether a turn there
// goes without a key and needs none (a plain http endpoint, which never carries one), and why
// a turn would be refused before it is sent (a key that would go in clear text).
struct EndpointCheck {
    std::string endpoint;
    std::optional<std::string> failure;
    bool runs_without_key = false;
    std::optional<std::string> refusal;
};

struct DoctorInputs {
    plumbing::env::Reader env = plumbing::env::process();
    // Empty: no endpoint is checked.
    std::function<std::optional<EndpointCheck>(const std::filesystem::path& workspace,
                                               const std::optional<std::string>& provider,
                                               const std::optional<std::string>& model)>
        endpoint_check;
    std::span<const LocalServer> local_servers = default_local_servers();
    std::function<bool(std::uint16_t port)> probe;  // empty: `probe_loopback_port`, 120 ms
    std::function<bool()> has_chatgpt_account;      // empty: the default account store
    std::function<SubstrateReport(const std::filesystem::path& workspace)>
        substrate;  // empty: a throwaway engine
};

// The report, whose last section scores the findings out of 100, and that score.
struct DoctorReport {
    std::string text;
    int score = 0;
    // Only an undiminished score is a clean verdict.
    bool healthy() const;
};
DoctorReport doctor_report(const std::filesystem::path& workspace,
                           const std::optional<std::string>& provider,
                           const std::optional<std::string>& model, const DoctorInputs& inputs);
// The route a turn would take from this workspace, resolved as a turn resolves it; when its
// endpoint is one the user chose, one request there (through the same HTTP client, proxies
// and all) tells whether anything answers. Any HTTP answer counts; only a failed transfer
// does not.
std::optional<EndpointCheck> check_configured_endpoint(const std::filesystem::path& workspace,
                                                       const std::optional<std::string>& provider,
                                                       const std::optional<std::string>& model);

// The report with the real environment, probes, account store, endpoint check and engine,
// on standard output. True for a clean verdict.
bool run_doctor_cli(const std::filesystem::path& workspace,
                    const std::optional<std::string>& provider,
                    const std::optional<std::string>& model);

// The snapshot of a throwaway engine for the workspace, built from the default engine
// configuration; it sends no request and is dropped before returning.
SubstrateReport inspect_default_substrate(const std::filesystem::path& workspace);

} // namespace dz::ui::onboarding_cli
