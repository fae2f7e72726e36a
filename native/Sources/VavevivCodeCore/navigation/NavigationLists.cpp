/*
 * Turns engine replies into the rows, paging offsets and messages of the folder, changes and runs
 * lists. The functions keep no state: a reply goes in and a page of values comes out, and the
 * caller holds the offset, the cursor trail and the loaded rows between calls. Small readers at
 * the top replace missing fields with defaults. Rows carry a copy of their source record, which
 * later code reads for flags such as the section or the folder mark.
 */
#include "VavevivCodeCore/navigation/NavigationLists.hpp"

#include <algorithm>
#include <cmath>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

std::string navigationTextOr(const Json& record, std::string_view key, std::string_view fallback) {
    const auto* text = jsonText(record, key);
    return text ? *text : std::string(fallback);
}

bool flag(const Json& record, std::string_view key) {
    return jsonBool(record, key).value_or(false);
}

// The records of a reply's list; anything that is not a record is skipped.
std::vector<const Json*> records(const Json& reply, std::string_view key) {
    // The pointers refer into `reply`, so they are good only while it lives unchanged. The row
    // builders copy what they need before the page is returned.
    std::vector<const Json*> out;
    if (const auto* list = jsonArray(reply, key))
        for (const auto& item : *list)
            if (item.is_object()) out.push_back(&item);
    return out;
}

// The path doubles as the row's id, which lets a selection be found again after a reload. The
// whole entry is kept as the value because the folder test reads "directory" from it.
SidebarEntry fileRow(const Json& entry) {
    return {navigationTextOr(entry, "path", ""), navigationTextOr(entry, "name", "File"),
            flag(entry, "symlink") ? "Symbolic link" : "",
            flag(entry, "directory") ? "folder" : "doc", entry};
}

// The section and badge are added to a copy, since one entry may be listed in both sections with a
// different badge in each. Both rows then have the same id, and only "section" tells them apart.
SidebarEntry changeRow(const Json& entry, std::string_view section, std::string badge) {
    Json value = entry;
    value["section"] = std::string(section);
    value["statusBadge"] = std::move(badge);
    return {navigationTextOr(entry, "path", ""), navigationTextOr(entry, "name", "File"), navigationTextOr(entry, "path", ""),
            "doc.text", std::move(value)};
}

// A header is an ordinary row whose value holds the mark and the count that the sidebar model
// looks for; without the mark it could be opened like a file.
SidebarEntry sectionHeader(std::string id, std::string title, std::string symbol,
                           std::size_t count) {
    return {std::move(id), std::move(title), "", std::move(symbol),
            Json{{"isSectionHeader", true}, {"sectionCount", static_cast<std::int64_t>(count)}}};
}

std::string stagedBadge(const std::string& status) {
    if (status == "added") return "A";
    if (status == "deleted") return "D";
    if (status == "renamed") return "R";
    return "M";
}

// A rename in the working tree is shown as a modification: only the index records renames.
std::string changedBadge(const Json& entry) {
    // The untracked flag is tested first and wins over whatever status the entry carries.
    if (flag(entry, "untracked")) return "U";
    const auto status = navigationTextOr(entry, "status", "modified");
    if (status == "deleted") return "D";
    if (status == "added") return "A";
    return "M";
}

} // namespace

FolderPage folderPage(const Json& reply, const std::string& path, std::int64_t offset,
                      const std::string& query, const std::string& folderName) {
    FolderPage page;
    if (const auto* entries = jsonMember(reply, "entries")) page.rows = folderRows(*entries);
    if (flag(reply, "more")) page.nextOffset = jsonInteger(reply, "nextOffset").value_or(0);
    // Going back from an offset smaller than a page stops at the start: 250 gives 150, while 40
    // gives 0. At offset 0 there is no previous page at all.
    if (offset >= 1) page.previousOffset = std::max<std::int64_t>(offset - kFolderPageSize, 0);
    const auto count = static_cast<std::int64_t>(page.rows.size());
    // The scan limit replaces the range text even when there are rows, so that a shortened list is
    // not shown as complete.
    if (flag(reply, "scanLimited")) {
        page.message = kScanLimited;
    } else if (count > 0) {
        const auto total = jsonInteger(reply, "matched").value_or(count);
        // The offset counts from zero and the text from one: offset 100 with 40 rows and 140
        // matches gives "101–140 of 140".
        page.message = std::to_string(offset + 1) + "\u2013" + std::to_string(offset + count) +
                       " of " + std::to_string(total);
    } else {
        page.message =
            query.empty() ? "This folder is empty." : "No matching files in this folder.";
    }
    page.location = path == "." ? folderName : path;
    page.canGoBack = path != ".";
    return page;
}

std::vector<SidebarEntry> folderRows(const Json& entries) {
    std::vector<SidebarEntry> rows;
    if (entries.is_array())
        for (const auto& entry : entries)
            if (entry.is_object()) rows.push_back(fileRow(entry));
    return rows;
}

