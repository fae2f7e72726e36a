// The file read tracker and its keys.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/tool_governor.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

namespace fs = std::filesystem;
using domain::types::ExecutionPosture;

// A stamp younger than this is checked against the bytes, not only the metadata: a rewrite
// within the file system's timestamp resolution leaves size and time unchanged.
constexpr auto kMetadataTrustAge = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 256 * 1024;

// The tools that verify_before_mutation examines; a call under any other name passes it without
// the file being opened.
constexpr std::array<std::string_view, 7> kGuardedTools = {
    "write_file",         "replace_file_content", "multi_replace_file_content",
    "edit_file_anchored", "apply_unified_diff",   "delete_file",
    "move_file",
};

// The absolute path with links resolved, or nullopt when it can't be resolved, for instance
// because the file does not exist. Given a null buffer, realpath allocates the result with malloc,
// hence the `free` deleter.
std::optional<std::string> real_path(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// The defaults describe an empty file: no bytes and the hash's starting value. `modified` stays
// unset when the time could not be read, and is_disk_fresh then treats the file as not fresh.
struct FileDigest {
    std::uint64_t size = 0;
    std::uint32_t hash = plumbing::kFnv1a32OffsetBasis;
    std::optional<std::pair<std::int64_t, std::int64_t>> modified;
};

// Reads a regular file whole and fingerprints it. Anything else (a folder, a device, a named
// pipe that would block forever) counts as unreadable.
std::optional<FileDigest> digest_file(const std::string& path) {
    // O_NONBLOCK lets the open return at once on a pipe without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is then checked on the open descriptor,
    // so it is the type of the very file that gets read.
    plumbing::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

    // One buffer per thread, reused between calls and kept off the stack.
    thread_local std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    FileDigest digest;
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer.get(), kReadChunk);
        if (got < 0) {
            // A read interrupted by a signal is tried again. Any other error gives up the whole
            // digest, since a partial one would look like a different file.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        // Each chunk continues from the hash of the one before, so the result does not depend on
        // how the reads happen to split the file.
        digest.hash = plumbing::fnv1a_32(
            std::string_view(buffer.get(), static_cast<std::size_t>(got)), digest.hash);
        digest.size += static_cast<std::uint64_t>(got);
    }
    if (::fstat(fd.get(), &info) == 0)
        digest.modified = std::pair{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    return digest;
}

// For messages only: path bytes that are not valid UTF-8 are replaced, so the result must not
// serve as a key.
std::string shown(const fs::path& path) { return plumbing::utf8::decode_lossy(path.native()); }

} // namespace

// ---------------------------------------------------------------- keys

std::string normalize_tracker_key(const fs::path& path) {
    // An existing file is keyed by its resolved path, so different spellings and links share one
    // stamp. For a missing file the nearest existing ancestor is resolved and the rest appended:
    // if /tmp/link points to /data, /tmp/link/new/a.txt becomes /data/new/a.txt.
    const std::string& text = path.native();
    if (auto resolved = real_path(text)) return std::move(*resolved);

    // Walk up: set aside trailing ordinary names until an ancestor resolves.
    std::vector<std::string_view> set_aside;
    // `rest` and the names set aside are views into the caller's path; nothing is copied until an
    // ancestor resolves.
    std::string_view rest = text;
    while (true) {
        while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
        const auto slash = rest.rfind('/');
        const auto name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        // A "." or ".." can't be appended as an ordinary name, and at the root there is nothing
        // left to strip; the path is then its own key, as given.
        if (name.empty() || name == "." || name == ".." || rest == "/") return text;
        set_aside.push_back(name);
        if (slash == std::string_view::npos) return text; // relative, no parent left
        rest = slash == 0 ? std::string_view("/") : rest.substr(0, slash);
        if (auto resolved = real_path(std::string(rest))) {
            std::string key = std::move(*resolved);
            // The names were collected from the last to the first, so they go back in reverse. The
            // separator is skipped when the ancestor is "/", which already ends in one.
            for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) {
                if (key.empty() || key.back() != '/') key.push_back('/');
                key.append(*it);
            }
            return key;
        }
    }
}

