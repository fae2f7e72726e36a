#include "ui/git_rpc/git_command.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/runtime.hpp"
#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "infrastructure/process/child_process.hpp"
#include "infrastructure/process/program_lookup.hpp"
#include "infrastructure/process/supervisor.hpp"
#include "infrastructure/process/wait_status.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/result.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::git_rpc {

namespace {

namespace process = infrastructure::process;
using domain::types::CancellationToken;

std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

GitToolSettings& settings_slot() {
    static GitToolSettings settings;
    return settings;
}

// Tokens of the children running now, by a serial number of the run.
class RunningChildren {
public:
    std::uint64_t add(const CancellationToken& token) {
        std::lock_guard lock(mutex_);
        runs_.emplace(++serial_, token);
        return serial_;
    }
    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        runs_.erase(id);
    }
    std::vector<CancellationToken> tokens() const {
        std::lock_guard lock(mutex_);
        std::vector<CancellationToken> out;
        for (const auto& [id, token] : runs_) out.push_back(token);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t serial_ = 0;
    std::map<std::uint64_t, CancellationToken> runs_;
};

RunningChildren& running_children() {
    static RunningChildren children;
    return children;
}

std::string program_word(const std::string& program) {
    const std::string name = std::filesystem::path(program).filename().string();
    return name.empty() ? program : name;
}

std::string command_words(const std::string& program, const std::vector<std::string>& arguments) {
    std::string words = program_word(program);
    if (!arguments.empty()) words += " " + arguments.front();
    return words;
}

// Subcommands that read no work-tree file and merge nothing, so no filter or merge driver can
// run under them. The store lists the refs with `for-each-ref` at every capture, twice a turn:
// the listings before it would cost more than the listing itself.
bool runs_no_driver(const std::vector<std::string>& arguments) {
    static constexpr std::string_view kMetadataOnly[] = {"rev-parse", "symbolic-ref", "config",      "remote", "log",
                                                          "show",      "branch",       "for-each-ref", "init"};
    return arguments.empty() || std::ranges::find(kMetadataOnly, arguments.front()) != std::end(kMetadataOnly);
}

// The variables that carry the pass-through values of a filter driver for "--config-env".
std::string_view pass_through_variable(std::string_view setting) {
    if (setting == "process") return "VAVEVIV_GIT_EMPTY";
    if (setting == "required") return "VAVEVIV_GIT_FALSE";
    return "VAVEVIV_GIT_CAT";
}

bool is_network_git(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    const std::string& first = arguments.front();
    return first == "push" || first == "pull" || first == "fetch";
}

} // namespace

GitToolSettings git_tool_settings() {
    std::lock_guard lock(settings_mutex());
    GitToolSettings copy = settings_slot();
    if (!copy.clock) copy.clock = [] { return plumbing::now_epoch_ms(); };
    return copy;
}

void set_git_tool_settings(GitToolSettings settings) {
    std::lock_guard lock(settings_mutex());
    settings_slot() = std::move(settings);
}

process::EnvironmentBlock command_environment() {
    auto environment = process::EnvironmentBlock::from_process();
    environment.remove_sensitive_variables();
    for (const auto& route : domain::types::provider_catalog_data::all_provider_descriptors()) {
        for (const std::string_view name : route.env_vars) environment.remove(name);
    }
    environment.remove("VAVEVIV_LOCAL_MODEL_TOKEN");
    environment.set("GIT_TERMINAL_PROMPT", "0");
    environment.set("GIT_CONFIG_NOSYSTEM", "1");
    environment.set("VAVEVIV_GIT_CAT", "cat");
    environment.set("VAVEVIV_GIT_EMPTY", "");
    environment.set("VAVEVIV_GIT_FALSE", "false");
    environment.set("VAVEVIV_GIT_ALL", "all");
    environment.set("GH_PROMPT_DISABLED", "1");
    return environment;
}

std::optional<std::string> git_program() {
    static const std::optional<std::string> found = []() -> std::optional<std::string> {
        const auto path = process::EnvironmentBlock::from_process().get("PATH");
        if (!path) return std::nullopt;
        auto program = process::find_program_on_path("git", *path);
        if (!program) return std::nullopt;
        return program->string();
    }();
    return found;
}

