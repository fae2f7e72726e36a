// The run directory, the child's search path and the launch identifier of a project run.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/project_runner/project_runner_process.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/os_error.hpp"

namespace dz::infrastructure {

namespace fs = std::filesystem;

namespace {

std::string system_text(const std::error_code& ec) { return plumbing::os_error_text(ec.value()); }

// Compares component by component: the root must be used up before the first difference. With root
// "/w/app", "/w/app/src" and "/w/app" pass and "/w/app2" fails. Both paths must already be
// canonical, since a ".." would be compared as an ordinary name.
bool lies_under(const fs::path& candidate, const fs::path& root) {
    auto [root_end, candidate_at] =
        std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return root_end == root.end();
}

// The error_code form makes a missing or unreadable path count as no folder instead of throwing.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

Result<fs::path> resolve_run_directory(const fs::path& workspace_root, std::string_view cwd) {
    std::error_code ec;
    auto root = fs::canonical(workspace_root, ec);
    if (ec)
        return std::unexpected(
            Error::text(fmt::format("Invalid workspace root: {}", system_text(ec))));
    // An absolute cwd is taken as it stands and an empty one ends up as the root itself; both
    // still go through the check below.
    fs::path candidate = !cwd.empty() && cwd.front() == '/' ? fs::path(cwd) : root / fs::path(cwd);
    auto resolved = fs::canonical(candidate, ec);
    if (ec) {
        return std::unexpected(Error::text(
            fmt::format("Run directory '{}' does not exist: {}", cwd, system_text(ec))));
    }
    // Checked after symlinks are resolved, so a link inside the workspace that leads out of it is
    // refused too.
    if (!lies_under(resolved, root)) {
        return std::unexpected(
            Error::text(fmt::format("Run directory '{}' escapes workspace root.", cwd)));
    }
    return resolved;
}

void augment_child_path(process::EnvironmentBlock& environment) {
    std::vector<std::string> candidates;
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin"}) {
        if (is_folder(folder)) candidates.emplace_back(folder);
    }
    if (auto home = environment.get("HOME")) {
        for (const char* below : {".cargo/bin", ".bun/bin", ".local/bin"}) {
            auto folder = (fs::path(*home) / below).string();
            if (is_folder(folder)) candidates.push_back(std::move(folder));
        }
    }
    if (candidates.empty()) return;
    std::vector<std::string> inherited;
    const std::string path = environment.get("PATH").value_or("");
    if (!path.empty()) {
        std::size_t start = 0;
        while (true) {
            // Empty entries are kept: "/bin::/sbin" splits into "/bin", "" and "/sbin", and joins
            // back unchanged.
            auto colon = path.find(':', start);
            inherited.push_back(
                path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    std::erase_if(candidates, [&](const std::string& folder) {
        return std::ranges::any_of(
            inherited, [&](const std::string& entry) { return fs::path(entry) == folder; });
    });
    if (candidates.empty()) return;
    // Existing tool folders go first: "/usr/local/bin" missing from "/usr/bin:/bin" gives
    // "/usr/local/bin:/usr/bin:/bin". An empty PATH leaves no inherited entry, so no stray colon
    // follows.
    std::string joined;
    for (const auto& folder : candidates) joined.append(joined.empty() ? "" : ":").append(folder);
    for (const auto& entry : inherited) joined.append(":").append(entry);
    environment.set("PATH", joined);
}

std::string new_launch_id(std::uint64_t revision) {
    return new_launch_id(revision, plumbing::now_epoch_ms());
}

// The first two groups and the last carry the low 48 bits of the time, the middle ones 24 bits of
// the hash. For now_ms 0x0123456789ab the result is "01234567-89ab-4xxx-8xxx-0123456789ab". Equal
// inputs give equal identifiers, and within one millisecond only the revision tells launches
// apart.
std::string new_launch_id(std::uint64_t revision, std::uint64_t now_ms) {
    const std::uint32_t hash = plumbing::fnv1a_32(fmt::format("{}:{}", now_ms, revision));
    return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}",
                       static_cast<std::uint32_t>(now_ms >> 16), now_ms & 0xffffu,
                       (hash >> 16) & 0xfffu, hash & 0xfffu, now_ms & 0xffffffffffffu);
}

} // namespace dz::infrastructure