// "src/ui" gives "src". Both "src" and "/src" give ".", the value that stands for the workspace
// folder.
std::string parentFolder(const std::string& directory) {
    const auto slash = directory.rfind('/');
    if (slash == std::string::npos || slash == 0) return ".";
    return directory.substr(0, slash);
}

ChangesPage changesPage(const Json& reply) {
    ChangesPage page;
    const auto entries = records(reply, "entries");
    std::vector<const Json*> staged;
    std::vector<const Json*> changed;
    for (const auto* entry : entries) {
        const auto isStaged = jsonBool(*entry, "staged");
        if (isStaged == true) staged.push_back(entry);
        // A file with staged and further unstaged edits goes into both lists. An entry that is not
        // marked as staged lands here even without other flags, so no record is lost and the two
        // header counts can add up to more than the number of entries.
        if (flag(*entry, "unstaged") || flag(*entry, "untracked") || isStaged != true)
            changed.push_back(entry);
    }
    if (!staged.empty()) {
        page.rows.push_back(sectionHeader("__section_staged", "Staged Changes",
                                          "checkmark.circle", staged.size()));
        for (const auto* entry : staged)
            page.rows.push_back(
                changeRow(*entry, "staged", stagedBadge(navigationTextOr(*entry, "status", "modified"))));
    }
    if (!changed.empty()) {
        page.rows.push_back(
            sectionHeader("__section_changes", "Changes", "pencil", changed.size()));
        for (const auto* entry : changed)
            page.rows.push_back(changeRow(*entry, "changes", changedBadge(*entry)));
    }
    page.heldSetup = heldGitSetupText(reply);
    page.heldChanges = heldSetupChanges(reply);
    // A reply that does not say counts as a repository.
    page.isGitRepo = jsonBool(reply, "isGitRepo").value_or(true) || !page.heldSetup.empty();
    page.branch = navigationTextOr(reply, "branch", "unversioned");
    page.hasChanges = !entries.empty();
    page.limited = flag(reply, "limited");
    return page;
}

std::string runTime(const Json& run, const DateTimeFormatter& formatter) {
    // The start time is used only when "createdAt" is not a number. A "createdAt" of 0 is kept and
    // ends as "Unknown time".
    auto time = jsonNumber(run, "createdAt");
    if (!time) time = jsonNumber(run, "startedAt");
    if (!time || !std::isfinite(*time) || *time <= 0) return "Unknown time";
    // The size of the number decides its unit: 1,700,000,000 is taken as seconds and multiplied to
    // 1,700,000,000,000, while that larger number would be passed on unchanged.
    const double milliseconds = *time > 10'000'000'000.0 ? *time : *time * 1000.0;
    return formatter ? formatter(milliseconds) : std::string("Unknown time");
}

std::vector<SidebarEntry> runRows(const Json& reply, const DateTimeFormatter& formatter) {
    std::vector<SidebarEntry> rows;
    const auto runs = records(reply, "runs");
    // Walks the reply backwards, so the last record becomes the top row.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const auto& run = **it;
        rows.push_back({navigationTextOr(run, "id", ""), navigationTextOr(run, "text", "Run"),
                        navigationTextOr(run, "state", "Unknown") + " · " + runTime(run, formatter),
                        "text.bubble", run});
    }
    return rows;
}

std::vector<Json> advancedTrail(std::vector<Json> trail, const std::optional<Json>& cursor) {
    // The first page has no cursor but still needs a place in the trail, or Previous could not
    // return to it.
    trail.push_back(cursor.value_or(Json::object()));
    // The oldest cursors go first: a full trail of 128 grows to 129 here and loses its front one.
    if (trail.size() > kSessionTrailLimit)
        trail.erase(trail.begin(),
                    trail.begin() + static_cast<std::ptrdiff_t>(trail.size() - kSessionTrailLimit));
    return trail;
}

// Works on copies and leaves the loaded rows alone, so clearing the query brings the full page
// back without a new request.
std::vector<SidebarEntry> filterRows(const std::vector<SidebarEntry>& rows,
                                     const std::string& query) {
    if (query.empty()) return rows;
    std::vector<SidebarEntry> kept;
    for (const auto& row : rows)
        if (containsIgnoringCase(row.title, query) || containsIgnoringCase(row.detail, query))
            kept.push_back(row);
    return kept;
}

// Any destination other than changes gets the wording for runs. An active query matters only when
// no rows are left.
std::string listMessage(WorkspaceDestination destination, bool hasRows, bool queryInForce) {
    const bool changes = destination == WorkspaceDestination::changes;
    if (hasRows)
        return changes ? "Includes pre-existing and external edits."
                       : "Recorded runs · no automatic resume";
    if (queryInForce) return "No matches on this page.";
    return changes ? "No changes in the working tree or index." : "No recorded runs on this page.";
}

} // namespace vaveviv::core
