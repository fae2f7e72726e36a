#include "infrastructure/shell/shell_runner.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "infrastructure/process/child_process.hpp"
#include "infrastructure/process/program_lookup.hpp"
#include "infrastructure/process/supervisor.hpp"
#include "infrastructure/process/wait_status.hpp"
#include "infrastructure/shell/sandbox_launcher.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "plumbing/home_dir.hpp"
#include "plumbing/seatbelt_profile.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/secret_shape.hpp"
#include "plumbing/shell_guard.hpp"
#include "plumbing/utf8.hpp"
#include "build_config.hpp"

namespace dz::infrastructure::shell_runner {

namespace {

namespace sp = plumbing::seatbelt_profile;
namespace utf8 = plumbing::utf8;
using process::decode_wait_status;
using plumbing::SafetyPolicy;
using Redactor = plumbing::DeterministicSecretRedactor;
using plumbing::shell_guard::ShellCommandGuard;

// The probe must not hang the first command for ever if bubblewrap misbehaves.
constexpr std::chrono::milliseconds kProbeTimeout{10'000};
constexpr std::size_t kProbeDetailBytes = 2048;
// Asking git where a linked worktree keeps its repository must not hold up a command.
constexpr std::chrono::milliseconds kRepositoryLookupTimeout{5'000};
constexpr std::size_t kRepositoryLookupBytes = 16384;

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

// A path as its components, the way paths are compared: repeated and trailing slashes and
// interior "." components do not count.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) out.emplace_back("/");
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && (part != "." || (first && !path.starts_with('/')))) out.push_back(part);
        if (!part.empty()) first = false;
        start = end + 1;
    }
    return out;
}

// HOME when usable, else the user's home folder from the password database: the
// credential stores are hidden even for an engine started without HOME.
std::optional<std::string> home_folder(const process::EnvironmentBlock& environment) {
    auto home = plumbing::user_home_dir(environment.reader());
    if (!home || !utf8::is_valid(home->native())) return std::nullopt;
    return home->string();
}

// The desktop application's settings folder ($XDG_CONFIG_HOME/VavevivCode, else under
// ~/.config): its single-instance socket would let a command hand the application a folder to
// open with an engine outside the sandbox, and its files are the user's, not the workspace's.
std::optional<std::string> application_settings_folder(const process::EnvironmentBlock& environment,
                                                       const std::optional<std::string>& home) {
    constexpr std::string_view kApplicationFolder = "VavevivCode";
    if (auto config = environment.get("XDG_CONFIG_HOME"); config && config->starts_with('/')) {
        return (std::filesystem::path(*config) / kApplicationFolder).string();
    }
    if (!home) return std::nullopt;
    return (std::filesystem::path(*home) / ".config" / kApplicationFolder).string();
}

// A secret can sit under any name (HARMLESS=sk-proj-...): a sandboxed command also loses
// every variable whose value, alone or after its name, the redactor would change, and every
// one whose value has the shape of an AWS secret access key, which has no prefix to find.
void remove_secret_valued_variables(process::EnvironmentBlock& environment) {
    std::vector<std::string> names;
    for (const auto& entry : environment.entries()) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view value = std::string_view(entry).substr(eq + 1);
        if (Redactor::redact(value) != value || Redactor::redact(entry) != entry ||
            plumbing::has_aws_secret_key_shape(value)) {
            names.push_back(entry.substr(0, eq));
        }
    }
    for (const auto& name : names) environment.remove(name);
}