namespace {

// Writes all of `bytes` to `fd`, then closes it; stops early when the reader went away.
void write_all_then_close(plumbing::UniqueFd fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Starts the child with `input` on its standard input and supervises it. A thread of its own
// writes the input, so that a child that writes a full pipe before reading all of it does not
// stall both; the child's end of the run (or its stop) ends the writer with EPIPE.
Result<process::Supervision> run_supervised_with_input(const process::SpawnRequest& request,
                                                       const process::SupervisionSettings& supervision,
                                                       const std::string& input) {
    auto child = DZ_TRY(process::ChildProcess::spawn(request));
    std::thread writer(write_all_then_close, std::move(child.stdin_pipe()), std::string_view(input));
    auto supervised = process::supervise(child, supervision);
    writer.join();
    return supervised;
}

} // namespace

CommandOutcome run_command(const std::string& program, const std::vector<std::string>& arguments,
                           const CommandOptions& options) {
    CommandOutcome outcome;
    const GitToolSettings settings = git_tool_settings();
    process::SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.working_folder = options.working_folder;
    request.environment = command_environment();
    if (options.literal_pathspecs) request.environment->set("GIT_LITERAL_PATHSPECS", "1");
    request.stdin_mode = options.input ? process::InputMode::Pipe : process::InputMode::Null;
    request.new_session = true;

    const CancellationToken token;
    process::SupervisionSettings supervision;
    supervision.timeout = options.network ? settings.network_limit : settings.local_limit;
    supervision.token = &token;
    supervision.keep_bytes_per_stream = kCommandKeepBytes;
    const std::uint64_t registration = running_children().add(token);
    auto run = options.input ? run_supervised_with_input(request, supervision, *options.input)
                             : process::run_supervised(request, supervision);
    running_children().remove(registration);

    if (!run) {
        outcome.failure = run.error().message;
        return outcome;
    }
    outcome.out = plumbing::utf8::decode_lossy(run->stdout_bytes);
    outcome.err = plumbing::utf8::decode_lossy(run->stderr_bytes);
    switch (run->end) {
    case process::SupervisionEnd::Exited:
        outcome.exit_code = process::decode_wait_status(run->wait_status).exit_code;
        break;
    case process::SupervisionEnd::TimedOut: {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(supervision.timeout).count();
        outcome.failure = fmt::format("{} did not finish within {} seconds and was stopped.",
                                      command_words(program, arguments), seconds);
        break;
    }
    case process::SupervisionEnd::Cancelled:
        outcome.failure = command_words(program, arguments) + " was stopped.";
        break;
    case process::SupervisionEnd::WaitFailed: outcome.failure = run->failure; break;
    }
    return outcome;
}

namespace {

CommandOutcome refused(std::string text) {
    CommandOutcome outcome;
    outcome.failure = std::move(text);
    return outcome;
}

// `network` is decided by the caller from its own arguments, which come after the options.
CommandOutcome run_git_program(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                               bool literal_pathspecs, bool network, std::optional<std::string> input = std::nullopt) {
    const auto program = git_program();
    if (!program) return refused(plumbing::os_error_text(ENOENT));
    return run_command(*program, arguments, {root, literal_pathspecs, network, std::move(input)});
}

} // namespace

RepositoryDrivers repository_drivers(std::string_view config_listing) {
    RepositoryDrivers drivers;
    for (const std::string_view line : plumbing::split_git_lines(config_listing)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view scope = line.substr(0, tab);
        if (scope != "local" && scope != "worktree") continue;
        const std::string_view key = line.substr(tab + 1);
        // "<section>.<name>.<setting>": the name is everything between the first and the last
        // dot, so it may hold dots itself. "merge.tool" and "filter.clean" name no driver.
        const std::size_t first_dot = key.find('.');
        const std::size_t last_dot = key.rfind('.');
        if (first_dot == std::string_view::npos || last_dot <= first_dot + 1) continue;
        const std::string_view section = key.substr(0, first_dot);
        std::vector<std::string>* names = section == "filter" ? &drivers.filters
                                          : section == "merge" ? &drivers.merges
                                                               : nullptr;
        if (names == nullptr) continue;
        std::string name(key.substr(first_dot + 1, last_dot - first_dot - 1));
        if (std::ranges::find(*names, name) == names->end()) names->push_back(std::move(name));
    }
    return drivers;
}

namespace {

// "-c <key>=<value>", or, for a key whose driver name holds "=" ("-c" splits at the first
// one, so the driver would keep its program), "--config-env=<key>=<variable>", which splits
// at the last one and takes the value from the variable.
void append_setting(std::vector<std::string>& out, const std::string& name, const std::string& key,
                    std::string_view value, std::string_view variable) {
    if (name.find('=') == std::string::npos) {
        out.emplace_back("-c");
        out.push_back(key + "=" + std::string(value));
    } else {
        out.push_back("--config-env=" + key + "=" + std::string(variable));
    }
}

} // namespace

namespace {

// Configuration that keeps every command from starting git in another repository. A
// `submodule.<name>.ignore` of the command line outranks the one `.gitmodules` may set.
void append_other_repository_switches(std::vector<std::string>& out, const OtherRepositories& others) {
    static constexpr std::string_view kSwitches[] = {
        "diff.ignoreSubmodules=all",  "status.submoduleSummary=false", "diff.submodule=short",
        "submodule.recurse=false",    "fetch.recurseSubmodules=false", "push.recurseSubmodules=no",
    };
    for (const std::string_view setting : kSwitches) {
        out.emplace_back("-c");
        out.emplace_back(setting);
    }
    if (others.submodule_settings) {
        out.emplace_back("-c");
        out.push_back("include.path=" + others.submodule_settings->string());
        return;
    }
    for (const std::string& name : others.submodule_names) {
        append_setting(out, name, "submodule." + name + ".ignore", "all", "VAVEVIV_GIT_ALL");
    }
}

bool has_pathspec_separator(const std::vector<std::string>& arguments) {
    return std::ranges::find(arguments, "--") != arguments.end();
}

// `add` and `stash push` compare every gitlink with its repository's work tree (a child git
// there) whatever the configuration says, unless a pathspec leaves it out.
void append_gitlink_excludes(std::vector<std::string>& out, const std::vector<std::string>& arguments,
                             const OtherRepositories& others) {
    if (others.gitlinks.empty() || arguments.empty() || has_pathspec_separator(arguments)) return;
    const std::string& command = arguments.front();
    const bool stash_push = command == "stash" && (arguments.size() == 1 || arguments[1] == "push");
    if (command != "add" && !stash_push) return;
    if (others.gitlink_pathspecs) {
        out.push_back("--pathspec-from-file=" + others.gitlink_pathspecs->string());
        out.emplace_back("--pathspec-file-nul");
        return;
    }
    out.emplace_back("--");
    out.emplace_back(":/");
    for (const std::string& gitlink : others.gitlinks) out.push_back(":(top,literal,exclude)" + gitlink);
}

} // namespace

std::vector<std::string> submodule_names(std::string_view gitmodules_listing) {
    std::vector<std::string> out;
    // A set, so that a listing of many thousand names stays linear.
    std::unordered_set<std::string> seen;
    constexpr std::string_view kPrefix = "submodule.";
    constexpr std::string_view kSuffix = ".path";
    for (const std::string_view line : plumbing::split_git_lines(gitmodules_listing)) {
        if (line.size() <= kPrefix.size() + kSuffix.size() || !line.starts_with(kPrefix) || !line.ends_with(kSuffix)) {
            continue;
        }
        std::string name(line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size()));
        if (seen.insert(name).second) out.push_back(std::move(name));
    }
    return out;
}

