#include "core/turn_constitution.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "plumbing/os_error.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

namespace fs = std::filesystem;

Result<std::string> read_text(const fs::path& path) {
    // Non-blocking, so that a FIFO planted under the candidate name cannot stall the turn.
    plumbing::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(Error::text(plumbing::last_os_error_text()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(Error::text(plumbing::last_os_error_text()));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return std::unexpected(Error::text("not a regular file"));

    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::text(plumbing::last_os_error_text()));
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > kMaxConstitutionBytes) {
            return std::unexpected(
                Error::text(fmt::format("file is larger than {} bytes", kMaxConstitutionBytes)));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!plumbing::utf8::is_valid(text))
        return std::unexpected(Error::text("stream did not contain valid UTF-8"));
    return text;
}

} // namespace

std::optional<ConstitutionFile> read_workspace_constitution_file(const fs::path& workspace_root) {
    for (const auto candidate : kConstitutionCandidates) {
        auto path = workspace_root / candidate;
        std::error_code ec;
        // Metadata through links: a dangling link counts as absent, as an unreachable file does.
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status)) continue;
        auto text = read_text(path);
        return ConstitutionFile{std::move(path), std::move(text)};
    }
    return std::nullopt;
}

std::optional<domain::types::RepoConstitution>
load_workspace_constitution(const fs::path& workspace_root) {
    using domain::types::RepoConstitution;
    auto file = read_workspace_constitution_file(workspace_root);
    if (!file) return std::nullopt;
    if (!file->text) return RepoConstitution::unreadable(file->text.error().message);
    return RepoConstitution::parse_strict(*file->text);
}

} // namespace dz::core
