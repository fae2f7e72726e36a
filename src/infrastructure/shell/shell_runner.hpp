#pragma once
// Runs one shell command for the agent: /bin/sh -c in the working folder, inside the
// bubblewrap sandbox the policy asks for, without the engine's secret-looking variables
// (in the sandbox with only the variables a build needs, less any whose value looks like a
// secret, and TMPDIR at the command's own temporary folder), started from a confined thread
// (sandbox_launcher.hpp), with both
// streams captured up to a cap, a timeout, the turn's cancellation and a kill of the whole
// process group. Nothing the command starts outlives it: when its shell ends, the sandbox's
// process namespace ends with it, and an unsandboxed command's process group is stopped.
// The outcome is one JSON object with the exit status, the output and advisory texts for
// the model.
//
// The runner does not classify or approve commands and does not redact output: the tool
// layer vets the command and picks the policy before calling, and redacts what it shows.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "infrastructure/process/environment_block.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure::shell_runner {

using domain::types::CancellationToken;
using domain::types::SandboxPolicy;

// Output kept per stream: the head of the stream survives.
inline constexpr std::size_t kOutputCapBytes = 4 * 1024 * 1024;
// Size of one read from a pipe.
inline constexpr std::size_t kReadChunkBytes = 8192;
// Range the timeout is clamped to.
inline constexpr std::uint64_t kMinTimeoutMs = 100;
inline constexpr std::uint64_t kMaxTimeoutMs = 600'000;
// Longest wait for the pipes after the shell has ended, so that a background process that
// keeps them open does not hold up the result.
inline constexpr std::chrono::milliseconds kReaderGrace{250};
// Terminal size reported to terminal queries found in standard output.
inline constexpr std::uint16_t kPtyRows = 24;
inline constexpr std::uint16_t kPtyColumns = 80;

inline constexpr std::string_view kSandboxUnavailableText =
    "OS sandbox isolation is unavailable; refusing to run sandboxed command unsandboxed";
inline constexpr std::string_view kCancelledText = "Command execution cancelled by user";

// ---------------------------------------------------------------- sandbox availability

struct SandboxAvailability {
    bool available = false;
    // Why the sandbox is unavailable (the probe's failure), empty when it is available.
    std::string detail;
};

using SandboxProbe = std::function<SandboxAvailability()>;

// Runs the bubblewrap probe now.
SandboxAvailability probe_bwrap_sandbox();
// The probe's answer, computed once per process on first use (concurrent first callers
// wait for the one probe) and never recomputed.
const SandboxAvailability& sandbox_availability();

// ---------------------------------------------------------------- the runner

// What the runner takes from the machine; tests replace parts of it.
struct ShellRunnerContext {
    // Whether the sandbox can isolate; the process-wide probe by default.
    SandboxProbe sandbox;
    // The engine's environment, read when a command starts; the process environment by
    // default. HOME, PATH, DAZ_HOME, TMPDIR and the desktop session's XDG_RUNTIME_DIR,
    // XAUTHORITY and SSH_AUTH_SOCK (to hide what they name) are read from it.
    std::function<process::EnvironmentBlock()> environment;
    // The engine's own program; /proc/self/exe by default.
    std::optional<std::filesystem::path> executable_path;

    static ShellRunnerContext standard();
};

// Runs `command` under `policy` in `folder` (which is also the writable workspace of the
// sandbox). The error texts: the sandbox refusal, "Failed to spawn shell command: ...",
// "Command execution cancelled by user" and "Command execution failed: ...". A timeout is
// not an error: it gives the timeout object.
Result<nlohmann::json> execute_shell_command_sandboxed(std::string_view command, const std::filesystem::path& folder,
                                                       std::uint64_t timeout_ms, const CancellationToken* token,
                                                       SandboxPolicy policy);
Result<nlohmann::json> execute_shell_command_sandboxed(std::string_view command, const std::filesystem::path& folder,
                                                       std::uint64_t timeout_ms, const CancellationToken* token,
                                                       SandboxPolicy policy, const ShellRunnerContext& context);
// The same for a command in `folder` of the workspace `workspace_root` (the folder itself or
// one below it): the git folders of the repositories from the root down to the folder stay
// read-only in the sandbox, and their git setup is watched.
Result<nlohmann::json> execute_shell_command_sandboxed(std::string_view command, const std::filesystem::path& folder,
                                                       const std::filesystem::path& workspace_root,
                                                       std::uint64_t timeout_ms, const CancellationToken* token,
                                                       SandboxPolicy policy, const ShellRunnerContext& context);

// The same without a sandbox (policy Unrestricted).
Result<nlohmann::json> execute_shell_command(std::string_view command, const std::filesystem::path& folder,
                                             std::uint64_t timeout_ms, const CancellationToken* token);

// Adds the engine's folder and the usual tool folders to the front of PATH (without
// repeating entries already there) and, when unset, points DAZ_HOME at the "daz" folder
// beside the engine. Reads PATH and DAZ_HOME from `environment` itself. Never fails.
void enrich_shell_environment(process::EnvironmentBlock& environment,
                              const std::optional<std::filesystem::path>& executable_path);

// Creates the empty .git/hooks of a repository that has none, so that the sandbox can
// bind it read-only: otherwise a command could plant hooks that later run unsandboxed.
void prepare_workspace_carve_outs(const std::filesystem::path& workspace_root);

// The clamped timeout.
std::uint64_t clamp_timeout_ms(std::uint64_t timeout_ms);
// The name reported for a signal number ("SIGKILL", ...; "SIGNAL" for numbers without one).
std::string_view signal_name(int signal_number);

// ---------------------------------------------------------------- advisories

// Advisory texts that explain common macOS failures of a finished or timed-out command
// (exit code -1 and no signal after a timeout). Reads text, lists one folder and reads
// file metadata; never changes anything, never fails.
std::vector<std::string> collect_macos_runtime_advisories(std::string_view command,
                                                          const std::filesystem::path& working_folder, bool sandboxed,
                                                          std::int32_t exit_code, std::optional<std::int32_t> signal,
                                                          std::string_view stdout_text, std::string_view stderr_text);

} // namespace dz::infrastructure::shell_runner
