/*
 * Keeps the list of saved projects in memory, converts it to and from its stored JSON, and filters
 * and sorts it for display. Loading runs once, in the constructor, and falls back to the older
 * recent-folder list when the main one is absent or unreadable. Each member function that changes
 * the list edits it in memory and then writes it out whole through one save step, which does
 * nothing for a library that does not persist. Lookups by path go through one shared comparison,
 * so differently composed spellings of an accent find the same entry. Sorting works on a copy and
 * leaves the saved order alone.
 */
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

// Identical bytes settle most lookups without composing either text.
bool samePath(std::string_view a, std::string_view b) {
    return a == b || canonicallyComposed(a) == canonicallyComposed(b);
}

// Case-insensitive, numeric-aware, locale-aware: "Project 2" before "Project 10". Secondary
// strength ignores case but keeps accents apart, as the file manager's name order does.
const icu::Collator* nameCollator() {
    // Built once per thread on first use, so a default locale changed later is not picked up
    // there. A failed creation is remembered as null, and that thread then stays with the fallback
    // in compareNames.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Without a configured language ICU's default is en_US_POSIX, whose order is the
        // bytes' order; the root collation is the sensible neutral choice there.
        icu::Locale locale;
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made) return std::unique_ptr<icu::Collator>();
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        made->setStrength(icu::Collator::SECONDARY);
        return made;
    }();
    return collator.get();
}

// -1, 0 or 1 as `a`'s folder name sorts before, with or after `b`'s.
int compareNames(const std::string& a, const std::string& b) {
    if (const auto* collator = nameCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                                  status);
        if (U_SUCCESS(status)) return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }
    // The fallback ignores case but knows no numbers: "Project 10" sorts before "Project 2" here,
    // because "1" is less than "2".
    const auto fa = caseFolded(a);
    const auto fb = caseFolded(b);
    return fa < fb ? -1 : fb < fa ? 1 : 0;
}

// Code-point order of the composed forms: UTF-8 byte order is code-point order.
bool pathBefore(const std::string& a, const std::string& b) {
    return canonicallyComposed(a) < canonicallyComposed(b);
}

} // namespace

// projectSortFromRaw searches this list, so a new sort has to be added here as well as to the
// switches, or its stored value will not be recognised.
const std::vector<ProjectSort>& allProjectSorts() {
    static const std::vector<ProjectSort> sorts = {
        ProjectSort::recentlyOpened, ProjectSort::recentlyModified, ProjectSort::newestCreated,
        ProjectSort::oldestCreated, ProjectSort::name};
    return sorts;
}

// These texts are what projectSortFromRaw matches exactly; changing one makes values stored under
// the old text unreadable.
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

// A time 978307260 seconds after 1970 gives 60; the 1970 epoch itself gives -978307200, so earlier
// dates are simply negative.
double referenceSeconds(WallClock::time_point time) {
    const auto since1970 = std::chrono::duration<double>(time.time_since_epoch()).count();
    return since1970 - kReferenceDateOffset;
}

// The cast truncates to the clock's tick, and a double of this size cannot hold every nanosecond,
// so a stored time can come back slightly different.
WallClock::time_point fromReferenceSeconds(double seconds) {
    const std::chrono::duration<double> since1970(seconds + kReferenceDateOffset);
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(since1970));
}

Json encodeProjects(const std::vector<WorkspaceProject>& projects) {
    auto array = Json::array();
    for (const auto& project : projects) {
        array.push_back(Json{{"path", project.path},
                             {"lastOpened", referenceSeconds(project.lastOpened)},
                             {"pinned", project.pinned}});
    }
    return array;
}

