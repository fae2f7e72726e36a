#pragma once
// What a shell command may do, decided before it runs:
// - the sandbox a policy maps to: the macOS seatbelt profile with its named parameters,
//   and the bubblewrap command line that gives the same confinement on Linux;
// - the command risk classifier, which rates a command read-only, mutating, high-impact
//   or blocked without running anything.
//
// Both builders are pure apart from resolving paths on disk (and, for bubblewrap, asking
// what kind of file a path is); neither starts a process.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plumbing/env.hpp"
#include "plumbing/sandbox_policy.hpp"

namespace dz::plumbing::seatbelt_profile {

// ---------------------------------------------------------------- protected paths

// Folders and files inside the workspace that stay read-only under WorkspaceWrite: git
// hooks and configuration (which run or steer programs outside any sandbox) and the
// agents' own settings. Relative to the workspace root; the index names the parameter.
inline constexpr std::array<std::string_view, 7> kReadOnlyCarveOuts = {
    ".git/hooks", ".git/config", ".githooks", ".vaveviv", ".zevovadi", ".agents", ".claude",
};

// Credential stores in the home folder that a sandboxed command may not touch. Relative to
// the home folder; the index names the parameter.
inline constexpr std::array<std::string_view, 20> kCredentialPaths = {
    ".ssh",                    // 0
    ".gnupg",                  // 1
    ".aws",                    // 2
    ".vaveviv/credentials",    // 3
    ".vaveviv/config.json",    // 4
    ".vaveviv/secrets",        // 5
    ".zevovadi/credentials",   // 6
    ".zevovadi/config.json",   // 7
    ".zevovadi/secrets",       // 8
    "Library/Keychains",       // 9
    ".npmrc",                  // 10
    ".netrc",                  // 11
    ".git-credentials",        // 12
    ".kube",                   // 13
    ".azure",                  // 14
    ".config/gcloud",          // 15
    ".docker/config.json",     // 16
    ".cargo/credentials.toml", // 17
    ".zsh_history",            // 18
    ".bash_history",           // 19
};

// Where Linux desktops keep the login keyring, the counterpart of Library/Keychains. Hidden
// by the bubblewrap sandbox after the twenty paths above.
inline constexpr std::string_view kLinuxKeyringPath = ".local/share/keyrings";

// Further secrets that the bubblewrap sandbox hides after the keyring: the engine's whole
// state folder (sign-in tokens, keys and every workspace's snapshot store), database and
// registry credentials, and the histories of interactive interpreters, which often hold a
// pasted key. Relative to the home folder. A path inside a folder that is hidden as a
// whole (such as ".vaveviv/config.json" above) is not hidden a second time.
inline constexpr std::array<std::string_view, 8> kLinuxHiddenHomePaths = {
    ".vaveviv",       ".pgpass",        ".config/gh",     ".pypirc",
    ".python_history", ".psql_history", ".mysql_history", ".node_repl_history",
};

// The namespaces every bubblewrap sandbox runs in, right after the program: its own process
// table (so that /proc shows only the command's processes: no host process to signal, to
// read the environment of, or to reach the host's file system through /proc/<pid>/root),
// its own IPC objects and host name, and an end together with the engine. The command's
// first process is the namespace's init: when it ends, everything it started ends with it.
inline constexpr std::array<std::string_view, 4> kBwrapNamespaceOptions = {
    "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--die-with-parent",
};

// The canonical absolute form of a path (symbolic links followed), or the path exactly as
// given when that fails (for example because it does not exist). Bytes that are not UTF-8
// become U+FFFD.
std::string resolve_sandbox_path(std::string_view path);

// ---------------------------------------------------------------- seatbelt profile

struct SeatbeltParameter {
    std::string name;
    std::string value;
    bool operator==(const SeatbeltParameter&) const = default;
};

struct SeatbeltInvocation {
    std::string profile;
    std::vector<SeatbeltParameter> parameters;
};

// The profile text and its parameters for `sandbox-exec`; nothing for Unrestricted. The
// credential parameters and lines are present only when a home folder is given.
// `read_only_paths` (the git folders of the repositories above the command's folder, which
// a temporary folder's write rule would otherwise cover) are denied writing after every
// allow rule, as parameters `RO_GIT_0`, `RO_GIT_1`... after the carve-outs.
std::optional<SeatbeltInvocation> build_macos_seatbelt_invocation(SandboxPolicy policy,
                                                                  std::string_view workspace_root,
                                                                  std::optional<std::string_view> home,
                                                                  const std::vector<std::string>& read_only_paths = {});

// ---------------------------------------------------------------- bubblewrap

enum class PathKind : std::uint8_t { Missing, Folder, File };

// What the bubblewrap builder needs to know of the machine.
struct BwrapHostView {
    // The kind of a path, following symbolic links.
    std::function<PathKind(const std::string&)> path_kind;
    // The value of TMPDIR, if set.
    std::optional<std::string> tmpdir;
    // Further folders to cover with an empty read-only tmpfs, home folder or not: the
    // engine's state folder when it lies outside the home folder. Not filled by `real`.
    std::vector<std::string> hidden_folders;
    // Further paths bound read-only after the temporary folders, the workspace and its
    // carve-outs: the git folders of the repositories the command's folder lies in, so that a
    // workspace under a temporary folder keeps them as protected as one elsewhere. Only those
    // that exist. Not filled by `real`.
    std::vector<std::string> read_only_paths;

