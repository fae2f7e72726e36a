#include "infrastructure/search/search_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/error_codes.hpp"
#include "core/workspace_file_tools.hpp"
#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/search/search_tools_internal.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::search_tools {

namespace fs = std::filesystem;
using plumbing::os_error_text;

namespace {

Error failure(std::string message) { return Error::text(std::move(message)); }

Error access_denied(std::string message) {
    return Error::coded(std::string(core::error_codes::kWorkspaceAccessDenied), std::move(message));
}

struct Components {
    bool absolute = false;
    std::vector<std::string_view> names;
};

Components components_of(std::string_view path) {
    Components c;
    c.absolute = !path.empty() && path.front() == '/';
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        if (i > start) c.names.push_back(path.substr(start, i - start));
    }
    return c;
}

// The last component when it is an ordinary name.
std::optional<std::string> file_name_of(const fs::path& path) {
    const Components c = components_of(path.native());
    if (c.names.empty() || c.names.back() == "." || c.names.back() == "..") return std::nullopt;
    return std::string(c.names.back());
}

// The path without its last component; none for "/" and the empty path.
std::optional<fs::path> parent_of(const fs::path& path) {
    std::string_view p = path.native();
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.empty() || p == "/") return std::nullopt;
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return fs::path();
    std::string_view parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return fs::path("/");
    return fs::path(std::string(parent));
}

// `base` with the names appended in path order (they were collected from the end).
fs::path append_missing(fs::path base, const std::vector<std::string>& missing_from_end) {
    std::string joined = base.native();
    for (auto it = missing_from_end.rbegin(); it != missing_from_end.rend(); ++it) {
        joined = join_path(fs::path(std::move(joined)), *it).native();
    }
    return fs::path(std::move(joined));
}

bool lstat_ok(const fs::path& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

} // namespace

// ---------------------------------------------------------------------------------------
// Path operations

std::string path_text(const fs::path& path) { return plumbing::utf8::decode_lossy(path.native()); }

std::optional<fs::path> real_path(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

fs::path join_path(const fs::path& base, std::string_view path) {
    if (!path.empty() && path.front() == '/') return fs::path(std::string(path));
    std::string joined = base.native();
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined.append(path);
    return fs::path(std::move(joined));
}

fs::path normalize_path_lexically(const fs::path& path) {
    const Components c = components_of(path.native());
    std::vector<std::string_view> built;
    for (std::string_view name : c.names) {
        if (name == ".") continue;
        if (name == "..") {
            // Whatever was built last goes, an ordinary name or a ".." kept earlier; with
            // nothing built (or only the root) the ".." itself is kept.
            if (!built.empty()) built.pop_back();
            else built.push_back(name);
            continue;
        }
        built.push_back(name);
    }
    std::string out = c.absolute ? "/" : "";
    for (std::size_t i = 0; i < built.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(built[i]);
    }
    return fs::path(std::move(out));
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    const Components p = components_of(path.native());
    const Components q = components_of(prefix.native());
    if (p.absolute != q.absolute || q.names.size() > p.names.size()) return false;
    return std::equal(q.names.begin(), q.names.end(), p.names.begin());
}

std::optional<fs::path> strip_path_prefix(const fs::path& path, const fs::path& prefix) {
    if (!path_starts_with(path, prefix)) return std::nullopt;
    const Components p = components_of(path.native());
    const std::size_t skip = components_of(prefix.native()).names.size();
    std::string rest;
    for (std::size_t i = skip; i < p.names.size(); ++i) {
        if (!rest.empty()) rest.push_back('/');
        rest.append(p.names[i]);
    }
    return fs::path(std::move(rest));
}

Result<fs::path> canonicalize_allowing_missing(const fs::path& path) {
    if (auto whole = real_path(path)) return *whole;

    fs::path current = normalize_path_lexically(path);
    for (unsigned hops = 1;; ++hops) {
        // Walk up to the deepest ancestor that exists (a dangling link exists).
        fs::path candidate = current;
        std::vector<std::string> missing;
        struct stat st {};
        while (!lstat_ok(candidate, &st)) {
            auto name = file_name_of(candidate);
            if (!name) break;
            missing.push_back(std::move(*name));
            auto parent = parent_of(candidate);
            if (!parent) break;
            candidate = std::move(*parent);
        }
        if (auto resolved = real_path(candidate)) return normalize_path_lexically(append_missing(*resolved, missing));

        std::array<char, PATH_MAX> target{};
        const bool is_link = lstat_ok(candidate, &st) && S_ISLNK(st.st_mode);
        const ssize_t length = is_link ? ::readlink(candidate.c_str(), target.data(), target.size()) : -1;
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return normalize_path_lexically(append_missing(normalize_path_lexically(candidate), missing));
        }

        // A link that does not resolve: follow it by hand and look again.
        const std::string_view link_target(target.data(), static_cast<std::size_t>(length));
        fs::path next;
        if (!link_target.empty() && link_target.front() == '/') next = fs::path(std::string(link_target));
        else if (auto parent = parent_of(candidate)) next = join_path(*parent, link_target);
        else next = fs::path(std::string(link_target));
        current = normalize_path_lexically(append_missing(normalize_path_lexically(next), missing));

        if (hops >= kMaxSymlinkHops) {
            return std::unexpected(
                failure(fmt::format("Symlink resolution exceeded 16-hop limit for '{}'", path_text(path))));
        }
    }
}