std::optional<std::vector<WorkspaceProject>> decodeProjects(const Json& value) {
    // An empty array is a valid, empty list and not a failure. That difference matters in load,
    // where only a failure brings back the recent folders.
    const auto* array = jsonArray(&value);
    if (array == nullptr) return std::nullopt;
    std::vector<WorkspaceProject> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        if (jsonObject(&element) == nullptr) return std::nullopt;
        const auto* path = jsonText(element, "path");
        const auto lastOpened = jsonNumber(element, "lastOpened");
        const auto pinned = jsonBool(element, "pinned");
        if (path == nullptr || !lastOpened || !pinned) return std::nullopt;
        out.push_back({*path, fromReferenceSeconds(*lastOpened), *pinned});
    }
    return out;
}

// Persistence needs both the flag and a store, so load and save can use the pointer after testing
// persist_ alone.
ProjectLibrary::ProjectLibrary(SettingsStore* defaults, bool persist,
                               std::function<WallClock::time_point()> now)
    : defaults_(defaults), persist_(persist && defaults != nullptr), now_(std::move(now)) {
    load();
}

ProjectLibrary::ProjectLibrary(std::function<WallClock::time_point()> now)
    : ProjectLibrary(nullptr, false, std::move(now)) {}

// Loading writes nothing: a list rebuilt from recent folders reaches the store only with the next
// change.
void ProjectLibrary::load() {
    if (!persist_) return;
    if (auto stored = defaults_->value(kWorkspaceProjectsKey)) {
        // A decoded list ends loading even when it is empty, so projects the user has removed do
        // not return from the older list.
        if (auto decoded = decodeProjects(*stored)) {
            projects_ = std::move(*decoded);
            return;
        }
        unreadable_ = std::move(*stored);
        loadProblem_ = std::string(kUnreadableProjectsText);
    }
    // The older list: most recent first. Each index counts, also for a dropped duplicate, so
    // the dates keep the old order and sort after every folder opened since.
    std::optional<std::vector<std::string>> recent;
    if (auto stored = defaults_->value(kRecentWorkspacesKey)) recent = jsonTextList(&*stored);
    if (!recent) return;
    const auto epoch = WallClock::time_point{};
    // For the recent folders A, A, B, the first A gets the epoch, the second is skipped, and B
    // gets the epoch minus 2 seconds. The gap left by the duplicate does no harm, as only the
    // order counts.
    for (std::size_t i = 0; i < recent->size(); ++i) {
        auto path = normalizedFolderPath((*recent)[i]);
        const bool known = std::ranges::any_of(
            projects_, [&](const auto& project) { return samePath(project.path, path); });
        if (known) continue;
        projects_.push_back(
            {std::move(path), epoch - std::chrono::seconds(static_cast<std::int64_t>(i)), false});
    }
}

void ProjectLibrary::save() {
    if (!persist_) return;
    // The unreadable value is set aside before the main key is overwritten, since that key holds
    // its only stored copy. The exchange empties the member, so later saves do not write it again.
    if (unreadable_) defaults_->setValue(kUnreadableProjectsKey, *std::exchange(unreadable_, {}));
    defaults_->setValue(kWorkspaceProjectsKey, encodeProjects(projects_));
    defaults_->synchronize();
}

void ProjectLibrary::opened(const std::string& folder) {
    auto path = normalizedFolderPath(folder);
    const auto first = std::ranges::find_if(
        projects_, [&](const auto& project) { return samePath(project.path, path); });
    // The pin has to be read before the erase below, which invalidates the iterator. Erasing every
    // match and inserting one entry also folds any duplicates into one.
    const bool pinned = first != projects_.end() && first->pinned;
    std::erase_if(projects_, [&](const auto& project) { return samePath(project.path, path); });
    projects_.insert(projects_.begin(), {std::move(path), now_(), pinned});
    save();
}

void ProjectLibrary::togglePin(std::string_view path) {
    auto found = std::ranges::find_if(
        projects_, [&](const auto& project) { return samePath(project.path, path); });
    if (found == projects_.end()) return;
    found->pinned = !found->pinned;
    save();
}

void ProjectLibrary::remove(std::string_view path) {
    std::erase_if(projects_, [&](const auto& project) { return samePath(project.path, path); });
    save();
}

