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

std::string join(std::string_view base, std::string_view relative) {
    return (std::filesystem::path(base) / std::filesystem::path(relative)).string();
}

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
    if (text.find('\0') == std::string::npos) {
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
    const std::string root = resolve_sandbox_path(workspace_root);
    out.parameters.push_back({"WORKSPACE_ROOT", root});
    for (std::size_t i = 0; i < kReadOnlyCarveOuts.size(); ++i) {
        out.parameters.push_back({fmt::format("RO_CARVEOUT_{}", i), resolve_joined(root, kReadOnlyCarveOuts[i])});
    }

    auto& profile = out.profile;
    append_line(profile, "(version 1)");
    append_line(profile, "(allow default)");
    append_line(profile, "(deny file-write*)");
    append_line(profile, "(allow file-write* (subpath \"/dev\"))");

    if (policy.kind == SandboxPolicy::Kind::ReadOnly) {
        append_line(profile, "(deny network-outbound)");
    } else {
        append_line(profile, "(allow file-write* (subpath \"/private/tmp\"))");
        append_line(profile, "(allow file-write* (subpath \"/tmp\"))");
        append_line(profile, "(allow file-write* (subpath \"/private/var/folders\"))");
        append_line(profile, "(allow file-write* (subpath \"/var/folders\"))");

        std::string workspace = "(allow file-write* (require-all (subpath (param \"WORKSPACE_ROOT\"))";
        for (std::size_t i = 0; i < kReadOnlyCarveOuts.size(); ++i) {
            workspace += fmt::format(" (require-not (subpath (param \"RO_CARVEOUT_{}\")))", i);
        }
        workspace += "))";
        append_line(profile, workspace);
        for (std::size_t i = 0; i < kReadOnlyCarveOuts.size(); ++i) {
            append_line(profile, fmt::format("(deny file-write* (subpath (param \"RO_CARVEOUT_{}\")))", i));
        }
        for (std::size_t i = 0; i < read_only_paths.size(); ++i) {
            std::string name = fmt::format("RO_GIT_{}", i);
            append_line(profile, fmt::format("(deny file-write* (subpath (param \"{}\")))", name));
            out.parameters.push_back({std::move(name), resolve_sandbox_path(read_only_paths[i])});
        }
        if (!policy.allow_network) {
            append_line(profile, "(deny network-outbound)");
            append_line(profile, "(allow network-outbound (local ip \"localhost:*\"))");
        }
    }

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
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
        return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
    };
    host.tmpdir = env("TMPDIR");
    return host;
}

std::string_view bwrap_program() { return DZ_BWRAP_PROGRAM; }

std::vector<std::string> BwrapInvocation::shell_command_line(std::string_view command) const {
    std::vector<std::string> line = arguments;
    line.emplace_back("/bin/sh");
    line.emplace_back("-c");
    line.emplace_back(command);
    return line;
}

std::optional<BwrapInvocation> build_linux_bwrap_invocation(SandboxPolicy policy, std::string_view workspace_root,
                                                            std::optional<std::string_view> home,
                                                            const BwrapHostView& host) {
    if (policy.kind == SandboxPolicy::Kind::Unrestricted) return std::nullopt;

    BwrapInvocation out;
    auto& args = out.arguments;
    auto add = [&args](std::initializer_list<std::string_view> words) {
        for (auto word : words) args.emplace_back(word);
    };
    auto kind_of = [&host](const std::string& path) {
        return host.path_kind ? host.path_kind(path) : PathKind::Missing;
    };

    add({bwrap_program()});
    for (auto option : kBwrapNamespaceOptions) add({option});
    add({"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"});

    if (policy.kind == SandboxPolicy::Kind::ReadOnly) {
        add({"--unshare-net"});
    } else {
        const std::string root = resolve_sandbox_path(workspace_root);
        add({"--bind", "/tmp", "/tmp"});
        add({"--bind-try", "/var/tmp", "/var/tmp"});
        if (host.tmpdir && !host.tmpdir->empty()) {
            // A TMPDIR of "/" (or a relative one) would turn the whole machine writable.
            std::string tmpdir = resolve_sandbox_path(*host.tmpdir);
            if (tmpdir.starts_with('/') && tmpdir != "/" && kind_of(tmpdir) == PathKind::Folder) {
                add({"--bind", tmpdir, tmpdir});
            }
        }
        add({"--bind", root, root});
        for (auto carve_out : kReadOnlyCarveOuts) {
            std::string path = resolve_joined(root, carve_out);
            if (kind_of(path) != PathKind::Missing) add({"--ro-bind", path, path});
        }
        for (const auto& protected_path : host.read_only_paths) {
            std::string path = resolve_sandbox_path(protected_path);
            if (path.starts_with('/') && path != "/" && kind_of(path) != PathKind::Missing) {
                add({"--ro-bind", path, path});
            }
        }
        if (!policy.allow_network) add({"--unshare-net"});
    }

    struct Hidden {
        std::string path;
        PathKind kind;
    };
    std::vector<Hidden> hidden;
    auto note_path = [&](std::string path) {
        PathKind kind = kind_of(path);
        const bool noted = std::any_of(hidden.begin(), hidden.end(), [&](const Hidden& h) { return h.path == path; });
        if (kind != PathKind::Missing && !noted) hidden.push_back({std::move(path), kind});
    };
    if (home) {
        const std::string resolved_home = resolve_sandbox_path(*home);
        auto note = [&](std::string_view relative) { note_path(resolve_joined(resolved_home, relative)); };
        for (auto credential : kCredentialPaths) note(credential);
        note(kLinuxKeyringPath);
        for (auto secret : kLinuxHiddenHomePaths) note(secret);
    }
    for (const auto& folder : host.hidden_folders) {
        std::string path = resolve_sandbox_path(folder);
        // Only an absolute folder other than the root: "/" would hide the whole machine.
        if (path.starts_with('/') && path != "/" && kind_of(path) == PathKind::Folder) note_path(std::move(path));
    }

    // Inside a folder that an empty tmpfs covers there is nothing left to hide, and a
    // mount point there could not even be made once the tmpfs is read-only.
    auto covered = [&](const std::string& path) {
        return std::any_of(hidden.begin(), hidden.end(), [&](const Hidden& other) {
            return other.kind == PathKind::Folder && path.size() > other.path.size() &&
                   path.starts_with(other.path) && path[other.path.size()] == '/';
        });
    };
    for (const auto& entry : hidden) {
        if (covered(entry.path)) continue;
        if (entry.kind == PathKind::Folder) {
            add({"--tmpfs", entry.path, "--remount-ro", entry.path});
        } else {
            add({"--ro-bind", "/dev/null", entry.path});
        }
    }

    add({"--"});
    return out;
}

std::vector<std::string> bwrap_probe_command_line() {
    // The probe asks for every namespace a command will get, so that a machine that allows
    // only some of them refuses up front instead of failing each command.
    std::vector<std::string> line{std::string(bwrap_program())};
    for (auto option : kBwrapNamespaceOptions) line.emplace_back(option);
    for (std::string_view word : {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-net", "--",
                                  "/usr/bin/true"}) {
        line.emplace_back(word);
    }
    return line;
}

} // namespace dz::plumbing::seatbelt_profile