// The variables a sandboxed command keeps: what builds, tests, package managers and git need
// to find their tools, settings and locale. Everything else stays with the engine: the
// desktop's (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR,
// SSH_AUTH_SOCK, PULSE_SERVER, SESSION_MANAGER...), other services' (DOCKER_HOST, VAULT_ADDR,
// KRB5CCNAME, PGPASSFILE...) and any secret under a name nobody could list in advance.
// clang-format off
constexpr auto kBuildVariables = std::to_array<std::string_view>({
    // The session's basics.
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "TERM", "COLORTERM", "TERMINFO", "LANG", "LANGUAGE", "TZ", "EDITOR",
    "VISUAL", "PAGER", "NO_COLOR", "FORCE_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "CI", "SOURCE_DATE_EPOCH",
    "DEBIAN_FRONTEND",
    // Where programs keep their settings (not the runtime folder, which holds the desktop's
    // sockets).
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
    // Compilers, linkers and build systems.
    "CC", "CXX", "CPP", "LD", "AR", "NM", "RANLIB", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "LDLIBS", "MAKEFLAGS",
    "CMAKE_GENERATOR", "CMAKE_BUILD_PARALLEL_LEVEL", "CMAKE_PREFIX_PATH", "PKG_CONFIG_PATH", "LD_LIBRARY_PATH",
    "LIBRARY_PATH", "CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH",
    // Language tool chains and their environments.
    "JAVA_HOME", "GOPATH", "GOROOT", "GOFLAGS", "GOPRIVATE", "GOPROXY", "CARGO_HOME", "RUSTUP_HOME", "RUSTUP_TOOLCHAIN",
    "RUSTFLAGS", "NODE_PATH", "NODE_OPTIONS", "NVM_DIR", "NVM_BIN", "PYTHONPATH", "VIRTUAL_ENV", "CONDA_PREFIX",
    "CONDA_DEFAULT_ENV", "PYENV_ROOT", "PYENV_VERSION",
    // Git's identity and the configuration it is pointed at.
    "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM", "GIT_TERMINAL_PROMPT",
    // Certificate stores that package managers behind an inspecting proxy need.
    "SSL_CERT_FILE", "SSL_CERT_DIR", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "NODE_EXTRA_CA_CERTS", "GIT_SSL_CAINFO",
    // The engine's own tool folder (enrich_shell_environment).
    "DAZ_HOME",
});
// clang-format on
// Name prefixes kept: the locale's categories.
constexpr auto kBuildVariablePrefixes = std::to_array<std::string_view>({"LC_"});
// Kept only when the command is granted the network.
// clang-format off
constexpr auto kProxyVariables = std::to_array<std::string_view>({
    "http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY",
    "ALL_PROXY", "NO_PROXY",
});
// clang-format on

bool is_build_variable(std::string_view name, bool network) {
    auto listed = [name](const auto& list) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    if (listed(kBuildVariables) || (network && listed(kProxyVariables))) return true;
    return std::any_of(kBuildVariablePrefixes.begin(), kBuildVariablePrefixes.end(),
                       [name](std::string_view prefix) {
                           return name.starts_with(prefix) && name.size() > prefix.size();
                       });
}

void keep_only_build_variables(process::EnvironmentBlock& environment, bool network) {
    std::vector<std::string> names;
    for (const auto& entry : environment.entries()) {
        std::string name = entry.substr(0, entry.find('='));
        if (!is_build_variable(name, network)) names.push_back(std::move(name));
    }
    for (const auto& name : names) environment.remove(name);
}

// The lines git prints for `arguments` in `folder`, run with neither the system's nor the
// user's configuration and nothing to prompt; none when it fails. Only for subcommands that
// run no program of the repository's configuration (`rev-parse`, `worktree list`).
std::optional<std::vector<std::string>> git_lines(const std::filesystem::path& git,
                                                  const std::filesystem::path& folder,
                                                  std::vector<std::string> arguments,
                                                  const process::EnvironmentBlock& environment) {
    process::SpawnRequest request;
    request.program = git.string();
    request.arguments = std::move(arguments);
    request.working_folder = folder;
    request.environment = process::EnvironmentBlock::from_entries(
        {"PATH=" + environment.get("PATH").value_or(""), "GIT_CONFIG_NOSYSTEM=1",
         "GIT_CONFIG_GLOBAL=/dev/null", "GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0",
         "HOME=/nonexistent"});
    request.stderr_mode = process::OutputMode::Null;
    process::SupervisionSettings settings;
    settings.timeout = kRepositoryLookupTimeout;
    settings.keep_bytes_per_stream = kRepositoryLookupBytes;
    auto run = process::run_supervised(request, settings);
    if (!run || run->end != process::SupervisionEnd::Exited || run->wait_status != 0) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::string_view rest = run->stdout_bytes;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return lines;
}