std::string gitlink_exclude_pathspecs(const std::vector<std::string>& gitlinks) {
    std::string out(":/");
    out += '\0';
    for (const std::string& gitlink : gitlinks) {
        out += ":(top,literal,exclude)" + gitlink;
        out += '\0';
    }
    return out;
}

std::string submodule_ignore_settings(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        // In a quoted subsection only `"` and `\` are escaped; a name never holds a newline.
        std::string quoted;
        for (const char c : name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        out += fmt::format("[submodule \"{}\"]\n\tignore = all\n", quoted);
    }
    return out;
}

std::vector<std::string> index_gitlinks(std::string_view stage_listing) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    constexpr std::string_view kGitlinkMode = "160000 ";
    std::size_t at = 0;
    while (at < stage_listing.size()) {
        std::size_t end = stage_listing.find('\0', at);
        if (end == std::string_view::npos) end = stage_listing.size();
        const std::string_view record = stage_listing.substr(at, end - at);
        at = end + 1;
        // "<mode> <object> <stage>\t<path>"
        const std::size_t tab = record.find('\t');
        if (tab == std::string_view::npos || !record.starts_with(kGitlinkMode)) continue;
        std::string path(record.substr(tab + 1));
        if (!path.empty() && seen.insert(path).second) out.push_back(std::move(path));
    }
    return out;
}

