/*
 * Works on paths as raw bytes split at slashes, and resolves them against the disk even when their
 * tail does not exist yet. The lexical functions compare or rebuild component lists and never
 * touch the file system. canonicalize_allowing_missing combines both: it finds an existing
 * ancestor, resolves that, appends the missing names again and normalizes the result. No state is
 * kept between calls, so an answer about the disk holds only for the moment it was taken.
 */
#include "infrastructure/fs_support/path_bytes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "plumbing/utf8.hpp"

namespace dz::infrastructure::path_bytes {

namespace fs = std::filesystem;

namespace {

Error symlink_hops_failure(std::string message) { return Error::text(std::move(message)); }

// The names are views into the string that was split, so that string must outlive this object.
struct Components {
    bool absolute = false;
    std::vector<std::string_view> names;
};

// Repeated and trailing slashes vanish, while "." and ".." stay as names: "/a//b/" gives an
// absolute path with the names "a" and "b".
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
    // A path ending in "." or ".." yields none, because such a name cannot be set aside and
    // appended again later without changing its meaning.
    const Components c = components_of(path.native());
    if (c.names.empty() || c.names.back() == "." || c.names.back() == "..") return std::nullopt;
    return std::string(c.names.back());
}

// The path without its last component; none for "/" and the empty path.
std::optional<fs::path> parent_of(const fs::path& path) {
    std::string_view p = path.native();
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // Tells "no parent" from an empty one: "/" has none, "a" has the empty path, "/a" has "/" and
    // "/a//b/" has "/a".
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
    // The walk upwards collected the deepest name first, so it is read backwards: "/a" with "c",
    // "b" becomes "/a/b/c".
    for (auto it = missing_from_end.rbegin(); it != missing_from_end.rend(); ++it) {
        joined = join_path(fs::path(std::move(joined)), *it).native();
    }
    return fs::path(std::move(joined));
}

// Any failure counts as not existing, also a folder on the way that may not be searched.
bool lstat_ok(const fs::path& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

} // namespace

// ---------------------------------------------------------------------------------------
// Path operations

std::string path_text(const fs::path& path) { return plumbing::utf8::decode_lossy(path.native()); }

// None on any failure: a missing component, a dangling link, a link loop or denied access.
// realpath allocates the result, which must be released with free.
std::optional<fs::path> real_path(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

// An absolute second path replaces the base entirely, so joining does not confine anything to
// `base`. An empty second path leaves a trailing slash: "/a" becomes "/a/".
fs::path join_path(const fs::path& base, std::string_view path) {
    if (!path.empty() && path.front() == '/') return fs::path(std::string(path));
    std::string joined = base.native();
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined.append(path);
    return fs::path(std::move(joined));
}

// Works on the text alone: "/a/./b/../c" becomes "/a/c" even if b is a link to a folder elsewhere.
// A relative path that cancels out, such as "a/..", becomes the empty path.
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

// Compares whole components, so "/ab" does not start with "/a", while "/a" starts with itself. The
// names are taken literally: "/a/../b" does start with "/a", so normalize first when the answer
// decides containment.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    const Components p = components_of(path.native());
    const Components q = components_of(prefix.native());
    // The length test must come first, since std::equal reads as many names from `p` as `q` has.
    if (p.absolute != q.absolute || q.names.size() > p.names.size()) return false;
    return std::equal(q.names.begin(), q.names.end(), p.names.begin());
}

// "/a/b/c" without "/a" is "b/c". Equal paths give an empty path, which differs from none, the
// answer for a path outside the prefix.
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
    // A path that exists in full needs no more work; what follows handles missing tails and
    // dangling links.
    if (auto whole = real_path(path)) return *whole;

    fs::path current = normalize_path_lexically(path);
    for (unsigned hops = 1;; ++hops) {
        // Walk up to the deepest ancestor that exists (a dangling link exists).
        fs::path candidate = current;
        std::vector<std::string> missing;
        struct stat st {};
        // If only "/w" exists, "/w/new/f" leaves the candidate "/w" and the missing names "f",
        // "new". lstat is needed because stat would report a dangling link as absent and the walk
        // would go past it.
        while (!lstat_ok(candidate, &st)) {
            auto name = file_name_of(candidate);
            if (!name) break;
            missing.push_back(std::move(*name));
            auto parent = parent_of(candidate);
            if (!parent) break;
            candidate = std::move(*parent);
        }
        // Fails for a candidate that is a dangling link, and for the empty path reached when
        // nothing of a relative path exists.
        if (auto resolved = real_path(candidate)) return normalize_path_lexically(append_missing(*resolved, missing));

        std::array<char, PATH_MAX> target{};
        const bool is_link = lstat_ok(candidate, &st) && S_ISLNK(st.st_mode);
        const ssize_t length = is_link ? ::readlink(candidate.c_str(), target.data(), target.size()) : -1;
        // Nothing can be followed here, or the target filled the buffer and may be cut short. The
        // answer is then the normalized text, so a relative path with no existing part stays
        // relative.
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return normalize_path_lexically(append_missing(normalize_path_lexically(candidate), missing));
        }

        // A link that does not resolve: follow it by hand and look again.
        const std::string_view link_target(target.data(), static_cast<std::size_t>(length));
        fs::path next;
        if (!link_target.empty() && link_target.front() == '/') next = fs::path(std::string(link_target));
        else if (auto parent = parent_of(candidate)) next = join_path(*parent, link_target);
        else next = fs::path(std::string(link_target));
        // If "/w/l" is a dangling link to "t", the path "/w/l/f" becomes "/w/t/f" and the next
        // round starts from there.
        current = normalize_path_lexically(append_missing(normalize_path_lexically(next), missing));

        // Ends link loops such as a to b to a, which would otherwise go round forever. The test
        // comes after the link was followed, so reaching the limit fails even if the new path
        // would resolve.
        if (hops >= kMaxSymlinkHops) {
            return std::unexpected(
                symlink_hops_failure(fmt::format("Symlink resolution exceeded 16-hop limit for '{}'", path_text(path))));
        }
    }
}

// ---------------------------------------------------------------------------------------

bool is_ignored_dir(std::string_view name) {
    static constexpr std::string_view kIgnored[] = {".git",   "dist",        "build",        ".next",
                                                    ".venv",  "target",      "__pycache__", "node_modules"};
    // Compares one whole name, case included: ".gitignore", "Build" and "a/build" do not match.
    return std::find(std::begin(kIgnored), std::end(kIgnored), name) != std::end(kIgnored);
}

} // namespace dz::infrastructure::path_bytes
