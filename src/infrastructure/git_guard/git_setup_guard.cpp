#include "infrastructure/git_guard/git_setup_guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/git_guard/git_setup_store.hpp"
#include "infrastructure/process/environment_block.hpp"
#include "infrastructure/process/program_lookup.hpp"
#include "infrastructure/process/supervisor.hpp"
#include "infrastructure/process/wait_status.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/home_dir.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/unified_diff.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::git_setup_guard {

// One workspace this process watches (outside the unnamed namespace: a watch holds one).
struct Workspace {
    std::filesystem::path root;
    plumbing::env::Reader environment;
    // Per noted folder (the root and the folders below it that writers reached), its note as
    // the user had it.
    std::map<std::filesystem::path, FolderNote> trusted;
    std::optional<ChangeRoute> held;
    // Writers running now: while one runs, a difference is not the user's.
    int watching = 0;
    // Where the trusted note is kept; empty when it cannot be (kept in memory only).
    std::filesystem::path store;
    // The trusted note came from a stored note of the first form, which kept no files: a held
    // change cannot be listed or put back file by file (the user accepts it or undoes it).
    bool files_unknown = false;
    // The last search for repositories below the root stopped at a bound: a repository past
    // it is not watched, so git is refused until the user accepts the workspace as it is.
    bool search_bounded = false;
    bool bound_accepted = false;
    // The engines' shared count of writers, and this process's own, when the trusted note was
    // last compared: a shared count that moved by more than the own one means another
    // engine's writer ran since, and a change found now may be its.
    std::uint64_t shared_seen = 0;
    std::uint64_t own_seen = 0;
};

namespace {

namespace fs = std::filesystem;

// Files under a git folder are small: their text is kept up to this size.
constexpr std::uintmax_t kSmallFileBytes = 64 * 1024;
// A file up to this size is noted by a digest of its content; a bigger one (never a git
// setup file in ordinary use) by its identity, so that a note stays quick to take.
constexpr std::uint64_t kHashedFileBytes = 16 * 1024 * 1024;
// The texts one note keeps, together; past it files are noted by digest alone.
constexpr std::size_t kMaxKeptTextBytes = 2 * 1024 * 1024;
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

fs::path joined(const fs::path& base, std::string_view relative) {
    const fs::path target(std::string{relative});
    return (target.is_absolute() ? target : base / target).lexically_normal();
}

// How a note describes what it finds. `Content` is what git reads: kind, mode, size and a
// digest of the content, so a file put back byte for byte reads as the one the user had, and
// the configuration files and the hooks folder are the ones git itself says it reads.
// `HandRead` is the second form stored notes used (the configuration's includes and hooks
// folder read by our own reading of its syntax), `Identity` the first (inode and change time
// too); each is taken only to compare with such a note once.
enum class NoteForm { Content, HandRead, Identity };

// What git, run in `folder` with the note's environment, prints for `arguments`; the failure
// (as a sentence) when it did not run or did not succeed. Runs nothing of the repository's: a
// listing of the configuration and a path lookup start no hook, monitor or driver.
struct GitAnswer {
    std::string out;
    std::optional<std::string> failure;
};

constexpr std::chrono::milliseconds kGitAnswerLimit{20'000};

const std::optional<fs::path>& git_for_notes() {
    static const std::optional<fs::path> found = []() -> std::optional<fs::path> {
        const auto path = process::EnvironmentBlock::from_process().get("PATH");
        return path ? process::find_program_on_path("git", *path) : std::nullopt;
    }();
    return found;
}

GitAnswer ask_git(const fs::path& folder, const std::vector<std::string>& arguments,
                  const plumbing::env::Reader& environment) {
    const auto& program = git_for_notes();
    if (!program) return {{}, "git was not found"};
    process::SpawnRequest request;
    request.program = program->string();
    // Reading the index (a blob named ":<path>") would start the repository's file-system
    // monitor, which is what a plant would name; nothing else these commands do runs a program.
    request.arguments = {"-c", "core.fsmonitor=false"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.working_folder = folder;
    auto block = process::EnvironmentBlock::from_process();
    // The places the user's git reads its global configuration from, as the note's
    // environment has them; a repository is found from the folder, as the user's git finds it;
    // the machine-wide configuration is never read by the user's git.
    for (const std::string_view name : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL"}) {
        if (auto value = environment ? environment(std::string(name)) : std::nullopt) {
            block.set(name, *value);
        } else {
            block.remove(name);
        }
    }
    for (const std::string_view name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE",
                                        "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM"}) {
        block.remove(name);
    }
    block.set("GIT_CONFIG_NOSYSTEM", "1");
    block.set("GIT_TERMINAL_PROMPT", "0");
    request.environment = std::move(block);
    request.stdin_mode = process::InputMode::Null;
    process::SupervisionSettings supervision;
    supervision.timeout = kGitAnswerLimit;
    auto run = process::run_supervised(request, supervision);
    if (!run) return {{}, run.error().message};
    if (run->end != process::SupervisionEnd::Exited) return {{}, "git did not finish"};
    const int code = process::decode_wait_status(run->wait_status).exit_code;
    if (code != 0) return {{}, fmt::format("git exited with {}: {}", code, plumbing::utf8::trim(run->stderr_bytes))};
    return {std::move(run->stdout_bytes), std::nullopt};
}

// The remotes among the records of `git config --list -z`: the names of `remote.<name>.url`.
std::vector<std::string> remote_names_listed(std::string_view listing) {
    std::vector<std::string> out;
    constexpr std::string_view kPrefix = "remote.";
    constexpr std::string_view kSuffix = ".url";
    std::size_t field = 0;
    for (std::size_t at = 0; at < listing.size(); ++field) {
        std::size_t end = listing.find('\0', at);
        if (end == std::string_view::npos) end = listing.size();
        const std::string_view text = listing.substr(at, end - at);
        at = end + 1;
        if (field % 3 != 2) continue;
        const std::string_view key = text.substr(0, text.find('\n'));
        if (key.size() <= kPrefix.size() + kSuffix.size() || !key.starts_with(kPrefix) || !key.ends_with(kSuffix)) continue;
        std::string name(key.substr(kPrefix.size(), key.size() - kPrefix.size() - kSuffix.size()));
        if (std::ranges::find(out, name) == out.end()) out.push_back(std::move(name));
    }
    return out;
}

// The folder of a repository on this machine that `url` names, as git tells local URLs from
// others: "file://<path>", or a path (absolute, or relative to `folder`, where git runs) with
// no "<scheme>://" and no "<host>:" before its first slash. None for any other URL.
std::optional<fs::path> local_repository_of(std::string_view url, const fs::path& folder) {
    url = plumbing::utf8::trim(url);
    if (url.empty()) return std::nullopt;
    constexpr std::string_view kFile = "file://";
    if (url.starts_with(kFile)) return joined(folder, url.substr(kFile.size()));
    if (url.find("://") != std::string_view::npos) return std::nullopt;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && colon < url.find('/')) return std::nullopt;
    return joined(folder, url);
}

// The configuration files among the records of `git config --list --show-origin
// --show-scope --includes -z` ("<scope>\0<origin>\0<key>\n<value>\0" each), each once, in
// the order git reads them; an origin "file:<path>" is relative to the folder git ran in.
std::vector<fs::path> configuration_files_listed(std::string_view listing, const fs::path& folder) {
    std::vector<fs::path> out;
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find('\0', at);
        if (end == std::string_view::npos) end = listing.size();
        fields.push_back(listing.substr(at, end - at));
        at = end + 1;
    }
    constexpr std::string_view kFile = "file:";
    for (std::size_t i = 0; i + 2 < fields.size() + 1 && i + 1 < fields.size(); i += 3) {
        const std::string_view origin = fields[i + 1];
        if (!origin.starts_with(kFile)) continue;
        fs::path file = joined(folder, origin.substr(kFile.size()));
        if (std::ranges::find(out, file) == out.end()) out.push_back(std::move(file));
    }
    return out;
}

