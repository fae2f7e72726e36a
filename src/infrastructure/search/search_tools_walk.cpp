// The folder walkers of the file tools: the find walk, the tree outline, the regular-file
// collector, the breadth-first file map and the nearby-name suggestions.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "infrastructure/search/search_tools_internal.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/edit_distance.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/unicode_case.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::search_tools {

using path_bytes::is_ignored_dir;
using path_bytes::join_path;
using path_bytes::path_text;
using path_bytes::strip_path_prefix;

namespace fs = std::filesystem;

namespace detail {

// ---------------------------------------------------------------------------------------
// Folder listing

namespace {

// A socket, pipe or device becomes `Other`: the text search, the collector and the file map pass
// over it, while the find walk and the tree treat it like a file.
EntryKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISREG(mode)) return EntryKind::Regular;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

// Empty means the file system did not report a type (`DT_UNKNOWN`), so `next` has to examine the
// entry itself.
std::optional<EntryKind> kind_of_dirent(unsigned char type) {
    switch (type) {
    case DT_DIR: return EntryKind::Directory;
    case DT_REG: return EntryKind::Regular;
    case DT_LNK: return EntryKind::Link;
    case DT_UNKNOWN: return std::nullopt;
    default: return EntryKind::Other;
    }
}

// `O_DIRECTORY` makes the open fail on anything but a folder. `O_NOFOLLOW` is left out here, so a
// starting folder may be reached through a link; `open_child` adds it for the levels below.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

} // namespace

// Takes over `fd` in every case: on success the `DIR` stream owns it, on failure it is closed
// here. A negative `fd` is accepted, so callers pass the result of `open` or `openat` straight in.
std::optional<FolderListing> FolderListing::from_fd(int fd) {
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    return FolderListing(dir);
}

std::optional<FolderListing> FolderListing::open(const fs::path& path) {
    return from_fd(::open(path.c_str(), kFolderOpenFlags));
}

// The name is resolved against the descriptor of the folder already open, so renaming a parent
// during the walk does not lead elsewhere. An entry replaced by a link since it was listed fails
// to open because of `O_NOFOLLOW`.
std::optional<FolderListing> FolderListing::open_child(std::string_view name) const {
    // `openat` needs a terminating zero, which a `string_view` does not promise.
    const std::string owned(name);
    return from_fd(::openat(fd(), owned.c_str(), kFolderOpenFlags | O_NOFOLLOW));
}

