/*
 * Reads, replaces, renames and deletes workspace files through a descriptor of their parent
 * folder, and clears temporary files left by processes that have died. `ConfinedFile::open` walks
 * from the workspace root to the parent once; the later calls pair that descriptor with the
 * entry's name and do not resolve the full path again. A handle whose folder is missing is still
 * valid, and its operations report ENOENT. `write_atomic` puts the process id into the temporary
 * file's name, and the sweep reads it back through `tool_temp_owner` to decide whether the file
 * may go.
 */
#include "infrastructure/confined_fs/confined_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error_codes.hpp"
#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace fs = std::filesystem;
using plumbing::os_error_text;
using plumbing::UniqueFd;
using path_bytes::path_text;

namespace {

// The umask can only be read by setting it. Reading it once while the process starts, before
// any thread exists, keeps that from racing with files other threads create.
mode_t read_process_umask() {
    // Until the second call restores it the process has no mask at all, so a file created by
    // another thread in between would get its full requested mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
const mode_t kProcessUmask = read_process_umask();

constexpr mode_t kNewFileMode = 0666;
// Longest name of one folder entry.
constexpr std::size_t kMaxFileNameBytes = NAME_MAX;
// How deep, and through how many entries, the sweep for stale temporary files looks.
constexpr unsigned kSweepMaxDepth = 32;
// Counted over the whole sweep, not for each folder.
constexpr std::size_t kSweepMaxEntries = 200'000;
// Deeper trees than a delete collects can appear while it runs; the removal walk stops
// somewhere rather than recursing without bound.
constexpr unsigned kMaxRemovalDepth = 64;

// Numbers the temporary files of this process; only ever increases.
std::atomic<std::uint64_t> g_confined_file_temp_counter{0};

// Carries no code, unlike `access_denied`, whose code lets callers tell a refused path from an
// operation that failed.
Error failure(std::string message) { return Error::text(std::move(message)); }

Error access_denied(std::string message) {
    return Error::coded(std::string(core::error_codes::kWorkspaceAccessDenied), std::move(message));
}

// Process id, time and counter together keep two writes of the same target from sharing a
// temporary name. The layout must stay in step with `tool_temp_owner`, which parses it.
std::string temp_name_for(std::string_view name) {
    const std::string marker = fmt::format("{}{}-{}-{}", kToolTempMarker, ::getpid(), plumbing::now_epoch_ms(),
                                           g_confined_file_temp_counter.fetch_add(1));
    // A target whose name is near the file-name limit still gets a temporary sibling: its
    // name part is shortened (on a character boundary) rather than the write refused.
    const std::string_view shown = plumbing::utf8::is_valid(name) ? name : std::string_view("file");
    // The 1 is for the leading dot. With pid 412, a 13-digit time and counter 3 the marker takes
    // 32 bytes, leaving 255 - 1 - 32 = 222 for the name, so the result never exceeds 255.
    const std::size_t room = kMaxFileNameBytes - 1 - marker.size();
    return "." + std::string(plumbing::utf8::truncate_to_bytes(shown, room)) + marker;
}

// Removes everything inside the open folder. Gives errno, or 0.
int remove_folder_contents(int dir_fd, unsigned depth) {
    // The top folder is depth 0, so contents are removed down to depth 64 and a folder at depth 65
    // ends the removal. What was deleted before that stays deleted.
    if (depth > kMaxRemovalDepth) return ELOOP;
    auto names = list_folder_names(dir_fd);
    if (!names) return names.error();
    for (const std::string& name : *names) {
        struct stat st {};
        // A link to a folder shows up here as a link, so it goes to the plain unlink below and its
        // target is left alone.
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        if (S_ISDIR(st.st_mode)) {
            UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child) {
                if (int err = remove_folder_contents(child.get(), depth + 1); err != 0) return err;
                child.reset();
                // An entry that someone else removed meanwhile is already in the wanted state, so
                // ENOENT is not a failure.
                if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
                continue;
            }
            // Replaced by a link or a file since it was examined: remove that instead.
            if (errno != ELOOP && errno != ENOTDIR) return errno;
        }
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    }
    return 0;
}

// Signal 0 delivers nothing and only tests whether the pid exists; EPERM means it does, under
// another user. A pid reused by an unrelated process also counts as alive, so its stale file is
// kept until a later sweep.
bool process_alive(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// One instance is passed through the whole recursion, so the limit and the removal count cover all
// folders together.
struct Sweep {
    uid_t user = ::geteuid();
    std::size_t visited = 0;
    std::size_t removed = 0;
};

// The entries of a folder with the kind the listing reports (DT_UNKNOWN when it reports none).
std::optional<std::vector<std::pair<std::string, unsigned char>>> list_folder_entries(int dir_fd) {
    // `closedir` closes the descriptor it was given, so the stream gets a duplicate and the
    // caller's `dir_fd` stays usable for the `*at` calls. Both share one read position, so listing
    // the same descriptor again would start at the end.
    const int listing_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(listing_fd);
    if (dir == nullptr) {
        ::close(listing_fd);
        return std::nullopt;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
    }
    ::closedir(dir);
    return entries;
}

// Works on a best-effort basis: a folder that cannot be listed or an entry that cannot be examined
// is passed over, and the sweep goes on.
void sweep_folder(int dir_fd, unsigned depth, Sweep& sweep) {
    auto entries = list_folder_entries(dir_fd);
    if (!entries) return;
    for (const auto& [name, type] : *entries) {
        // The count stays above the limit after this return, so the callers further up stop at
        // their next entry too.
        if (++sweep.visited > kSweepMaxEntries) return;
        // Only folders and files named like a write's temporary need a closer look: the sweep
        // runs over the whole workspace at every start, and examining each of tens of
        // thousands of project files cost more than the rest of it.
        const bool maybe_folder = type == DT_DIR || type == DT_UNKNOWN;
        const bool maybe_temporary = (type == DT_REG || type == DT_UNKNOWN) && tool_temp_owner(name);
        if (!maybe_folder && !maybe_temporary) continue;
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // A folder at depth 32 still has its files checked, but the folders inside it are not
            // entered.
            if (depth >= kSweepMaxDepth || path_bytes::is_ignored_dir(name)) continue;
            UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child) sweep_folder(child.get(), depth + 1, sweep);
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != sweep.user) continue;
        // Asked again because an entry listed as a folder or with an unknown type got here without
        // its name being tested.
        const auto owner = tool_temp_owner(name);
        if (!owner || process_alive(*owner)) continue;
        if (::unlinkat(dir_fd, name.c_str(), 0) == 0) ++sweep.removed;
    }
}

} // namespace

