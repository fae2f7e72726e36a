#pragma once
// The CI gate: runs the methodology checker "daz-check.mjs" under `node` on the workspace and
// turns its exit code and output into a receipt. Only a script from a trusted location ever
// runs, and nothing is ever fetched: with no trusted script the gate starts nothing and fails.
// Every outcome is a receipt; a gate that could not run never passes.
//
// Trusted locations, in order: `DAZ_HOME` from the engine's own environment (never the
// workspace's `.env`), the "daz" folder beside the engine, and the methodology folder fixed
// when the engine is built. A policy that names some other script may only name the gate's
// script inside the workspace itself; such a script is the workspace's own code, so it runs
// inside the read-only sandbox without network, or not at all.
//
// The same type loads the workspace's own agent profiles.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ci_gate_runner.hpp"
#include "domain/types/profile_types.hpp"
#include "infrastructure/process/environment_block.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure {

// Where a workspace keeps its agent profiles, under its root.
inline constexpr const char* kWorkspaceProfilesFolder = ".vaveviv";
inline constexpr const char* kWorkspaceProfilesFile = "profiles.json";

inline constexpr std::string_view kCiGateName = "vaveviv-daz";
inline constexpr std::string_view kDazScriptRelative = "bin/daz-check.mjs";
inline constexpr std::string_view kDazPackageScriptRelative = "node_modules/vaveviv-daz/bin/daz-check.mjs";
inline constexpr std::string_view kCiGateDefaultTheme = "strict";
inline constexpr std::string_view kCiGateDefaultPhase = "ci";
inline constexpr std::uint64_t kCiGateDefaultTimeoutMs = 30'000;
inline constexpr std::size_t kCiGateKeepBytesPerStream = 4 * 1024 * 1024;
// A checker that has ended may leave a process holding its pipes; they are read this much
// longer, then the result stands.
inline constexpr std::chrono::milliseconds kCiGateDrainAfterEnd{1000};
inline constexpr std::size_t kCiGateSummaryMaxBytes = 1800;
inline constexpr std::string_view kCiGateSummaryCutMarker = "\n...[truncated]";
inline constexpr std::int32_t kCiGateTimeoutExitCode = 124;
inline constexpr std::int32_t kCiGateFailureExitCode = 2;
inline constexpr std::string_view kCiGateCheckerNotFound =
    "VAVEVIV-DAZ checker not found: no trusted bin/daz-check.mjs under DAZ_HOME, beside the "
    "engine or in the methodology folder";

// What the gate takes from the machine; tests replace parts of it.
struct DazCiGateContext {
    // The engine's environment: `DAZ_HOME` and `PATH` are read from it, and the checker gets a
    // copy without the variables that hold secrets.
    std::function<process::EnvironmentBlock()> environment;
    // The engine's own program; "daz" and "node" beside it are looked for.
    std::optional<std::filesystem::path> executable_path;
    // The methodology folder fixed when the engine is built.
    std::filesystem::path development_location;

    static DazCiGateContext standard();
};

// A script the gate may run, and whether it is the workspace's own.
struct TrustedCheckerScript {
    std::filesystem::path path;
    bool inside_workspace = false;
};

// The effective time limit: 0 means 30 s; anything else is held to 500 ms .. 120 s.
std::uint64_t effective_ci_gate_timeout_ms(std::uint64_t timeout_ms);

// The figure after "errors=" or "warnings=" in the checker's output: the last piece wins;
// trailing non-digits are dropped; an empty, invalid or overflowing number counts 0.
struct CheckerCounts {
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
};
CheckerCounts parse_checker_counts(std::string_view stdout_text);

// The receipt's summary of a checker that ended: output and error text (trimmed, joined by a
// line feed when both have text), or "daz-check exited with code N" when both are empty;
// secrets redacted, then cut to 1,800 bytes on a character boundary followed by
// "\n...[truncated]".
std::string checker_summary(std::string_view stdout_text, std::string_view stderr_text, std::int32_t exit_code);

class DazCiGateRunner final : public core::ICiGateRunner {
public:
    DazCiGateRunner() : DazCiGateRunner(DazCiGateContext::standard()) {}
    explicit DazCiGateRunner(DazCiGateContext context) : context_(std::move(context)) {}

    // The first trusted methodology folder that holds "bin/daz-check.mjs"; none otherwise.
    std::optional<std::filesystem::path> resolve_daz_methodology_dir() const;
    // "daz" beside the engine when it holds "bin/daz-check.mjs".
    std::optional<std::filesystem::path> daz_dir_beside_executable() const;
    // The script a policy's path leads to: none when a default location has none; the error
    // (code UNTRUSTED_CI_GATE_PATH) for a path outside the trusted locations.
    Result<std::optional<TrustedCheckerScript>> resolve_trusted_cli_path(const std::filesystem::path& workspace_root,
                                                                         std::string_view configured) const;
    // `node` beside the engine, else the first absolute PATH entry holding an executable one.
    std::optional<std::filesystem::path> resolve_node_program() const;

    domain::types::CiGateReceipt run_ci_gate(const std::string& workspace_root,
                                             const domain::types::CiGatePolicy& policy) const override;

    // The profiles of "<root>/.vaveviv/profiles.json" in file order. The file is read only when
    // it is a regular file reached without following a symbolic link; a missing, unreadable or
    // invalid file (the parser's message is dropped) gives an empty list. Never fails.
    std::vector<domain::types::AgentProfile> load_workspace_profiles(const std::filesystem::path& workspace_root) const;

private:
    std::optional<std::string> daz_home() const;

    DazCiGateContext context_;
};

} // namespace dz::infrastructure