    // The real file system and the given environment.
    static BwrapHostView real(const env::Reader& env = env::process());
};

// The bubblewrap program, by absolute path (a build setting); never looked up in PATH.
std::string_view bwrap_program();

struct BwrapInvocation {
    // The program and its options, ending with "--".
    std::vector<std::string> arguments;

    // The whole command line that runs `command` with /bin/sh inside the sandbox.
    std::vector<std::string> shell_command_line(std::string_view command) const;
};

// The bubblewrap command line for a policy; nothing for Unrestricted. The root file system
// is mounted read-only with a fresh /dev and /proc; WorkspaceWrite binds the temporary
// folders and the workspace writable, with its carve-outs that exist read-only again, and
// cuts the network unless allowed; ReadOnly always cuts it. With a home folder, existing
// credential folders are covered by an empty read-only tmpfs and credential files by
// /dev/null; so are the host's `hidden_folders` that exist. The command runs in fresh process, IPC and host-name namespaces
// (kBwrapNamespaceOptions). Never --new-session: the runner starts bubblewrap in a session
// of its own, and the command's processes stay in that one process group, so that a timeout
// or a cancel stops them all with one group kill.
std::optional<BwrapInvocation> build_linux_bwrap_invocation(SandboxPolicy policy, std::string_view workspace_root,
                                                            std::optional<std::string_view> home,
                                                            const BwrapHostView& host = BwrapHostView::real());

// The probe that tells whether bubblewrap can isolate on this machine: status 0 means yes.
std::vector<std::string> bwrap_probe_command_line();

// ---------------------------------------------------------------- command risk

struct CommandRisk {
    enum class Level : std::uint8_t { ReadOnly, Mutating, HighImpact, Blocked };

    Level level = Level::ReadOnly;
    // Empty for ReadOnly.
    std::string reason;

    static CommandRisk read_only() { return {Level::ReadOnly, {}}; }
    static CommandRisk mutating(std::string reason) { return {Level::Mutating, std::move(reason)}; }
    static CommandRisk high_impact(std::string reason) { return {Level::HighImpact, std::move(reason)}; }
    static CommandRisk blocked(std::string reason) { return {Level::Blocked, std::move(reason)}; }

    bool operator==(const CommandRisk&) const = default;
};

// Longest command text that is inspected; longer text is blocked.
inline constexpr std::size_t kMaxInspectedCommandBytes = 65536;
// Deepest nesting of shell scripts (sh -c) that is inspected; deeper is blocked.
inline constexpr std::uint32_t kMaxScriptNesting = 16;

// Rates a command. `depth` is 0 for every outside caller and grows by one for each nested
// shell script. Deterministic, never fails, runs nothing.
CommandRisk classify_command_risk(std::string_view command, std::uint32_t depth);

// Splits a pipeline segment into words as a simple shell would, without expansion: quotes
// removed after the POSIX rules (`shell_lexer`), Unicode white space separating words
// outside quotes. Empty words are not produced.
std::vector<std::string> split_shell_words(std::string_view segment);

// The git subcommand (lower-cased) of the words after "git", skipping global options.
std::optional<std::string> git_subcommand(const std::vector<std::string>& words_after_git);

// The verdict of the transfer-tool rules for curl, wget, nc, ncat, scp and rsync: none when
// the command is merely a network command. `statement` is the whole statement the segment
// belongs to.
std::optional<CommandRisk> classify_transfer_command(std::string_view command_word,
                                                     const std::vector<std::string>& arguments,
                                                     std::string_view statement);

} // namespace dz::plumbing::seatbelt_profile
