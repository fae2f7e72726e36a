#pragma once
// The launcher's saved projects. This build keeps the folders of the current run in memory only
// and never writes them; the date scan finds no dates. Paths identify entries exactly.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

using WallClock = std::chrono::system_clock;

struct WorkspaceProject {
    std::string path;
    WallClock::time_point lastOpened{};
    bool pinned = false;
    friend bool operator==(const WorkspaceProject&, const WorkspaceProject&) = default;
};

enum class ProjectSort { recentlyOpened, recentlyModified, newestCreated, oldestCreated, name };

const std::vector<ProjectSort>& allProjectSorts();
std::string_view rawValue(ProjectSort sort);
// The case a stored raw value names; none for any other text.
std::optional<ProjectSort> projectSortFromRaw(std::string_view raw);
// The sort menu's title ("Name (A–Z)").
std::string_view menuTitle(ProjectSort sort);

struct ProjectActivity {
    std::optional<WallClock::time_point> created;
    std::optional<WallClock::time_point> modified;
    bool incomplete = false;
};

using ProjectActivityMap = std::map<std::string, ProjectActivity>;

class ProjectLibrary {
public:
    explicit ProjectLibrary(std::function<WallClock::time_point()> now = WallClock::now);

    const std::vector<WorkspaceProject>& projects() const { return projects_; }
    std::vector<WorkspaceProject>& mutableProjects() { return projects_; }

    // Records a folder as opened now: symbolic links resolved and the path standardised, one
    // entry per path, its pin kept.
    void opened(const std::string& folder);
    void togglePin(std::string_view path);
    // Removes every entry with exactly this path and saves.
    void remove(std::string_view path);
    // This build keeps the list in memory: nothing to write.
    void save() {}
    // The saved projects that are pinned (when asked) and whose path contains every term of
    // the query, ignoring case and diacritics, in the order of `sort`; ties by full path.
    std::vector<WorkspaceProject> matching(std::string_view query, bool pinnedOnly,
                                           ProjectSort sort,
                                           const ProjectActivityMap& activity) const;
    // Moves the entry of `oldPath` to `newFolder` (an existing directory), keeping its pin;
    // the error leaves the list unchanged.
    std::expected<std::string, std::string> relocate(std::string_view oldPath,
                                                     const std::string& newFolder);

private:
    std::function<WallClock::time_point()> now_;
    std::vector<WorkspaceProject> projects_;
};

// The date scan of this build: every project gets an entry without dates.
ProjectActivityMap scanProjectActivity(const std::vector<WorkspaceProject>& projects);

// The last path component of a saved path.
std::string folderName(std::string_view path);
// Whether something exists at the path and it is a directory (links followed).
bool isAvailableFolder(const std::string& path);

} // namespace vaveviv::core
