#pragma once
// Reads when each saved project's folder was created and last changed, in the background. Each
// folder costs at most 20,000 entries or one second on the monotonic clock; dependency,
// version-control and build folders are not entered, links are not followed, and anything
// unreadable only marks the result incomplete. Two reads run at a time, shared by every scan of
// the process, and the completion comes on the main queue unless the scan was cancelled first.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

namespace vaveviv::core {

// The handle of one running scan. Cancelling is final: the completion never runs afterwards,
// reads not yet started do nothing and a read in progress ends before its next entry.
class ProjectActivityScan {
public:
    void cancel();
    bool stopped() const;

private:
    mutable std::mutex lock_;
    bool stopped_ = false;
};

class ProjectActivityReader {
public:
    static constexpr int kEntryLimit = 20000;
    static constexpr double kSecondsPerFolder = 1.0;

    // The directory names whose contents are never entered, matched case-sensitively.
    static const std::set<std::string, std::less<>>& excludedDirectories();

    // Reads the entry `name` of the open directory `directory` without following a link, as
    // fstatat(…, AT_SYMLINK_NOFOLLOW) does (0 on success). Tests inject failures through it.
    using EntryStat = std::function<int(int directory, const char* name, struct stat* out)>;

    // Starts reading every project's folder and returns at once (on the main queue's thread).
    // `completion` runs once on `main`, after this returns (also for an empty list), with one
    // entry per path, unless the scan was cancelled before.
    static std::shared_ptr<ProjectActivityScan> scan(
        const std::vector<WorkspaceProject>& projects, MainQueue& main,
        std::function<void(ProjectActivityMap)> completion);

    // Reads one folder synchronously: its own creation date (absent where the file system keeps
    // none) and the newest modification date of it and what it holds. Stops with `incomplete`
    // at the limit (tested before each next entry, so exactly `limit` entries is incomplete),
    // at the time budget, or when `cancelled` answers true.
    static ProjectActivity read(const std::string& folder, int limit, double seconds,
                                const std::function<bool()>& cancelled,
                                const EntryStat& entryStat = {});
};

} // namespace vaveviv::core