std::vector<WorkspaceProject> ProjectLibrary::matching(std::string_view query, bool pinnedOnly,
                                                       ProjectSort sort,
                                                       const ProjectActivityMap& activity) const {
    const auto terms = searchTerms(query);
    std::vector<WorkspaceProject> out;
    for (const auto& project : projects_) {
        if (pinnedOnly && !project.pinned) continue;
        // The whole path is searched, so a term can match a parent folder as well as the project's
        // own name. A query without terms keeps every project.
        if (!terms.empty() && !containsEveryTerm(foldedForSearch(project.path), terms)) continue;
        out.push_back(project);
    }

    using Date = std::optional<WallClock::time_point>;
    // The activity lookup needs the exact saved path, unlike samePath. A project whose folder has
    // not been read yet has no entry and counts as undated.
    const auto keyDate = [&](const WorkspaceProject& project) -> Date {
        if (sort == ProjectSort::recentlyOpened) return project.lastOpened;
        auto found = activity.find(project.path);
        if (found == activity.end()) return std::nullopt;
        return sort == ProjectSort::recentlyModified ? found->second.modified
                                                     : found->second.created;
    };
    // Undated entries are handled before the direction is applied, which keeps them last both
    // ways. With dates 2020, none and 2018, oldestCreated gives 2018, 2020, none, and
    // newestCreated gives 2020, 2018, none. Equal keys fall back to the path, so the order does
    // not depend on how the list is saved unless the paths tie too.
    const auto before = [&](const WorkspaceProject& a, const WorkspaceProject& b) {
        if (sort == ProjectSort::name) {
            const auto order = compareNames(folderName(a.path), folderName(b.path));
            if (order != 0) return order < 0;
            return pathBefore(a.path, b.path);
        }
        const auto da = keyDate(a);
        const auto db = keyDate(b);
        if (!da && !db) return pathBefore(a.path, b.path);
        if (!da) return false;
        if (!db) return true;
        if (*da == *db) return pathBefore(a.path, b.path);
        return sort == ProjectSort::oldestCreated ? *da < *db : *da > *db;
    };
    std::ranges::stable_sort(out, before);
    return out;
}

// Every check that can fail comes before the first change, which is what leaves the list untouched
// on failure.
std::expected<std::string, std::string> ProjectLibrary::relocate(std::string_view oldPath,
                                                                 const std::string& newFolder) {
    const auto failure = std::unexpected(std::string(kRelocationFailure));
    if (newFolder.empty()) return failure;
    auto target = normalizedFolderPath(newFolder);
    std::error_code error;
    if (!std::filesystem::is_directory(target, error)) return failure;
    const auto old = std::ranges::find_if(
        projects_, [&](const auto& project) { return samePath(project.path, oldPath); });
    if (old == projects_.end()) return failure;
    // The values are copied out because the erase below invalidates both iterators. If the target
    // is the old path itself, both searches find the same entry; it merges with itself and only
    // moves to the end.
    WorkspaceProject moved{target, old->lastOpened, old->pinned};
    const auto existing = std::ranges::find_if(
        projects_, [&](const auto& project) { return samePath(project.path, target); });
    if (existing != projects_.end()) {
        moved.lastOpened = std::max(moved.lastOpened, existing->lastOpened);
        moved.pinned = moved.pinned || existing->pinned;
    }
    std::erase_if(projects_, [&](const auto& project) {
        return samePath(project.path, oldPath) || samePath(project.path, target);
    });
    projects_.push_back(std::move(moved));
    save();
    return target;
}

// Trailing slashes go first, but one character always stays: "/a/b//" gives "b", "/" gives "/",
// and a text without a slash, also an empty one, comes back whole.
std::string folderName(std::string_view path) {
    auto text = std::string(path);
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const auto slash = text.rfind('/');
    if (slash == std::string::npos || text.size() == 1) return text;
    return text.substr(slash + 1);
}

// The error_code overload reports trouble without throwing, so a missing or unreachable path just
// answers false.
bool isAvailableFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace vaveviv::core
