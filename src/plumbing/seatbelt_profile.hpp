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

// What the bubblewrap sandbox hides beyond the twenty paths above, by kind. Relative to the
// home folder. A path inside a folder that is hidden as a whole is not hidden a second time;
// a path the host lacks is skipped. Whatever a store is on disk (a folder or a file), an empty
// read-only tmpfs or the null device takes its place, so a program finds it empty, not broken.
// clang-format off
inline constexpr auto kLinuxHiddenHomePaths = std::to_array<std::string_view>({
    // The desktop's login keyring, the counterpart of Library/Keychains, and its older home.
    ".local/share/keyrings", ".local/share/kwalletd", ".gnome2/keyrings",
    // The engine's whole state folder: sign-in tokens, keys and every workspace's snapshot store.
    ".vaveviv",
    // Git and code-hosting tools' credential stores (git's XDG store beside ~/.git-credentials).
    ".config/git/credentials", ".config/gh", ".config/glab-cli", ".config/hub",
    // Cloud and infrastructure command-line tools' sign-ins and tokens.
    ".terraform.d", ".terraformrc", ".vault-token", ".config/doctl", ".oci", ".config/hcloud", ".s3cfg", ".boto",
    ".pulumi",
    // Database clients' passwords.
    ".pgpass", ".my.cnf", ".mylogin.cnf",
    // Build tools' and package registries' publishing credentials.
    ".pypirc", ".m2/settings.xml", ".m2/settings-security.xml", ".gradle/gradle.properties", ".cargo/credentials",
    ".gem/credentials", ".nuget/NuGet/NuGet.Config", ".config/NuGet/NuGet.Config", ".config/composer/auth.json",
    ".composer/auth.json", ".yarnrc.yml",
    // Password managers and secret stores.
    ".password-store", ".config/op", ".config/Bitwarden CLI",
    // Browser and mail profiles: cookies, saved logins, the NSS key database.
    ".mozilla", ".thunderbird", ".config/google-chrome", ".config/chromium", ".config/BraveSoftware",
    ".config/microsoft-edge", ".config/vivaldi", ".config/opera", ".pki",
    // Cloud-sync clients' account tokens.
    ".config/rclone", ".dropbox", ".config/Nextcloud", ".config/onedrive",
    // The desktop session's cookies: X and ICE authority, the sound server's cookie.
    ".Xauthority", ".ICEauthority", ".config/pulse", ".pulse-cookie",
    // Interactive interpreters' histories, which often hold a pasted key.
    ".python_history", ".psql_history", ".mysql_history", ".node_repl_history", ".sqlite_history", ".rediscli_history",
});
// clang-format on

// Absolute paths the bubblewrap sandbox hides whoever runs the engine, by kind.
// clang-format off
inline constexpr auto kLinuxHiddenHostPaths = std::to_array<std::string_view>({
    // Files only root may read: password hashes, the machine's SSH host keys, TLS and Kerberos
    // keys. An engine running as root would otherwise hand them to every command.
    "/etc/shadow", "/etc/shadow-", "/etc/gshadow", "/etc/gshadow-", "/etc/security/opasswd",
    "/etc/ssh/ssh_host_rsa_key", "/etc/ssh/ssh_host_ecdsa_key", "/etc/ssh/ssh_host_ed25519_key",
    "/etc/ssh/ssh_host_dsa_key", "/etc/ssl/private", "/etc/krb5.keytab",
    // Every user's runtime folder: the session bus, Wayland, PulseAudio/PipeWire, gpg-agent and
    // keyring sockets. A read-only bind does not refuse connect(), so the folders go.
    "/run/user",
    // Sockets that run programs outside the sandbox for whoever connects (as root, with every
    // power): the system bus (a service manager's transient units), the service manager's own
    // socket, container engines.
    "/run/dbus", "/run/systemd/private", "/run/docker.sock", "/run/containerd", "/run/podman", "/run/snapd.socket",
    "/run/snapd-snap.socket",
});
// clang-format on

// The host folders every command gets a fresh, private copy of; `TMPDIR` names the first.
// What a command writes outside the workspace lands there and ends with it, and nothing of
// other programs' temporary data (X sockets, ssh-agent sockets, other workspaces) is in view.
inline constexpr std::array<std::string_view, 2> kPrivateTemporaryFolders = {"/tmp", "/var/tmp"};

// The command keeps no capability, root or not: no mount or umount that could undo the
// sandbox's own mounts, no raw socket, no module, no ptrace of another program.
// Bubblewrap also sets no_new_privs, so no set-user-id program gives one back.
inline constexpr std::array<std::string_view, 2> kBwrapCapabilityOptions = {"--cap-drop", "ALL"};

