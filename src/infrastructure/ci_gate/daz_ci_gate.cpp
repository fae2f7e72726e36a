/*
 * Runs a checker script under node against a workspace and turns the outcome into a receipt.
 * run_ci_gate drives the path: it resolves the script, finds node, runs it directly or through the
 * sandboxed shell depending on where the script lies, then reads counts and a summary from the
 * output. Both ways of running give the same CheckerRun, so the later steps need not know which
 * was taken. The runner's only state is its context, which supplies the environment and the
 * locations to search. Loading workspace profiles is a separate path that walks down by open
 * folder descriptors.
 */
#include "infrastructure/ci_gate/daz_ci_gate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/profiles.hpp"
#include "infrastructure/error_codes.hpp"
#include "infrastructure/process/program_lookup.hpp"
#include "infrastructure/process/supervisor.hpp"
#include "infrastructure/shell/shell_runner.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/number_text.hpp"
#include "plumbing/sandbox_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/shell_lexer.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace fs = std::filesystem;
using domain::types::CiGatePolicy;
using domain::types::CiGateReceipt;

namespace {

// One byte past the parser's limit, so that an oversized file reaches the parser as oversized
// instead of cut to a length that might parse.
constexpr std::size_t kProfilesReadLimit = domain::profiles::kMaxProfilesFileBytes + 1;

// Opens `name` inside the folder `dir` without following a link at that last step and without
// blocking on a pipe; none unless it is what `want` asks for.
plumbing::UniqueFd open_beneath(int dir, const char* name, int flags, mode_t want) {
    // O_NOFOLLOW covers `name` alone, so callers open one folder at a time. O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal before the type check below turns it
    // away.
    plumbing::UniqueFd fd(::openat(dir, name, flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return {};
    struct stat st {};
    // The type is read from the open descriptor, not from the path, so what was checked is what
    // the caller gets even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || (st.st_mode & S_IFMT) != want) return {};
    return fd;
}

// Reads until end of file or until `limit` bytes are in, since one read may return fewer than
// asked. A 10-byte file with a limit of 100 takes two reads, 10 bytes and then 0 for the end, and
// the buffer shrinks to 10. None means a read error; an empty file gives an empty string.
std::optional<std::string> read_at_most(int fd, std::size_t limit) {
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd, text.data() + filled, limit - filled);
        if (got < 0) {
            // A signal interrupted the read before data arrived; nothing is lost, so it is tried
            // again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

// Links followed.
bool is_regular_path(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path that does not exist gives none as well, because canonical needs each component to be
// there.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

// Compares whole path components, not characters: with root /work/app, /work/app/bin lies inside
// but /work/app2 does not, as `app2` differs from `app`. The root counts as inside itself. Both
// paths must be canonical, or a `..` after the root would go unnoticed.
bool lies_inside(const fs::path& candidate, const fs::path& root) {
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *c != *r) return false;
    }
    return true;
}

// Text made of blanks alone counts as absent, so a policy theme of spaces falls back to the
// default.
std::string text_or_default(std::string_view value, std::string_view fallback) {
    const auto trimmed = plumbing::utf8::trim(value);
    return std::string(trimmed.empty() ? fallback : trimmed);
}

constexpr bool is_blank_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// What one checker run came to: its exit and texts, or the reason it has none.
struct CheckerRun {
    std::optional<std::int32_t> exit_code;
    std::string stdout_text;
    std::string stderr_text;
    std::string failure;  // set when there is no exit code
    bool timed_out = false;
};

// Takes a raw wait status, not an exit code: exit(3) gives 3, an end by SIGKILL gives 1.
std::int32_t exit_code_of(int wait_status) {
    // A checker ended by a signal has failed; it reports no figures of its own.
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return 1;
}

std::string timed_out_text(std::uint64_t limit_ms) {
    return fmt::format("VAVEVIV-DAZ CI gate timed out after {}ms", limit_ms);
}

// Starts node with an argument vector, so no shell parses the arguments and they need no quoting.
// On return either exit_code is set or failure says why it is not; run_ci_gate relies on this.
CheckerRun run_direct(const fs::path& node, const std::vector<std::string>& arguments,
                      process::EnvironmentBlock environment, std::uint64_t limit_ms) {
    process::SpawnRequest request;
    request.program = node.string();
    request.arguments = arguments;
    request.environment = std::move(environment);
    request.stdin_mode = process::InputMode::Null;

    process::SupervisionSettings settings;
    settings.timeout = std::chrono::milliseconds(limit_ms);
    settings.keep_bytes_per_stream = kCiGateKeepBytesPerStream;
    settings.drain_after_end = kCiGateDrainAfterEnd;
    // Whatever the checker started must not outlive the gate.
    settings.stop_group_after_exit = true;

    CheckerRun run;
    auto supervised = process::run_supervised(request, settings);
    if (!supervised) {
        run.failure = "spawn failed: " + supervised.error().message;
        return run;
    }
    switch (supervised->end) {
    case process::SupervisionEnd::Exited:
        run.exit_code = exit_code_of(supervised->wait_status);
        // The checker may print arbitrary bytes, while the summary is later trimmed and cut as
        // UTF-8, so the text is made valid here.
        run.stdout_text = plumbing::utf8::decode_lossy(supervised->stdout_bytes);
        run.stderr_text = plumbing::utf8::decode_lossy(supervised->stderr_bytes);
        break;
    case process::SupervisionEnd::TimedOut:
        // Output gathered before the timeout is not copied, so the receipt carries just the
        // timeout text.
        run.failure = timed_out_text(limit_ms);
        run.timed_out = true;
        break;
    case process::SupervisionEnd::Cancelled:
    case process::SupervisionEnd::WaitFailed:
        run.failure = "wait failed: " + supervised->failure;
        break;
    }
    return run;
}

// The workspace's own script runs like any workspace command: read-only sandbox, no network,
// refused when the sandbox cannot isolate.
CheckerRun run_sandboxed(const fs::path& node, const std::vector<std::string>& arguments, const fs::path& root,
                         const DazCiGateContext& context, std::uint64_t limit_ms) {
    // The sandbox takes one command line instead of an argument vector, so each part is quoted;
    // otherwise a space in the workspace path would split it into two arguments.
    std::string command = plumbing::shell_lexer::quote(node.string());
    for (const auto& argument : arguments) command += " " + plumbing::shell_lexer::quote(argument);
    auto shell = shell_runner::ShellRunnerContext::standard();
    if (context.environment) shell.environment = context.environment;

    CheckerRun run;
    auto result = shell_runner::execute_shell_command_sandboxed(command, root, limit_ms, nullptr,
                                                                plumbing::SandboxPolicy::read_only(), shell);
    if (!result) {
        run.failure = result.error().message;
        return run;
    }
    if (result->value("timedOut", false)) {
        run.failure = timed_out_text(limit_ms);
        run.timed_out = true;
        return run;
    }
    // A signal, or a result without an exit code, becomes 1, so a run with no clear exit does not
    // pass. This matches exit_code_of on the direct path.
    run.exit_code = result->contains("signal") ? 1 : result->value("exitCode", 1);
    run.stdout_text = result->value("stdout", std::string());
    run.stderr_text = result->value("stderr", std::string());
    return run;
}

// Receipt for a gate that has no exit code from the checker. blockingCount is 1 so that the counts
// alone also show a failure. Gate name, theme, phase and duration are left to `finish` in
// run_ci_gate.
CiGateReceipt failed_receipt(std::string summary, std::int32_t exit_code) {
    CiGateReceipt receipt;
    receipt.passed = false;
    receipt.exitCode = exit_code;
    receipt.blockingCount = 1;
    receipt.advisoryCount = 0;
    receipt.summary = plumbing::DeterministicSecretRedactor::redact(summary);
    return receipt;
}

} // namespace

DazCiGateContext DazCiGateContext::standard() {
    DazCiGateContext context;
    context.environment = [] { return process::EnvironmentBlock::from_process(); };
    std::error_code ec;
    // On Linux this link names the running program. If it cannot be read, executable_path stays
    // empty and the searches beside the engine are skipped.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) context.executable_path = std::move(exe);
    context.development_location = fs::path(std::string(domain::profiles::builtin_methodology_path()));
    return context;
}

std::uint64_t effective_ci_gate_timeout_ms(std::uint64_t timeout_ms) {
    // Zero must be handled before the clamp, which would otherwise raise it to the minimum. So 0
    // gives 30000, 100 gives 500 and 45000 stays as it is.
    if (timeout_ms == 0) return kCiGateDefaultTimeoutMs;
    return std::clamp(timeout_ms, domain::profiles::kMinCiGateTimeoutMs, domain::profiles::kMaxCiGateTimeoutMs);
}

// Splits the output at blanks and matches only pieces that begin with a label. `errors=3,
// warnings=12` yields the pieces `errors=3,` and `warnings=12`, hence 3 and 12. `total-errors=9`
// is passed over, and in `errors= 5` the figure is empty and counts 0.
CheckerCounts parse_checker_counts(std::string_view stdout_text) {
    const auto figure = [](std::string_view rest) -> std::uint64_t {
        while (!rest.empty() && !plumbing::is_ascii_digit(rest.back())) rest.remove_suffix(1);
        return plumbing::parse_unsigned_decimal(rest).value_or(0);
    };
    CheckerCounts counts;
    std::size_t i = 0;
    while (i < stdout_text.size()) {
        while (i < stdout_text.size() && is_blank_byte(stdout_text[i])) ++i;
        std::size_t end = i;
        while (end < stdout_text.size() && !is_blank_byte(stdout_text[end])) ++end;
        const auto piece = stdout_text.substr(i, end - i);
        // The offsets 7 and 9 are the lengths of `errors=` and `warnings=` and must change with
        // the labels.
        if (piece.starts_with("errors=")) counts.errors = figure(piece.substr(7));
        else if (piece.starts_with("warnings=")) counts.warnings = figure(piece.substr(9));
        i = end;
    }
    return counts;
}

std::string checker_summary(std::string_view stdout_text, std::string_view stderr_text, std::int32_t exit_code) {
    const auto out = plumbing::utf8::trim(stdout_text);
    const auto err = plumbing::utf8::trim(stderr_text);
    std::string summary;
    if (!out.empty() && !err.empty()) summary = std::string(out) + "\n" + std::string(err);
    else if (!err.empty()) summary = std::string(err);
    else summary = std::string(out);
    if (summary.empty()) summary = fmt::format("daz-check exited with code {}", exit_code);
    // Redacted before the cut, so a cut cannot leave half a secret unrecognised.
    summary = plumbing::DeterministicSecretRedactor::redact(summary);
    if (summary.size() > kCiGateSummaryMaxBytes) {
        // The marker comes on top of the limit, so a cut summary holds at most 1800 bytes of text
        // plus 15 for the marker.
        summary.resize(plumbing::utf8::floor_char_boundary(summary, kCiGateSummaryMaxBytes));
        summary += kCiGateSummaryCutMarker;
    }
    return summary;
}

// Gives none when the variable is unset or not valid UTF-8, an empty string when it is blank, and
// otherwise the trimmed value. Callers must test for empty before joining it with a script path.
std::optional<std::string> DazCiGateRunner::daz_home() const {
    const auto environment = context_.environment ? context_.environment() : process::EnvironmentBlock::from_process();
    auto value = environment.get("DAZ_HOME");
    if (!value || !plumbing::utf8::is_valid(*value)) return std::nullopt;
    return std::string(plumbing::utf8::trim(*value));
}

std::optional<fs::path> DazCiGateRunner::daz_dir_beside_executable() const {
    if (!context_.executable_path || !context_.executable_path->has_parent_path()) return std::nullopt;
    auto folder = context_.executable_path->parent_path() / "daz";
    if (!is_regular_path(folder / kDazScriptRelative)) return std::nullopt;
    return folder;
}

std::optional<fs::path> DazCiGateRunner::resolve_daz_methodology_dir() const {
    // A DAZ_HOME that lacks the script does not end the search; the next location gets its turn.
    if (auto home = daz_home(); home && !home->empty() && is_regular_path(fs::path(*home) / kDazScriptRelative))
        return fs::path(*home);
    if (auto beside = daz_dir_beside_executable()) return beside;
    const auto& development = context_.development_location;
    if (!development.empty() && is_regular_path(development / kDazScriptRelative)) return development;
    return std::nullopt;
}

// An empty optional means the location was acceptable but holds no script, which run_ci_gate
// reports as a missing checker. The error means the location itself was refused.
Result<std::optional<TrustedCheckerScript>>
DazCiGateRunner::resolve_trusted_cli_path(const fs::path& workspace_root, std::string_view configured) const {
    const std::string trimmed(plumbing::utf8::trim(configured));
    const auto default_script = context_.development_location / kDazScriptRelative;
    // Naming the default script does not pin its folder: it starts the same search as a blank
    // path, so DAZ_HOME may still win.
    if (trimmed.empty() || fs::path(trimmed) == default_script) {
        if (auto folder = resolve_daz_methodology_dir())
            return TrustedCheckerScript{*folder / kDazScriptRelative, false};
        return std::optional<TrustedCheckerScript>{};
    }
    // A blank DAZ_HOME names no folder: joined with the script it would make a path relative
    // to wherever the engine runs.
    if (auto home = daz_home(); home && !home->empty() && fs::path(trimmed) == fs::path(*home) / kDazScriptRelative) {
        if (!is_regular_path(trimmed)) return std::optional<TrustedCheckerScript>{};
        return TrustedCheckerScript{fs::path(trimmed), false};
    }
    const auto untrusted = [&] {
        return std::unexpected(Error::coded(
            std::string(error_codes::kUntrustedCiGatePath),
            fmt::format("{}: '{}' is outside trusted VAVEVIV-DAZ locations", error_codes::kUntrustedCiGatePath, trimmed)));
    };
    const auto root = canonical_or_none(workspace_root);
    if (!root) return untrusted();
    const fs::path given(trimmed);
    // A relative path is taken from the workspace root, not from the engine's current folder.
    // Links are resolved before the tests below, so they judge the real target:
    // `bin/daz-check.mjs` linked to /opt/x.mjs resolves outside the root and is refused. A path
    // that does not exist is refused too.
    const auto candidate = canonical_or_none(given.is_absolute() ? given : *root / given);
    if (!candidate || !lies_inside(*candidate, *root)) return untrusted();
    // Lying inside the root is not enough; the resolved path must be one of these two places. A
    // link from `bin/daz-check.mjs` to `tools/other.mjs` in the same workspace is therefore
    // refused as well.
    if (*candidate != *root / kDazScriptRelative && *candidate != *root / kDazPackageScriptRelative) return untrusted();
    if (!is_regular_path(*candidate)) return std::optional<TrustedCheckerScript>{};
    // The flag makes run_ci_gate send this script through run_sandboxed.
    return TrustedCheckerScript{*candidate, true};
}

std::optional<fs::path> DazCiGateRunner::resolve_node_program() const {
    if (context_.executable_path && context_.executable_path->has_parent_path()) {
        auto beside = context_.executable_path->parent_path() / "node";
        if (is_regular_path(beside)) return beside;
    }
    const auto environment = context_.environment ? context_.environment() : process::EnvironmentBlock::from_process();
    const auto path = environment.get("PATH");
    if (!path) return std::nullopt;
    // Relative entries are skipped: a `node` in whatever folder the engine runs in never runs.
    return process::find_program_on_path("node", *path);
}

// Each way out goes through `finish`, so early failures carry the gate name, theme, phase and
// duration just as a completed run does.
CiGateReceipt DazCiGateRunner::run_ci_gate(const std::string& workspace_root, const CiGatePolicy& policy) const {
    const std::uint64_t started = plumbing::now_epoch_ms();
    const std::string theme = text_or_default(policy.theme, kCiGateDefaultTheme);
    const std::string phase = text_or_default(policy.phase, kCiGateDefaultPhase);
    const auto finish = [&](CiGateReceipt receipt) {
        receipt.gate = std::string(kCiGateName);
        receipt.theme = theme;
        receipt.phase = phase;
        const std::uint64_t now = plumbing::now_epoch_ms();
        // Epoch time can be set back during a run; without this test the unsigned subtraction
        // would wrap to a huge duration.
        receipt.durationMs = now > started ? now - started : 0;
        return receipt;
    };

    // A checker that cannot be run at all fails the gate, and says so: it is not a finding
    // about the code.
    const auto unavailable = [&](std::string summary) {
        auto receipt = failed_receipt(std::move(summary), kCiGateFailureExitCode);
        receipt.checkerUnavailable = true;
        return finish(std::move(receipt));
    };
    auto script = resolve_trusted_cli_path(workspace_root, policy.dazCliPath);
    if (!script) return unavailable(script.error().message);
    // Nothing is fetched in place of a missing checker.
    if (!*script) return unavailable(std::string(kCiGateCheckerNotFound));
    const auto node = resolve_node_program();
    if (!node) return unavailable("spawn failed: node was not found beside the engine or on PATH");

    // The first argument is the script for node to run and the rest reach the script itself.
    // Node's own path is not in the list, since both run functions take it separately.
    const std::vector<std::string> arguments{(*script)->path.string(), workspace_root, "--phase", phase,
                                             "--theme", theme, "--format", "compact"};
    const std::uint64_t limit = effective_ci_gate_timeout_ms(policy.timeoutMs);
    CheckerRun run;
    if ((*script)->inside_workspace) {
        run = run_sandboxed(*node, arguments, workspace_root, context_, limit);
    } else {
        auto environment = context_.environment ? context_.environment() : process::EnvironmentBlock::from_process();
        // The block is a local copy, so the engine's own environment keeps its variables.
        environment.remove_sensitive_variables();
        run = run_direct(*node, arguments, std::move(environment), limit);
    }
    if (!run.exit_code) {
        // A timeout means the checker did start, so it gets code 124 and leaves checkerUnavailable
        // unset; the other failures get code 2 and set it.
        if (!run.timed_out) return unavailable(run.failure);
        return finish(failed_receipt(run.failure, kCiGateTimeoutExitCode));
    }

    const auto counts = parse_checker_counts(run.stdout_text);
    CiGateReceipt receipt;
    receipt.exitCode = *run.exit_code;
    receipt.passed = receipt.exitCode == 0;
    // A failing exit without an error figure still counts as one blocking finding: exit 2 with no
    // `errors=` gives 1, exit 1 with `errors=4` gives 4, exit 0 with `errors=0` gives 0.
    receipt.blockingCount = counts.errors == 0 && receipt.exitCode != 0 ? 1 : counts.errors;
    receipt.advisoryCount = counts.warnings;
    receipt.summary = checker_summary(run.stdout_text, run.stderr_text, receipt.exitCode);
    return finish(std::move(receipt));
}

std::vector<domain::types::AgentProfile> DazCiGateRunner::load_workspace_profiles(
    const std::filesystem::path& workspace_root) const {
    // The folder must not be a link either: a workspace cannot point the engine at a profiles
    // file kept elsewhere.
    plumbing::UniqueFd root(::open(workspace_root.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    // The root itself may be reached through a link, as the open above does not refuse one; the
    // two steps beneath it do.
    if (!root) return {};
    const auto folder = open_beneath(root.get(), kWorkspaceProfilesFolder, O_DIRECTORY, S_IFDIR);
    if (!folder) return {};
    // Opened relative to the folder's descriptor, so replacing the folder's path after its check
    // cannot lead to another file.
    const auto file = open_beneath(folder.get(), kWorkspaceProfilesFile, 0, S_IFREG);
    if (!file) return {};

    const auto text = read_at_most(file.get(), kProfilesReadLimit);
    if (!text) return {};
    auto parsed = domain::types::AgentProfile::parse_workspace_profiles_strict(*text);
    if (!parsed) return {};
    return std::move(*parsed);
}

} // namespace dz::infrastructure
