/*
 * Turns a sandbox policy into text that other code runs: a seatbelt profile with parameters, or a
 * bubblewrap argument list. Both builders first resolve the workspace and home folders, then write
 * rules from broad to narrow, because in both systems a later rule or mount overrides an earlier
 * one; reordering steps therefore changes what is protected. The bubblewrap builder asks a host
 * view about the disk and environment, so a caller can supply its own answers. The probe shares
 * the root-building step and the option lists with the real command line.
 */
#include "plumbing/seatbelt_profile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "plumbing/utf8.hpp"
#include "build_config.hpp"

namespace dz::plumbing::seatbelt_profile {

namespace {

// `relative` must not start with a slash: the path operator drops the base when its right side is
// absolute. "/w" with ".git/hooks" gives "/w/.git/hooks".
std::string join(std::string_view base, std::string_view relative) {
    return (std::filesystem::path(base) / std::filesystem::path(relative)).string();
}

// Resolves after joining, so a protected entry that is itself a symbolic link yields its target's
// path. If the entry does not exist, the joined text comes back, built on a base that was already
// resolved.
std::string resolve_joined(std::string_view base, std::string_view relative) {
    return resolve_sandbox_path(join(base, relative));
}

void append_line(std::string& profile, std::string_view line) {
    profile.append(line);
    profile.push_back('\n');
}

} // namespace

std::string resolve_sandbox_path(std::string_view path) {
    std::string text(path);
    // A text with an embedded NUL is not resolved: `c_str()` would end at the NUL and realpath
    // would answer for a different, shorter path.
    if (text.find('\0') == std::string::npos) {
        // With a null buffer realpath allocates the result with malloc, so it has to be released
        // with free, which the deleter does. A null result leaves `text` as given.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
        if (resolved) text = resolved.get();
    }
    return utf8::decode_lossy(text);
}

// ---------------------------------------------------------------- seatbelt profile

std::optional<SeatbeltInvocation> build_macos_seatbelt_invocation(SandboxPolicy policy,
                                                                  std::string_view workspace_root,
                                                                  std::optional<std::string_view> home,
                                                                  const std::vector<std::string>& read_only_paths) {
    if (policy.kind == SandboxPolicy::Kind::Unrestricted) return std::nullopt;

    SeatbeltInvocation out;
    // Paths travel as named parameters and never as profile text, so a quote or parenthesis in a
    // folder name cannot change the profile's syntax. The names here must match the `param`
    // references written below.
    const std::string root = resolve_sandbox_path(workspace_root);
    out.parameters.push_back({"WORKSPACE_ROOT", root});
    for (std::size_t i = 0; i < kReadOnlyCarveOuts.size(); ++i) {
        out.parameters.push_back({fmt::format("RO_CARVEOUT_{}", i), resolve_joined(root, kReadOnlyCarveOuts[i])});
    }

    auto& profile = out.profile;
    // The last matching rule wins in a seatbelt profile. Everything is allowed first, then all
    // writing is denied, then single folders are opened again; an allow placed before the general
    // write denial would have no effect.
    append_line(profile, "(version 1)");
    append_line(profile, "(allow default)");
    append_line(profile, "(deny file-write*)");
    append_line(profile, "(allow file-write* (subpath \"/dev\"))");

    if (policy.kind == SandboxPolicy::Kind::ReadOnly) {
        // Unlike the offline case of the other branch, this denial gets no localhost exception,
        // and no folder but /dev is opened for writing.
        append_line(profile, "(deny network-outbound)");
    } else {
        // On macOS /tmp and /var are links into /private, so both spellings of each temporary
        // folder are listed.
        append_line(profile, "(allow file-write* (subpath \"/private/tmp\"))");
        append_line(profile, "(allow file-write* (subpath \"/tmp\"))");
        append_line(profile, "(allow file-write* (subpath \"/private/var/folders\"))");
        append_line(profile, "(allow file-write* (subpath \"/var/folders\"))");

        // Builds one rule: a write is allowed if it lies below the workspace and below none of the
        // carve-outs. Each pass of the loop adds one `require-not`, and the final "))" closes
        // `require-all` and `allow`.
        std::string workspace = "(allow file-write* (require-all (subpath (param \"WORKSPACE_ROOT\"))";
        for (std::size_t i = 0; i < kReadOnlyCarveOuts.size(); ++i) {
            workspace += fmt::format(" (require-not (subpath (param \"RO_CARVEOUT_{}\")))", i);
        }
        workspace += "))";
        append_line(profile, workspace);
        // The exclusions above merely keep the workspace rule from allowing a carve-out. For a
        // workspace at /private/tmp/w the temporary-folder rule still matches
        // /private/tmp/w/.git/hooks, so these later denials are what keeps it read-only.
        for (std::size_t i = 0; i < kReadOnlyCarveOuts.size(); ++i) {
            append_line(profile, fmt::format("(deny file-write* (subpath (param \"RO_CARVEOUT_{}\")))", i));
        }
        for (std::size_t i = 0; i < read_only_paths.size(); ++i) {
            std::string name = fmt::format("RO_GIT_{}", i);
            // The rule is written before `name` is moved into the parameter list; afterwards the
            // string's content could no longer be relied on.
            append_line(profile, fmt::format("(deny file-write* (subpath (param \"{}\")))", name));
            out.parameters.push_back({std::move(name), resolve_sandbox_path(read_only_paths[i])});
        }
        // With the network allowed nothing is added, as "(allow default)" already covers it.
        // Otherwise the localhost rule has to follow the general denial to take effect.
        if (!policy.allow_network) {
            append_line(profile, "(deny network-outbound)");
            append_line(profile, "(allow network-outbound (local ip \"localhost:*\"))");
        }
    }

    // These denials come last, so they also hold where the home folder lies inside the workspace
    // or a temporary folder. Reading needs its own line because it is open by default, and the
    // socket line stops connections to unix sockets inside a store.
    if (home) {
        const std::string resolved_home = resolve_sandbox_path(*home);
        for (std::size_t i = 0; i < kCredentialPaths.size(); ++i) {
            std::string name = fmt::format("DENY_CRED_{}", i);
            append_line(profile, fmt::format("(deny file-read* (subpath (param \"{}\")))", name));
            append_line(profile, fmt::format("(deny file-write* (subpath (param \"{}\")))", name));
            append_line(profile,
                        fmt::format("(deny network-outbound (remote unix-socket (subpath (param \"{}\"))))", name));
            out.parameters.push_back({std::move(name), resolve_joined(resolved_home, kCredentialPaths[i])});
        }
    }
    return out;
}

// ---------------------------------------------------------------- bubblewrap

BwrapHostView BwrapHostView::real(const env::Reader& env) {
    BwrapHostView host;
    host.path_kind = [](const std::string& path) {
        // `stat` follows links, so a dangling link counts as Missing, and so does a path that
        // cannot be examined. Whatever is not a folder, sockets and devices included, counts as
        // File.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
        return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
    };
    // The lambda owns a copy of `path_kind`, so it stays usable after the view it came from is
    // gone; the probe relies on this.
    host.root_entries = [kind_of = host.path_kind] {
        std::vector<RootEntry> entries;
        // Errors end the walk instead of throwing, and the entries read so far are kept.
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            RootEntry entry;
            entry.name = it->path().filename().string();
            const std::string path = "/" + entry.name;
            entry.kind = kind_of(path);
            // A separate error code keeps one unreadable link from ending the outer loop, which
            // tests `ec`.
            std::error_code link_ec;
            if (it->is_symlink(link_ec)) {
                auto target = std::filesystem::read_symlink(path, link_ec);
                if (!link_ec) entry.link_target = target.string();
            }
            entries.push_back(std::move(entry));
        }
        // Directory order is unspecified; sorting gives the same command line for the same set of
        // entries.
        std::sort(entries.begin(), entries.end(),
                  [](const RootEntry& a, const RootEntry& b) { return a.name < b.name; });
        return entries;
    };
    host.tmpdir = env("TMPDIR");
    for (const char* name : {"XDG_RUNTIME_DIR", "XAUTHORITY", "SSH_AUTH_SOCK"}) {
        // Relative and empty values are dropped here, while TMPDIR is passed on as it is and
        // checked by the builder.
        if (auto value = env(name); value && value->starts_with('/'))
            host.desktop_paths.push_back(*value);
    }
    return host;
}