// The host's /proc, /dev and /sys never lie under the sandbox's own mounts: the root is built
// from the host root's entries, leaving these out, and a fresh /dev and /proc are mounted.
// /sys is bound read-only on its own; /tmp and /var/tmp are private.
inline constexpr std::array<std::string_view, 4> kRootEntriesNotBound = {"proc", "dev", "sys",
                                                                         "tmp"};

// The namespaces every bubblewrap sandbox runs in, right after the program: its own process
// table (so that /proc shows only the command's processes: no host process to signal, to
// read the environment of, or to reach the host's file system through /proc/<pid>/root),
// its own IPC objects and host name, and an end together with the engine. The command's
// first process is the namespace's init: when it ends, everything it started ends with it.
inline constexpr std::array<std::string_view, 4> kBwrapNamespaceOptions = {
    "--unshare-pid",
    "--unshare-ipc",
    "--unshare-uts",
    "--die-with-parent",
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

// One entry of the host's root folder, symbolic links not followed.
struct RootEntry {
    std::string name;
    // Folder or File (what the entry is, links followed); Missing for a dangling link.
    PathKind kind = PathKind::Missing;
    // The link's text, for a symbolic link.
    std::optional<std::string> link_target;
    bool operator==(const RootEntry&) const = default;
};

// What the bubblewrap builder needs to know of the machine.
struct BwrapHostView {
    // The kind of a path, following symbolic links.
    std::function<PathKind(const std::string&)> path_kind;
    // The entries of the host's root folder.
    std::function<std::vector<RootEntry>()> root_entries;
    // The value of TMPDIR, if set.
    std::optional<std::string> tmpdir;
    // Desktop session paths named by the environment ($XDG_RUNTIME_DIR, $XAUTHORITY,
    // $SSH_AUTH_SOCK), hidden like credentials.
    std::vector<std::string> desktop_paths;
    // Further home folders whose credential stores are hidden as well: the user's home from the
    // password database when HOME points elsewhere. Not filled by `real`.
    std::vector<std::string> other_homes;
    // Further folders to cover with an empty read-only tmpfs, home folder or not: the
    // engine's state folder when it lies outside the home folder. Not filled by `real`.
    std::vector<std::string> hidden_folders;
    // Folders outside the workspace that git in the command's own repository writes (a linked
    // worktree's git folder, its repository's objects and refs), bound writable after the
    // workspace and before its carve-outs and `read_only_paths`, which keep setup files
    // read-only.
    // Only folders that exist. Not filled by `real`.
    std::vector<std::string> writable_paths;
    // The folder of the command's own repository when it lies outside the workspace (a linked
    // worktree's common folder), bound read-only before `writable_paths`, so that all of it is
    // in view, even inside a private temporary folder. Not filled by `real`.
    std::optional<std::string> own_repository_folder;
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

// The bubblewrap command line for a policy; nothing for Unrestricted. The root is the host
// root's entries bound read-only (kRootEntriesNotBound left out) with a fresh /dev and /proc,
// /proc/sys and /proc/sysrq-trigger read-only and /sys bound read-only. The temporary folders
// (kPrivateTemporaryFolders, and the host's TMPDIR when it is a folder of its own) are private
// tmpfs mounts; a home folder inside one is bound read-only into it. WorkspaceWrite binds the
// workspace writable, with its carve-outs that exist read-only again, and cuts the network
// unless allowed; ReadOnly always cuts it and keeps the temporary folders read-only. With a
// home folder, existing credential stores are covered by an empty read-only tmpfs (folders)
// or /dev/null (files); so are the host paths of kLinuxHiddenHostPaths, the desktop paths and
// the host's `hidden_folders` that exist. The command runs in fresh process, IPC and host-name
// namespaces (kBwrapNamespaceOptions) without a capability (kBwrapCapabilityOptions). Never
// --new-session: the runner starts bubblewrap in a session of its own, and the command's
// processes stay in that one process group, so that a timeout or a cancel stops them all with
// one group kill.
std::optional<BwrapInvocation> build_linux_bwrap_invocation(
    SandboxPolicy policy, std::string_view workspace_root, std::optional<std::string_view> home,
    const BwrapHostView& host = BwrapHostView::real());

// The probe that tells whether bubblewrap can isolate on this machine: status 0 means yes. It
// asks for every namespace, the capability drop, the read-only /proc/sys and a private /tmp,
// so that a machine that cannot give one of them refuses every command instead of running it
// with less.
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
