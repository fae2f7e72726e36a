/*
 * Lists the workspace's uncommitted files and loads one file's diff by running git, and reads a
 * listed file back from disk. A scan and a diff load share one path: look for ".git", run git once
 * to list filter drivers, run it again with the hardened arguments, then work on the collected
 * output. A scan parses, sorts by date and only then caps the list, so the cap drops the oldest
 * files. Nothing is kept between calls, and each git run blocks its caller until the child has
 * exited and its output has ended.
 */
#include "VavevivCodeCore/tutor/TutorRecentChanges.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/source_control/GitHardening.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::core::TutorRecentChanges {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string joinRelativePath(const std::string& folder, std::string_view relative) {
    if (folder.ends_with('/')) return folder + std::string(relative);
    return folder + "/" + std::string(relative);
}

std::string lastChangedComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Follows links, so a link to nothing counts as absent. A deleted file, which git status still
// lists, is filtered out by this test.
bool anythingAt(const std::string& path) {
    struct stat values {};
    return ::stat(path.c_str(), &values) == 0;
}

// The modification time in nanoseconds; the earliest possible time when it cannot be read.
long long modificationTime(const std::string& path) {
    struct stat values {};
    if (::stat(path.c_str(), &values) != 0) return LLONG_MIN;
    // Whole nanoseconds keep the order of files saved within one second: 2 s and 5 ns give
    // 2000000005.
    return static_cast<long long>(values.st_mtim.tv_sec) * 1'000'000'000LL +
           static_cast<long long>(values.st_mtim.tv_nsec);
}

// With a null buffer realpath allocates the result itself, so it is copied and freed here. None
// when any part of the path does not exist.
std::optional<std::string> resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

// `arguments` behind the hardening options, with the repository's own filter drivers (asked
// of git first) switched off.
std::vector<std::string> hardened(const TutorGit& git, const std::string& workspace,
                                  const std::vector<std::string>& arguments) {
    // A listing run that could not start counts as empty output, so this step reports no failure
    // of its own; callers learn of one from the run that follows.
    const auto listing = runGit(git, workspace, filterListingArguments(workspace));
    return hardenedGitArguments(repositoryFilterDrivers(listing.value_or("")), arguments);
}

// A status letter whose record is followed by the path the file came from.
bool isMoveOrCopy(char letter) { return letter == 'R' || letter == 'C'; }

} // namespace

std::vector<std::string> statusArguments(const std::string& workspace) {
    // parseStatus depends on -z for NUL-ended, unquoted records. With -uall the files inside an
    // untracked folder are listed one by one instead of as the folder.
    return {"-c", "core.fsmonitor=false", "-C", workspace, "status", "--porcelain", "-z", "-uall"};
}

std::vector<std::string> diffArguments(const std::string& workspace, const std::string& filePath) {
    // Comparing with HEAD shows staged and unstaged changes together. The "--" keeps a path that
    // looks like an option or a revision from being read as one.
    return {"-c",     "core.fsmonitor=false", "-C",          workspace,    "diff",
            "--no-ext-diff", "--no-textconv", "--no-color", "--unified=3", "HEAD",
            "--",     filePath};
}

Environment gitEnvironment(const TutorGit& git) {
    auto environment = git.environment ? *git.environment : processEnvironment();
    environment["GIT_OPTIONAL_LOCKS"] = "0";
    environment["GIT_TERMINAL_PROMPT"] = "0";
    addPassThroughValues(environment);
    return environment;
}

