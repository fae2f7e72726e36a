/*
 * Lists a workspace's files in memory and answers searches over that list. `search_workspace`
 * gives the adapter two callbacks, one that walks the tree into a `FileIndex` and one that filters
 * and ranks it. The index stores lower-cased copies of names and paths, so a query has to be
 * normalised before it is compared. The walk is bounded in depth and in number of files.
 */
#include "ui/rpc_lanes/indexed_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/safety_policy.hpp"
#include "plumbing/unicode_case.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::rpc_lanes {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kSkippedNames = {".git", "node_modules", "target", ".build",
                                                           ".DS_Store"};

// One tier is picked per file and scores are never added up, so only their order matters.
constexpr int kScoreExactName = 1000;
constexpr int kScoreNamePrefix = 600;
constexpr int kScoreNameContains = 300;
constexpr int kScorePathContains = 150;
constexpr int kScoreTokensOnly = 50;

struct DirEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

bool index_full(const FileIndex& index) { return index.size() > kMaxIndexedFiles - 1; }

// The entries of the folder open at `fd` (which this takes over), in byte order of names.
std::vector<DirEntry> read_sorted(int fd) {
    std::vector<DirEntry> entries;
    // From here the descriptor belongs to the stream and `closedir` closes it; only when this call
    // fails must it be closed by hand.
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return entries;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entry->d_type});
    }
    ::closedir(folder);
    // The system returns entries in no set order. Sorting makes the index repeatable, including
    // which files get in when the limit cuts the walk short.
    std::ranges::stable_sort(entries, {}, &DirEntry::name);
    return entries;
}

