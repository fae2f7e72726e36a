#include "infrastructure/daz_ci_gate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "domain/profiles.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

namespace {

// One byte past the parser's limit, so that an oversized file reaches the parser as oversized
// instead of cut to a length that might parse.
constexpr std::size_t kProfilesReadLimit = domain::profiles::kMaxProfilesFileBytes + 1;

// Opens `name` inside the folder `dir` without following a link at that last step and without
// blocking on a pipe; none unless it is what `want` asks for.
plumbing::UniqueFd open_beneath(int dir, const char* name, int flags, mode_t want) {
    plumbing::UniqueFd fd(::openat(dir, name, flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || (st.st_mode & S_IFMT) != want) return {};
    return fd;
}

std::optional<std::string> read_at_most(int fd, std::size_t limit) {
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd, text.data() + filled, limit - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

} // namespace

std::vector<domain::types::AgentProfile> DazCiGateRunner::load_workspace_profiles(
    const std::filesystem::path& workspace_root) const {
    // The folder must not be a link either: a workspace cannot point the engine at a profiles
    // file kept elsewhere.
    plumbing::UniqueFd root(::open(workspace_root.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!root) return {};
    const auto folder = open_beneath(root.get(), kWorkspaceProfilesFolder, O_DIRECTORY, S_IFDIR);
    if (!folder) return {};
    const auto file = open_beneath(folder.get(), kWorkspaceProfilesFile, 0, S_IFREG);
    if (!file) return {};

    const auto text = read_at_most(file.get(), kProfilesReadLimit);
    if (!text) return {};
    auto parsed = domain::types::AgentProfile::parse_workspace_profiles_strict(*text);
    if (!parsed) return {};
    return std::move(*parsed);
}

} // namespace dz::infrastructure
