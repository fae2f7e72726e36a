#include "VavevivCodeCore/launcher/ProjectActivityReader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace vaveviv::core {
namespace {

using Block = std::function<void()>;

// The one queue of every scan in the process: two threads, made on first use and kept until
// the process ends, so an old scan's remaining reads and a new scan's queue behind each other.
class ScanPool {
public:
    static ScanPool& shared() {
        // Never destroyed: its threads may still be reading when static destructors run.
        static auto* pool = new ScanPool();
        return *pool;
    }

    void add(Block block) {
        {
            std::lock_guard guard(mutex_);
            blocks_.push_back(std::move(block));
        }
        wake_.notify_one();
    }

private:
    static constexpr int kThreads = 2;

    ScanPool() {
        for (int i = 0; i < kThreads; ++i) std::thread([this] { run(); }).detach();
    }

    void run() {
        for (;;) {
            Block block;
            {
                std::unique_lock guard(mutex_);
                wake_.wait(guard, [this] { return !blocks_.empty(); });
                block = std::move(blocks_.front());
                blocks_.pop_front();
            }
            block();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Block> blocks_;
};

WallClock::time_point wallTime(std::int64_t seconds, std::int64_t nanoseconds) {
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;

OpenDir openDirectory(int parent, const char* name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) close(fd);
    return OpenDir(dir);
}

bool dotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Everything below a folder, parents before their contents, with a way to leave out a
// directory's contents. Unreadable directories are noted and passed over.
class Walk {
public:
    explicit Walk(OpenDir root) { stack_.push_back(std::move(root)); }

    // The next entry: its directory's descriptor and its name; false at the end.
    bool next(int& directory, const char*& name) {
        while (!stack_.empty()) {
            errno = 0;
            dirent* entry = readdir(stack_.back().get());
            if (entry == nullptr) {
                if (errno != 0) failed = true;
                stack_.pop_back();
                continue;
            }
            if (dotEntry(entry->d_name)) continue;
            directory = dirfd(stack_.back().get());
            name = entry->d_name;
            return true;
        }
        return false;
    }

    // Goes into the directory just returned by next().
    void enter(int directory, const char* name) {
        auto child = openDirectory(directory, name);
        if (!child) {
            failed = true;
            return;
        }
        stack_.push_back(std::move(child));
    }

    bool failed = false;

private:
    std::vector<OpenDir> stack_;
};

} // namespace

void ProjectActivityScan::cancel() {
    std::lock_guard guard(lock_);
    stopped_ = true;
}

bool ProjectActivityScan::stopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

const std::set<std::string, std::less<>>& ProjectActivityReader::excludedDirectories() {
    static const std::set<std::string, std::less<>> names = {
        ".git", "node_modules", ".build", "build", "dist", ".next",
        ".zivi", ".vaveviv", ".fendreldb", ".cache", "__pycache__"};
    return names;
}

ProjectActivity ProjectActivityReader::read(const std::string& folder, int limit, double seconds,
                                            const std::function<bool()>& cancelled,
                                            const EntryStat& entryStat) {
    const auto stop = [&] { return cancelled && cancelled(); };
    ProjectActivity result;
    result.incomplete = true;
    if (stop()) return result;

    struct statx own {};
    if (statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME,
              &own) != 0 ||
        (own.stx_mask & STATX_TYPE) == 0 || !S_ISDIR(own.stx_mode)) {
        return result;
    }
    if ((own.stx_mask & STATX_BTIME) != 0) {
        result.created = wallTime(own.stx_btime.tv_sec, own.stx_btime.tv_nsec);
    }
    if ((own.stx_mask & STATX_MTIME) != 0) {
        result.modified = wallTime(own.stx_mtime.tv_sec, own.stx_mtime.tv_nsec);
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    auto root = openDirectory(AT_FDCWD, folder.c_str());
    if (!root) return result;
    Walk walk(std::move(root));
    const auto statEntry = [&](int directory, const char* name, struct stat* out) {
        return entryStat ? entryStat(directory, name, out)
                         : fstatat(directory, name, out, AT_SYMLINK_NOFOLLOW);
    };
    const auto& excluded = excludedDirectories();
    const int most = std::max(limit, 0);
    bool failed = false;
    if (!stop()) {
        for (int visited = 0;; ++visited) {
            // Both tests come before the next entry, so exactly `most` entries is incomplete.
            if (visited == most || Clock::now() >= deadline) return result;
            int directory = -1;
            const char* name = nullptr;
            if (!walk.next(directory, name)) break;
            struct stat values {};
            if (statEntry(directory, name, &values) != 0) {
                failed = true;
            } else if (S_ISLNK(values.st_mode)) {
                // A link's own date says nothing about the project, and its target may lie
                // anywhere.
            } else if (S_ISDIR(values.st_mode) && excluded.contains(std::string_view(name))) {
                // Not entered, and its own date does not count.
            } else {
                const auto modified = wallTime(values.st_mtim.tv_sec, values.st_mtim.tv_nsec);
                if (!result.modified || modified > *result.modified) result.modified = modified;
                if (S_ISDIR(values.st_mode)) walk.enter(directory, name);
            }
            if (stop()) break;
        }
    }
    result.incomplete = failed || walk.failed || stop();
    return result;
}

std::shared_ptr<ProjectActivityScan> ProjectActivityReader::scan(
    const std::vector<WorkspaceProject>& projects, MainQueue& main,
    std::function<void(ProjectActivityMap)> completion) {
    auto handle = std::make_shared<ProjectActivityScan>();
    struct Run {
        std::mutex lock; // guards `results`; never held while reading the file system
        ProjectActivityMap results;
        std::atomic<std::size_t> outstanding{0};
        std::function<void(ProjectActivityMap)> completion;
        std::shared_ptr<ProjectActivityScan> handle;
        MainQueue::Poster main;
    };
    auto run = std::make_shared<Run>();
    run->completion = std::move(completion);
    run->handle = handle;
    run->main = main.poster();
    // Runs on the main queue, so a cancel made there before it always wins. The completion is
    // moved out here so that what it holds is released on the main thread too.
    const auto finish = [](const std::shared_ptr<Run>& shared) {
        shared->main.post([shared] {
            auto done = std::move(shared->completion);
            shared->completion = nullptr;
            if (shared->handle->stopped() || !done) return;
            ProjectActivityMap results;
            {
                std::lock_guard guard(shared->lock);
                results = std::move(shared->results);
            }
            done(std::move(results));
        });
    };
    if (projects.empty()) {
        finish(run);
        return handle;
    }
    run->outstanding = projects.size();
    for (const auto& project : projects) {
        ScanPool::shared().add([run, finish, path = project.path] {
            if (!run->handle->stopped()) {
                auto activity = read(path, kEntryLimit, kSecondsPerFolder,
                                     [&] { return run->handle->stopped(); });
                std::lock_guard guard(run->lock);
                run->results[path] = activity;
            }
            if (run->outstanding.fetch_sub(1) == 1) finish(run);
        });
    }
    return handle;
}

} // namespace vaveviv::core
