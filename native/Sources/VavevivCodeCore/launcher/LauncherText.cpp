/*
 * Turns launcher state into the words and flags the window displays, keeping no state of its own.
 * Project data, scan results and the current time come in as arguments, and small structs or
 * strings go out. Dates pass through a formatter built once by `makeProjectDateFormatter` and
 * handed to `projectRowText` for each row. The caller applies the results, including the selection
 * and opening that `searchFieldCommand` asks for.
 */
#include "VavevivCodeCore/launcher/LauncherText.hpp"

#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"

namespace vaveviv::core {

bool opensOnProjects(bool welcomeCompleted, std::size_t projectCount) {
    return welcomeCompleted || projectCount > 0;
}

// A missing value and an unrecognised one both fall back to recently opened, so stored text can
// never yield an invalid sort.
ProjectSort storedSort(const std::optional<std::string>& raw) {
    if (!raw) return ProjectSort::recentlyOpened;
    return projectSortFromRaw(*raw).value_or(ProjectSort::recentlyOpened);
}

// The search is tested first: with both a search and the pinned filter active, the text speaks of
// the search.
std::string emptyListText(std::string_view search, bool pinnedOnly) {
    if (!search.empty()) return "No matching projects. Try another name or folder path.";
    if (pinnedOnly) return "Pin a project to keep it close.";
    return "Create your first project with New Project, or open an existing folder.";
}

bool shouldRefreshDates(bool showingProjects, bool scanRunning, WallClock::time_point now,
                        std::optional<WallClock::time_point> lastRefresh) {
    if (!showingProjects || scanRunning) return false;
    // With no earlier refresh, dates are read at once. The comparison is strict, so a refresh
    // exactly 30 seconds old still stands and one 31 seconds old does not.
    return !lastRefresh || now - *lastRefresh > kDateRefreshInterval;
}

// A single incomplete entry makes the whole status partial. An empty map counts as refreshed.
DatesStatus datesStatus(const ProjectActivityMap& activity) {
    bool partial = false;
    for (const auto& [path, entry] : activity) partial = partial || entry.incomplete;
    DatesStatus status;
    status.text = partial ? "Some dates are partial or unavailable." : "Project dates refreshed.";
    status.toolTip = partial ? "Some folders could not be fully checked. Modification dates show "
                               "the latest change found. Refresh to check again. "
                             : "";
    // Appended in both cases; the partial text above ends in a space so that the two sentences
    // join properly.
    status.toolTip += "Dates include project files. Dependency, version-control, build, cache, "
                      "and runtime folders are excluded.";
    return status;
}

DateFormatter makeProjectDateFormatter(std::string_view localeName, std::string_view timeZone) {
    auto format = makeDateTimeFormatter(DateTimeStyle::medium, DateTimeStyle::shortStyle,
                                        localeName, timeZone);
    // The locale and time zone are fixed when the formatter is made, and the returned function
    // owns it. It expects milliseconds since 1970, so a time 1.5 seconds after the epoch is passed
    // as 1500.
    return [format = std::move(format)](WallClock::time_point when) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            when.time_since_epoch()).count();
        return format(static_cast<double>(ms));
    };
}

namespace {

// A missing date reads as pending during a scan and as unavailable afterwards. A date already
// known is shown even while a scan runs.
std::string dateText(std::optional<WallClock::time_point> date, bool scanRunning,
                     const DateFormatter& format) {
    if (!date) return scanRunning ? "Checking…" : "Unavailable";
    return format(*date);
}

} // namespace