std::vector<std::string> other_repositories_off(const std::vector<std::string>& arguments,
                                                const OtherRepositories& others) {
    std::vector<std::string> out;
    append_other_repository_switches(out, others);
    out.insert(out.end(), arguments.begin(), arguments.end());
    append_gitlink_excludes(out, arguments, others);
    return out;
}

std::vector<std::string> engine_git_arguments(const std::vector<std::string>& arguments,
                                              const RepositoryDrivers& drivers, const OtherRepositories& others) {
    // Paths in what git prints (diff headers, listings) come as the files are named, not with
    // their non-ASCII bytes escaped in octal.
    std::vector<std::string> out = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                    "-c", "diff.external=",       "-c", "core.pager=cat",
                                    "-c", "log.showSignature=false", "-c", "core.quotePath=false"};
    // An empty process command makes git skip the driver; "required" would then fail the
    // command instead of passing the content through unchanged.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPassThrough = {{
        {"clean", "cat"}, {"smudge", "cat"}, {"process", ""}, {"required", "false"}}};
    for (const std::string& name : drivers.filters) {
        for (const auto& [setting, value] : kPassThrough) {
            append_setting(out, name, "filter." + name + "." + std::string(setting), value,
                           pass_through_variable(setting));
        }
    }
    // A merge driver with an empty command line runs nothing: git reports the file as
    // conflicted (as a failing driver would) and keeps the stash or the branch to merge, so
    // nothing is lost and the user merges it by hand.
    for (const std::string& name : drivers.merges) {
        append_setting(out, name, "merge." + name + ".driver", "", "VAVEVIV_GIT_EMPTY");
    }
    append_other_repository_switches(out, others);
    if (arguments.empty()) return out;
    const std::string& command = arguments.front();
    out.push_back(command);
    if (command == "diff" || command == "show" || command == "log") {
        out.emplace_back("--no-ext-diff");
        out.emplace_back("--no-textconv");
    }
    if (command == "diff" || command == "status") out.emplace_back("--ignore-submodules=dirty");
    out.insert(out.end(), arguments.begin() + 1, arguments.end());
    append_gitlink_excludes(out, arguments, others);
    return out;
}

