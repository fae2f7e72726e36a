#include "infrastructure/store/workspace_git_refs_memo.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <string_view>

#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "plumbing/env.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

// A refs folder with more loose refs than this is read by git every time.
constexpr std::size_t kMaxNotedRefFiles = 4096;

// Variables that make git read another repository than the one found from the workspace.
constexpr std::array<std::string_view, 6> kRepositoryVariables = {
    "GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE", "GIT_NAMESPACE", "GIT_CEILING_DIRECTORIES",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM"};

// The common folder a linked work tree's git folder names in `commondir`, else the git folder.
std::filesystem::path git_common_folder(const std::filesystem::path& git_folder) {
    std::ifstream in(git_folder / "commondir");
    std::string line;
    if (!in || !std::getline(in, line)) return git_folder;
    const std::filesystem::path named(std::string(plumbing::utf8::trim(line)));
    return named.is_absolute() ? named : (git_folder / named).lexically_normal();
}

class NoteTaker {
public:
    GitRefsFilesNote note;
    // False past the bound or with a link among the files.
    bool usable = true;

    // A link's target may change without the link: a note with one is never trusted.
    void add(const std::filesystem::path& path) {
        struct stat st {};
        FileIdentity identity;
        if (::lstat(path.c_str(), &st) == 0) {
            identity = file_identity_of(st);
            if (S_ISLNK(st.st_mode)) usable = false;
        }
        note.files.emplace_back(path.native(), identity);
    }

    // The folder and everything under it, depth first in name order.
    void add_tree(const std::filesystem::path& folder) {
        add(folder);
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
        if (!listing) return;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
        }
        listing.reset();
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (note.files.size() > kMaxNotedRefFiles) {
                usable = false;
                return;
            }
            const std::filesystem::path path = folder / name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                add_tree(path);
            } else {
                add(path);
            }
        }
    }
};

std::int64_t changed_ns(const FileIdentity& id) {
    const auto ns = [](std::int64_t sec, std::int64_t nsec) { return sec * 1'000'000'000 + nsec; };
    return std::max(ns(id.mtime_sec, id.mtime_nsec), ns(id.ctime_sec, id.ctime_nsec));
}

// The note of the files git reads the workspace's refs from; none when git is pointed
// elsewhere, no repository is found, there are too many loose refs to note or one is a link.
std::optional<GitRefsFilesNote> note_git_refs_files(const std::filesystem::path& workspace) {
    const plumbing::env::Reader environment = plumbing::env::process();
    for (const std::string_view name : kRepositoryVariables) {
        if (environment(std::string(name))) return std::nullopt;
    }
    const auto git_folder = discovered_git_folder(workspace);
    if (!git_folder) return std::nullopt;
    const std::filesystem::path common = git_common_folder(*git_folder);
    NoteTaker taker;
    taker.note.git_folder = *git_folder;
    taker.add(*git_folder / "HEAD");
    // The index's tree is recorded with the refs.
    taker.add(*git_folder / "index");
    taker.add(*git_folder / "commondir");
    taker.add(common / "packed-refs");
    taker.add(common / "config");
    taker.add(*git_folder / "config.worktree");
    taker.add(common / "logs" / "refs" / "stash");
    taker.add_tree(common / "refs");
    if (common != *git_folder) taker.add_tree(*git_folder / "refs");
    if (!taker.usable) return std::nullopt;
    return std::move(taker.note);
}

// Whether every noted file last changed more than the timestamp step before `taken_at_ns`.
bool settled_before(const GitRefsFilesNote& note, std::int64_t taken_at_ns) {
    const std::int64_t step = cas_timestamp_granularity_ns(note.git_folder);
    return std::all_of(note.files.begin(), note.files.end(), [&](const auto& file) {
        return changed_ns(file.second) + step < taken_at_ns;
    });
}

} // namespace

std::optional<GitRefsRecord> read_git_refs_memoized(const std::filesystem::path& workspace, const GitRefsRunner& git,
                                                    GitRefsMemo& memo) {
    if (!git) return std::nullopt;
    const std::int64_t taken_at_ns = cas_wall_clock_ns();
    std::optional<GitRefsFilesNote> note = note_git_refs_files(workspace);
    if (note && memo.note && *note == *memo.note) return memo.record;
    std::optional<GitRefsRecord> record = read_git_refs(workspace, git);
    memo.note.reset();
    if (record && note && settled_before(*note, taken_at_ns)) {
        memo.note = std::move(note);
        memo.record = *record;
    }
    return record;
}

} // namespace dz::infrastructure