// `activity` may be null when nothing has been read for the project; both scanned dates then count
// as missing and the row is not marked partial.
ProjectRowText projectRowText(const WorkspaceProject& project, const ProjectActivity* activity,
                              ProjectSort sort, bool scanRunning, bool available,
                              const DateFormatter& format) {
    // A default time point, the clock's epoch, stands for never opened, and anything earlier is
    // treated the same way.
    const auto opened = project.lastOpened > WallClock::time_point{} ? format(project.lastOpened)
                                                                      : std::string("Unknown");
    const auto modified =
        dateText(activity ? activity->modified : std::nullopt, scanRunning, format);
    const auto created = dateText(activity ? activity->created : std::nullopt, scanRunning, format);
    const bool incomplete = activity && activity->incomplete;
    ProjectRowText row;
    const auto name = folderName(project.path);
    row.title = name + (project.pinned ? " · Pinned" : "");
    row.path = project.path;
    // The detail line shows the date the list is sorted by, with sorting by name sharing the
    // last-opened date. The tooltip carries all three dates whatever the sort.
    switch (sort) {
    case ProjectSort::recentlyOpened:
    case ProjectSort::name: row.detail = "Opened " + opened; break;
    case ProjectSort::recentlyModified:
        row.detail = "Modified " + modified + (incomplete ? " · partial" : "");
        break;
    case ProjectSort::newestCreated:
    case ProjectSort::oldestCreated: row.detail = "Created " + created; break;
    }
    row.toolTip = project.path + "\nLast opened: " + opened + "\nLast modified: " + modified +
                  (incomplete ? " (partial scan)" : "") + "\nCreated: " + created;
    row.accessibilityLabel = name + ". " + row.toolTip;
    row.trailing = available ? "" : "Unavailable";
    row.icon = available ? "folder.fill" : "folder.badge.questionmark";
    return row;
}

// With nothing selected the actions are disabled, yet both titles are still filled in: "Open
// selected" and "Pin". A selected project whose folder is missing turns opening into locating.
ProjectActionState projectActions(const std::optional<WorkspaceProject>& selected,
                                  bool available) {
    ProjectActionState state;
    state.enabled = selected.has_value();
    state.openTitle = selected && !available ? "Locate folder…" : "Open selected";
    state.pinTitle = selected && selected->pinned ? "Unpin" : "Pin";
    return state;
}

std::vector<ProjectMenuItem> projectMenu(const WorkspaceProject& project, bool available) {
    using M = ProjectMenuAction;
    // Only revealing is disabled for a missing folder; copying the path and removing the entry
    // need just the saved record.
    return {
        {available ? "Open Project" : "Locate Folder…", M::open, true, {}},
        {project.pinned ? "Unpin" : "Pin", M::pin, true, {}},
        {{}, M::separator, true, {}},
        {std::string(kRevealTitle), M::reveal, available, {}},
        {"Copy Folder Path", M::copyPath, true, {}},
        {{}, M::separator, true, {}},
        {"Remove from List", M::remove, true, "Removes this saved entry. Files stay on disk."},
    };
}

SearchCommandOutcome searchFieldCommand(SearchCommand command, bool composing,
                                        std::size_t entryCount, std::optional<int> selected) {
    SearchCommandOutcome outcome;
    // While an input method is composing text, keys such as return belong to it, so every command
    // is reported as unhandled.
    if (composing) return outcome;
    switch (command) {
    case SearchCommand::moveDown:
        if (entryCount == 0) return outcome;
        outcome.handled = true;
        // Keeps the current row when there is one: with row 3 selected, moving down focuses the
        // table on row 3, not 4. Without a selection it starts at row 0.
        outcome.select = selected.value_or(0);
        outcome.focusTable = true;
        return outcome;
    case SearchCommand::cancel:
        outcome.handled = true;
        outcome.clearSearch = true;
        return outcome;
    case SearchCommand::insertNewline:
        if (entryCount == 0) return outcome;
        outcome.handled = true;
        // An empty `select` leaves the existing selection to be opened. With none, the first row
        // is selected so that return opens the top match.
        if (!selected) outcome.select = 0;
        outcome.open = true;
        return outcome;
    case SearchCommand::other: return outcome;
    }
    return outcome;
}

} // namespace vaveviv::core