namespace {

// A listing the engine needs before a command: read with the engine's own switches.
CommandOutcome run_git_listing(const std::filesystem::path& root, const std::vector<std::string>& arguments) {
    return run_git_program(root, engine_git_arguments(arguments, {}, {}), false, false);
}

// The names `.gitmodules` gives its submodules, read where git reads it for the work tree:
// the work tree's file, else the index's entry, else HEAD's.
std::vector<std::string> listed_submodule_names(const std::filesystem::path& root, const std::filesystem::path& top) {
    const std::filesystem::path modules = top / ".gitmodules";
    std::error_code error;
    std::vector<std::vector<std::string>> sources;
    if (std::filesystem::exists(modules, error)) {
        sources.push_back({"--file", modules.string()});
    } else {
        sources.push_back({"--blob", ":.gitmodules"});
        sources.push_back({"--blob", "HEAD:.gitmodules"});
    }
    for (auto source : sources) {
        std::vector<std::string> arguments = {"config"};
        arguments.insert(arguments.end(), source.begin(), source.end());
        arguments.insert(arguments.end(), {"--name-only", "--get-regexp", "^submodule\\..*\\.path$"});
        const auto listing = run_git_listing(root, arguments);
        if (listing.succeeded()) return submodule_names(listing.out);
        // 1: read, and no submodule named; another code: no such blob, the next source.
        if (!listing.failure && listing.exit_code == 1) return {};
    }
    return {};
}

// A file in a folder of its own (0700, the file 0600), removed with the last copy of its path.
std::shared_ptr<const std::filesystem::path> private_file(std::string_view name, const std::string& text) {
    std::string folder = (std::filesystem::temp_directory_path() / "vaveviv-git-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return nullptr;
    const std::filesystem::path file = std::filesystem::path(folder) / name;
    auto remove = [](const std::filesystem::path* path) {
        std::error_code ignored;
        std::filesystem::remove_all(path->parent_path(), ignored);
        delete path;
    };
    std::shared_ptr<const std::filesystem::path> owned(new std::filesystem::path(file), remove);
    const plumbing::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return nullptr;
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return nullptr;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return owned;
}

// The other repositories `arguments` could lead git into from `root`. The listings read the
// top folder's `.gitmodules` (or the index's, or HEAD's) and the index, nothing of another
// repository.
OtherRepositories other_repositories_of(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                                        bool literal_pathspecs) {
    OtherRepositories others;
    if (runs_no_driver(arguments)) return others;
    const auto top = run_git_listing(root, {"rev-parse", "--show-toplevel"});
    if (!top.succeeded()) return others;
    others.submodule_names = listed_submodule_names(root, std::filesystem::path(trimmed(top.out)));
    if (others.submodule_names.size() > kMaxSubmoduleSwitches) {
        others.submodule_settings = private_file("submodules.config", submodule_ignore_settings(others.submodule_names));
        // Without the file the names stay switches: a command line too long for them fails
        // before git starts, and nothing runs without them.
    }
    const std::string& command = arguments.front();
    if (!literal_pathspecs && (command == "add" || command == "stash")) {
        const auto stage = run_git_listing(root, {"ls-files", "--stage", "-z", "--full-name", ":/"});
        if (stage.succeeded()) others.gitlinks = index_gitlinks(stage.out);
        // Past the bound the pathspecs go through a file, as the names do (else stay arguments).
        if (others.gitlinks.size() > kMaxSubmoduleSwitches) {
            others.gitlink_pathspecs = private_file("gitlinks.pathspecs", gitlink_exclude_pathspecs(others.gitlinks));
        }
    }
    return others;
}

} // namespace

CommandOutcome run_git(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                       bool literal_pathspecs) {
    if (auto refusal = infrastructure::git_setup_guard::git_refusal(root)) return refused(std::move(*refusal));
    RepositoryDrivers drivers;
    if (!runs_no_driver(arguments)) {
        // A listing that fails (no repository yet) leaves no repository driver to replace.
        const auto listing = run_git_program(
            root, {"config", "--includes", "--show-scope", "--name-only", "--get-regexp", "^(filter|merge)\\."}, false,
            false);
        if (listing.succeeded()) drivers = repository_drivers(listing.out);
    }
    const OtherRepositories others = other_repositories_of(root, arguments, literal_pathspecs);
    return run_git_program(root, engine_git_arguments(arguments, drivers, others), literal_pathspecs,
                           is_network_git(arguments));
}

CommandOutcome run_git_as_asked(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                                bool literal_pathspecs) {
    if (auto refusal = infrastructure::git_setup_guard::git_refusal(root)) return refused(std::move(*refusal));
    const OtherRepositories others = other_repositories_of(root, arguments, literal_pathspecs);
    return run_git_program(root, other_repositories_off(arguments, others), literal_pathspecs,
                           is_network_git(arguments));
}

CommandOutcome run_git_as_asked_with_input(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                                           std::string input) {
    if (auto refusal = infrastructure::git_setup_guard::git_refusal(root)) return refused(std::move(*refusal));
    const OtherRepositories others = other_repositories_of(root, arguments, false);
    return run_git_program(root, other_repositories_off(arguments, others), false, is_network_git(arguments),
                           std::move(input));
}

void kill_running_children() {
    for (const auto& token : running_children().tokens()) token.cancel();
}

std::string trimmed(std::string_view text) { return std::string(plumbing::utf8::trim(text)); }

nlohmann::json failed(std::string_view error) { return nlohmann::json{{"ok", false}, {"error", error}}; }

} // namespace dz::ui::git_rpc
