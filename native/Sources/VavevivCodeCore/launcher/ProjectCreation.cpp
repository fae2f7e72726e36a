/*
 * Checks a project name, finds a free one, makes the folder with a single mkdir and then tries to
 * turn it into a git repository. The result of creation is settled by mkdir alone; nothing from
 * the git step reaches the caller. Git runs as a child process whose exit handler wakes the
 * waiting caller, so creation blocks its thread until git ends or is killed. The search for a free
 * name reserves nothing, so mkdir has the final say on whether the name is still free.
 */
#include "VavevivCodeCore/launcher/ProjectCreation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core::ProjectCreation {
namespace {

constexpr int kSuggestionCount = 100;
constexpr std::size_t kUuidPrefix = 8;

// lstat, so a broken link counts as taken.
bool somethingAt(const std::string& path) {
    // Errors other than ENOENT count as taken too: when the parent may not be searched (EACCES),
    // all 100 candidates look taken and suggestedName ends with the UUID form.
    struct stat values {};
    return ::lstat(path.c_str(), &values) == 0 || errno != ENOENT;
}

std::string joinPath(const std::string& parent, std::string_view name) {
    if (parent.ends_with('/')) return parent + std::string(name);
    return parent + "/" + std::string(name);
}

// A given environment replaces this process's as a whole, without merging; the GIT_ filter applies
// to either.
Environment gitEnvironment(const GitInitialization& git) {
    auto environment = git.environment ? *git.environment : processEnvironment();
    std::erase_if(environment, [](const auto& entry) { return entry.first.starts_with("GIT_"); });
    return environment;
}

// Runs git once and waits for it, up to the time-out; its output is read and dropped. The
// result: started and exited with status 0, started and failed, or not started.
enum class GitRun { succeeded, failed, timedOut, notStarted };

GitRun runGit(const GitInitialization& git, const std::string& folder,
              std::vector<std::string> arguments) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<int> status;
    };
    // The exit handler holds its own reference, so the state lives as long as either side needs
    // it.
    auto wait = std::make_shared<Wait>();
    ChildProcess::Handlers handlers;
    handlers.output = [](int fd) {
        char buffer[4096];
        for (;;) {
            // Draining the pipe keeps git from blocking on a full one. Zero is the end of the
            // output; a negative result, such as no data yet on a non-blocking descriptor, leaves
            // it open for a later call.
            const auto got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) continue;
            return got == 0 ? ChildProcess::OutputAction::close : ChildProcess::OutputAction::keep;
        }
    };
    handlers.diagnostic = [](std::string_view) {};
    handlers.exited = [wait](int status) {
        {
            std::lock_guard guard(wait->mutex);
            wait->status = status;
        }
        wait->done.notify_all();
    };
    SpawnRequest request{git.program, std::move(arguments), folder, gitEnvironment(git)};
    auto child = ChildProcess::spawn(request, std::move(handlers));
    if (!child) return GitRun::notStarted;
    (*child)->closeInput();
    std::unique_lock guard(wait->mutex);
    // The predicate is tested before sleeping, so an exit reported earlier is not missed. The exit
    // handler has to run on another thread, because this one is blocked here.
    if (!wait->done.wait_for(guard, git.timeout, [&] { return wait->status.has_value(); })) {
        // The mutex is free during the kill, so the exit handler can store its status meanwhile.
        // The second wait has no limit: timedOut is returned only once the exit has been reported.
        guard.unlock();
        (*child)->signalGroup(SIGKILL);
        guard.lock();
        wait->done.wait(guard, [&] { return wait->status.has_value(); });
        return GitRun::timedOut;
    }
    return *wait->status == 0 ? GitRun::succeeded : GitRun::failed;
}

} // namespace

bool validName(std::string_view name) {
    if (name.empty()) return false;
    if (trimWhiteSpace(name) != name) return false;
    if (name == "." || name == "..") return false;
    // The explicit length of 5 keeps the NUL in the set; read as a plain C string, the set would
    // end after the colon.
    return name.find_first_of(std::string_view("/:\0\n\r", 5)) == std::string_view::npos;
}

std::string suggestedName(const std::string& parent) {
    for (int n = 1; n <= kSuggestionCount; ++n) {
        auto candidate = std::string(kUntitledProjectName);
        if (n > 1) candidate += " " + std::to_string(n);
        if (!somethingAt(joinPath(parent, candidate))) return candidate;
    }
    return std::string(kUntitledProjectName) + " " + makeUuid().substr(0, kUuidPrefix);
}

std::expected<std::string, ProjectCreationError> create(std::string_view name,
                                                        const std::string& parent,
                                                        const GitInitialization& git) {
    if (!validName(name) || parent.empty()) {
        return std::unexpected(ProjectCreationError{});
    }
    const auto folder = joinPath(normalizedFolderPath(parent), name);
    // validName keeps NUL out of the name, so one found here comes from the parent. mkdir would
    // stop reading at it and act on a shortened path.
    if (folder.find('\0') != std::string::npos) {
        return std::unexpected(
            ProjectCreationError{ProjectCreationError::Kind::system, EINVAL, folder});
    }
    // An existing entry makes this fail with EEXIST, so a folder already there is never adopted.
    // Braced initializers run left to right, so errno is read before the path is copied.
    if (::mkdir(folder.c_str(), 0755) != 0) {
        return std::unexpected(
            ProjectCreationError{ProjectCreationError::Kind::system, errno, folder});
    }
    initializeGitRepository(folder, git);
    return folder;
}

void initializeGitRepository(const std::string& folder, const GitInitialization& git) {
    if (!isExecutableFile(git.program)) return;
    // Only a run that started and exited with an error is retried. After a time-out a second try
    // could hold the caller for another 30 seconds by default.
    if (runGit(git, folder, {"init", "-b", "main"}) != GitRun::failed) return;
    runGit(git, folder, {"init"});
}

std::string initialLocation(const std::optional<std::string>& remembered, const std::string& home) {
    struct stat values {};
    const auto isDirectory = [&](const std::string& path) {
        return !path.empty() && ::stat(path.c_str(), &values) == 0 && S_ISDIR(values.st_mode);
    };
    if (remembered && isDirectory(*remembered)) return *remembered;
    if (const auto documents = joinPath(home, "Documents"); isDirectory(documents)) return documents;
    return home;
}

std::string_view failureMessage(const ProjectCreationError& error) {
    if (error.kind == ProjectCreationError::Kind::system) {
        switch (error.code) {
        case EEXIST: return "That name already exists here. Choose another name or location.";
        case EACCES:
        case EPERM:
        case EROFS:
            return "This location isn’t writable. Choose another location or update its "
                   "permissions in Files.";
        case ENOENT:
        case ENOTDIR: return "This location is no longer available. Choose another location.";
        case ENAMETOOLONG:
            return "This folder name or path is too long. Use a shorter name or another location.";
        case ENOSPC: return "This disk is full. Free some space or choose another disk.";
        default: break;
        }
    }
    // Name errors and error numbers without their own text, such as EINVAL for a NUL in the path,
    // end here.
    return "Couldn’t create the folder. Check its name and choose a writable location.";
}

} // namespace vaveviv::core::ProjectCreation