std::expected<std::vector<std::string>, int> list_folder_names(int dir_fd) {
    const int listing_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return std::unexpected(errno);
    DIR* dir = ::fdopendir(listing_fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(listing_fd);
        return std::unexpected(err);
    }
    std::vector<std::string> names;
    // `readdir` returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    // Saved before `closedir`, which may change errno.
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(err);
    return names;
}

// For ".a.txt.vaveviv-tmp-412-1700-3" the three numbers are 412, 1700 and 3, and the result is
// 412. Anything missing, extra or out of range gives nothing, so a user's file with a merely
// similar name is not taken for a temporary one.
std::optional<pid_t> tool_temp_owner(std::string_view name) {
    // ".<name>.vaveviv-tmp-<pid>-<ms>-<n>": the marker is searched from the end, as the name
    // part may hold it too.
    if (name.size() < 2 || name.front() != '.') return std::nullopt;
    const std::size_t at = name.rfind(kToolTempMarker);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view rest = name.substr(at + kToolTempMarker.size());
    std::uint64_t numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        // Parsing into an unsigned type refuses a minus sign, and a number too large for 64 bits
        // gives an error instead of wrapping.
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), numbers[i]);
        if (ec != std::errc() || end == rest.data()) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (i < 2) {
            if (rest.empty() || rest.front() != '-') return std::nullopt;
            rest.remove_prefix(1);
        }
    }
    // The pid ends up in `kill`, where 0 means the caller's own process group and a negative value
    // another group; both would answer for the wrong processes.
    if (!rest.empty() || numbers[0] == 0 || numbers[0] > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
    return static_cast<pid_t>(numbers[0]);
}

Result<ConfinedFile> ConfinedFile::open(const fs::path& workspace_root, const fs::path& path, bool create_parents) {
    const std::string shown = path_text(path);
    // The given path is already canonical, so the root has to be too, or the prefix comparison
    // would fail for a root reached through a link.
    const fs::path canonical_root = DZ_TRY(path_bytes::canonicalize_allowing_missing(workspace_root));
    const auto rel = path_bytes::strip_path_prefix(path, canonical_root);
    if (!rel || rel->empty()) {
        return std::unexpected(access_denied(fmt::format("Access denied: path '{}' is not a file inside workspace root '{}'",
                                                   shown, path_text(workspace_root))));
    }
    const auto root = ConfinedWorkspaceDir::open_crossing_mounts(canonical_root.native());
    auto refused = [&](const Error& error) {
        return std::unexpected(access_denied(fmt::format("Access denied: path '{}' cannot be reached inside the workspace: {}",
                                                   shown, error.message)));
    };
    if (!root) return refused(root.error());
    // Tried without creating first, so a link on the way is refused as access denied before any
    // folder is made. Only a missing parent leads to the second, creating call, whose failure is
    // reported as a failed creation.
    auto reached = root->open_parent_confined(rel->native(), false);
    if (!reached) return refused(reached.error());
    if (!*reached && create_parents) {
        reached = root->open_parent_confined(rel->native(), true);
        if (!reached) {
            return std::unexpected(failure(fmt::format("Failed to create parent dirs: {}", reached.error().message)));
        }
    }
    // The empty descriptor marks the missing folder; each operation tests it before using the
    // name.
    if (!*reached) return ConfinedFile(path, UniqueFd(), fs::path(rel->native()).filename().native());
    return ConfinedFile(path, std::move((*reached)->dir), std::move((*reached)->leaf));
}