// The source is left with a null `dir_`, so its destructor closes nothing. It must not be listed
// afterwards: `fd` and `next` use `dir_` without testing it.
FolderListing::FolderListing(FolderListing&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
    // Without this test a self-move would close the very stream it is meant to keep.
    if (this != &other) {
        if (dir_ != nullptr) ::closedir(dir_);
        dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
}

FolderListing::~FolderListing() {
    if (dir_ != nullptr) ::closedir(dir_);
}

// The descriptor stays the property of the stream: it is valid only while this listing lives, and
// callers must not close it.
int FolderListing::fd() const { return ::dirfd(dir_); }

std::optional<FolderListing::Entry> FolderListing::next() {
    for (;;) {
        const dirent* entry = ::readdir(dir_);
        // `readdir` returns null at the end and on a read error alike, so a folder that fails
        // halfway looks like a shorter one.
        if (entry == nullptr) return std::nullopt;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // A write's temporary file (in progress, or left by a killed engine) is not a file of
        // the project: no walk lists, searches or rewrites it.
        if (tool_temp_owner(name)) continue;
        if (auto kind = kind_of_dirent(entry->d_type)) return Entry{name, *kind};
        struct stat st {};
        // The link itself is examined, not its target, so it is reported as `Link` just as
        // `d_type` would. An entry that vanished since it was read is skipped.
        if (::fstatat(fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        return Entry{name, kind_of_mode(st.st_mode)};
    }
}

// `O_NONBLOCK` keeps the open from waiting for a writer if the name turns out to be a pipe, and
// `O_NOFOLLOW` makes it fail on a link. The caller owns the result and must test it, since failure
// is reported only as an empty descriptor.
plumbing::UniqueFd open_file_at(int folder_fd, std::string_view name) {
    const std::string owned(name);
    return plumbing::UniqueFd(
        ::openat(folder_fd, owned.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
}

bool credential_refused(const fs::path& path) {
    return plumbing::SafetyPolicy::check_credential_path_with_target(path, path, true).has_value();
}

std::string relative_text(const fs::path& path, const fs::path& base) {
    // A path outside `base` is shown in full instead of failing.
    if (auto rest = strip_path_prefix(path, base)) return path_text(*rest);
    return path_text(path);
}

// ---------------------------------------------------------------------------------------
// Walk position

namespace {

// `join_path` of a folder and an entry name, as text.
std::string joined_entry_path(const std::string& folder, std::string_view name) {
    std::string joined = folder;
    // The separator is added only where it is missing: "/" and "etc" give "/etc", "/a" and "b"
    // give "/a/b", and an empty folder gives the bare name.
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined.append(name);
    return joined;
}

plumbing::DeterministicSecretRedactor::FolderScope credential_scope_of(const std::string& folder) {
    // The extended classes, on the path as text, as `credential_refused` checks it.
    return plumbing::DeterministicSecretRedactor::FolderScope(plumbing::utf8::decode_lossy(folder), true);
}

} // namespace

WalkFolder::WalkFolder(std::string path, std::string base, bool under_base, std::string relative,
                       plumbing::DeterministicSecretRedactor::FolderScope scope)
    : path_(std::move(path)),
      base_(std::move(base)),
      under_base_(under_base),
      relative_(std::move(relative)),
      scope_(std::move(scope)) {}

// Starts a walk at `folder`. Under `base`, the relative path is kept and grown name by name;
// otherwise `base_` is kept instead and each shown path is worked out from the full one.
// `under_base_` tells which of the two members holds a value.
WalkFolder::WalkFolder(const fs::path& base, const fs::path& folder)
    : path_(folder.native()), scope_(credential_scope_of(folder.native())) {
    if (auto rest = strip_path_prefix(folder, base)) {
        under_base_ = true;
        relative_ = rest->native();
    } else {
        base_ = base.native();
    }
}

WalkFolder WalkFolder::enter(std::string_view name) const {
    std::string path = joined_entry_path(path_, name);
    // Outside the base there is no relative path to extend, so the child is built from its full
    // path, credential scope included.
    if (!under_base_) return WalkFolder(fs::path(base_), fs::path(std::move(path)));
    std::string relative = relative_;
    if (!relative.empty()) relative.push_back('/');
    relative.append(name);
    // `base_` can stay empty because it is read only when `under_base_` is false. The scope is
    // advanced by one name instead of being derived again from the whole path.
    return WalkFolder(std::move(path), {}, true, std::move(relative), scope_.enter(name));
}

// Overwrites `out`, so a caller can reuse one buffer for many names. Under the base these are the
// raw bytes, perhaps not valid UTF-8: "src" and "a.cpp" give "src/a.cpp", and in the base folder
// itself just "a.cpp".
void WalkFolder::relative_bytes(std::string_view name, std::string& out) const {
    if (!under_base_) {
        out = relative_text(name);
        return;
    }
    out.assign(relative_);
    if (!out.empty()) out.push_back('/');
    out.append(name);
}

// This and `relative_bytes` call each other, but on opposite values of `under_base_`, so the calls
// end after one step. Keep the two tests opposite when changing either.
std::string WalkFolder::relative_text(std::string_view name) const {
    if (!under_base_) return detail::relative_text(path_of(name), fs::path(base_));
    std::string bytes;
    relative_bytes(name, bytes);
    if (plumbing::utf8::is_valid(bytes)) return bytes;
    return plumbing::utf8::decode_lossy(bytes);
}

fs::path WalkFolder::path_of(std::string_view name) const { return fs::path(joined_entry_path(path_, name)); }

} // namespace detail

using detail::EntryKind;
using detail::FolderListing;
using detail::WalkFolder;
using detail::is_cancelled;

namespace {

using plumbing::contains;

// The names the file map leaves out besides hidden ones; its list differs from the
// ignored folders of the other walkers on purpose (it keeps ".next" out as hidden and
// adds the Python environments).
bool is_file_map_skipped(std::string_view name) {
    // Compared exactly, case included, and applied by the file map to files as well as folders: a
    // regular file called "build" is left out too.
    static constexpr std::string_view kSkipped[] = {"venv", "dist", "build", "target", "__pycache__", "node_modules"};
    return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

// Only stars at the ends go: "*.cpp" becomes ".cpp" and "*" becomes empty, which matches every
// name. A star inside, as in "a*b", stays and is compared as an ordinary character.
std::string_view strip_stars(std::string_view pattern) {
    while (!pattern.empty() && pattern.front() == '*') pattern.remove_prefix(1);
    while (!pattern.empty() && pattern.back() == '*') pattern.remove_suffix(1);
    return pattern;
}

// Whether the result list is full; a full list with an entry still to look at cut the walk.
bool find_results_full(const std::vector<std::string>& results, SearchCoverage* coverage) {
    if (results.size() < kFindResultLimit) return false;
    if (coverage != nullptr) coverage->truncated = true;
    return true;
}

bool is_ascii_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether the lower-cased name or relative path of the entry holds the needle. An ASCII path
// is lowered in a buffer the walk reuses; there the name, the end of the path, needs no look
// of its own.
bool find_matches(const WalkFolder& here, std::string_view name, std::string_view needle, std::string& scratch) {
    // The needle is compared as it stands while names are lowered, so it must arrive in lower
    // case: "Main" would not find "main.cpp".
    if (needle.empty()) return true;
    here.relative_bytes(name, scratch);
    if (here.under_base() && is_ascii_text(scratch)) {
        // Lowering in place works because an ASCII letter keeps its length; other letters may
        // change their number of bytes, so they take the slower path below.
        std::transform(scratch.begin(), scratch.end(), scratch.begin(), plumbing::ascii_lower_char);
        return contains(scratch, needle);
    }
    return contains(plumbing::unicode_case::to_lower(plumbing::utf8::decode_lossy(name)), needle) ||
           contains(plumbing::unicode_case::to_lower(here.relative_text(name)), needle);
}

// State shared by all levels of one find walk. The view and the references belong to the caller
// and must outlive it; `scratch` is overwritten for each name tested.
struct FindWalk {
    std::string_view needle;
    std::uint64_t max_depth = 0;
    std::vector<std::string>& results;
    const OptionalToken& token;
    SearchCoverage* coverage = nullptr;
    std::string scratch;
};

// Adds matching entries in the order the system lists them, unsorted. Folders are entered but
// never listed themselves.
void find_in(FolderListing& listing, const WalkFolder& here, std::uint64_t depth, FindWalk& walk) {
    while (auto entry = listing.next()) {
        if (find_results_full(walk.results, walk.coverage) || is_cancelled(walk.token)) return;
        if (entry->kind == EntryKind::Link) continue;
        if (entry->kind == EntryKind::Directory) {
            if (is_ignored_dir(entry->name) || here.refuses(entry->name)) continue;
            // A folder that is too deep is passed over while its siblings are still read. Starting
            // at depth 0, a `max_depth` of 0 covers the starting folder alone and 1 adds its
            // direct subfolders.
            if (depth + 1 > walk.max_depth || find_results_full(walk.results, walk.coverage) ||
                is_cancelled(walk.token)) {
                continue;
            }
            if (auto child = listing.open_child(entry->name)) find_in(*child, here.enter(entry->name), depth + 1, walk);
            continue;
        }
        if (here.refuses(entry->name)) continue;
        // Counts names looked at, matching or not; no file is opened here.
        if (walk.coverage != nullptr) ++walk.coverage->files_searched;
        if (find_matches(here, entry->name, walk.needle, walk.scratch)) {
            walk.results.push_back(here.relative_text(entry->name));
        }
    }
}

struct TreeEntry {
    std::string name;
    bool is_folder = false;
};

// Reads the whole folder before writing a line, since sorting and the choice of the last branch
// need every kept entry. The listing must stay open through the second loop, because `open_child`
// works from its descriptor.
void tree_of(FolderListing& listing, const WalkFolder& here, std::string_view prefix, std::uint64_t depth,
             std::uint64_t max_depth, std::vector<std::string>& lines, const OptionalToken& token) {
    std::vector<TreeEntry> kept;
    while (auto entry = listing.next()) {
        if (is_cancelled(token)) return;
        if (entry->kind == EntryKind::Link || is_ignored_dir(entry->name)) continue;
        if (here.refuses(entry->name)) continue;
        kept.push_back(TreeEntry{std::string(entry->name), entry->kind == EntryKind::Directory});
    }
    // Folders come first, then names in byte order, so "Zeta" stands before "alpha".
    std::sort(kept.begin(), kept.end(), [](const TreeEntry& a, const TreeEntry& b) {
        if (a.is_folder != b.is_folder) return a.is_folder;
        return a.name < b.name;
    });

    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (lines.size() >= kTreeLineLimit || is_cancelled(token)) return;
        const TreeEntry& entry = kept[i];
        // Judged on the kept entries, so the closing corner goes to the last one shown even if
        // skipped entries followed it in the folder.
        const bool last = i + 1 == kept.size();
        std::string line(prefix);
        line.append(last ? "└── " : "├── ");
        line.append(plumbing::utf8::decode_lossy(entry.name));
        if (entry.is_folder) line.push_back('/');
        lines.push_back(std::move(line));
        if (!entry.is_folder) continue;
        const std::uint64_t child_depth = depth + 1;
        // The folder's own line is already written; only its contents are left out. The limit is
        // one level tighter than in the find walk: from depth 0, a `max_depth` of 1 shows the top
        // level only.
        if (child_depth >= max_depth || lines.size() >= kTreeLineLimit || is_cancelled(token)) continue;
        if (auto child = listing.open_child(entry.name)) {
            std::string child_prefix(prefix);
            // Both pieces are four columns wide, which keeps the levels aligned. The bar continues
            // the line down to the next sibling; after the last entry there is none, hence blanks.
            child_prefix.append(last ? "    " : "│   ");
            tree_of(*child, here.enter(entry.name), child_prefix, child_depth, max_depth, lines, token);
        }
    }
}

// Whether the file list is full; a full list with an entry still to look at cut the walk.
bool collected_full(const std::vector<fs::path>& files, bool* truncated) {
    if (files.size() < kCollectFileLimit) return false;
    if (truncated != nullptr) *truncated = true;
    return true;
}

void collect_in(FolderListing& listing, const WalkFolder& here, std::vector<fs::path>& files, std::uint64_t depth,
                const OptionalToken& token, bool* truncated) {
    while (auto entry = listing.next()) {
        if (collected_full(files, truncated) || is_cancelled(token)) return;
        // Unlike in the find walk, hidden names are dropped, and the ignored-folder names apply to
        // files as well.
        if (entry->kind == EntryKind::Link || detail::is_hidden_name(entry->name) || is_ignored_dir(entry->name)) {
            continue;
        }
        if (entry->kind != EntryKind::Directory && entry->kind != EntryKind::Regular) continue;
        if (here.refuses(entry->name)) continue;
        if (entry->kind == EntryKind::Regular) {
            files.push_back(here.path_of(entry->name));
            continue;
        }
        if (depth + 1 > kCollectMaxDepth || collected_full(files, truncated) || is_cancelled(token)) continue;
        if (auto child = listing.open_child(entry->name)) {
            collect_in(*child, here.enter(entry->name), files, depth + 1, token, truncated);
        }
    }
}

} // namespace

void walk_find_files_cancellable(const fs::path& base, const fs::path& folder, std::string_view pattern,
                                 std::uint64_t depth, std::uint64_t max_depth, std::vector<std::string>& results,
                                 const OptionalToken& token, SearchCoverage* coverage) {
    // Results are appended, and entries already in the list count towards the limit. A folder that
    // cannot be opened adds nothing and reports no error.
    if (depth > max_depth || find_results_full(results, coverage) || is_cancelled(token)) return;
    auto listing = FolderListing::open(folder);
    if (!listing) return;
    FindWalk walk{strip_stars(pattern), max_depth, results, token, coverage, {}};
    find_in(*listing, WalkFolder(base, folder), depth, walk);
}

void build_directory_tree_cancellable(const fs::path& folder, std::string_view prefix, std::uint64_t depth,
                                      std::uint64_t max_depth, std::vector<std::string>& lines,
                                      const OptionalToken& token) {
    if (depth >= max_depth || lines.size() >= kTreeLineLimit || is_cancelled(token)) return;
    auto listing = FolderListing::open(folder);
    if (!listing) return;
    tree_of(*listing, WalkFolder(folder, folder), prefix, depth, max_depth, lines, token);
}

void collect_regular_files(const fs::path& path, std::vector<fs::path>& files, std::uint64_t depth,
                           const OptionalToken& token, bool* truncated) {
    if (depth > kCollectMaxDepth || collected_full(files, truncated) || is_cancelled(token)) return;
    if (depth == 0) {
        struct stat st {};
        // `lstat` sees a link as a link, so a starting path that is one yields nothing, whereas
        // `FolderListing::open` below would follow it.
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        if (S_ISREG(st.st_mode)) {
            // A single file has no `WalkFolder` to ask, so its access is checked here directly.
            if (verify_model_path_access(path)) files.push_back(path);
            return;
        }
    }
    auto listing = FolderListing::open(path);
    if (!listing) return;
    collect_in(*listing, WalkFolder(path, path), files, depth, token, truncated);
}

// Goes level by level, so when `max_files` cuts the list the files nearest the root are the ones
// kept. The walk continues after that, to count the others in `left_out`.
WorkspaceFileMap collect_workspace_file_map(const fs::path& root, std::uint64_t max_depth, std::size_t max_files) {
    WorkspaceFileMap map;
    std::deque<std::pair<WalkFolder, std::uint64_t>> queue;
    queue.emplace_back(WalkFolder(root, root), 0);
    while (!queue.empty()) {
        // Moved out before `pop_front` destroys the element; the loop below also adds to the queue
        // while still using `folder`.
        auto [folder, depth] = std::move(queue.front());
        queue.pop_front();
        auto listing = FolderListing::open(folder.path());
        if (!listing) continue;
        // The listing's own kinds (links not followed) spare examining every file again.
        std::vector<std::pair<std::string, EntryKind>> names;
        while (auto entry = listing->next()) names.emplace_back(entry->name, entry->kind);
        // Sorted before the limit is applied, so which files are kept does not depend on the order
        // the system lists them in.
        std::sort(names.begin(), names.end());

        for (const auto& [name, kind] : names) {
            if (kind != EntryKind::Directory && kind != EntryKind::Regular) continue;
            if (detail::is_hidden_name(name) || is_file_map_skipped(name)) continue;
            if (folder.refuses(name)) continue;
            if (kind == EntryKind::Directory) {
                // Folders below `max_depth` are not visited, so their files do not appear in
                // `left_out` either.
                if (depth < max_depth) queue.emplace_back(folder.enter(name), depth + 1);
            } else {
                if (map.files.size() < max_files) {
                    std::string relative = folder.relative_text(name);
                    std::replace(relative.begin(), relative.end(), '\\', '/');
                    map.files.push_back(std::move(relative));
                } else if (map.left_out < std::numeric_limits<std::uint64_t>::max()) {
                    // The test above stops the counter at its maximum instead of letting it wrap
                    // to zero.
                    ++map.left_out;
                }
            }
        }
    }
    std::sort(map.files.begin(), map.files.end());
    return map;
}

// Splits "/src/mian.cpp/" into the parent "/src" and the name "mian.cpp", then ranks the entries
// of that parent. A path without a slash, or "/" itself, gives no suggestions.
std::vector<std::string> suggest_nearby_files(const fs::path& missing) {
    const std::string& raw = missing.native();
    std::string_view trimmed = raw;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos || trimmed == "/") return {};
    const fs::path parent = slash == 0 ? fs::path("/") : fs::path(std::string(trimmed.substr(0, slash)));
    const std::string_view file_name = trimmed.substr(slash + 1);

    // Stays empty for ".", ".." and names that are not valid UTF-8. The distance is then the
    // length of each listed name, so shorter names rank first.
    std::string target;
    if (file_name != "." && file_name != ".." && plumbing::utf8::is_valid(file_name)) {
        target = plumbing::unicode_case::to_lower(file_name);
    }

    auto listing = detail::FolderListing::open(parent);
    if (!listing) return {};
    std::vector<std::pair<std::size_t, std::string>> kept;
    while (auto entry = listing->next()) {
        std::string name = plumbing::utf8::decode_lossy(entry->name);
        if (!verify_model_path_access(join_path(parent, entry->name))) continue;
        const std::string lowered = plumbing::unicode_case::to_lower(name);
        const std::size_t distance = plumbing::levenshtein_distance(lowered, target);
        // Keeps names spelled nearly alike ("main.cpp" is 2 edits from "mian.cpp") and longer ones
        // holding the missing name, as "config.yaml" holds "config". Case is ignored in comparing,
        // but the suggestion keeps its own.
        if (distance < kNearbyDistanceBound || contains(lowered, target)) kept.emplace_back(distance, std::move(name));
    }
    // Nearest first, equal distances by name. The limit below is applied only after this, so it
    // drops the weakest suggestions.
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kept.size() && i < kNearbySuggestionLimit; ++i) {
        names.push_back(std::move(kept[i].second));
    }
    return names;
}

} // namespace dz::infrastructure::search_tools
