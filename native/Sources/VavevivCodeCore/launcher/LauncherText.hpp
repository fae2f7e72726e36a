#pragma once
// What the launcher shows, as text and flags: the start page, the empty-list text, each
// project row, the action buttons, the project menu, the date-scan status and when dates are
// read again. The launcher window only lays these out.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

namespace vaveviv::core {

inline constexpr std::string_view kWelcomeCompletedKey = "journeyWelcomeCompleted";
inline constexpr std::string_view kProjectSortKey = "projectLibrary.sort";
inline constexpr std::string_view kHasLaunchedBeforeKey = "hasLaunchedBefore";

inline constexpr std::string_view kCheckingDatesText = "Checking project dates…";
inline constexpr std::string_view kRevealTitle = "Show in Files";
inline constexpr std::chrono::seconds kDateRefreshInterval{30};

// The launcher opens on the projects page once the welcome was completed or a project exists.
bool opensOnProjects(bool welcomeCompleted, std::size_t projectCount);
// A stored sort that names no case reads "Last opened".
ProjectSort storedSort(const std::optional<std::string>& raw);
std::string emptyListText(std::string_view search, bool pinnedOnly);
// A completed scan older than 30 seconds is refreshed when the window becomes key.
bool shouldRefreshDates(bool showingProjects, bool scanRunning, WallClock::time_point now,
                        std::optional<WallClock::time_point> lastRefresh);

struct DatesStatus {
    std::string text;
    std::string toolTip;
};
DatesStatus datesStatus(const ProjectActivityMap& activity);

using DateFormatter = std::function<std::string(WallClock::time_point)>;
// Abbreviated date and short time in the user's locale (ICU); `localeName` empty: default.
DateFormatter makeProjectDateFormatter(std::string_view localeName = {},
                                       std::string_view timeZone = {});

struct ProjectRowText {
    std::string title;
    std::string path;
    std::string detail;
    std::string toolTip;
    std::string accessibilityLabel;
    std::string trailing; // "Unavailable" for a missing folder, else empty
    std::string icon; // a symbol name
};

ProjectRowText projectRowText(const WorkspaceProject& project, const ProjectActivity* activity,
                              ProjectSort sort, bool scanRunning, bool available,
                              const DateFormatter& format);

struct ProjectActionState {
    bool enabled = false;
    std::string openTitle;
    std::string pinTitle;
};
ProjectActionState projectActions(const std::optional<WorkspaceProject>& selected,
                                  bool available);

enum class ProjectMenuAction { open, pin, reveal, copyPath, remove, separator };
struct ProjectMenuItem {
    std::string title;
    ProjectMenuAction action = ProjectMenuAction::separator;
    bool enabled = true;
    std::string toolTip;
};
std::vector<ProjectMenuItem> projectMenu(const WorkspaceProject& project, bool available);

// The commands of the search field.
enum class SearchCommand { moveDown, cancel, insertNewline, other };
struct SearchCommandOutcome {
    bool handled = false;
    std::optional<int> select; // the row to select
    bool focusTable = false;
    bool clearSearch = false;
    bool open = false;
};
SearchCommandOutcome searchFieldCommand(SearchCommand command, bool composing,
                                        std::size_t entryCount, std::optional<int> selected);

} // namespace vaveviv::core
