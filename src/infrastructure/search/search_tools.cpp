/*
 * Turns a raw path into a checked one and does bounded reads and atomic writes on single files. A
 * path goes through the gate first, which yields a canonical path inside the root that passed the
 * credential check; the read and write functions do not repeat that gate themselves, so callers
 * have to pass its result on. Errors travel as values: refusals of access carry a code, other
 * failures plain text, and the raw reader just an errno. The functions keep no state between
 * calls.
 */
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
#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools_internal.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::search_tools {

using path_bytes::canonicalize_allowing_missing;
using path_bytes::join_path;
using path_bytes::path_starts_with;
using path_bytes::path_text;
using path_bytes::real_path;

namespace fs = std::filesystem;
using plumbing::os_error_text;

namespace {

Error failure(std::string message) { return Error::text(std::move(message)); }

// Unlike `failure`, this attaches the access-denied code, so callers can tell a refusal from an
// I/O error without parsing the message.
Error access_denied(std::string message) {
    return Error::coded(std::string(core::error_codes::kWorkspaceAccessDenied), std::move(message));
}

} // namespace

// ---------------------------------------------------------------------------------------
// The gate

fs::path resolve_workspace_path(const fs::path& root, std::string_view raw_path) {
    return join_path(root, plumbing::utf8::trim(raw_path));
}

Result<fs::path> resolve_and_verify_workspace_path(const fs::path& root, std::string_view raw_path) {
    const std::string_view trimmed = plumbing::utf8::trim(raw_path);
    const fs::path candidate = join_path(root, trimmed);
    // The root is canonicalised too: if it is itself reached through a link, comparing a resolved
    // candidate with the unresolved spelling would reject files that are inside it.
    const fs::path canonical_root = DZ_TRY(canonicalize_allowing_missing(root));
    fs::path canonical = DZ_TRY(canonicalize_allowing_missing(candidate));
    if (!path_starts_with(canonical, canonical_root)) {
        return std::unexpected(access_denied(fmt::format("Access denied: path '{}' escapes workspace root '{}'",
                                                   plumbing::utf8::decode_lossy(trimmed), path_text(root))));
    }
    // Runs on the canonical path, after ".." and links are resolved, so an innocent-looking
    // spelling is judged by where it leads.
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
    // An early refusal that can name the real size; a file of exactly `limit` bytes passes. The
    // limit is handed on to the descriptor read as well, because the file can grow after this
    // check.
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

// Cuts the content off at `max_bytes` instead of refusing a larger file, and checks neither file
// type nor UTF-8. With `max_bytes` 0 the file is still opened, so an open error is reported, but
// nothing is read.
std::expected<std::string, int> read_file_at_most(const fs::path& path, std::uint64_t max_bytes) {
    plumbing::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(errno);
    std::string bytes;
    char chunk[64 * 1024];
    while (bytes.size() < max_bytes) {
        // Never asks for more than what remains: for 100000 bytes, a full first read takes 65536
        // and the next asks for 34464. Short reads simply lead to another round.
        const std::uint64_t want = std::min<std::uint64_t>(sizeof chunk, max_bytes - bytes.size());
        const ssize_t got = ::read(fd.get(), chunk, static_cast<std::size_t>(want));
        if (got < 0 && errno == EINTR) continue;
        // Bytes already gathered are dropped on an error. As the open is non-blocking, an empty
        // pipe that still has a writer ends here with EAGAIN rather than waiting.
        if (got < 0) return std::unexpected(errno);
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Atomic write

Result<void> atomic_write_file(const fs::path& workspace_root, const fs::path& target, std::string_view bytes) {
    // A failed open returns here, before any content is written.
    const ConfinedFile file = DZ_TRY(ConfinedFile::open(workspace_root, target, true));
    return file.write_atomic(bytes);
}

} // namespace dz::infrastructure::search_tools
