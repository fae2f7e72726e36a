#include "ui/git_rpc/git_command.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/runtime.hpp"
#include "infrastructure/process/program_lookup.hpp"
#include "infrastructure/process/supervisor.hpp"
#include "infrastructure/process/wait_status.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/os_error.hpp"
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
    for (const auto& route : domain::types::provider_catalog_data::all_provider_descriptors()) {
        for (const std::string_view name : route.env_vars) environment.remove(name);
    }
    environment.remove("VAVEVIV_LOCAL_MODEL_TOKEN");
    environment.set("GIT_TERMINAL_PROMPT", "0");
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
    request.stdin_mode = process::InputMode::Null;
    request.new_session = true;

    const CancellationToken token;
    process::SupervisionSettings supervision;
    supervision.timeout = options.network ? settings.network_limit : settings.local_limit;
    supervision.token = &token;
    supervision.keep_bytes_per_stream = kCommandKeepBytes;
    const std::uint64_t registration = running_children().add(token);
    auto run = process::run_supervised(request, supervision);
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

CommandOutcome run_git(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                       bool literal_pathspecs) {
    const auto program = git_program();
    if (!program) {
        CommandOutcome outcome;
        outcome.failure = plumbing::os_error_text(ENOENT);
        return outcome;
    }
    return run_command(*program, arguments, {root, literal_pathspecs, is_network_git(arguments)});
}

void kill_running_children() {
    for (const auto& token : running_children().tokens()) token.cancel();
}

std::string trimmed(std::string_view text) { return std::string(plumbing::utf8::trim(text)); }

nlohmann::json failed(std::string_view error) { return nlohmann::json{{"ok", false}, {"error", error}}; }

} // namespace dz::ui::git_rpc
