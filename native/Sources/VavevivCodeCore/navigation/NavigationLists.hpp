#pragma once
// The navigator's three lists as the window shows them: a folder page from "files.list", the
// Git changes from "changes.list" in a staged and a working-tree section, and the recorded runs
// from "history.list" last-first; with the folder paging, the runs' cursor trail and the filter
// over a loaded page. Fields of the wrong type fall back to the row defaults; a record is never
// dropped for that.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/source_control/HeldGitSetup.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

inline constexpr std::int64_t kFolderPageSize = 100;
// Pages of runs that Previous can walk back.
inline constexpr std::size_t kSessionTrailLimit = 128;
inline constexpr std::string_view kScanLimited =
    "Folder scan limited to 20,000 entries. Open a subfolder to narrow the list.";
inline constexpr std::string_view kChangesLimited =
    "Showing the first 500 changed paths. Use Git in an external terminal to inspect the "
    "complete list.";
inline constexpr std::string_view kConnectToBrowse = "Connect to ZIVI to browse this workspace.";

// One folder page. `nextOffset` and `previousOffset` are the pages Next and Previous load.
struct FolderPage {
    std::vector<SidebarEntry> rows;
    std::string location;
    std::string message;
    bool canGoBack = false;
    std::optional<std::int64_t> nextOffset;
    std::optional<std::int64_t> previousOffset;
};
// `folderName` is the workspace folder's own name, the location of ".".
FolderPage folderPage(const Json& reply, const std::string& path, std::int64_t offset,
                      const std::string& query, const std::string& folderName);
// The rows of a list of "files.list" entries, in their order.
std::vector<SidebarEntry> folderRows(const Json& entries);
// The folder above `directory`; "." for a folder at the root and for the root itself.
std::string parentFolder(const std::string& directory);

struct ChangesPage {
    std::vector<SidebarEntry> rows; // headers and rows of both sections
    // Git held for review is still a repository: a held reply counts as one whatever it says.
    bool isGitRepo = true;
    // The hold's text, and the files it lists; empty when git is not held.
    std::string heldSetup;
    std::vector<HeldSetupChange> heldChanges;
    std::string branch = "unversioned";
    bool hasChanges = false;
    bool limited = false;
};
ChangesPage changesPage(const Json& reply);

// The runs of a "history.list" page, the last first; `formatter` writes a run's time (an
// abbreviated date and a short time in the user's locale).
std::vector<SidebarEntry> runRows(const Json& reply, const DateTimeFormatter& formatter);
// A run's time: `createdAt`, else `startedAt`; above 10,000,000,000 it is in milliseconds.
std::string runTime(const Json& run, const DateTimeFormatter& formatter);
// The trail after moving one page forward from `cursor` (none: the first page, kept as an
// empty record), holding only the last kSessionTrailLimit cursors.
std::vector<Json> advancedTrail(std::vector<Json> trail, const std::optional<Json>& cursor);

// The rows whose title or detail contains `query`, ignoring case; all rows for an empty query.
std::vector<SidebarEntry> filterRows(const std::vector<SidebarEntry>& rows,
                                     const std::string& query);
// The message under a filtered changes or runs page.
std::string listMessage(WorkspaceDestination destination, bool hasRows, bool queryInForce);

} // namespace vaveviv::core