// ---------------------------------------------------------------------------------------
// The gate

fs::path resolve_workspace_path(const fs::path& root, std::string_view raw_path) {
    return join_path(root, plumbing::utf8::trim(raw_path));
}

Result<fs::path> resolve_and_verify_workspace_path(const fs::path& root, std::string_view raw_path) {
    const std::string_view trimmed = plumbing::utf8::trim(raw_path);
    const fs::path candidate = join_path(root, trimmed);
    const fs::path canonical_root = DZ_TRY(canonicalize_allowing_missing(root));
    fs::path canonical = DZ_TRY(canonicalize_allowing_missing(candidate));
    if (!path_starts_with(canonical, canonical_root)) {
        return std::unexpected(access_denied(fmt::format("Access denied: path '{}' escapes workspace root '{}'",
                                                   plumbing::utf8::decode_lossy(trimmed), path_text(root))));
    }
    DZ_TRY(verify_model_path_access(canonical));
    return canonical;
}

Result<void> verify_model_path_access(const fs::path& path) {
    if (auto refusal = plumbing::SafetyPolicy::check_credential_path_with_target(path, real_path(path), true)) {
        return std::unexpected(access_denied(std::move(*refusal)));
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Bounded read

Result<std::string> read_text_file_bounded(const fs::path& path, std::uint64_t limit) {
    const std::string shown = path_text(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::unexpected(failure(fmt::format("Failed to stat '{}': {}", shown, plumbing::last_os_error_text())));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(failure(fmt::format("'{}' is not a regular file", shown)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) {
        return std::unexpected(
            failure(fmt::format("File '{}' is too large ({} bytes > {} byte limit)", shown, size, limit)));
    }

    // Non-blocking, so that a pipe swapped in after the check cannot hang the open.
    plumbing::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        return std::unexpected(failure(fmt::format("Failed to open '{}': {}", shown, plumbing::last_os_error_text())));
    }
    return detail::read_text_fd_bounded(fd, shown, limit);
}

std::expected<std::string, int> read_file_at_most(const fs::path& path, std::uint64_t max_bytes) {
    plumbing::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(errno);
    std::string bytes;
    char chunk[64 * 1024];
    while (bytes.size() < max_bytes) {
        const std::uint64_t want = std::min<std::uint64_t>(sizeof chunk, max_bytes - bytes.size());
        const ssize_t got = ::read(fd.get(), chunk, static_cast<std::size_t>(want));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(errno);
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

namespace detail {

Result<std::string> read_text_fd_bounded(const plumbing::UniqueFd& fd, std::string_view shown, std::uint64_t limit) {
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return std::unexpected(failure(fmt::format("'{}' is not a regular file", shown)));
    }
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    if (size > limit) {
        return std::unexpected(
            failure(fmt::format("File '{}' is too large ({} bytes > {} byte limit)", shown, size, limit)));
    }

    // Room for one byte more than the limit tells a file that grew past it.
    const std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit) + 1);
    std::string text;
    int read_error = 0;
    text.resize_and_overwrite(capacity, [&](char* buffer, std::size_t given) {
        // The count given can exceed the one asked for (libstdc++ 12 passes a short string's
        // capacity); never read past what was asked.
        const std::size_t n = std::min(given, capacity);
        std::size_t filled = 0;
        while (filled < n) {
            const ssize_t got = ::read(fd.get(), buffer + filled, n - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                read_error = errno;
                break;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        return filled;
    });
    if (read_error != 0) {
        return std::unexpected(failure(fmt::format("Failed to read '{}': {}", shown, os_error_text(read_error))));
    }
    // The file may have grown after the size check and filled the spare byte; read on until
    // the limit is passed for sure.
    if (text.size() == capacity && capacity <= limit) {
        char extra[4096];
        while (text.size() <= limit) {
            const ssize_t got = ::read(fd.get(), extra, std::min<std::uint64_t>(sizeof extra, limit + 1 - text.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                return std::unexpected(
                    failure(fmt::format("Failed to read '{}': {}", shown, plumbing::last_os_error_text())));
            }
            if (got == 0) break;
            text.append(extra, static_cast<std::size_t>(got));
        }
    }
    if (text.size() > limit) {
        return std::unexpected(failure(fmt::format("File '{}' is too large (> {} byte limit)", shown, limit)));
    }

    const std::size_t valid = plumbing::utf8::valid_prefix_length(text);
    if (valid != text.size()) {
        const auto step = plumbing::utf8::decode_at(text, valid);
        return std::unexpected(failure(fmt::format(
            "Failed to read '{}' as UTF-8: invalid utf-8 sequence of {} bytes from index {}", shown, step.length, valid)));
    }
    return text;
}

} // namespace detail

// ---------------------------------------------------------------------------------------
// Atomic write

Result<void> atomic_write_file(const fs::path& workspace_root, const fs::path& target, std::string_view bytes) {
    const ConfinedFile file = DZ_TRY(ConfinedFile::open(workspace_root, target, true));
    return file.write_atomic(bytes);
}

// ---------------------------------------------------------------------------------------

bool is_ignored_dir(std::string_view name) {
    static constexpr std::string_view kIgnored[] = {".git",   "dist",        "build",        ".next",
                                                    ".venv",  "target",      "__pycache__", "node_modules"};
    return std::find(std::begin(kIgnored), std::end(kIgnored), name) != std::end(kIgnored);
}

} // namespace dz::infrastructure::search_tools