// What the sandbox shows and lets git write of the repository of a linked worktree that is
// the command's folder, when that repository lies outside the workspace: all of its folder
// read-only, and writable only what a commit in the worktree writes: the worktree's own git
// folder (index, HEAD, its logs) and the repository's objects, refs and logs. The rest of the
// repository's folder (the other worktrees' folders and their configuration, hooks, modules)
// is where a command could plant a program for git outside.
//
// Only a worktree that git itself lists as one of that repository's, and only while the
// workspace's git setup is trusted: a `.git` file pointing elsewhere must not open another
// repository to the command.
struct OwnRepositoryOutside {
    // The repository's common folder, read-only.
    std::optional<std::string> folder;
    // What git writes.
    std::vector<std::string> writable;
};
OwnRepositoryOutside own_repository_folders_outside(const std::filesystem::path& folder,
                                                    const std::filesystem::path& workspace_root,
                                                    const process::EnvironmentBlock& environment) {
    struct stat st {};
    if (::lstat((folder / ".git").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (git_setup_guard::git_refusal(workspace_root)) return {};
    const auto git = process::find_program_on_path("git", environment.get("PATH").value_or(""));
    if (!git) return {};
    const auto answer = git_lines(
        *git, folder, {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"},
        environment);
    if (!answer || answer->size() != 2) return {};
    const std::string git_folder = sp::resolve_sandbox_path((*answer)[0]);
    const std::string common = sp::resolve_sandbox_path((*answer)[1]);
    auto below = [](const std::string& path, const std::string& base) {
        return path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/';
    };
    const std::string root = sp::resolve_sandbox_path(workspace_root.string());
    if (!common.starts_with('/') || !below(git_folder, common + "/worktrees") || common == root ||
        below(common, root)) {
        return {};
    }
    const auto worktrees = git_lines(
        *git, folder, {"--git-dir=" + common, "worktree", "list", "--porcelain"}, environment);
    const std::string own = sp::resolve_sandbox_path(folder.string());
    constexpr std::string_view kWorktreeLine = "worktree ";
    if (!worktrees ||
        std::none_of(worktrees->begin(), worktrees->end(), [&](const std::string& line) {
            return line.starts_with(kWorktreeLine) &&
                   sp::resolve_sandbox_path(line.substr(kWorktreeLine.size())) == own;
        })) {
        return {};
    }

    OwnRepositoryOutside out;
    out.folder = common;
    out.writable.push_back(git_folder);
    for (const char* part : {"objects", "refs", "logs"})
        out.writable.push_back(common + "/" + part);
    return out;
}

std::string timeout_advisory(std::uint64_t timeout_ms, bool emitted_output) {
    if (emitted_output) {
        return fmt::format(
            "[Timeout Advisory] Command remained running until the {}ms timeout and emitted output (preserved in "
            "stdout/stderr). Interactive GUI apps and servers stay running until stopped\u2014use Run Project "
            "(\u2318R) or a detached launch rather than `open ./binary`.",
            timeout_ms);
    }
    return fmt::format(
        "[Timeout Advisory] Command remained running until the {}ms timeout with no output. If launching a GUI app "
        "or long-running server, use Run Project (\u2318R) or pass an explicit startup probe.",
        timeout_ms);
}

struct DecodedOutput {
    std::string stdout_text;
    std::string stderr_text;
};

DecodedOutput decode_output(const process::Supervision& run) {
    // The child has no input to receive the replies, so they are dropped.
    auto stripped = SafetyPolicy::strip_and_respond_pty_queries(run.stdout_bytes, kPtyRows, kPtyColumns);
    return {utf8::decode_lossy(stripped.stripped), utf8::decode_lossy(run.stderr_bytes)};
}

nlohmann::json completed_result(std::string_view command, const std::filesystem::path& folder, bool sandboxed,
                                 const process::Supervision& run) {
    const auto report = decode_wait_status(run.wait_status);
    auto output = decode_output(run);

    std::vector<std::string> advisories;
    if (auto text = ShellCommandGuard::detect_heredoc_file_redirection(command)) advisories.push_back(std::move(*text));
    if (auto text = ShellCommandGuard::detect_terminal_file_read(command)) advisories.push_back(std::move(*text));
    if (auto text = SafetyPolicy::detect_foreground_background_guidance(command)) advisories.push_back(std::move(*text));
    for (auto& text : collect_macos_runtime_advisories(command, folder, sandboxed, report.exit_code, report.signal,
                                                       output.stdout_text, output.stderr_text)) {
        advisories.push_back(std::move(text));
    }

    nlohmann::json result = nlohmann::json::object();
    result["exitCode"] = report.exit_code;
    result["success"] = run.wait_status == 0;
    result["sandboxed"] = sandboxed;
    result["stdout"] = std::move(output.stdout_text);
    result["stderr"] = std::move(output.stderr_text);
    if (report.signal) {
        result["signal"] = *report.signal;
        result["signalName"] = signal_name(*report.signal);
    }
    if (!advisories.empty()) result["ergonomicAdvisories"] = std::move(advisories);
    return result;
}

nlohmann::json timed_out_result(std::string_view command, const std::filesystem::path& folder, bool sandboxed,
                                std::uint64_t timeout_ms, const process::Supervision& run) {
    auto output = decode_output(run);
    auto advisories =
        collect_macos_runtime_advisories(command, folder, sandboxed, -1, std::nullopt, output.stdout_text, output.stderr_text);
    const bool emitted = !utf8::is_blank(output.stdout_text) || !utf8::is_blank(output.stderr_text);
    advisories.push_back(timeout_advisory(timeout_ms, emitted));

    nlohmann::json result = nlohmann::json::object();
    result["exitCode"] = -1;
    result["success"] = false;
    result["timed_out"] = true;
    result["timedOut"] = true;
    result["timeoutMs"] = timeout_ms;
    result["sandboxed"] = sandboxed;
    result["stdout"] = std::move(output.stdout_text);
    result["stderr"] = std::move(output.stderr_text);
    result["ergonomicAdvisories"] = std::move(advisories);
    return result;
}

std::optional<std::filesystem::path> own_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

} // namespace

// ---------------------------------------------------------------- sandbox availability

SandboxAvailability probe_bwrap_sandbox() {
    const auto line = sp::bwrap_probe_command_line();
    process::SpawnRequest request;
    request.program = line.front();
    request.arguments.assign(line.begin() + 1, line.end());
    request.stdout_mode = process::OutputMode::Null;
    process::SupervisionSettings settings;
    settings.timeout = kProbeTimeout;
    settings.keep_bytes_per_stream = kProbeDetailBytes;

    // The probe starts bubblewrap the way every command does, on a confined thread.
    std::optional<Result<process::Supervision>> supervised;
    auto confined =
        run_on_confined_thread([&] { supervised = process::run_supervised(request, settings); });
    if (!confined)
        return {false, fmt::format("the sandbox's launcher could not be confined: {}",
                                   confined.error().message)};
    auto& run = *supervised;
    if (!run)
        return {false,
                fmt::format("{} could not be started: {}", line.front(), run.error().message)};
    if (run->end != process::SupervisionEnd::Exited) {
        return {false, fmt::format("{} did not finish its probe", line.front())};
    }
    if (run->wait_status == 0) return {true, {}};
    const auto report = decode_wait_status(run->wait_status);
    return {false, fmt::format("{} probe exited with status {}: {}", line.front(), report.exit_code,
                               utf8::trim(utf8::decode_lossy(run->stderr_bytes)))};
}

const SandboxAvailability& sandbox_availability() {
    static const SandboxAvailability availability = probe_bwrap_sandbox();
    return availability;
}

// ---------------------------------------------------------------- helpers

ShellRunnerContext ShellRunnerContext::standard() {
    ShellRunnerContext context;
    context.sandbox = [] { return sandbox_availability(); };
    context.environment = [] { return process::EnvironmentBlock::from_process(); };
    context.executable_path = own_executable();
    return context;
}

std::uint64_t clamp_timeout_ms(std::uint64_t timeout_ms) { return std::clamp(timeout_ms, kMinTimeoutMs, kMaxTimeoutMs); }

std::string_view signal_name(int signal_number) {
    // The numbering of Linux, which agrees with the classic table except for the user
    // signals (10 and 12).
    switch (signal_number) {
    case 1: return "SIGHUP";
    case 2: return "SIGINT";
    case 3: return "SIGQUIT";
    case 4: return "SIGILL";
    case 5: return "SIGTRAP";
    case 6: return "SIGABRT";
    case 7: return "SIGBUS";
    case 8: return "SIGFPE";
    case 9: return "SIGKILL";
    case 10: return "SIGUSR1";
    case 11: return "SIGSEGV";
    case 12: return "SIGUSR2";
    case 13: return "SIGPIPE";
    case 14: return "SIGALRM";
    case 15: return "SIGTERM";
    default: return "SIGNAL";
    }
}

void enrich_shell_environment(process::EnvironmentBlock& environment,
                              const std::optional<std::filesystem::path>& executable_path) {
    std::vector<std::string> additions;
    if (executable_path && executable_path->has_parent_path()) {
        const auto folder = executable_path->parent_path();
        additions.push_back(folder.string());
        const auto daz_home = environment.get("DAZ_HOME");
        if (is_folder(folder) && (!daz_home || daz_home->empty()) &&
            is_existing_file(folder / "daz" / "bin" / "daz-check.mjs")) {
            environment.set("DAZ_HOME", (folder / "daz").string());
        }
    }
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin"}) {
        if (is_folder(folder)) additions.emplace_back(folder);
    }
    if (additions.empty()) return;

    std::vector<std::string_view> entries;
    const auto path = environment.get("PATH");
    if (path) {
        std::string_view rest = *path;
        for (;;) {
            auto colon = rest.find(':');
            entries.push_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    std::erase_if(additions, [&](const std::string& addition) {
        const auto parts = path_components(addition);
        return std::any_of(entries.begin(), entries.end(),
                           [&](std::string_view entry) { return path_components(entry) == parts; });
    });

    std::string joined;
    bool first = true;
    for (std::string_view entry : additions) {
        // An entry holding a colon cannot be joined into PATH; leave PATH as inherited.
        if (entry.find(':') != std::string_view::npos) return;
        if (!first) joined.push_back(':');
        joined.append(entry);
        first = false;
    }
    for (auto entry : entries) {
        if (!first) joined.push_back(':');
        joined.append(entry);
        first = false;
    }
    environment.set("PATH", joined);
}

void prepare_workspace_carve_outs(const std::filesystem::path& workspace_root) {
    const auto git = workspace_root / ".git";
    if (!is_folder(git)) return;
    const auto hooks = git / "hooks";
    struct stat st {};
    // Anything already there (a folder, a file, even a dangling link) is left alone.
    if (::lstat(hooks.c_str(), &st) == 0) return;
    std::error_code ec;
    std::filesystem::create_directory(hooks, ec);
}

// ---------------------------------------------------------------- the runner

Result<nlohmann::json> execute_shell_command_sandboxed(std::string_view command, const std::filesystem::path& folder,
                                                       std::uint64_t timeout_ms, const CancellationToken* token,
                                                       SandboxPolicy policy, const ShellRunnerContext& context) {
    return execute_shell_command_sandboxed(command, folder, folder, timeout_ms, token, policy, context);
}

Result<nlohmann::json> execute_shell_command_sandboxed(std::string_view command, const std::filesystem::path& folder,
                                                       const std::filesystem::path& workspace_root,
                                                       std::uint64_t timeout_ms, const CancellationToken* token,
                                                       SandboxPolicy policy, const ShellRunnerContext& context) {
    process::EnvironmentBlock environment =
        context.environment ? context.environment() : process::EnvironmentBlock::from_process();

    std::vector<std::string> line;
    std::optional<git_setup_guard::GitSetupWatch> git_watch;
    const bool sandboxed = policy.kind != SandboxPolicy::Kind::Unrestricted;
    if (sandboxed) {
        const SandboxAvailability availability = context.sandbox ? context.sandbox() : sandbox_availability();
        if (!availability.available) return std::unexpected(Error::text(std::string(kSandboxUnavailableText)));
        if (policy.kind == SandboxPolicy::Kind::WorkspaceWrite) {
            prepare_workspace_carve_outs(folder);
            // The folder is writable inside: what git outside would read from it, from the
            // workspace root down to the folder, is noted before and compared after, however
            // the command ends.
            git_watch.emplace(workspace_root, std::vector<std::filesystem::path>{folder},
                              git_setup_guard::ChangeRoute::SandboxedCommand, environment.reader());
        }
        const auto home = home_folder(environment);
        auto host = sp::BwrapHostView::real(environment.reader());
        if (policy.kind == SandboxPolicy::Kind::WorkspaceWrite) {
            host.read_only_paths = git_setup_guard::read_only_git_paths(workspace_root, folder);
            auto own = own_repository_folders_outside(folder, workspace_root, environment);
            host.own_repository_folder = std::move(own.folder);
            host.writable_paths = std::move(own.writable);
        }
        // Without a usable home folder the engine keeps its state (sign-in tokens, keys, every
        // snapshot store) in the temporary folder, which the sandbox binds writable.
        if (auto state = cas_state_base(environment.reader()); state.in_shared_temp) {
            host.hidden_folders.push_back(state.path.string());
        }
        if (auto settings = application_settings_folder(environment, home)) host.hidden_folders.push_back(*settings);
        // An engine started with HOME pointing elsewhere (as root on a build machine, say) still
        // hides the credential stores of its user's own home folder.
        if (auto own = plumbing::user_home_dir(
                [](const std::string&) { return std::optional<std::string>(); });
            own && utf8::is_valid(own->native())) {
            host.other_homes.push_back(own->string());
        }
        auto invocation = sp::build_linux_bwrap_invocation(
            policy, folder.string(), home ? std::optional<std::string_view>(*home) : std::nullopt, host);
        line = invocation->shell_command_line(command);
    } else {
        line = {"/bin/sh", "-c", std::string(command)};
    }

    environment.remove_sensitive_variables();
    if (sandboxed) {
        keep_only_build_variables(environment, policy.kind == SandboxPolicy::Kind::WorkspaceWrite &&
                                                   policy.allow_network);
        remove_secret_valued_variables(environment);
        // The command's own temporary folder (kPrivateTemporaryFolders).
        environment.set("TMPDIR", sp::kPrivateTemporaryFolders.front());
    }
    enrich_shell_environment(environment, context.executable_path);

    process::SpawnRequest request;
    request.program = line.front();
    request.arguments.assign(std::make_move_iterator(line.begin() + 1), std::make_move_iterator(line.end()));
    request.working_folder = folder;
    request.environment = std::move(environment);

    const std::uint64_t applied_timeout = clamp_timeout_ms(timeout_ms);
    process::SupervisionSettings settings;
    settings.timeout = std::chrono::milliseconds(applied_timeout);
    settings.token = token;
    settings.keep_bytes_per_stream = kOutputCapBytes;
    settings.read_chunk_bytes = kReadChunkBytes;
    settings.drain_after_end = kReaderGrace;
    // Nothing the command started outlives it: in the sandbox the process namespace ends with
    // the command's shell, and without one the shell's process group is stopped.
    settings.stop_group_after_exit = true;

    // A sandboxed command starts from a confined thread (sandbox_launcher.hpp), which stays
    // until the command has ended.
    std::optional<Result<process::Supervision>> outcome;
    auto start_and_supervise = [&] {
        auto child = process::ChildProcess::spawn(request);
        if (!child) {
            outcome = std::unexpected(
                Error::text("Failed to spawn shell command: " + child.error().message));
            return;
        }
        outcome = process::supervise(*child, settings);
    };
    if (sandboxed) {
        if (auto confined = run_on_confined_thread(start_and_supervise); !confined) {
            if (git_watch) git_watch->finish();
            return std::unexpected(Error::text(std::string(kSandboxUnavailableText)));
        }
    } else {
        start_and_supervise();
    }
    if (git_watch) git_watch->finish();
    if (!*outcome) return std::unexpected(std::move(*outcome).error());
    auto& run = **outcome;


    switch (run.end) {
    case process::SupervisionEnd::Exited: return completed_result(command, folder, sandboxed, run);
    case process::SupervisionEnd::TimedOut: return timed_out_result(command, folder, sandboxed, applied_timeout, run);
    case process::SupervisionEnd::Cancelled: return std::unexpected(Error::text(std::string(kCancelledText)));
    case process::SupervisionEnd::WaitFailed:
        return std::unexpected(Error::text("Command execution failed: " + run.failure));
    }
    return std::unexpected(Error::text("Command execution failed: unknown outcome"));
}

Result<nlohmann::json> execute_shell_command_sandboxed(std::string_view command, const std::filesystem::path& folder,
                                                       std::uint64_t timeout_ms, const CancellationToken* token,
                                                       SandboxPolicy policy) {
    static const ShellRunnerContext context = ShellRunnerContext::standard();
    return execute_shell_command_sandboxed(command, folder, timeout_ms, token, policy, context);
}

Result<nlohmann::json> execute_shell_command(std::string_view command, const std::filesystem::path& folder,
                                             std::uint64_t timeout_ms, const CancellationToken* token) {
    return execute_shell_command_sandboxed(command, folder, timeout_ms, token, SandboxPolicy::unrestricted());
}

} // namespace dz::infrastructure::shell_runner