// ---------------------------------------------------------------- tracker

void FileReadTracker::record_disk_file(const fs::path& path) {
    std::string key = normalize_tracker_key(path);
    const auto digest = digest_file(key);
    if (!digest) {
        // A file that can't be read loses its earlier stamp too, so an old reading no longer
        // vouches for it.
        stamps_.erase(key);
        return;
    }
    stamps_.insert_or_assign(std::move(key),
                             ReadStamp{clock_(), digest->modified, digest->size, digest->hash});
}

void FileReadTracker::remove_path(const fs::path& path) {
    // This also finds the stamp of a file that is already gone: its folder still resolves, and the
    // name is appended to give the same key.
    const auto found = stamps_.find(normalize_tracker_key(path));
    if (found != stamps_.end()) stamps_.erase(found);
}

std::optional<FileReadTracker::ReadStamp> FileReadTracker::stamp_of(const fs::path& path) const {
    const auto found = stamps_.find(normalize_tracker_key(path));
    if (found == stamps_.end()) return std::nullopt;
    return found->second;
}

// Returns the text of a refusal, or nullopt when the change may go ahead.
std::optional<std::string> FileReadTracker::verify_before_mutation(std::string_view tool,
                                                                   const fs::path& path,
                                                                   ExecutionPosture posture) const {
    if (std::find(kGuardedTools.begin(), kGuardedTools.end(), tool) == kGuardedTools.end())
        return std::nullopt;
    const std::string key = normalize_tracker_key(path);
    const auto current = digest_file(key);
    // A missing file passes, so creating one needs no earlier read; so does a path that is not a
    // readable regular file.
    if (!current) return std::nullopt;

    if (const auto stamp = stamps_.find(key); stamp != stamps_.end()) {
        // Contents decide, not times: a file that was touched or rewritten with the same bytes is
        // no conflict. This check applies in every posture, the one below only in two.
        if (stamp->second.hash == current->hash && stamp->second.size == current->size)
            return std::nullopt;
        return fmt::format(
            "Stale file conflict on '{}': file changed externally since last view_file (expected "
            "{}/{}B, found {}/{}B). Call view_file first to inspect external edits.",
            shown(path), plumbing::format_fnv1a_32(stamp->second.hash), stamp->second.size,
            plumbing::format_fnv1a_32(current->hash), current->size);
    }
    const bool guarded_posture =
        posture == ExecutionPosture::Ask || posture == ExecutionPosture::AcceptEdits;
    // An empty file has nothing to read first, so it passes without a stamp.
    if (guarded_posture && current->size > 0) {
        return fmt::format(
            "Read-before-write guard: existing file '{}' ({} bytes) has not been read in this "
            "session. Call view_file first before modifying it.",
            shown(path), current->size);
    }
    return std::nullopt;
}

bool FileReadTracker::is_disk_fresh(const fs::path& path) const {
    const std::string key = normalize_tracker_key(path);
    const auto found = stamps_.find(key);
    if (found == stamps_.end()) return false;
    const ReadStamp& stamp = found->second;

    struct stat info {};
    if (::stat(key.c_str(), &info) != 0) return false;
    // The cheap metadata goes first: a different size or time settles the answer without reading
    // the file.
    if (static_cast<std::uint64_t>(info.st_size) != stamp.size) return false;
    const std::pair<std::int64_t, std::int64_t> modified{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    if (!stamp.modified || *stamp.modified != modified) return false;

    const auto now = clock_();
    // With a stamp recorded at second 10, a question at second 11 rereads the file and one at
    // second 12 trusts the metadata. A clock set back to before the stamp also leads to a reread,
    // as the age can't be known.
    if (now >= stamp.recorded_at && now - stamp.recorded_at >= kMetadataTrustAge) return true;
    const auto current = digest_file(key);
    return current && current->size == stamp.size && current->hash == stamp.hash;
}

} // namespace dz::core
