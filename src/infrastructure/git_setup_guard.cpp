#include "infrastructure/git_setup_guard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "plumbing/home_dir.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::git_setup_guard {

namespace {

namespace fs = std::filesystem;

// Files under a git folder are small; a bigger one is noted by identity only.
constexpr std::uintmax_t kSmallFileBytes = 64 * 1024;
// Bounds on the walk of a git folder and on include chains, so that a hostile layout cannot
// make the note unbounded. Past a bound the note says so, which still compares.
constexpr std::size_t kMaxWalkEntries = 20'000;
constexpr int kMaxWalkDepth = 8;
constexpr int kMaxIncludeDepth = 10;

// What git rewrites in ordinary use (add, commit, checkout, stash, gc); a change there plants
// nothing that runs.
bool is_churn(std::string_view name) {
    static constexpr std::string_view kChurn[] = {
        "objects",        "refs",          "logs",         "index",          "packed-refs",  "HEAD",
        "ORIG_HEAD",      "FETCH_HEAD",    "MERGE_HEAD",   "MERGE_MSG",      "MERGE_MODE",   "MERGE_RR",
        "AUTO_MERGE",     "CHERRY_PICK_HEAD", "REVERT_HEAD", "REBASE_HEAD",  "BISECT_LOG",   "BISECT_START",
        "BISECT_TERMS",   "BISECT_NAMES",  "BISECT_EXPECTED_REV", "COMMIT_EDITMSG", "SQUASH_MSG", "TAG_EDITMSG",
        "rebase-merge",   "rebase-apply",  "sequencer",    "gc.pid",         "gc.log",       "rr-cache",
        "lfs",            "shallow",       "sharedindex",  "fsmonitor--daemon.ipc",
    };
    if (name.ends_with(".lock")) return true;
    if (name.starts_with("sharedindex.")) return true;
    return std::ranges::find(kChurn, name) != std::end(kChurn);
}

std::string kind_word(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISREG(st.st_mode)) return "file";
    if (S_ISLNK(st.st_mode)) return "link";
    return "other";
}

std::optional<std::string> small_text(const fs::path& path);

// The identity of what is at `path` (not followed): kind and, for anything but a folder,
// inode, size, change time, mode and, for a small file, a digest of its content (file times
// are coarse: a rewrite of the same size can keep them). A folder's own times change
// whenever git writes a file in it, so only its kind and inode count.
std::string identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISDIR(st.st_mode)) return fmt::format("folder {}:{}", st.st_dev, st.st_ino);
    std::string digest;
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kSmallFileBytes) {
        if (const auto text = small_text(path)) digest = plumbing::sha256_hex(*text);
    }
    return fmt::format("{} {}:{} {} {}.{} {:o} {}", kind_word(st), st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec,
                       st.st_ctim.tv_nsec, st.st_mode, digest);
}

