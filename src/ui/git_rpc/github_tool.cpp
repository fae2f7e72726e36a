/*
 * Finds a working `gh` program and gives a repository an author identity when git has none.
 * Finding it can mean starting programs, so the outcome sits in one process-wide cache, guarded by
 * a mutex and timed by the settings' clock. The identity step asks git first, then the signed-in
 * account through that cached lookup, then the environment.
 */
#include "ui/git_rpc/github_tool.hpp"

#include <mutex>
#include <system_error>

#include "infrastructure/process/program_lookup.hpp"
#include "plumbing/utf8.hpp"
#include "ui/git_rpc/git_inspect.hpp"

namespace dz::ui::git_rpc {

namespace {

namespace fs = std::filesystem;
namespace process = infrastructure::process;

struct GhLookupCache {
    std::mutex mutex;
    bool looked_up = false;
    std::optional<std::string> found;
    std::uint64_t expiry = 0;
};

GhLookupCache& gh_cache() {
    static GhLookupCache cache;
    return cache;
}

bool is_regular(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool answers_version(const std::string& program) {
    return run_command(program, {"--version"}, {}).succeeded();
}

std::optional<std::string> probe_gh(const GitToolSettings& settings) {
    for (const std::string& candidate : settings.gh_candidates) {
        if (is_regular(candidate) && answers_version(candidate)) return candidate;
    }
    const auto environment = process::EnvironmentBlock::from_process();
    if (const auto path = environment.get("PATH")) {
        if (auto on_path = process::find_program_on_path("gh", *path)) {
            if (answers_version(on_path->string())) return on_path->string();
        }
    }
    if (const auto home = environment.get("HOME"); home && plumbing::utf8::is_valid(*home)) {
        const std::string local = *home + "/.local/bin/gh";
        if (is_regular(local)) return local;
    }
    return std::nullopt;
}

std::optional<std::string> user_name_variable() {
    const auto user = process::EnvironmentBlock::from_process().get("USER");
    if (!user || !plumbing::utf8::is_valid(*user)) return std::nullopt;
    return user;
}

// Empty fields are kept and the result has at least one entry, so `fields[0]` is valid even for
// empty text: "a", two tabs and "b" give "a", "" and "b".
std::vector<std::string> split_tabs(std::string_view text) {
    std::vector<std::string> fields;
    for (;;) {
        const std::size_t tab = text.find('\t');
        fields.emplace_back(text.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        text.remove_prefix(tab + 1);
    }
}

} // namespace

// The mutex is released while programs are probed, so a slow one does not hold up other threads;
// two threads that miss together both probe, and the later outcome stays.
std::optional<std::string> resolve_gh_binary() {
    const GitToolSettings settings = git_tool_settings();
    const std::uint64_t now = settings.clock();
    auto& cache = gh_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.looked_up && now < cache.expiry) return cache.found;
    }
    auto found = probe_gh(settings);
    std::lock_guard lock(cache.mutex);
    cache.looked_up = true;
    cache.found = found;
    // The sum is capped because a wrapped one would be small and expire the entry at once. With
    // now = 1000 the entry serves lookups up to 30999; `now` was read before the probe, so probing
    // time counts against the lifetime.
    cache.expiry = now > UINT64_MAX - kGhLookupLifetimeMs ? UINT64_MAX : now + kGhLookupLifetimeMs;
    return found;
}

void reset_gh_binary_cache() {
    auto& cache = gh_cache();
    std::lock_guard lock(cache.mutex);
    cache.looked_up = false;
    cache.found.reset();
    cache.expiry = 0;
}

CommandOutcome run_gh(const std::string& gh, const std::vector<std::string>& arguments,
                      const fs::path& working_folder) {
    return run_command(gh, arguments, {working_folder, false, true, std::nullopt});
}

void ensure_git_identity(const fs::path& root) {
    bool has_name = false;
    bool has_email = false;
    // git exits with an error when no key matches, so a failed call counts as nothing configured.
    // Each line is key, space, value, cut at the first space: "user.name Build Bot" keeps "Build
    // Bot" whole.
    const auto configured = run_git(root, {"config", "--get-regexp", R"(^user\.(name|email)$)"});
    if (configured.succeeded()) {
        for (const std::string_view line : plumbing::split_git_lines(configured.out)) {
            const std::size_t space = line.find(' ');
            const std::string_view key = line.substr(0, space);
            const std::string_view value = space == std::string_view::npos ? "" : line.substr(space + 1);
            if (plumbing::utf8::is_blank(value)) continue;
            if (key == "user.name") has_name = true;
            if (key == "user.email") has_email = true;
        }
    }
    if (has_name && has_email) return;

    const GitToolSettings settings = git_tool_settings();
    std::string name;
    std::string email;
    if (const auto gh = resolve_gh_binary()) {
        const auto user = run_gh(*gh, {"api", "user", "--jq", std::string(kGhIdentityFilter)}, root);
        if (user.succeeded()) {
            const auto fields = split_tabs(plumbing::utf8::trim(user.out));
            name = fields[0];
            // An account without a public e-mail gives an empty second field; a login of "octo"
            // then becomes "octo@" plus the no-reply domain. The sizes are checked because the
            // output may hold fewer fields.
            if (fields.size() > 1 && !fields[1].empty()) email = fields[1];
            else if (fields.size() > 2 && !fields[2].empty()) email = fields[2] + "@" + settings.no_reply_domain;
        }
    }
    const auto user = user_name_variable();
    if (name.empty()) name = user.value_or("VAVEVIV User");
    if (email.empty()) email = user.value_or("user") + "@" + settings.no_reply_domain;
    if (!has_name) (void)run_git(root, {"config", "user.name", name});
    if (!has_email) (void)run_git(root, {"config", "user.email", email});
}

} // namespace dz::ui::git_rpc