std::expected<struct stat, int> ConfinedFile::status() const {
    if (!dir_) return std::unexpected(ENOENT);
    struct stat st {};
    if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    return st;
}

std::expected<UniqueFd, int> ConfinedFile::open_for_reading() const {
    if (!dir_) return std::unexpected(ENOENT);
    // O_NONBLOCK lets the open of a pipe without a writer return at once, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_NOFOLLOW makes a link fail with ELOOP.
    UniqueFd fd(::openat(dir_.get(), name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd) return std::unexpected(errno);
    return fd;
}

Result<std::string> ConfinedFile::read_text(std::uint64_t limit) const {
    const std::string shown = path_text(path_);
    const auto st = status();
    if (!st) return std::unexpected(failure(fmt::format("Failed to stat '{}': {}", shown, os_error_text(st.error()))));
    if (!S_ISREG(st->st_mode)) return std::unexpected(failure(fmt::format("'{}' is not a regular file", shown)));
    const auto size = static_cast<std::uint64_t>(st->st_size);
    if (size > limit) {
        return std::unexpected(
            failure(fmt::format("File '{}' is too large ({} bytes > {} byte limit)", shown, size, limit)));
    }
    auto fd = open_for_reading();
    if (!fd) return std::unexpected(failure(fmt::format("Failed to open '{}': {}", shown, os_error_text(fd.error()))));
    // The size was checked by name before the open, and the file may have grown or been replaced
    // since, so the limit goes along to the read as well.
    return read_text_fd_bounded(*fd, shown, limit);
}

Result<void> ConfinedFile::write_atomic(std::string_view bytes) const {
    const std::string shown = path_text(path_);
    if (!dir_) {
        return std::unexpected(failure(fmt::format("Failed to write temp file for '{}': {}", shown,
                                                   os_error_text(ENOENT))));
    }
    std::optional<mode_t> kept_mode;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A
    // missing entry, a link or a folder leaves the mode unset, so the new-file mode applies.
    if (const auto st = status(); st && S_ISREG(st->st_mode)) kept_mode = st->st_mode & 07777;

    plumbing::AtomicWriteOptions options;
    options.temp_name = temp_name_for(name_);
    // With a umask of 022 a new file gets 0666 & ~022 = 0644.
    options.final_mode = kept_mode.value_or(kNewFileMode & ~kProcessUmask);
    options.sync_file = true;
    options.sync_folder = false;

    auto written = plumbing::atomic_write_file_at(dir_.get(), path_.parent_path(), name_, bytes, options);
    if (written) return {};
    // A failed rename means the new content was written but could not take the target's place; the
    // other steps share the temporary-file message.
    if (written.error().step == plumbing::AtomicWriteStep::Rename) {
        return std::unexpected(failure(
            fmt::format("Failed to commit '{}' atomically: {}", shown, os_error_text(written.error().error_number))));
    }
    return std::unexpected(failure(
        fmt::format("Failed to write temp file for '{}': {}", shown, os_error_text(written.error().error_number))));
}

std::expected<void, int> ConfinedFile::remove_file() const {
    if (!dir_) return std::unexpected(ENOENT);
    if (::unlinkat(dir_.get(), name_.c_str(), 0) != 0) return std::unexpected(errno);
    return {};
}

// An existing target file is replaced. Neither handle is updated: after success this one still
// names the old place, which no longer exists.
std::expected<void, int> ConfinedFile::rename_to(const ConfinedFile& target) const {
    if (!dir_ || !target.dir_) return std::unexpected(ENOENT);
    if (::renameat(dir_.get(), name_.c_str(), target.dir_.get(), target.name_.c_str()) != 0) {
        return std::unexpected(errno);
    }
    return {};
}

std::expected<void, int> ConfinedFile::remove_folder_tree() const {
    if (!dir_) return std::unexpected(ENOENT);
    UniqueFd folder(::openat(dir_.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::unexpected(errno);
    // The first failure ends the removal, leaving the folder partly emptied.
    if (int err = remove_folder_contents(folder.get(), 0); err != 0) return std::unexpected(err);
    folder.reset();
    // Fails with ENOTEMPTY when something was added after the contents were listed.
    if (::unlinkat(dir_.get(), name_.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
    return {};
}

// Gives 0 both when nothing was stale and when the root could not be opened.
std::size_t remove_stale_tool_temp_files(const fs::path& workspace_root) {
    UniqueFd root(::open(workspace_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return 0;
    Sweep sweep;
    sweep_folder(root.get(), 0, sweep);
    return sweep.removed;
}

} // namespace dz::infrastructure