std::optional<std::string> small_text(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kSmallFileBytes || error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path joined(const fs::path& base, std::string_view relative) {
    const fs::path target(std::string{relative});
    return (target.is_absolute() ? target : base / target).lexically_normal();
}

// The value git would read from a one-line pointer file ("gitdir: X" or a bare path).
std::string pointer_value(std::string_view text, std::string_view prefix) {
    text = plumbing::utf8::trim(text);
    if (text.starts_with(prefix)) text = plumbing::utf8::trim(text.substr(prefix.size()));
    return std::string(text);
}

class Notes {
public:
    explicit Notes(const plumbing::env::Reader& environment) : environment_(environment) {}

    void add(std::string record) { records_.push_back(std::move(record)); }
    void add_identity(std::string_view label, const fs::path& path) {
        add(fmt::format("{} {} {}", label, path.string(), identity(path)));
    }

    // Every entry below a git folder except the churn, in name order.
    void walk(const fs::path& folder, int depth) {
        std::error_code error;
        std::vector<fs::path> children;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            children.push_back(it->path());
        }
        if (error) add(fmt::format("unreadable {}", folder.string()));
        std::ranges::sort(children);
        for (const auto& child : children) {
            if (is_churn(child.filename().string())) continue;
            if (++walked_ > kMaxWalkEntries) {
                add("walk bound reached");
                return;
            }
            add_identity("entry", child);
            struct stat st {};
            if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && depth < kMaxWalkDepth) walk(child, depth + 1);
        }
    }

    // A configuration file: its identity, and what it points at.
    void config_file(const fs::path& path, const fs::path& work_tree, int depth) {
        add_identity("config", path);
        if (depth >= kMaxIncludeDepth) return;
        const auto text = small_text(path);
        if (!text) return;
        for (const auto& [key, value] : pointers_in(*text)) {
            if (key == "include") {
                config_file(expand(value, path.parent_path()), work_tree, depth + 1);
            } else if (!work_tree.empty()) {
                const fs::path hooks = expand(value, work_tree);
                add_identity("hooks", hooks);
                walk_one_level(hooks);
            }
        }
    }

    void global_configs() {
        if (auto chosen = environment_("GIT_CONFIG_GLOBAL"); chosen && !chosen->empty()) {
            config_file(*chosen, {}, 0);
        } else if (auto home = plumbing::user_home_dir(environment_)) {
            config_file(*home / ".gitconfig", {}, 0);
        }
        auto xdg = environment_("XDG_CONFIG_HOME");
        if (xdg && !xdg->empty()) {
            config_file(fs::path(*xdg) / "git" / "config", {}, 0);
        } else if (auto home = plumbing::user_home_dir(environment_)) {
            config_file(*home / ".config" / "git" / "config", {}, 0);
        }
    }

    GitSetup result() && { return GitSetup{std::move(records_)}; }

private:
    const plumbing::env::Reader& environment_;
    std::vector<std::string> records_;
    std::size_t walked_ = 0;

    void walk_one_level(const fs::path& folder) {
        std::error_code error;
        std::vector<fs::path> children;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            children.push_back(it->path());
        }
        std::ranges::sort(children);
        for (const auto& child : children) add_identity("hook", child);
    }

    fs::path expand(std::string_view value, const fs::path& base) const {
        if (value.starts_with("~/")) {
            if (auto home = plumbing::user_home_dir(environment_)) return joined(*home, value.substr(2));
        }
        return joined(base, value);
    }

    // The include targets ("include") and hooks folders ("hooks") a configuration names. A
    // plain reading of git's syntax is enough: a file whose text changed has already changed
    // identity, so this only follows pointers out of files the user wrote.
    static std::vector<std::pair<std::string, std::string>> pointers_in(std::string_view text) {
        std::vector<std::pair<std::string, std::string>> found;
        std::string section;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = plumbing::utf8::trim(text.substr(start, end - start));
            start = end + 1;
            if (line.starts_with('[')) {
                const std::size_t close = line.find(']');
                std::string_view header = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
                const std::size_t cut = header.find_first_of(" \t.\"");
                section = lowercase(header.substr(0, cut));
                line = close == std::string_view::npos ? std::string_view() : plumbing::utf8::trim(line.substr(close + 1));
            }
            if (line.empty() || line.front() == '#' || line.front() == ';') continue;
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string key = lowercase(plumbing::utf8::trim(line.substr(0, eq)));
            std::string value(plumbing::utf8::trim(line.substr(eq + 1)));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if ((section == "include" || section == "includeif") && key == "path") found.emplace_back("include", value);
            if (section == "core" && key == "hookspath") found.emplace_back("hooks", value);
        }
        return found;
    }

    static std::string lowercase(std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
};

