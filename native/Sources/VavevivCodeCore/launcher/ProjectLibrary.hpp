#pragma once
// The launcher's saved projects: every folder the application opens, with when it was last
// opened and a pin, kept in the settings store under "workspaceProjects.v1" and written at once
// on every change. A stored list that cannot be read is replaced by the older recent-folder
// list; the unreadable value is never dropped: the first save keeps it under
// "workspaceProjects.v1.unreadable", and `loadProblem()` says so.
//
// Paths are compared as canonically equivalent texts (their composed forms), so a name typed
// with a combining accent and one with a precomposed accent are one project.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

class SettingsStore;

using WallClock = std::chrono::system_clock;

inline constexpr std::string_view kWorkspaceProjectsKey = "workspaceProjects.v1";
inline constexpr std::string_view kUnreadableProjectsKey = "workspaceProjects.v1.unreadable";
inline constexpr std::string_view kUnreadableProjectsText =
    "The saved project list could not be read. It is kept in the settings as "
    "workspaceProjects.v1.unreadable, and the list was rebuilt from recent folders.";
inline constexpr std::string_view kRecentWorkspacesKey = "recentWorkspaces";
// Stored dates count seconds from 2001-01-01 00:00:00 UTC, this many seconds after 1970.
inline constexpr double kReferenceDateOffset = 978307200.0;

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
    friend bool operator==(const ProjectActivity&, const ProjectActivity&) = default;
};

// Keyed by the project's path exactly as saved.
using ProjectActivityMap = std::map<std::string, ProjectActivity>;

// The stored form of the list and back. Reading refuses the whole list when any element lacks
// a member or has one of the wrong type.
Json encodeProjects(const std::vector<WorkspaceProject>& projects);
std::optional<std::vector<WorkspaceProject>> decodeProjects(const Json& value);
double referenceSeconds(WallClock::time_point time);
WallClock::time_point fromReferenceSeconds(double seconds);

class ProjectLibrary {
public:
    // Loads the list from `defaults` when `persist` is true; with `persist` false (the
    // integration probe) the store is never read or written.
    ProjectLibrary(SettingsStore* defaults, bool persist,
                   std::function<WallClock::time_point()> now = WallClock::now);
    // A library that lives in memory only.
    explicit ProjectLibrary(std::function<WallClock::time_point()> now = WallClock::now);

    const std::vector<WorkspaceProject>& projects() const { return projects_; }
    // For tests that need entries a user could not make (a missing folder, a fixed date).
    std::vector<WorkspaceProject>& mutableProjects() { return projects_; }

    // Set when the stored list could not be read (kUnreadableProjectsText).
    const std::optional<std::string>& loadProblem() const { return loadProblem_; }

    // Records a folder as opened now, at the front: links resolved, one entry per path, its pin
    // kept. Saves.
    void opened(const std::string& folder);
    // Flips the pin of the entry saved under `path`; an unknown path changes and writes nothing.
    void togglePin(std::string_view path);
    // Removes every entry saved under `path` and saves, also when none was there.
    void remove(std::string_view path);
    // The entries that are pinned (when asked) and whose path contains every white-space
    // separated term of `query` (folded for search), in the order of `sort`; stable, ties by
    // the paths' code points. Entries without the sort's date come last in every date order.
    std::vector<WorkspaceProject> matching(std::string_view query, bool pinnedOnly,
                                           ProjectSort sort,
                                           const ProjectActivityMap& activity) const;
    // Moves the entry saved under `oldPath` to `newFolder`, which must be an existing
    // directory; an entry already saved there merges into it (the later time, pinned if
    // either was). The moved entry goes to the end. Returns the new path; a failure changes
    // nothing.
    std::expected<std::string, std::string> relocate(std::string_view oldPath,
                                                     const std::string& newFolder);

private:
    void load();
    void save();

    SettingsStore* defaults_ = nullptr;
    bool persist_ = false;
    std::function<WallClock::time_point()> now_;
    std::vector<WorkspaceProject> projects_;
    std::optional<Json> unreadable_; // the stored value that could not be read, until saved aside
    std::optional<std::string> loadProblem_;
};

inline constexpr std::string_view kRelocationFailure = "The file doesn’t exist.";

// The last path component of a saved path.
std::string folderName(std::string_view path);
// Whether something exists at the path and it is a directory (links followed).
bool isAvailableFolder(const std::string& path);

} // namespace vaveviv::core