std::string_view bwrap_program() { return DZ_BWRAP_PROGRAM; }

std::vector<std::string> BwrapInvocation::shell_command_line(std::string_view command) const {
    // Requires `arguments` to end with "--", so that /bin/sh is taken as the program. The command
    // stays one argument and needs no quoting for bubblewrap.
    std::vector<std::string> line = arguments;
    line.emplace_back("/bin/sh");
    line.emplace_back("-c");
    line.emplace_back(command);
    return line;
}

namespace {

// Whether `path` lies strictly below `folder` (both absolute and resolved).
bool lies_below(std::string_view path, std::string_view folder) {
    // The root already ends in a slash, so the general test would fail for it: in "/tmp" the
    // character at index 1 is 't'. For other folders the slash test keeps "/tmpfoo" from counting
    // as below "/tmp".
    if (folder == "/") return path.size() > 1;
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// An absolute path other than the root: a bind or a cover at "/" would expose or hide the
// whole machine, and a relative path means nothing to bubblewrap.
bool is_absolute_below_root(std::string_view path) { return path.starts_with('/') && path != "/"; }

// The options that make the sandbox's root: the host root's entries read-only, then the fresh
// /dev and /proc with the kernel's settings read-only. A bind of /proc/sys made before
// `--proc` would be covered by it, so it comes after.
void add_root(std::vector<std::string>& args, const BwrapHostView& host) {
    auto add = [&args](std::initializer_list<std::string_view> words) {
        for (auto word : words) args.emplace_back(word);
    };
    const auto entries = host.root_entries ? host.root_entries() : std::vector<RootEntry>{};
    for (const auto& entry : entries) {
        if (entry.name.empty() || entry.name.find('/') != std::string::npos) continue;
        if (std::find(kRootEntriesNotBound.begin(), kRootEntriesNotBound.end(), entry.name) !=
            kRootEntriesNotBound.end()) {
            continue;
        }
        const std::string path = "/" + entry.name;
        // Links are recreated with their own text, not bound: "/bin" pointing to "usr/bin" then
        // leads to the sandbox's /usr. This test comes before the kind, so a dangling link is kept
        // as well.
        if (entry.link_target) {
            add({"--symlink", *entry.link_target, path});
        } else if (entry.kind != PathKind::Missing) {
            add({"--ro-bind", path, path});
        }
    }
    add({"--ro-bind-try", "/sys", "/sys", "--dev", "/dev", "--proc", "/proc"});
    add({"--ro-bind", "/proc/sys", "/proc/sys", "--ro-bind-try", "/proc/sysrq-trigger",
         "/proc/sysrq-trigger"});
}

} // namespace

std::optional<BwrapInvocation> build_linux_bwrap_invocation(SandboxPolicy policy,
                                                            std::string_view workspace_root,
                                                            std::optional<std::string_view> home,
                                                            const BwrapHostView& host) {
    if (policy.kind == SandboxPolicy::Kind::Unrestricted) return std::nullopt;

    BwrapInvocation out;
    auto& args = out.arguments;
    auto add = [&args](std::initializer_list<std::string_view> words) {
        for (auto word : words) args.emplace_back(word);
    };
    auto kind_of = [&host](const std::string& path) {
        // Without a `path_kind` function every path counts as Missing, and the mounts that depend
        // on a kind are left out.
        return host.path_kind ? host.path_kind(path) : PathKind::Missing;
    };
    const bool read_only = policy.kind == SandboxPolicy::Kind::ReadOnly;
    const std::string root = resolve_sandbox_path(workspace_root);
    const std::optional<std::string> resolved_home =
        home ? std::optional<std::string>(resolve_sandbox_path(*home)) : std::nullopt;

    add({bwrap_program()});
    for (auto option : kBwrapNamespaceOptions) add({option});
    // "--cap-drop" and "ALL" are an option and its value in neighbouring array elements, so their
    // order matters.
    for (auto option : kBwrapCapabilityOptions) add({option});
    add_root(args, host);

    // The private temporary folders. A host TMPDIR elsewhere gets one too, unless it holds the
    // workspace or the home folder (a TMPDIR of /home would otherwise hide the user's files).
    std::vector<std::string> temporary;
    for (auto folder : kPrivateTemporaryFolders) {
        // The first folder needs no check: the host's /tmp is not bound, and its mount point is
        // made in the sandbox's own root, still writable then. /var/tmp lies in the read-only
        // /var, where a missing mount point could not be created.
        if (folder == kPrivateTemporaryFolders.front() ||
            kind_of(std::string(folder)) == PathKind::Folder) {
            temporary.emplace_back(folder);
        }
    }
    if (host.tmpdir && !host.tmpdir->empty()) {
        std::string tmpdir = resolve_sandbox_path(*host.tmpdir);
        // Two slashes mean at least two levels: "/scratch/tmp" qualifies, while "/scratch" does
        // not, so a whole top-level folder is never replaced by an empty one.
        const bool own_folder = is_absolute_below_root(tmpdir) &&
                                kind_of(tmpdir) == PathKind::Folder &&
                                std::count(tmpdir.begin(), tmpdir.end(), '/') >= 2;
        const bool inside_temporary =
            std::any_of(temporary.begin(), temporary.end(), [&](const std::string& folder) {
                return tmpdir == folder || lies_below(tmpdir, folder);
            });
        const bool holds_user_files =
            root == tmpdir || lies_below(root, tmpdir) ||
            (resolved_home && (*resolved_home == tmpdir || lies_below(*resolved_home, tmpdir)));
        if (own_folder && !inside_temporary && !holds_user_files)
            temporary.push_back(std::move(tmpdir));
    }
    // These mounts must follow the root binds, which they cover, and precede the workspace and
    // home binds, which they would hide if those lie inside a temporary folder.
    for (const auto& folder : temporary) add({"--tmpfs", folder});
    // A home folder inside a temporary folder (as on build machines) stays readable, like any
    // other home folder; its credential stores are hidden below like any other's.
    auto in_temporary = [&temporary](const std::string& path) {
        return std::any_of(temporary.begin(), temporary.end(),
                           [&](const std::string& folder) { return lies_below(path, folder); });
    };
    // Bound before the workspace, so that a workspace inside this home folder can still be made
    // writable on top.
    if (resolved_home && kind_of(*resolved_home) == PathKind::Folder &&
        in_temporary(*resolved_home)) {
        add({"--ro-bind", *resolved_home, *resolved_home});
    }

    if (read_only) {
        // A workspace inside a temporary folder stays readable.
        if (in_temporary(root) && kind_of(root) == PathKind::Folder) add({"--ro-bind", root, root});
        add({"--unshare-net"});
    } else {
        add({"--bind", root, root});
        // A folder inside the workspace is skipped, since a read-only bind would take away part of
        // what was just made writable.
        if (host.own_repository_folder) {
            std::string path = resolve_sandbox_path(*host.own_repository_folder);
            if (is_absolute_below_root(path) && path != root && !lies_below(path, root) &&
                kind_of(path) == PathKind::Folder) {
                add({"--ro-bind", path, path});
            }
        }
        for (const auto& writable : host.writable_paths) {
            std::string path = resolve_sandbox_path(writable);
            if (is_absolute_below_root(path) && path != root && !lies_below(path, root) &&
                kind_of(path) == PathKind::Folder) {
                add({"--bind", path, path});
            }
        }
        // Laid over the writable binds above. A carve-out the host lacks gets no mount, because a
        // bind needs an existing source.
        for (auto carve_out : kReadOnlyCarveOuts) {
            std::string path = resolve_joined(root, carve_out);
            if (kind_of(path) != PathKind::Missing) add({"--ro-bind", path, path});
        }
        for (const auto& protected_path : host.read_only_paths) {
            std::string path = resolve_sandbox_path(protected_path);
            if (is_absolute_below_root(path) && kind_of(path) != PathKind::Missing)
                add({"--ro-bind", path, path});
        }
        if (!policy.allow_network) add({"--unshare-net"});
    }

    struct Hidden {
        std::string path;
        PathKind kind;
    };
    std::vector<Hidden> hidden;
    // Collects paths first and mounts nothing yet. Missing paths and repeats are dropped, and the
    // kind is read before `path` is moved, since it later decides which cover is used.
    auto note_path = [&](std::string path) {
        PathKind kind = kind_of(path);
        const bool noted = std::any_of(hidden.begin(), hidden.end(),
                                       [&](const Hidden& h) { return h.path == path; });
        if (kind != PathKind::Missing && !noted) hidden.push_back({std::move(path), kind});
    };
    std::vector<std::string> homes;
    if (resolved_home) homes.push_back(*resolved_home);
    for (const auto& other : host.other_homes) {
        std::string path = resolve_sandbox_path(other);
        if (is_absolute_below_root(path) &&
            std::find(homes.begin(), homes.end(), path) == homes.end()) {
            homes.push_back(std::move(path));
        }
    }
    for (const auto& each_home : homes) {
        auto note = [&](std::string_view relative) {
            note_path(resolve_joined(each_home, relative));
        };
        for (auto credential : kCredentialPaths) note(credential);
        for (auto secret : kLinuxHiddenHomePaths) note(secret);
    }
    for (auto path : kLinuxHiddenHostPaths) note_path(resolve_sandbox_path(path));
    for (const auto& path : host.desktop_paths) {
        std::string resolved = resolve_sandbox_path(path);
        if (is_absolute_below_root(resolved)) note_path(std::move(resolved));
    }
    for (const auto& folder : host.hidden_folders) {
        std::string path = resolve_sandbox_path(folder);
        if (is_absolute_below_root(path) && kind_of(path) == PathKind::Folder)
            note_path(std::move(path));
    }

    // Inside a folder that an empty tmpfs covers there is nothing left to hide, and a
    // mount point there could not even be made once the tmpfs is read-only. What lies in a
    // private temporary folder is not the host's and needs no cover either.
    auto covered = [&](const std::string& path) {
        // `lies_below` is strict, so an entry does not cover itself. Since the whole list is
        // searched, the order of noting does not matter: ".vaveviv/credentials" is noted before
        // ".vaveviv" and is still skipped when that folder exists. A home at /tmp/h was bound back
        // into the private /tmp, so /tmp/h/.ssh does need its cover.
        return std::any_of(hidden.begin(), hidden.end(),
                           [&](const Hidden& other) {
                               return other.kind == PathKind::Folder &&
                                      lies_below(path, other.path);
                           }) ||
               (in_temporary(path) && !(resolved_home && lies_below(path, *resolved_home)) &&
                !lies_below(path, root));
    };
    for (const auto& entry : hidden) {
        if (covered(entry.path)) continue;
        if (entry.kind == PathKind::Folder) {
            // A new tmpfs is writable, hence the remount straight after it.
            add({"--tmpfs", entry.path, "--remount-ro", entry.path});
        } else {
            add({"--ro-bind", "/dev/null", entry.path});
        }
    }

    // Last, once every mount point has been made: the sandbox's own root folder, and under
    // ReadOnly the private temporary folders, become read-only.
    if (read_only) {
        for (const auto& folder : temporary) add({"--remount-ro", folder});
    }
    // A remount affects just the named mount, so the workspace bind stays writable under a
    // read-only root. The closing "--" ends the options, and `shell_command_line` appends the
    // program after it.
    add({"--remount-ro", "/", "--"});
    return out;
}

std::vector<std::string> bwrap_probe_command_line() {
    // The probe asks for every namespace and confinement a command will get, so that a machine
    // that allows only some of them refuses up front instead of failing each command or
    // running it with less.
    std::vector<std::string> line{std::string(bwrap_program())};
    for (auto option : kBwrapNamespaceOptions) line.emplace_back(option);
    for (auto option : kBwrapCapabilityOptions) line.emplace_back(option);
    // `add_root` asks for nothing but the root entries, so the other members stay empty. The
    // mounts below are written out here and do not follow changes in the builder.
    BwrapHostView host;
    host.root_entries = BwrapHostView::real().root_entries;
    add_root(line, host);
    for (std::string_view word :
         {"--tmpfs", "/tmp", "--unshare-net", "--remount-ro", "/", "--", "/usr/bin/true"}) {
        line.emplace_back(word);
    }
    return line;
}

} // namespace dz::plumbing::seatbelt_profile