// The git folder a `.git` entry leads to: itself, a link's target, or a file's "gitdir:".
std::optional<fs::path> git_folder_of(const fs::path& dot_git, Notes& notes) {
    struct stat st {};
    if (::lstat(dot_git.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(dot_git, error);
        notes.add(fmt::format("link {} -> {}", dot_git.string(), target.string()));
        const fs::path resolved = fs::weakly_canonical(dot_git, error);
        if (error || ::stat(resolved.c_str(), &st) != 0) return std::nullopt;
        if (S_ISDIR(st.st_mode)) return resolved;
    } else if (S_ISDIR(st.st_mode)) {
        return dot_git;
    }
    const auto text = small_text(dot_git);
    if (!text) return std::nullopt;
    notes.add(fmt::format("gitfile {} {}", dot_git.string(), *text));
    return joined(dot_git.parent_path(), pointer_value(*text, "gitdir:"));
}

void note_repository(const fs::path& work_tree, const fs::path& git_folder, Notes& notes) {
    notes.add_identity("gitdir", git_folder);
    fs::path common = git_folder;
    if (const auto text = small_text(git_folder / "commondir")) {
        common = joined(git_folder, pointer_value(*text, ""));
        notes.add(fmt::format("commondir {}", common.string()));
        notes.add_identity("common", common);
    }
    notes.walk(git_folder, 0);
    if (common != git_folder) notes.walk(common, 0);
    for (const fs::path& folder : {git_folder, common}) {
        notes.config_file(folder / "config", work_tree, 0);
        notes.config_file(folder / "config.worktree", work_tree, 0);
        if (common == git_folder) break;
    }
}

struct Watched {
    fs::path folder;
    plumbing::env::Reader environment;
    GitSetup before;
};

std::mutex& watched_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Watched>& watched() {
    static std::vector<Watched> list;
    return list;
}

fs::path comparable(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return (error ? path : resolved).lexically_normal();
}

bool inside(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// Either folder lies in the other: a change in a workspace's subfolder, or in a folder that
// holds the workspace, both reach the git that runs there.
bool related(const fs::path& a, const fs::path& b) { return inside(a, b) || inside(b, a); }

} // namespace

GitSetup note_git_setup(const fs::path& folder, const plumbing::env::Reader& environment) {
    Notes notes(environment);
    const fs::path start = comparable(folder);
    for (fs::path at = start;; at = at.parent_path()) {
        const fs::path dot_git = at / ".git";
        notes.add_identity("discover", dot_git);
        notes.add_identity("bare", at / "HEAD");
        if (auto git_folder = git_folder_of(dot_git, notes)) {
            note_repository(at, *git_folder, notes);
            break;
        }
        if (at == at.parent_path()) break;
    }
    notes.global_configs();
    return std::move(notes).result();
}

SandboxedCommandWatch::SandboxedCommandWatch(fs::path folder, plumbing::env::Reader environment)
    : folder_(comparable(folder)), environment_(std::move(environment)),
      before_(note_git_setup(folder_, environment_)) {}

bool SandboxedCommandWatch::finish() {
    if (note_git_setup(folder_, environment_) == before_) return false;
    std::lock_guard lock(watched_mutex());
    // The first note of a folder is the setup the user had; later commands keep it.
    const bool known = std::ranges::any_of(watched(), [&](const Watched& w) { return w.folder == folder_; });
    if (!known) watched().push_back({folder_, environment_, before_});
    return true;
}

std::optional<std::string> git_refusal(const fs::path& root) {
    const fs::path target = comparable(root);
    std::vector<Watched> candidates;
    {
        std::lock_guard lock(watched_mutex());
        for (const auto& entry : watched()) {
            if (related(entry.folder, target)) candidates.push_back(entry);
        }
    }
    bool refused = false;
    for (const auto& entry : candidates) {
        // Noting walks the file system, so it runs without the lock.
        if (note_git_setup(entry.folder, entry.environment) != entry.before) {
            refused = true;
            continue;
        }
        std::lock_guard lock(watched_mutex());
        std::erase_if(watched(), [&](const Watched& w) { return w.folder == entry.folder && w.before == entry.before; });
    }
    if (refused) return std::string(kGitSetupChangedText);
    return std::nullopt;
}

void accept_git_setup(const fs::path& root) {
    const fs::path target = comparable(root);
    std::lock_guard lock(watched_mutex());
    std::erase_if(watched(), [&](const Watched& w) { return related(w.folder, target); });
}

} // namespace dz::infrastructure::git_setup_guard