// Walks the folder open at `fd`; folders below are opened relative to it without following
// links, so a folder swapped for a link during the walk is not entered.
void collect_at(const fs::path& root, const fs::path& dir, int fd, FileIndex& index, int depth) {
    if (depth > kMaxIndexDepth || index_full(index)) {
        ::close(fd);
        return;
    }
    // `read_sorted` closes `fd`, but the entries are opened relative to this folder afterwards, so
    // a second descriptor is made first. If that fails, `read_sorted` has still released the
    // original.
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const auto entries = read_sorted(fd);
    if (dup < 0) return;
    for (const DirEntry& entry : entries) {
        if (index_full(index)) break;
        // Applies at every depth, and to files as well as folders of these names.
        if (std::ranges::find(kSkippedNames, entry.name) != kSkippedNames.end()) continue;
        const fs::path path = dir / entry.name;
        unsigned char type = entry.type;
        // Some file systems do not report a type with the entry, so it is asked for here, without
        // following links, so that a link still shows up as one.
        if (type == DT_UNKNOWN) {
            struct stat metadata {};
            if (::fstatat(dup, entry.name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(metadata.st_mode) ? DT_DIR : S_ISLNK(metadata.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_LNK) continue;
        if (plumbing::SafetyPolicy::check_credential_path_with_target(path, std::nullopt, true)) continue;
        if (type == DT_DIR) {
            const int child = ::openat(dup, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The child descriptor passes to the nested call. Each level keeps only its duplicate
            // open meanwhile, so the depth limit also bounds the open descriptors. A folder that
            // cannot be opened is skipped.
            if (child >= 0) collect_at(root, path, child, index, depth + 1);
            continue;
        }
        const fs::path relative = path.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") continue;
        IndexedFile file;
        // File names can be any bytes, while the JSON library refuses to write invalid UTF-8, so
        // they are decoded lossily before being stored.
        file.path = plumbing::utf8::decode_lossy(relative.generic_string());
        file.path_lower = plumbing::unicode_case::to_lower(file.path);
        file.name = plumbing::utf8::decode_lossy(entry.name);
        file.name_lower = plumbing::unicode_case::to_lower(file.name);
        index.push_back(std::move(file));
    }
    ::close(dup);
}

// Runs of white space give no empty tokens: " foo  bar" yields "foo" and "bar". The tokens are
// views into `text`, which must outlive them.
std::vector<std::string_view> split_at_white_space(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto step = plumbing::utf8::decode_at(text, at);
        if (step.valid && plumbing::utf8::is_white_space(step.code_point)) {
            if (at > start) tokens.push_back(text.substr(start, at - start));
            start = at + step.length;
        }
        at += step.length;
    }
    if (at > start) tokens.push_back(text.substr(start, at - start));
    return tokens;
}

// The first match wins. For "repl", the name "repl.cpp" scores 600, "my_repl.cpp" 300 and a file
// "x.cpp" in a folder "repl" 150. For "ui repl", src/ui/repl.cpp scores 50, as its path holds both
// tokens but not the whole query.
int score_of(const IndexedFile& file, std::string_view query) {
    const std::string_view name = file.name_lower;
    if (name == query) return kScoreExactName;
    if (name.starts_with(query)) return kScoreNamePrefix;
    if (name.find(query) != std::string_view::npos) return kScoreNameContains;
    if (file.path_lower.find(query) != std::string::npos) return kScorePathContains;
    return kScoreTokensOnly;
}

} // namespace

void collect_indexed_files(const fs::path& root, const fs::path& dir, FileIndex& index, int depth) {
    // Links are followed for this first folder, so the workspace root may itself be a link; the
    // folders below are opened more strictly.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    collect_at(root, dir, fd, index, depth);
}

FileIndex collect_workspace_index(const fs::path& root) {
    FileIndex index;
    collect_indexed_files(root, root, index, 0);
    return index;
}

std::string normalise_search_query(std::string_view query) {
    return plumbing::unicode_case::to_lower(plumbing::utf8::trim(query));
}

json filter_indexed_search(const FileIndex& index, std::string_view query) {
    const auto tokens = split_at_white_space(query);
    // Pairs of score and index position, so sorting moves no file records.
    std::vector<std::pair<int, std::size_t>> candidates;
    for (std::size_t at = 0; at < index.size(); ++at) {
        const IndexedFile& file = index[at];
        if (query.empty()) {
            candidates.emplace_back(0, at);
            continue;
        }
        // Each token may match anywhere in the path and in any order: "cpp repl" finds
        // src/ui/repl.cpp.
        const bool all = std::ranges::all_of(
            tokens, [&](std::string_view token) { return file.path_lower.find(token) != std::string::npos; });
        if (all) candidates.emplace_back(score_of(file, query), at);
    }
    // Best score first, then the shorter path, then byte order. An empty query scores every file 0
    // and so lists the shortest paths first.
    std::ranges::stable_sort(candidates, [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        const std::string& pa = index[a.second].path;
        const std::string& pb = index[b.second].path;
        if (pa.size() != pb.size()) return pa.size() < pb.size();
        return pa < pb;
    });
    json entries = json::array();
    for (std::size_t i = 0; i < std::min(candidates.size(), kMaxSearchEntries); ++i) {
        const IndexedFile& file = index[candidates[i].second];
        entries.push_back(json{{"path", file.path}, {"name", file.name}, {"type", "file"}});
    }
    // `matched` counts the candidates before the cut to `kMaxSearchEntries`, so it can exceed the
    // number of entries returned.
    return json{{"entries", std::move(entries)},
                {"matched", candidates.size()},
                {"more", candidates.size() > kMaxSearchEntries},
                {"scanLimited", false},
                {"scope", "workspace"}};
}

core::capability_adapter::SharedJson search_workspace(core::capability_adapter::CapabilityIsolationAdapter& adapter,
                                                      const std::string& response_key, const fs::path& root,
                                                      std::string_view query) {
    const std::string root_text = plumbing::utf8::decode_lossy(root.string());
    const std::string normalised = normalise_search_query(query);
    // Both callbacks capture locals and parameters by reference, so they must not be run after
    // this function returns.
    return adapter.search_indexed(
        response_key, root_text, [&] { return collect_workspace_index(root); },
        [&](const FileIndex& index) { return filter_indexed_search(index, normalised); });
}

} // namespace dz::ui::rpc_lanes