std::optional<std::string> runGit(const TutorGit& git, const std::string& workspace,
                                  const std::vector<std::string>& arguments) {
    // Shared by the waiting caller and the handlers. Each handler holds a share of its own, so the
    // state stays valid for as long as the handlers are kept.
    struct Run {
        std::mutex mutex;
        std::condition_variable changed;
        std::string output;
        bool outputEnded = false;
        bool exited = false;
    };
    auto run = std::make_shared<Run>();
    ChildProcess::Handlers handlers;
    handlers.output = [run](int fd) {
        std::string chunk(kReadChunk, '\0');
        for (;;) {
            const auto got = ::read(fd, chunk.data(), chunk.size());
            if (got > 0) {
                std::lock_guard guard(run->mutex);
                // The inner min keeps the subtraction from wrapping. With 10 bytes of room and a
                // 100-byte chunk, 10 are kept; later chunks add nothing but are still read, since
                // git would block on a full pipe.
                const auto room = kMaxOutputBytes - std::min(kMaxOutputBytes, run->output.size());
                run->output.append(chunk.data(), std::min(room, static_cast<std::size_t>(got)));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // Nothing more to read for now, so the descriptor stays watched. End of output and any
            // other error fall through and close it.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return ChildProcess::OutputAction::keep;
            {
                std::lock_guard guard(run->mutex);
                run->outputEnded = true;
            }
            run->changed.notify_all();
            return ChildProcess::OutputAction::close;
        }
    };
    // Git's complaints (not a repository, no commit yet) never reach the user.
    handlers.diagnostic = [](std::string_view) {};
    handlers.exited = [run](int) {
        {
            std::lock_guard guard(run->mutex);
            run->exited = true;
        }
        run->changed.notify_all();
    };
    SpawnRequest request{git.program, arguments, workspace, gitEnvironment(git), true};
    auto child = ChildProcess::spawn(request, std::move(handlers));
    if (!child) return std::nullopt;
    std::unique_lock guard(run->mutex);
    // Both flags are needed because the exit can be reported while output is still unread, and
    // output can end before the exit. They change under the mutex, so no wake-up is missed.
    run->changed.wait(guard, [&] { return run->outputEnded && run->exited; });
    if (!isValidUtf8(run->output)) return std::string();
    return std::move(run->output);
}

bool hasGitEntry(const std::string& workspace) {
    struct stat values {};
    // lstat accepts any kind of entry, since linked worktrees and submodules have a ".git" file
    // rather than a folder.
    return ::lstat(joinRelativePath(workspace, ".git").c_str(), &values) == 0;
}

std::vector<std::string> parseStatus(std::string_view output, const std::string& workspace) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    std::size_t start = 0;
    // Records end in NUL and carry their paths unquoted, bytes as they are on disk: "XY path",
    // and for a moved or copied file its new path, then the path it came from as a record of
    // its own.
    const auto nextRecord = [&]() -> std::optional<std::string_view> {
        if (start >= output.size()) return std::nullopt;
        auto end = output.find('\0', start);
        if (end == std::string_view::npos) end = output.size();
        const auto record = output.substr(start, end - start);
        start = end + 1;
        return record;
    };
    while (const auto record = nextRecord()) {
        // The shortest record is two status letters, a space and a one-character path.
        if (record->size() < 4 || (*record)[2] != ' ') continue;
        // For "R  new.c" followed by "old.c", this consumes "old.c", which would otherwise be
        // examined as a status record. The path kept is "new.c".
        if (isMoveOrCopy((*record)[0]) || isMoveOrCopy((*record)[1])) nextRecord();
        std::string path(record->substr(3));
        if (!anythingAt(joinRelativePath(workspace, path))) continue;
        if (seen.insert(path).second) paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<std::string> sortedByModification(std::vector<std::string> paths,
                                              const std::string& workspace) {
    std::vector<std::pair<long long, std::string>> dated;
    dated.reserve(paths.size());
    // Each date is read once before sorting, so a file saved meanwhile cannot give the comparison
    // contradictory answers.
    for (auto& path : paths) dated.emplace_back(modificationTime(joinRelativePath(workspace, path)), path);
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(dated.size());
    for (auto& entry : dated) sorted.push_back(std::move(entry.second));
    return sorted;
}

std::vector<std::string> recentList(std::vector<std::string> sorted, const std::string& current) {
    // A current file already listed keeps its place by date. A missing one goes in front before
    // the cut: 25 files become 26, and the oldest is dropped.
    if (!current.empty() && std::find(sorted.begin(), sorted.end(), current) == sorted.end())
        sorted.insert(sorted.begin(), current);
    if (sorted.size() > kMaxFiles) sorted.resize(kMaxFiles);
    return sorted;
}

std::optional<std::vector<std::string>> scan(const TutorGit& git, const std::string& workspace,
                                             const std::string& current) {
    if (!hasGitEntry(workspace)) return std::nullopt;
    const auto output = runGit(git, workspace, hardened(git, workspace, statusArguments(workspace)));
    // A git that ran but failed gives empty output, not none, so the result is then a list holding
    // at most the current file.
    if (!output) return std::nullopt;
    return recentList(sortedByModification(parseStatus(*output, workspace), workspace), current);
}

std::string itemTitle(const std::string& path, const std::string& current) {
    // For the current file "src/a.cpp" this gives "● a.cpp  —  src/a.cpp".
    return std::string(path == current ? "\u25CF " : "") + lastChangedComponent(path) +
           "  \u2014  " + path;
}

std::optional<std::size_t> currentIndex(const std::vector<std::string>& paths,
                                        const std::string& current) {
    const auto found = std::find(paths.begin(), paths.end(), current);
    if (found == paths.end()) return std::nullopt;
    return static_cast<std::size_t>(found - paths.begin());
}

DiffLoad loadDiff(const TutorGit& git, const std::string& workspace, const std::string& filePath) {
    DiffLoad load;
    if (!hasGitEntry(workspace)) {
        load.outcome = DiffLoad::Outcome::noHistory;
        return load;
    }
    auto output = runGit(git, workspace, hardened(git, workspace, diffArguments(workspace, filePath)));
    if (!output) {
        load.outcome = DiffLoad::Outcome::notStarted;
        return load;
    }
    // Counted before the text is moved out of the output. An unchanged file still counts as
    // loaded, with empty text.
    const auto summary = CodeOutline::diffSummary(*output);
    load.text = std::move(*output);
    load.added = summary.added;
    load.removed = summary.removed;
    return load;
}

std::optional<ConfinedFile> readConfined(const std::string& workspace, const std::string& entry) {
    const auto root = resolved(workspace);
    const auto target = resolved(joinRelativePath(workspace, entry));
    // The added slash keeps "/home/w2/a" from passing as inside "/home/w", and refuses an entry
    // that resolves to the workspace itself.
    if (!root || !target || !target->starts_with(*root + "/")) return std::nullopt;
    // O_NOFOLLOW refuses a last component that became a link after it was resolved; O_NONBLOCK
    // keeps the open from waiting on a named pipe without a writer.
    const int fd = ::open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat values {};
    std::string text;
    bool ok = ::fstat(fd, &values) == 0 && S_ISREG(values.st_mode);
    if (ok) {
        std::string chunk(kReadChunk, '\0');
        for (;;) {
            const auto got = ::read(fd, chunk.data(), chunk.size());
            if (got > 0) {
                text.append(chunk.data(), static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // Zero is the end of the file. A read error discards the text gathered so far rather
            // than returning part of it.
            ok = got == 0;
            break;
        }
    }
    ::close(fd);
    if (!ok || !isValidUtf8(text)) return std::nullopt;
    return ConfinedFile{entry, lastChangedComponent(entry), std::move(text)};
}

} // namespace vaveviv::core::TutorRecentChanges
