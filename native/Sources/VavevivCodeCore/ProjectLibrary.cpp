/*
 * Keeps the list of opened folders and answers searches over it, with one entry per normalized
 * path when folders are recorded as opened. Searching reduces query and paths to the same folded
 * key, filters copies of the entries and then sorts them, so the stored order never changes. Dates
 * for three of the sort orders come from an activity map passed in by the caller, not from the
 * entries. Pinning, removing and moving look an entry up by its exact stored path.
 */
#include "VavevivCodeCore/ProjectLibrary.hpp"

#include <algorithm>
#include <filesystem>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "VavevivCodeCore/Identity.hpp"
#include "VavevivCodeCore/Text.hpp"

namespace vaveviv::core {
namespace {

// Case folded, then decomposed with the combining marks dropped, so "Café" matches "cafe".
std::string searchKey(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    // If the normalizer cannot be had or fails, the case-folded text is used with its marks still
    // in place, so a search still works but minds accents.
    if (U_SUCCESS(status)) {
        auto decomposed = nfd->normalize(unicode, status);
        if (U_SUCCESS(status)) unicode = decomposed;
    }
    icu::UnicodeString out;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
        // Characters outside the basic plane take two UTF-16 units, so the step depends on the
        // character just read.
        i += U16_LENGTH(c);
    }
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::vector<std::string> terms(std::string_view query) {
    std::vector<std::string> out;
    std::string current;
    for (char c : query) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is cleared before the next term
            // is collected.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    // Terms must go through the same folding as the paths, or "CAFÉ" would not find a folder named
    // "cafe".
    for (auto& term : out) term = searchKey(term);
    return out;
}

} // namespace

// projectSortFromRaw searches this list, so a new sort must be added here before its raw value can
// be read back.
const std::vector<ProjectSort>& allProjectSorts() {
    static const std::vector<ProjectSort> sorts = {
        ProjectSort::recentlyOpened, ProjectSort::recentlyModified, ProjectSort::newestCreated,
        ProjectSort::oldestCreated, ProjectSort::name};
    return sorts;
}

// These words are what projectSortFromRaw accepts, so changing one makes values stored under the
// old word unreadable.
std::string_view rawValue(ProjectSort sort) {
    switch (sort) {
    case ProjectSort::recentlyOpened: return "recentlyOpened";
    case ProjectSort::recentlyModified: return "recentlyModified";
    case ProjectSort::newestCreated: return "newestCreated";
    case ProjectSort::oldestCreated: return "oldestCreated";
    case ProjectSort::name: return "name";
    }
    return "recentlyOpened";
}

std::optional<ProjectSort> projectSortFromRaw(std::string_view raw) {
    for (auto sort : allProjectSorts()) {
        if (rawValue(sort) == raw) return sort;
    }
    return std::nullopt;
}

std::string_view menuTitle(ProjectSort sort) {
    switch (sort) {
    case ProjectSort::recentlyOpened: return "Last opened";
    case ProjectSort::recentlyModified: return "Last modified";
    case ProjectSort::newestCreated: return "Newest created";
    case ProjectSort::oldestCreated: return "Oldest created";
    case ProjectSort::name: return "Name (A\u2013Z)";
    }
    return "Last opened";
}

ProjectLibrary::ProjectLibrary(std::function<WallClock::time_point()> now) : now_(std::move(now)) {}

void ProjectLibrary::opened(const std::string& folder) {
    const auto path = normalizedFolderPath(folder);
    const auto when = now_();
    auto found = std::ranges::find(projects_, path, &WorkspaceProject::path);
    if (found != projects_.end()) {
        // Only the time changes, which keeps the pin and the entry's place in the list.
        found->lastOpened = when;
        return;
    }
    projects_.push_back({path, when, false});
}

// The path is compared as given, without normalizing, so callers pass it as the list holds it. An
// unknown path changes nothing.
void ProjectLibrary::togglePin(std::string_view path) {
    auto found = std::ranges::find(projects_, path, &WorkspaceProject::path);
    if (found == projects_.end()) return;
    found->pinned = !found->pinned;
    save();
}

void ProjectLibrary::remove(std::string_view path) {
    std::erase_if(projects_, [&](const auto& project) { return project.path == path; });
    save();
}

std::vector<WorkspaceProject> ProjectLibrary::matching(std::string_view query, bool pinnedOnly,
                                                       ProjectSort sort,
                                                       const ProjectActivityMap& activity) const {
    // An empty or blank query gives no terms, and the test over no terms is true, so every project
    // passes.
    const auto wanted = terms(query);
    std::vector<WorkspaceProject> out;
    for (const auto& project : projects_) {
        if (pinnedOnly && !project.pinned) continue;
        // The full path is searched, so terms may match parent folders, in any order: "work app"
        // finds "/home/work/my-app".
        const auto key = searchKey(project.path);
        const bool all = std::ranges::all_of(
            wanted, [&](const auto& term) { return key.find(term) != std::string::npos; });
        if (all) out.push_back(project);
    }
    using Date = std::optional<WallClock::time_point>;
    const auto date = [&](const WorkspaceProject& project, bool created) -> Date {
        auto found = activity.find(project.path);
        if (found == activity.end()) return std::nullopt;
        return created ? found->second.created : found->second.modified;
    };
    // Dated entries first; among them the order's direction; ties and undated by path.
    const auto byDate = [&](bool created, bool newestFirst) {
        // Captures by value because the comparator outlives this call's two parameters. The copied
        // `date` still refers to `activity`, which lives until the sort is done.
        return [=](const WorkspaceProject& a, const WorkspaceProject& b) {
            const auto da = date(a, created);
            const auto db = date(b, created);
            // Decided before the direction is looked at, so undated projects come last even when
            // the oldest are wanted first.
            if (da.has_value() != db.has_value()) return da.has_value();
            if (da && *da != *db) return newestFirst ? *da > *db : *da < *db;
            return a.path < b.path;
        };
    };
    switch (sort) {
    case ProjectSort::name:
        std::ranges::stable_sort(out, [](const auto& a, const auto& b) {
            // Compares folded names, so case and accents do not affect the order. Folders of the
            // same name are then told apart by full path.
            const auto na = searchKey(folderName(a.path));
            const auto nb = searchKey(folderName(b.path));
            if (na != nb) return na < nb;
            return a.path < b.path;
        });
        break;
    case ProjectSort::recentlyOpened:
        std::ranges::stable_sort(out, [](const auto& a, const auto& b) {
            if (a.lastOpened != b.lastOpened) return a.lastOpened > b.lastOpened;
            return a.path < b.path;
        });
        break;
    case ProjectSort::recentlyModified: std::ranges::stable_sort(out, byDate(false, true)); break;
    case ProjectSort::newestCreated: std::ranges::stable_sort(out, byDate(true, true)); break;
    case ProjectSort::oldestCreated: std::ranges::stable_sort(out, byDate(true, false)); break;
    }
    return out;
}

std::expected<std::string, std::string> ProjectLibrary::relocate(std::string_view oldPath,
                                                                 const std::string& newFolder) {
    auto found = std::ranges::find(projects_, oldPath, &WorkspaceProject::path);
    // Both checks come before any change, and an unknown entry and a missing folder give the same
    // message.
    if (found == projects_.end() || !isAvailableFolder(newFolder)) {
        return std::unexpected(std::string("The folder could not be found."));
    }
    const auto path = normalizedFolderPath(newFolder);
    // Changed in place, so the last opened time and the position stay along with the pin.
    found->path = path;
    save();
    return path;
}

ProjectActivityMap scanProjectActivity(const std::vector<WorkspaceProject>& projects) {
    ProjectActivityMap out;
    for (const auto& project : projects) out[project.path] = ProjectActivity{};
    return out;
}

std::string folderName(std::string_view path) {
    auto text = std::string(path);
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const auto slash = text.rfind('/');
    // "/a/b/" has lost its trailing slash by now and gives "b". The root "/" is returned as it is,
    // since cutting after its slash would leave nothing, and a text without a slash is already a
    // name.
    if (slash == std::string::npos || text.size() == 1) return text;
    return text.substr(slash + 1);
}

bool isAvailableFolder(const std::string& path) {
    // With an error code passed, a path that cannot be examined answers false instead of throwing.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace vaveviv::core