// A bigger file's content digest: of its bytes up to `kHashedFileBytes`, else of its identity
// (a file that big is noted as the file it is, not by content).
std::string large_file_digest(const fs::path& path, const struct stat& st) {
    if (static_cast<std::uint64_t>(st.st_size) <= kHashedFileBytes) {
        if (auto hashed = stream_hash_file(path, kHashedFileBytes); hashed && *hashed) return (*hashed)->identity;
    }
    return fmt::format("identity {}:{} {}.{}", st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// The first form's record of what is at `path` (not followed): kind, inode, size, change time,
// mode and a small file's digest.
std::string identity_record(const fs::path& path) {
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

// Whether a small file's bytes are text (UTF-8 without NUL), as the review shows them.
bool is_kept_text(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos && plumbing::utf8::is_valid(bytes);
}

std::optional<std::string> small_text(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kSmallFileBytes || error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}


// The value git would read from a one-line pointer file ("gitdir: X" or a bare path).
std::string pointer_value(std::string_view text, std::string_view prefix) {
    text = plumbing::utf8::trim(text);
    if (text.starts_with(prefix)) text = plumbing::utf8::trim(text.substr(prefix.size()));
    return std::string(text);
}


class Notes {
public:
    explicit Notes(const plumbing::env::Reader& environment, NoteForm form = NoteForm::Content)
        : environment_(environment), form_(form) {}

    void add(std::string record) { records_.push_back(std::move(record)); }

    // What is at `path` (not followed), as a record and among the note's files (once). In the
    // content form the record is its kind and, for anything but a folder, its mode and what it
    // holds (a file's size and digest, a link's target): a folder's own times and inode change
    // whenever git or a copy writes it, and its entries are noted one by one.
    void add_identity(std::string_view label, const fs::path& path) {
        if (form_ == NoteForm::Identity) {
            add(fmt::format("{} {} {}", label, path.string(), identity_record(path)));
            return;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            add(fmt::format("{} {} missing", label, path.string()));
            return;
        }
        NotedFile file{path, kind_word(st), static_cast<unsigned>(st.st_mode & 07777), {}, std::nullopt};
        std::string held;
        if (S_ISREG(st.st_mode)) {
            auto bytes = static_cast<std::uintmax_t>(st.st_size) <= kSmallFileBytes ? small_text(path) : std::nullopt;
            if (bytes) {
                file.digest = plumbing::sha256_hex(*bytes);
                if (is_kept_text(*bytes)) file.text = budgeted(std::move(*bytes));
            } else {
                file.digest = large_file_digest(path, st);
            }
            held = fmt::format("{} {}", st.st_size, file.digest);
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code error;
            held = fs::read_symlink(path, error).string();
            file.digest = plumbing::sha256_hex(held);
        }
        add(S_ISDIR(st.st_mode) ? fmt::format("{} {} folder", label, path.string())
                                : fmt::format("{} {} {} {:o} {}", label, path.string(), file.kind, file.mode, held));
        if (!has_file(path)) files_.push_back(std::move(file));
    }

    // `.gitattributes`, whose only part that counts is the lines naming a driver (`drivers`):
    // kept with its whole text, so that a change there can be shown and put back.
    void note_attributes(const fs::path& path, std::string_view drivers) {
        if (has_file(path)) return;
        auto bytes = small_text(path);
        std::optional<std::string> text;
        if (bytes && is_kept_text(*bytes)) text = budgeted(std::move(*bytes));
        files_.push_back(NotedFile{path, "file", 0, plumbing::sha256_hex(drivers), std::move(text)});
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

    // What git run in `folder` reads, as git says: every configuration file (the
    // repository's, its includes wherever they point, the global ones), and with `with_hooks`
    // the hooks folder git runs hooks from, with its entries, and every repository on this
    // machine a remote names (a push runs that repository's hooks, with its configuration). A
    // failure is noted as such: it compares like anything else.
    void git_reads(const fs::path& folder, bool with_hooks, bool with_remotes = true) {
        const GitAnswer listing =
            ask_git(folder, {"config", "--list", "--show-origin", "--show-scope", "--includes", "-z"}, environment_);
        if (listing.failure) {
            add(fmt::format("configuration unread {}", folder.string()));
        } else {
            for (const auto& file : configuration_files_listed(listing.out, folder)) add_identity("config", file);
            if (with_remotes) {
                for (const auto& name : remote_names_listed(listing.out)) local_remotes(folder, name);
            }
        }
        if (!with_hooks) return;
        const GitAnswer hooks = ask_git(folder, {"rev-parse", "--git-path", "hooks"}, environment_);
        if (hooks.failure) {
            add(fmt::format("hooks unread {}", folder.string()));
            return;
        }
        std::string_view line = hooks.out;
        if (line.ends_with('\n')) line.remove_suffix(1);
        const fs::path folder_of_hooks = joined(folder, line);
        add_identity("hooks", folder_of_hooks);
        walk_one_level(folder_of_hooks);
    }

    NoteForm form() const { return form_; }

    // The submodule paths `.gitmodules` gives, as git reads it for the work tree: its file
    // there, else the index's, else HEAD's.
    std::vector<std::string> submodule_paths(const fs::path& work_tree) {
        std::vector<std::vector<std::string>> sources;
        struct stat st {};
        if (::lstat((work_tree / ".gitmodules").c_str(), &st) == 0) {
            sources.push_back({"--file", (work_tree / ".gitmodules").string()});
        } else {
            sources.push_back({"--blob", ":.gitmodules"});
            sources.push_back({"--blob", "HEAD:.gitmodules"});
        }
        for (const auto& source : sources) {
            std::vector<std::string> arguments = {"config", "-z"};
            arguments.insert(arguments.end(), source.begin(), source.end());
            arguments.insert(arguments.end(), {"--get-regexp", "^submodule\\..*\\.path$"});
            const GitAnswer listing = ask_git(work_tree, arguments, environment_);
            if (listing.failure) continue;
            add(fmt::format("submodules from {}", source.back()));
            std::vector<std::string> out;
            for (std::size_t at = 0; at < listing.out.size();) {
                std::size_t end = listing.out.find('\0', at);
                if (end == std::string::npos) end = listing.out.size();
                const std::string_view record = std::string_view(listing.out).substr(at, end - at);
                at = end + 1;
                const std::size_t newline = record.find('\n');
                if (newline != std::string_view::npos) out.emplace_back(record.substr(newline + 1));
            }
            return out;
        }
        return {};
    }

    // The repositories on this machine that the remote `name` of the repository in `folder`
    // fetches from or pushes to, as git rewrites its URLs (`insteadOf`): each noted with its git
    // folder, its configuration and its hooks folder, as the workspace's own are.
    void local_remotes(const fs::path& folder, const std::string& name) {
        for (const bool push : {false, true}) {
            std::vector<std::string> arguments = {"remote", "get-url", "--all"};
            if (push) arguments.emplace_back("--push");
            arguments.push_back(name);
            const GitAnswer urls = ask_git(folder, arguments, environment_);
            if (urls.failure) {
                add(fmt::format("remote unread {} {}", folder.string(), name));
                continue;
            }
            for (const auto url : plumbing::split_git_lines(urls.out)) {
                const auto place = local_repository_of(url, folder);
                if (!place || std::ranges::find(remotes_, *place) != remotes_.end()) continue;
                remotes_.push_back(*place);
                add_identity("remote", *place);
                const fs::path git_folder = fs::exists(*place / ".git") ? *place / ".git" : *place;
                add_identity("remote git folder", git_folder);
                walk(git_folder, 0);
                git_reads(*place, true, false);
            }
        }
    }

    GitSetup result() && { return GitSetup{std::move(records_), std::move(files_)}; }

private:
    const plumbing::env::Reader& environment_;
    NoteForm form_;
    std::vector<std::string> records_;
    std::vector<NotedFile> files_;
    std::size_t walked_ = 0;
    std::size_t kept_text_bytes_ = 0;
    std::vector<fs::path> remotes_;

    bool has_file(const fs::path& path) const {
        return std::ranges::any_of(files_, [&path](const NotedFile& file) { return file.path == path; });
    }

    // A text kept while the note's budget for texts lasts.
    std::optional<std::string> budgeted(std::string text) {
        if (kept_text_bytes_ + text.size() > kMaxKeptTextBytes) return std::nullopt;
        kept_text_bytes_ += text.size();
        return text;
    }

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

    // The include targets ("include") and hooks folders ("hooks") a configuration names, as the
    // second form of the stored notes read them: only to compare with such a note once. What
    // is noted now is what git itself lists.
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

// The common folder of a git folder: where its `commondir` points, or itself.
fs::path common_folder_of(const fs::path& git_folder) {
    if (const auto text = small_text(git_folder / "commondir")) return joined(git_folder, pointer_value(*text, ""));
    return git_folder;
}

// Bounds on what a work tree's `.gitmodules` makes the note follow.
constexpr std::size_t kMaxSubmodules = 32;

void note_repository(const fs::path& work_tree, const fs::path& git_folder, Notes& notes, bool with_submodules);

// What the work tree itself holds that makes git run a program: the attributes lines that
// name a driver, and the submodules git enters (a submodule's `.git` redirected elsewhere
// brings that repository's configuration along).
void note_work_tree(const fs::path& work_tree, Notes& notes, bool with_submodules) {
    if (const auto attributes = small_text(work_tree / ".gitattributes")) {
        std::string drivers;
        for (const auto line : plumbing::split_git_lines(*attributes)) {
            const std::string_view trimmed = plumbing::utf8::trim(line);
            if (trimmed.empty() || trimmed.front() == '#') continue;
            for (std::string_view driver : {"filter=", "merge=", "diff="}) {
                if (trimmed.find(driver) != std::string_view::npos) {
                    notes.add(fmt::format("attributes {}", trimmed));
                    drivers += fmt::format("{}\n", trimmed);
                    break;
                }
            }
        }
        notes.note_attributes(work_tree / ".gitattributes", drivers);
    } else if (struct stat st {}; ::lstat((work_tree / ".gitattributes").c_str(), &st) == 0) {
        // Too big to read as a note, or not a plain file: its identity stands for it.
        notes.add_identity("attributes", work_tree / ".gitattributes");
    }
    notes.add_identity("gitmodules", work_tree / ".gitmodules");
    if (!with_submodules) return;
    std::vector<std::string> paths;
    if (notes.form() == NoteForm::Content) {
        paths = notes.submodule_paths(work_tree);
    } else if (const auto modules = small_text(work_tree / ".gitmodules")) {
        for (const auto line : plumbing::split_git_lines(*modules)) {
            const std::string_view trimmed = plumbing::utf8::trim(line);
            const std::size_t eq = trimmed.find('=');
            if (eq == std::string_view::npos || plumbing::utf8::trim(trimmed.substr(0, eq)) != "path") continue;
            paths.emplace_back(plumbing::utf8::trim(trimmed.substr(eq + 1)));
        }
    }
    std::size_t seen = 0;
    for (const auto& path : paths) {
        // Past the bound the submodules are still watched: each checked out one has its `.git`
        // in the work tree, which the search for repositories finds.
        if (++seen > kMaxSubmodules) {
            notes.add("submodule bound reached");
            return;
        }
        const fs::path submodule = joined(work_tree, path);
        notes.add_identity("submodule", submodule / ".git");
        if (auto git_folder = git_folder_of(submodule / ".git", notes)) note_repository(submodule, *git_folder, notes, false);
    }
}

void note_repository(const fs::path& work_tree, const fs::path& git_folder, Notes& notes, bool with_submodules) {
    notes.add_identity("gitdir", git_folder);
    const fs::path common = common_folder_of(git_folder);
    if (common != git_folder) {
        notes.add(fmt::format("commondir {}", common.string()));
        notes.add_identity("common", common);
    }
    notes.walk(git_folder, 0);
    if (common != git_folder) notes.walk(common, 0);
    if (notes.form() == NoteForm::Content) {
        notes.git_reads(work_tree, true);
    } else {
        for (const fs::path& folder : {git_folder, common}) {
            notes.config_file(folder / "config", work_tree, 0);
            notes.config_file(folder / "config.worktree", work_tree, 0);
            if (common == git_folder) break;
        }
    }
    note_work_tree(work_tree, notes, with_submodules);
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

// Whether `at` is a git folder as git recognises one: HEAD, objects and refs (a bare
// repository, or a git folder copied under another name).
bool is_bare_repository(const fs::path& at) {
    struct stat st {};
    return ::lstat((at / "HEAD").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::lstat((at / "objects").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::lstat((at / "refs").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The setup of one folder between the workspace root and a writer's folder: the `.git` and
// `HEAD` there and, when `.git` leads to a repository, that repository. None when neither is
// there, as in most folders: a folder never noted is trusted as such a folder.
std::optional<GitSetup> note_level(const fs::path& at, const plumbing::env::Reader& environment, NoteForm form) {
    struct stat st {};
    if (::lstat((at / ".git").c_str(), &st) != 0 && ::lstat((at / "HEAD").c_str(), &st) != 0) return std::nullopt;
    Notes notes(environment, form);
    notes.add_identity("discover", at / ".git");
    notes.add_identity("bare", at / "HEAD");
    if (auto git_folder = git_folder_of(at / ".git", notes)) {
        note_repository(at, *git_folder, notes, true);
    } else if (is_bare_repository(at)) {
        // A bare repository (a mirror, a remote kept in the workspace): its whole folder is
        // its git folder, and git run in it reads its configuration and hooks.
        notes.add_identity("gitdir", at);
        notes.walk(at, 0);
        if (form == NoteForm::Content) notes.git_reads(at, true);
    }
    return std::move(notes).result();
}

// The folders below `root` down to `folder`, outermost first; none when `folder` is not in it.
// A git folder is noted with its repository, so the levels stop at a `.git` component.
std::vector<fs::path> levels_below(const fs::path& root, const fs::path& folder) {
    std::vector<fs::path> out;
    if (!inside(folder, root)) return out;
    fs::path at = root;
    auto it = folder.begin();
    for (auto r = root.begin(); r != root.end(); ++r) ++it;
    for (; it != folder.end(); ++it) {
        if (it->empty()) continue;
        if (*it == ".git") break;
        at /= *it;
        out.push_back(at);
    }
    return out;
}

// Every folder strictly below a root that holds a `.git` entry, and whether the search
// stopped at one of its bounds (then a repository past it may be missing).
struct RepositorySearch {
    std::vector<fs::path> repositories;
    bool bounded = false;
};

// Every folder strictly below `root` that holds a `.git` entry (a nested repository, a
// submodule, a gitlink's repository), outermost first. A git folder is not searched. The
// search is iterative, so its depth costs no stack: past `kMaxDiscoveryDepth` levels a path
// below the root no longer fits a system call's path, which git run at the root cannot reach
// either.
RepositorySearch search_repositories_below(const fs::path& root) {
    RepositorySearch out;
    std::size_t visited = 0;
    std::vector<std::pair<fs::path, int>> pending{{root, 0}};
    while (!pending.empty()) {
        auto [folder, depth] = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name == ".git") {
                if (folder != root) out.repositories.push_back(folder);
                continue;
            }
            // Not followed: a linked folder is either outside (not this workspace's) or reached
            // through its own place.
            std::error_code kind_error;
            if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) continue;
            if (depth + 1 > kMaxDiscoveryDepth || ++visited > kMaxDiscoveryFolders) {
                out.bounded = true;
                continue;
            }
            // A bare repository is a repository, and, like a git folder, not searched.
            if (is_bare_repository(it->path())) {
                out.repositories.push_back(it->path());
                continue;
            }
            pending.emplace_back(it->path(), depth + 1);
        }
    }
    std::ranges::sort(out.repositories);
    return out;
}

std::vector<fs::path> repositories_below(const fs::path& root) { return search_repositories_below(root).repositories; }

std::mutex& state_mutex();

// Writers this process ran (each counted at its start and end), as the shared count has them.
std::atomic<std::uint64_t>& own_writer_count() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

void count_own_writer(const Workspace& ws) {
    ++own_writer_count();
    count_shared_writer(ws.environment);
}

// Whether another engine ran a writer since the workspace's note was last compared; records
// the counts as seen now.
bool others_wrote_since_seen(Workspace& ws) {
    const std::uint64_t shared = shared_writer_count(ws.environment);
    const std::uint64_t own = own_writer_count();
    std::lock_guard lock(state_mutex());
    const bool others = shared - ws.shared_seen > own - ws.own_seen;
    ws.shared_seen = shared;
    ws.own_seen = own;
    return others;
}

// The repositories below the workspace's root, noting on it whether the search was bounded.
std::vector<fs::path> repositories_of(Workspace& ws) {
    RepositorySearch search = search_repositories_below(ws.root);
    std::lock_guard lock(state_mutex());
    ws.search_bounded = search.bounded;
    // What the user accepted was a bounded search; once the workspace fits again, a later
    // bounded one is asked about again.
    if (!search.bounded) ws.bound_accepted = false;
    return std::move(search.repositories);
}

std::string digest_of(const GitSetup& setup) {
    plumbing::Sha256 hash;
    for (const auto& record : setup.records) {
        hash.update(fmt::format("{}:", record.size()));
        hash.update(record);
    }
    return hash.finish_hex();
}

// ---------------------------------------------------------------- workspaces and their notes

using Digests = std::map<fs::path, FolderNote>;

GitSetup note_setup_in(const fs::path& folder, const plumbing::env::Reader& environment, NoteForm form);

std::mutex& state_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<Workspace>>& opened() {
    static std::vector<std::shared_ptr<Workspace>> list;
    return list;
}

// Serialises writes of the stored notes, so that the last state is the one written last.
std::mutex& store_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<fs::path> keys_of(const Digests& digests) {
    std::vector<fs::path> out;
    for (const auto& [folder, digest] : digests) out.push_back(folder);
    return out;
}

FolderNote folder_note_of(GitSetup setup) { return FolderNote{digest_of(setup), std::move(setup.files)}; }

// The notes of `folders` now; a folder with nothing to note has none.
Digests current_digests(const Workspace& ws, const std::vector<fs::path>& folders, NoteForm form = NoteForm::Content) {
    Digests out;
    for (const auto& folder : folders) {
        if (folder == ws.root) {
            out[folder] = folder_note_of(note_setup_in(folder, ws.environment, form));
        } else if (auto level = note_level(folder, ws.environment, form)) {
            out[folder] = folder_note_of(std::move(*level));
        }
    }
    return out;
}

// Whether `now` (noted over `folders`) differs from the trusted note for any of them.
bool differs(const Digests& trusted, const Digests& now, const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        const auto was = trusted.find(folder);
        const auto is = now.find(folder);
        // An empty digest keeps a folder that had nothing to note in view while a change there
        // is held.
        const bool had = was != trusted.end() && !was->second.digest.empty();
        const bool has = is != now.end();
        if (had != has || (had && was->second.digest != is->second.digest)) return true;
    }
    return false;
}

// Whether only the kept files of a note moved on (a `.gitattributes` line that names no
// driver): nothing to hold, but the kept texts should be the ones the user has now.
bool files_moved(const Digests& trusted, const Digests& now, const std::vector<fs::path>& folders) {
    return std::ranges::any_of(folders, [&](const fs::path& folder) {
        const auto was = trusted.find(folder);
        const auto is = now.find(folder);
        return was != trusted.end() && is != now.end() && was->second.files != is->second.files;
    });
}

// Makes `now` (noted over `folders`) the trusted note for them; whether anything changed.
bool adopt(Digests& trusted, const Digests& now, const std::vector<fs::path>& folders) {
    if (!differs(trusted, now, folders) && !files_moved(trusted, now, folders)) return false;
    for (const auto& folder : folders) {
        if (const auto is = now.find(folder); is != now.end()) {
            trusted[folder] = is->second;
        } else {
            trusted.erase(folder);
        }
    }
    return true;
}

// The trusted folders and `extra`, without repeats.
std::vector<fs::path> noted_folders(const Digests& trusted, const std::vector<fs::path>& extra) {
    std::vector<fs::path> out = keys_of(trusted);
    for (const auto& folder : extra) {
        if (std::ranges::find(out, folder) == out.end()) out.push_back(folder);
    }
    return out;
}

// Writes the workspace's note as it is now. A failed write leaves the last one in place; the
// process keeps its own state either way.
void save(const std::shared_ptr<Workspace>& ws) {
    std::lock_guard store_lock(store_mutex());
    StoredGitSetup note;
    fs::path file;
    fs::path root;
    {
        std::lock_guard lock(state_mutex());
        file = ws->store;
        root = ws->root;
        note.folders = ws->trusted;
        note.held = ws->held;
        note.bound_accepted = ws->bound_accepted;
    }
    write_trusted_note(file, root, note);
}

std::shared_ptr<Workspace> find_opened_locked(const fs::path& root) {
    for (const auto& ws : opened()) {
        if (ws->root == root) return ws;
    }
    return nullptr;
}

// The workspace of `root` (comparable), opened on first use: its stored note read and compared
// with what is found now, or, without one, what is found trusted.
std::shared_ptr<Workspace> open_comparable(const fs::path& root, const plumbing::env::Reader& environment) {
    {
        std::lock_guard lock(state_mutex());
        if (auto ws = find_opened_locked(root)) return ws;
    }
    auto ws = std::make_shared<Workspace>();
    ws->root = root;
    ws->environment = environment;
    ws->store = trusted_note_file(root, environment);
    (void)others_wrote_since_seen(*ws);
    StoredGitSetup stored;
    std::vector<fs::path> found{root};
    for (auto& repository : repositories_of(*ws)) found.push_back(std::move(repository));
    switch (read_trusted_note(ws->store, root, stored)) {
    case StoredGitSetupRead::Missing: ws->trusted = current_digests(*ws, found); break;
    case StoredGitSetupRead::Unusable:
        ws->trusted = current_digests(*ws, found);
        ws->held = ChangeRoute::Turn;
        break;
    case StoredGitSetupRead::Read: {
        ws->trusted = std::move(stored.folders);
        ws->bound_accepted = stored.bound_accepted && ws->search_bounded;
        if (!ws->trusted.contains(root)) ws->trusted[root] = folder_note_of(note_git_setup(root, environment));
        // A change the last process held stays held; so does one made while no process watched.
        const auto folders = keys_of(ws->trusted);
        if (stored.identity_digests || stored.hand_read_digests) {
            // A note of an earlier form: compared in that form; the same setup is noted again in
            // the content form (folders that had nothing keep their empty digest).
            const NoteForm earlier = stored.identity_digests ? NoteForm::Identity : NoteForm::HandRead;
            if (differs(ws->trusted, current_digests(*ws, folders, earlier), folders)) {
                ws->held = stored.held.value_or(ChangeRoute::Turn);
                ws->files_unknown = true;
            } else {
                for (auto& [folder, note] : current_digests(*ws, folders)) ws->trusted[folder] = std::move(note);
            }
        } else if (differs(ws->trusted, current_digests(*ws, folders), folders)) {
            ws->held = stored.held.value_or(ChangeRoute::Turn);
        }
        // A repository the stored note does not know yet is noted as it is found.
        std::vector<fs::path> unknown;
        for (const auto& folder : found) {
            if (!ws->trusted.contains(folder)) unknown.push_back(folder);
        }
        for (auto& [folder, digest] : current_digests(*ws, unknown)) ws->trusted[folder] = std::move(digest);
        break;
    }
    }
    {
        std::lock_guard lock(state_mutex());
        if (auto other = find_opened_locked(root)) return other;
        opened().push_back(ws);
    }
    save(ws);
    return ws;
}

std::vector<std::shared_ptr<Workspace>> related_opened(const fs::path& target) {
    std::lock_guard lock(state_mutex());
    std::vector<std::shared_ptr<Workspace>> out;
    for (const auto& ws : opened()) {
        if (related(ws->root, target)) out.push_back(ws);
    }
    return out;
}

// Makes the current setup the trusted note of `ws`; with `only_when_quiet`, only while
// nothing is held and no writer runs.
void trust_current(const std::shared_ptr<Workspace>& ws, bool only_when_quiet) {
    std::vector<fs::path> folders;
    {
        std::lock_guard lock(state_mutex());
        if (only_when_quiet && (ws->held || ws->watching > 0)) return;
        folders = keys_of(ws->trusted);
    }
    for (auto& repository : repositories_of(*ws)) {
        if (std::ranges::find(folders, repository) == folders.end()) folders.push_back(std::move(repository));
    }
    const Digests now = current_digests(*ws, folders);
    bool changed = false;
    {
        std::lock_guard lock(state_mutex());
        if (only_when_quiet && (ws->held || ws->watching > 0)) return;
        changed = adopt(ws->trusted, now, folders);
        // The root is always noted, even when a rewrite left nothing else.
        if (!ws->trusted.contains(ws->root) && now.contains(ws->root)) ws->trusted[ws->root] = now.at(ws->root);
        if (ws->held) changed = true;
        ws->held.reset();
        ws->files_unknown = false;
    }
    if (changed) save(ws);
}

// ---------------------------------------------------------------- reviewing a held change

// One file in which the setup now differs from the trusted note: absent on one side when it
// was added or removed.
struct FileDifference {
    std::optional<NotedFile> was;
    std::optional<NotedFile> is;
    const fs::path& path() const { return was ? was->path : is->path; }
};

const NotedFile* noted_at(const std::vector<NotedFile>& files, const fs::path& path) {
    const auto it = std::ranges::find_if(files, [&path](const NotedFile& file) { return file.path == path; });
    return it == files.end() ? nullptr : &*it;
}

bool same_noted(const NotedFile& a, const NotedFile& b) {
    return a.kind == b.kind && a.mode == b.mode && a.digest == b.digest;
}

// Adds to `out` the files of the folders whose note differs from the trusted one, each once.
void collect_differences(const Digests& trusted, const Digests& now, const std::vector<fs::path>& folders,
                         std::vector<FileDifference>& out) {
    const std::vector<NotedFile> none;
    for (const auto& folder : folders) {
        if (!differs(trusted, now, {folder})) continue;
        const auto was_note = trusted.find(folder);
        const auto is_note = now.find(folder);
        const auto& was_files = was_note != trusted.end() ? was_note->second.files : none;
        const auto& is_files = is_note != now.end() ? is_note->second.files : none;
        auto add = [&out, &was_files, &is_files](const fs::path& path) {
            if (std::ranges::any_of(out, [&path](const FileDifference& d) { return d.path() == path; })) return;
            const NotedFile* was = noted_at(was_files, path);
            const NotedFile* is = noted_at(is_files, path);
            if (was != nullptr && is != nullptr && same_noted(*was, *is)) return;
            FileDifference difference;
            if (was != nullptr) difference.was = *was;
            if (is != nullptr) difference.is = *is;
            out.push_back(std::move(difference));
        };
        for (const auto& file : was_files) add(file.path);
        for (const auto& file : is_files) add(file.path);
    }
}

// The differences of every held workspace related to `target`.
std::vector<FileDifference> held_differences(const fs::path& target) {
    std::vector<FileDifference> out;
    for (const auto& ws : related_opened(target)) {
        Digests trusted;
        {
            std::lock_guard lock(state_mutex());
            if (!ws->held || ws->files_unknown) continue;
            trusted = ws->trusted;
        }
        const auto folders = keys_of(trusted);
        collect_differences(trusted, current_digests(*ws, folders), folders, out);
    }
    return out;
}

// How a file is named in its diff: below the workspace as a relative path, elsewhere whole.
std::string diff_label(const fs::path& path, const fs::path& root) {
    if (inside(path, root) && path != root) return path.lexically_relative(root).generic_string();
    return path.generic_string();
}

// Puts one file back as the trusted note has it; whether it could. Only files are touched (a
// folder stays as it is), and only through folders that are what their path says, so that a
// link planted on the way cannot send the write, or the removal, anywhere else.
bool put_back_file(const FileDifference& difference) {
    const fs::path& path = difference.path();
    const fs::path parent = path.parent_path();
    std::error_code error;
    if (const fs::path real = fs::canonical(parent, error); error || real != parent) return false;
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return false;
    if (!difference.was) return ::unlink(path.c_str()) == 0;
    const NotedFile& was = *difference.was;
    if (was.kind != "file" || !was.text) return false;
    plumbing::AtomicWriteOptions options;
    // `.gitattributes` is noted without its mode: it keeps the one it has.
    options.final_mode = was.mode != 0 ? static_cast<mode_t>(was.mode)
                                       : (exists && S_ISREG(st.st_mode) ? static_cast<mode_t>(st.st_mode & 07777) : 0644);
    options.sync_file = true;
    return plumbing::atomic_write_file(path, *was.text, options).has_value();
}

} // namespace

std::string_view refusal_text(ChangeRoute route) {
    return route == ChangeRoute::SandboxedCommand ? kGitSetupChangedText : kGitSetupChangedInTurnText;
}

GitSetup note_git_setup(const fs::path& folder, const plumbing::env::Reader& environment) {
    return note_setup_in(folder, environment, NoteForm::Content);
}

namespace {

GitSetup note_setup_in(const fs::path& folder, const plumbing::env::Reader& environment, NoteForm form) {
    Notes notes(environment, form);
    const fs::path start = comparable(folder);
    bool found = false;
    for (fs::path at = start;; at = at.parent_path()) {
        const fs::path dot_git = at / ".git";
        notes.add_identity("discover", dot_git);
        notes.add_identity("bare", at / "HEAD");
        if (auto git_folder = git_folder_of(dot_git, notes)) {
            note_repository(at, *git_folder, notes, true);
            found = true;
            break;
        }
        if (at == at.parent_path()) break;
    }
    // The global configuration: in the content form as git lists it (with the repository's
    // above, or alone outside one).
    if (notes.form() != NoteForm::Content) {
        notes.global_configs();
    } else if (!found) {
        notes.git_reads(start, false);
    }
    return std::move(notes).result();
}

} // namespace

struct GitSetupWatch::State {
    std::shared_ptr<Workspace> workspace;
    std::vector<fs::path> folders;
    ChangeRoute route = ChangeRoute::Turn;
    bool finished = false;
};

GitSetupWatch::GitSetupWatch(fs::path root, const std::vector<fs::path>& folders, ChangeRoute route,
                             plumbing::env::Reader environment)
    : state_(std::make_unique<State>()) {
    const fs::path workspace_root = comparable(root);
    state_->route = route;
    state_->workspace = open_comparable(workspace_root, environment);
    const auto& ws = state_->workspace;
    std::vector<fs::path> reached{workspace_root};
    for (const auto& folder : folders) {
        for (auto& level : levels_below(workspace_root, comparable(folder))) {
            if (std::ranges::find(reached, level) == reached.end()) reached.push_back(std::move(level));
        }
    }
    // A writer anywhere in the workspace reaches every repository in it (a command changes
    // folder as it likes), and git in the root would read a nested one's setup as soon as it
    // entered it.
    const std::vector<fs::path> nested = repositories_of(*ws);
    for (const auto& repository : nested) {
        if (std::ranges::find(reached, repository) == reached.end()) reached.push_back(repository);
    }
    {
        std::lock_guard lock(state_mutex());
        state_->folders = noted_folders(ws->trusted, reached);
    }
    // Counted before it notes anything, so that another engine checking meanwhile compares.
    const bool others_wrote = others_wrote_since_seen(*ws);
    count_own_writer(*ws);
    const Digests before = current_digests(*ws, state_->folders);
    bool changed = false;
    {
        std::lock_guard lock(state_mutex());
        // What another engine's writer may have written is held, not adopted.
        if (others_wrote && !ws->held && differs(ws->trusted, before, state_->folders)) {
            ws->held = ChangeRoute::Turn;
            changed = true;
        }
        // With nothing held and no other writer running, what differs from the trusted note
        // was changed by the user between writers. Otherwise only a folder between the root and
        // a writer's folder reached for the first time is added, as it is now: nothing this
        // process watched has changed it. A repository found for the first time while another
        // writer runs may be that writer's: it is compared as one that was not there.
        const bool quiet = !ws->held && ws->watching == 0;
        ++ws->watching;
        if (quiet) {
            changed = adopt(ws->trusted, before, state_->folders);
        } else {
            for (const auto& folder : state_->folders) {
                if (ws->trusted.contains(folder)) continue;
                const auto is = before.find(folder);
                if (is == before.end()) continue;
                ws->trusted[folder] = std::ranges::find(nested, folder) == nested.end() ? is->second : FolderNote{};
                changed = true;
            }
        }
    }
    if (changed) save(ws);
}

GitSetupWatch::~GitSetupWatch() {
    if (state_ && !state_->finished) finish();
}

bool GitSetupWatch::finish() {
    if (state_->finished) return false;
    state_->finished = true;
    const auto& ws = state_->workspace;
    count_own_writer(*ws);
    // A repository the writer made is compared as one that was not there.
    for (auto& repository : repositories_of(*ws)) {
        if (std::ranges::find(state_->folders, repository) == state_->folders.end()) {
            state_->folders.push_back(std::move(repository));
        }
    }
    const Digests after = current_digests(*ws, state_->folders);
    bool changed = false;
    bool newly_held = false;
    {
        std::lock_guard lock(state_mutex());
        --ws->watching;
        changed = differs(ws->trusted, after, state_->folders);
        if (changed) {
            if (!ws->held) ws->held = state_->route;
            // Folders that had nothing stay compared until the user acts, also by a new process.
            for (const auto& folder : state_->folders) ws->trusted.try_emplace(folder, FolderNote{});
            newly_held = true;
        }
    }
    if (newly_held) save(ws);
    return changed;
}

SandboxedCommandWatch::SandboxedCommandWatch(fs::path folder, plumbing::env::Reader environment)
    : GitSetupWatch(folder, {folder}, ChangeRoute::SandboxedCommand, std::move(environment)) {}

std::optional<std::string> git_refusal(const fs::path& root) {
    const fs::path target = comparable(root);
    auto candidates = related_opened(target);
    const bool contained = std::ranges::any_of(candidates, [&](const auto& ws) { return inside(target, ws->root); });
    if (!contained) {
        const bool any_held = std::ranges::any_of(candidates, [](const auto& ws) {
            std::lock_guard lock(state_mutex());
            return ws->held.has_value();
        });
        // A workspace is first trusted only while no related one holds a change.
        if (!any_held) candidates.push_back(open_comparable(target, plumbing::env::process()));
    }
    // A workspace another engine's writer may have written since its note was compared is
    // compared now: what differs is held. Otherwise only a held one is compared.
    for (const auto& ws : candidates) {
        if (!others_wrote_since_seen(*ws)) continue;
        std::vector<fs::path> folders;
        {
            std::lock_guard lock(state_mutex());
            if (ws->held) continue;
            folders = keys_of(ws->trusted);
        }
        for (auto& repository : repositories_of(*ws)) {
            if (std::ranges::find(folders, repository) == folders.end()) folders.push_back(std::move(repository));
        }
        const Digests now = current_digests(*ws, folders);
        bool held = false;
        {
            std::lock_guard lock(state_mutex());
            if (!ws->held && differs(ws->trusted, now, folders)) {
                ws->held = ChangeRoute::Turn;
                for (const auto& folder : folders) ws->trusted.try_emplace(folder, FolderNote{});
                held = true;
            }
        }
        if (held) save(ws);
    }
    std::optional<ChangeRoute> refused;
    for (const auto& ws : candidates) {
        std::vector<fs::path> folders;
        {
            std::lock_guard lock(state_mutex());
            if (!ws->held) continue;
            folders = keys_of(ws->trusted);
        }
        // Noting walks the file system, so it runs without the lock.
        const Digests now = current_digests(*ws, folders);
        bool lifted = false;
        {
            std::lock_guard lock(state_mutex());
            if (!ws->held) continue;
            // Back to what the user had: the change was undone.
            if (!differs(ws->trusted, now, folders) && ws->watching == 0) {
                ws->held.reset();
                lifted = true;
            } else if (!refused || *ws->held == ChangeRoute::SandboxedCommand) {
                refused = *ws->held;
            }
        }
        if (lifted) save(ws);
    }
    if (refused) return std::string(refusal_text(*refused));
    // A search that stopped at a bound left repositories unwatched: git waits for the user.
    const bool bounded = std::ranges::any_of(candidates, [](const auto& ws) {
        std::lock_guard lock(state_mutex());
        return ws->search_bounded && !ws->bound_accepted;
    });
    if (bounded) return std::string(kGitSetupSearchBoundText);
    return std::nullopt;
}

void open_workspace(const fs::path& root, const plumbing::env::Reader& environment) {
    (void)open_comparable(comparable(root), environment);
}

void accept_git_setup(const fs::path& root) {
    const fs::path target = comparable(root);
    for (const auto& ws : related_opened(target)) {
        trust_current(ws, false);
        bool accepted = false;
        {
            std::lock_guard lock(state_mutex());
            accepted = ws->search_bounded && !ws->bound_accepted;
            if (accepted) ws->bound_accepted = true;
        }
        if (accepted) save(ws);
    }
}

std::vector<SetupChange> held_setup_changes(const fs::path& root) {
    const fs::path target = comparable(root);
    std::vector<SetupChange> out;
    for (const auto& difference : held_differences(target)) {
        SetupChange change{difference.path(), !difference.was ? "added" : !difference.is ? "removed" : "changed", {}};
        const bool texts = (!difference.was || difference.was->text) && (!difference.is || difference.is->text);
        if (texts) {
            const std::string none;
            const std::string& was = difference.was ? *difference.was->text : none;
            const std::string& is = difference.is ? *difference.is->text : none;
            change.diff = plumbing::render_unified_diff_with_stats(diff_label(change.path, target), was, is).diff;
        }
        out.push_back(std::move(change));
    }
    return out;
}

PutBackOutcome put_back_git_setup(const fs::path& root) {
    const fs::path target = comparable(root);
    PutBackOutcome outcome;
    // While a writer runs, what is there now may still change: nothing is written.
    const bool writing = [&target] {
        const auto candidates = related_opened(target);
        std::lock_guard lock(state_mutex());
        return std::ranges::any_of(candidates, [](const auto& ws) { return ws->watching > 0; });
    }();
    if (!writing) {
        for (const auto& difference : held_differences(target)) {
            (put_back_file(difference) ? outcome.restored : outcome.kept).push_back(difference.path());
        }
    }
    // Compared again as a refusal compares: a setup back to the trusted note is free.
    outcome.lifted = !git_refusal(target);
    return outcome;
}

void note_user_git_action(const fs::path& root) {
    const fs::path target = comparable(root);
    for (const auto& ws : related_opened(target)) trust_current(ws, true);
}

void forget_opened_workspaces() {
    std::lock_guard lock(state_mutex());
    opened().clear();
}

std::vector<std::string> read_only_git_paths(const fs::path& root, const fs::path& folder) {
    const fs::path workspace_root = comparable(root);
    const fs::path command_folder = comparable(folder);
    std::vector<std::string> out;
    auto add = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        std::string text = path.lexically_normal().string();
        if (std::ranges::find(out, text) == out.end()) out.push_back(std::move(text));
    };
    // What `.git` at `at` leads to, without noting anything.
    const plumbing::env::Reader no_environment;
    auto git_folder_at = [&no_environment](const fs::path& at) {
        Notes scratch(no_environment);
        return git_folder_of(at / ".git", scratch);
    };
    auto add_whole = [&](const fs::path& at) {
        const auto git_folder = git_folder_at(at);
        if (!git_folder) return false;
        add(at / ".git");
        add(*git_folder);
        add(common_folder_of(*git_folder));
        return true;
    };

    // The repository the root lies in, when it is not the root's own: found upward.
    if (!fs::exists(workspace_root / ".git")) {
        for (fs::path at = workspace_root.parent_path();; at = at.parent_path()) {
            if (add_whole(at) || at == at.parent_path()) break;
        }
    }
    std::vector<fs::path> above{workspace_root};
    for (auto& level : levels_below(workspace_root, command_folder)) above.push_back(std::move(level));
    if (!above.empty() && above.back() == command_folder) above.pop_back();
    for (const auto& at : above) add_whole(at);

    // The command's own repository: its setup files only, where git writes objects and refs.
    if (const auto git_folder = git_folder_at(command_folder)) {
        struct stat st {};
        const fs::path dot_git = command_folder / ".git";
        if (::lstat(dot_git.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) add(dot_git);
        const fs::path common = common_folder_of(*git_folder);
        for (const fs::path& place : {*git_folder, common}) {
            for (std::string_view name : {"config", "config.worktree", "hooks", "commondir"}) add(place / name);
        }
    }
    // Every repository below the command's folder, whole: git in the folder's own repository
    // never writes there, and git outside would read its setup once it entered it. A linked
    // worktree of the folder's own repository shares that repository's folder, which stays
    // as it is above.
    const auto own = git_folder_at(command_folder);
    const fs::path own_common = own ? common_folder_of(*own) : fs::path();
    for (const auto& at : repositories_below(command_folder)) {
        const auto git_folder = git_folder_at(at);
        if (!git_folder) {
            // A bare repository below the folder, whole, as a `.git` folder is.
            if (is_bare_repository(at)) add(at);
            continue;
        }
        add(at / ".git");
        const fs::path common = common_folder_of(*git_folder);
        for (const fs::path& place : {*git_folder, common}) {
            if (own && (place == *own || place == own_common)) continue;
            add(place);
        }
    }
    return out;
}

} // namespace dz::infrastructure::git_setup_guard
