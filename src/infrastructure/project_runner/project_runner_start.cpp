// Starting a run: the target checks, admission, the port plan, the child under /bin/sh in a
// process group of its own, and the custom run command's configuration.
#include <signal.h>

#include <fmt/format.h>

#include "infrastructure/process/child_process.hpp"
#include "infrastructure/project_runner/project_runner_internal.hpp"
#include "infrastructure/project_runner/project_runner_process.hpp"
#include "infrastructure/project_runner/project_runner_supervision.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/private_dirs.hpp"
#include "plumbing/project_run_diagnostics.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;
namespace fs = std::filesystem;

constexpr std::uint16_t kLowestRequestablePort = 1024;
constexpr std::string_view kAbortedByStop = "Project start aborted by stop request";

// The fallback covers a member that is absent as well as one that is not a string.
std::string text_member(const json& target, std::string_view key, std::string_view fallback) {
    const std::string* text = pj::string_of(pj::member(target, key));
    return text != nullptr ? *text : std::string(fallback);
}

struct StartOptions {
    std::optional<std::uint16_t> port;
    bool reclaim_port = false;
    bool auto_reassign_port = true;
};

// A malformed option never fails the start; it is ignored and the default stays.
StartOptions read_options(const json& options) {
    StartOptions read;
    if (!options.is_object()) return read;
    // Only a whole number counts: 3000.0, "3000" and ports below 1024 are no request.
    if (const json* port = pj::member(options, "port"); port != nullptr) {
        // JSON keeps signed and unsigned integers apart, so a non-negative number counts in either
        // form. The range is checked at 64 bits before narrowing: 70000 is ignored, where a direct
        // cast would turn it into 4464.
        std::optional<std::uint64_t> value;
        if (port->is_number_unsigned()) value = port->get<std::uint64_t>();
        if (port->is_number_integer() && !port->is_number_unsigned() &&
            port->get<std::int64_t>() >= 0) {
            value = static_cast<std::uint64_t>(port->get<std::int64_t>());
        }
        if (value && *value >= kLowestRequestablePort && *value <= 65535) {
            read.port = static_cast<std::uint16_t>(*value);
        }
    }
    if (const json* reclaim = pj::member(options, "reclaimPort");
        reclaim != nullptr && reclaim->is_boolean()) {
        read.reclaim_port = reclaim->get<bool>();
    }
    if (const json* reassign = pj::member(options, "autoReassignPort");
        reassign != nullptr && reassign->is_boolean()) {
        read.auto_reassign_port = reassign->get<bool>();
    }
    return read;
}

// Marks a start that failed after admission.
// The child leads a session of its own, so its process group has its id.
void remember_started_group(const SharedHandle& shared, const fs::path& workspace_root, pid_t group) {
    std::lock_guard lock(shared->mutex);
    auto& groups = shared->started_groups;
    // The list is bounded and drops its oldest entry. A process of a forgotten group can then be
    // reclaimed only through its working folder.
    if (groups.size() >= ProjectRunnerShared::kRememberedGroups) groups.erase(groups.begin());
    groups.emplace_back(workspace_root, group);
}

// Only the groups are copied under the lock; building the guards reads /proc and happens after it
// is released. Roots are compared as given, so a start must use the same spelling of the workspace
// to find its earlier groups.
ReclaimGuards reclaim_guards(const SharedHandle& shared, const fs::path& workspace_root) {
    std::set<pid_t> groups;
    {
        std::lock_guard lock(shared->mutex);
        for (const auto& [root, group] : shared->started_groups) {
            if (root == workspace_root) groups.insert(group);
        }
    }
    return ReclaimGuards::current(workspace_root, std::move(groups));
}

// Needed on error paths after admission: a state left at "starting" would make every later start
// fail as already running.
void mark_failed(const SharedHandle& shared) {
    std::lock_guard lock(shared->mutex);
    shared->state.state = "failed";
    shared->state.bump();
}

// Sensitive variables go first, then the runner's own values are set over the inherited ones. PORT
// is set only for a requested or reassigned port, not for one merely read from the command or
// preview. The search path comes last and uses HOME and PATH from this block.
process::EnvironmentBlock child_environment(const std::optional<std::uint16_t>& requested_port) {
    auto environment = process::EnvironmentBlock::from_process();
    environment.remove_sensitive_variables();
    if (requested_port) environment.set("PORT", std::to_string(*requested_port));
    environment.set("FORCE_COLOR", "0");
    environment.set("NO_COLOR", "1");
    environment.set("BROWSER", "none");
    augment_child_path(environment);
    return environment;
}

std::string join_notes(const std::vector<std::string>& notes) {
    std::string joined;
    for (const auto& note : notes) joined += note;
    return joined;
}

// The saved form: the three members in order, two-space indent, no final newline.
std::string run_config_file_text(const CustomRunTarget& config) {
    // The values pass through the JSON writer, so quotes and backslashes in a command are escaped.
    // The doubled braces are how fmt prints a single one.
    return fmt::format("{{\n  \"command\": {},\n  \"cwd\": {},\n  \"preview\": {}\n}}",
                       pj::to_compact(json(config.command)), pj::to_compact(json(config.cwd)),
                       config.preview ? pj::to_compact(json(*config.preview))
                                      : std::string("null"));
}

// A failed save is not reported: the configuration still holds for this worker.
void save_run_config(const fs::path& workspace_root, const CustomRunTarget& config) {
    auto path = run_configs_path(workspace_root);
    if (!path) return;
    // The folder has to exist before the file can be written; without it the save is given up.
    if (!plumbing::create_private_dirs(path->parent_path())) return;
    (void)plumbing::atomic_write_file(*path, run_config_file_text(config));
}

} // namespace

json ProjectRunner::discover(const fs::path& workspace_root) {
    json targets = json::array();
    for (auto& target : list_targets(workspace_root)) targets.push_back(std::move(target));
    return json{{"targets", std::move(targets)}};
}

std::vector<json> ProjectRunner::list_targets(const fs::path& workspace_root) {
    std::optional<CustomRunTarget> custom;
    {
        // Takes a copy under the lock, so that discovery runs without holding it.
        std::lock_guard lock(shared_->mutex);
        custom = shared_->state.run_config;
    }
    return discover_run_targets(workspace_root, custom);
}

Result<json> ProjectRunner::start(const fs::path& workspace_root, std::string_view target_id,
                                  std::optional<std::string_view> expected_revision) {
    return start_with_options(workspace_root, target_id, expected_revision, json::object());
}

// Up to the admission step a failure leaves the run state untouched. From there on the state is
// "starting", and each way out has to move it on: to "failed", "idle", "stopped" or "running". The
// mutex is held only for short state changes, never while a port is reclaimed or the child is
// spawned, which is why a stop can arrive in between.
Result<json> ProjectRunner::start_with_options(const fs::path& workspace_root,
                                               std::string_view target_id,
                                               std::optional<std::string_view> expected_revision,
                                               const json& options) {
    // 1-2. The target as the caller saw it.
    const auto targets = list_targets(workspace_root);
    const json* chosen = nullptr;
    for (const auto& target : targets) {
        const std::string* id = pj::string_of(pj::member(target, "id"));
        if (target.is_object() && id != nullptr && *id == target_id) {
            chosen = &target;
            break;
        }
    }
    if (chosen == nullptr) {
        return std::unexpected(Error::coded(
            "PROJECT_CHANGED",
            fmt::format("PROJECT_CHANGED: Run target '{}' is no longer available.", target_id)));
    }
    // An absent or empty revision skips this check. A target without a revision reads as "" and so
    // fails against any revision the caller names.
    if (expected_revision && !expected_revision->empty() &&
        text_member(*chosen, "revision", "") != *expected_revision) {
        return std::unexpected(Error::coded(
            "PROJECT_CHANGED", "PROJECT_CHANGED: Target configuration changed; review and retry."));
    }
    // A copy, because the port plan changes the command and preview of this run while the
    // discovered list stays as it was.
    json target = *chosen;
    const std::string kind = text_member(target, "kind", "command");
    const std::string cwd = text_member(target, "cwd", ".");
    // 4-5.
    const auto directory = DZ_TRY(resolve_run_directory(workspace_root, cwd));
    const StartOptions read = read_options(options);

    // 6. Admission.
    {
        // Test and change happen under one lock, so of two starts at the same moment only one is
        // admitted.
        std::lock_guard lock(shared_->mutex);
        auto& state = shared_->state.state;
        if (state == "running" || state == "starting" || state == "stopping") {
            return std::unexpected(
                Error::text("Project is already running. Stop it before starting another run."));
        }
        state = "starting";
    }

    // 7. The built-in static preview.
    if (kind == "static") {
        // The port option wins over the port in the target's preview; with neither, the static
        // preview gets no preference.
        auto preferred = read.port;
        if (!preferred) {
            if (const std::string* preview = pj::string_of(pj::member(target, "preview"))) {
                preferred = plumbing::extract_url_port(*preview);
            }
        }
        std::optional<std::string> stopped;
        if (read.reclaim_port && preferred) {
            auto reclaimed = reclaim_port_from_occupant(*preferred, reclaim_guards(shared_, workspace_root));
            if (!reclaimed) {
                mark_failed(shared_);
                return std::unexpected(reclaimed.error());
            }
            if (*reclaimed) stopped = reclaimed_port_note(*preferred, **reclaimed);
        }
        auto started = start_static_preview(shared_, directory, std::move(target), preferred);
        // The note is added only after the preview has started. The snapshot in started was made
        // before that, so a new one is returned to include the note.
        if (!started || !stopped) return started;
        infrastructure::append_output_sync(shared_, *stopped);
        return infrastructure::current_snapshot(shared_);
    }

    // 8. The command.
    const std::string* command = pj::string_of(pj::member(target, "command"));
    // Nothing was attempted, so the state goes back to "idle" rather than "failed".
    if (command == nullptr || plumbing::utf8::is_blank(*command)) {
        std::lock_guard lock(shared_->mutex);
        shared_->state.state = "idle";
        return std::unexpected(Error::text("Run target has an empty command."));
    }

    // 9-10. The port plan, written back into the target.
    const std::string* target_preview = pj::string_of(pj::member(target, "preview"));
    // The command and preview are passed as views into the target. The plan holds its own copies,
    // so the target can be overwritten below; from there on the plan's command is the one to use.
    auto plan = prepare_start_port(
        *command,
        target_preview != nullptr ? std::optional<std::string_view>(*target_preview) : std::nullopt,
        read.port, read.reclaim_port, read.auto_reassign_port, reclaim_guards(shared_, workspace_root));
    if (!plan) {
        mark_failed(shared_);
        return std::unexpected(plan.error());
    }
    if (plan->preview) target["preview"] = *plan->preview;
    target["command"] = plan->command;

    // 11. The child.
    process::SpawnRequest request;
    // The shell gets the command as one argument and interprets it, so pipes and variables work.
    // The new session makes the child's pid its group id as well, which the group kill below and
    // the remembered groups rely on.
    request.program = "/bin/sh";
    request.arguments = {"-c", plan->command};
    request.working_folder = directory;
    request.environment = child_environment(plan->requested_port);
    request.stdin_mode = process::InputMode::Null;
    request.new_session = true;
    if (shared_->before_spawn) shared_->before_spawn();
    auto spawned = process::ChildProcess::spawn(request);
    if (!spawned) {
        mark_failed(shared_);
        return std::unexpected(Error::text(
            fmt::format("Failed to start '{}': {}", plan->command, spawned.error().message)));
    }
    auto child = std::make_shared<process::ChildProcess>(std::move(*spawned));
    // Kept apart because the child object is moved away before the end of this function.
    const pid_t pid = child->pid();
    // Recorded even if the start is aborted below, so that a process left over from it still
    // counts as the project's own.
    remember_started_group(shared_, workspace_root, pid);

    // 12-14. The outcome, unless a stop came in meanwhile.
    std::shared_ptr<ChildRunControl> control;
    json raw;
    {
        std::lock_guard lock(shared_->mutex);
        auto& state = shared_->state;
        // A stop that arrived while the child was being spawned has set this state. The run then
        // never becomes "running", and the empty control pointer tells the code after the lock to
        // clean up.
        if (state.state == "stopping") {
            state.state = "stopped";
            state.bump();
        } else {
            // One reader for each open pipe, so 0 to 2; the control starts out with that number.
            int readers = (child->stdout_pipe() ? 1 : 0) + (child->stderr_pipe() ? 1 : 0);
            state.state = "running";
            state.set_console(join_notes(plan->notes));
            state.output_limited = false;
            state.exit_code.reset();
            state.failure.reset();
            state.repair.reset();
            state.bump();
            // Must follow the bump, so that the identifier is built from this run's own revision.
            // The control copies the identifier on the next line.
            state.launch = new_launch_id(state.revision);
            control = std::make_shared<ChildRunControl>(pid, state.launch, readers);
            state.child = control;
            state.target = target;
            state.preview = plan->preview;
            state.preview_ready = false;
            state.port = plan->port;
            state.reassigned_from_port = plan->reassigned_from_port;
            // Taken under the same lock as the changes, so the caller sees this start and no later
            // output. Redaction works on the copy after the lock is released.
            raw = state.snapshot();
        }
    }
    if (!control) {
        // 13. The pipes close unread; the child is reaped, and what it left in its group.
        ::kill(-pid, SIGKILL);
        // The negative pid above reaches the whole group, including what the shell has already
        // started; this signal goes to the child itself.
        child->signal(SIGKILL);
        reap_aborted_child(std::move(child));
        return std::unexpected(Error::text(std::string(kAbortedByStop)));
    }
    emit_snapshot_if_subscribed(true);

    // 15-16.
    if (plan->preview) spawn_preview_readiness_probe(shared_, control->launch, *plan->preview);
    start_child_supervision(shared_, std::move(child), control, plan->command);
    return redact_snapshot(std::move(raw));
}

// Everything is checked before anything is saved or changed, so a rejected call leaves the
// previous configuration in force. A blank cwd means the workspace root, and a blank preview means
// none.
Result<json> ProjectRunner::configure(const fs::path& workspace_root, std::string_view command,
                                      std::string_view cwd,
                                      std::optional<std::string_view> preview) {
    const std::string_view trimmed_command = plumbing::utf8::trim(command);
    if (trimmed_command.empty())
        return std::unexpected(Error::text("Run command cannot be empty."));
    std::string trimmed_cwd(plumbing::utf8::trim(cwd));
    if (trimmed_cwd.empty()) trimmed_cwd = ".";
    (void)DZ_TRY(resolve_run_directory(workspace_root, trimmed_cwd));
    CustomRunTarget config{std::string(trimmed_command), trimmed_cwd, std::nullopt};
    if (preview && !plumbing::utf8::is_blank(*preview))
        config.preview = std::string(plumbing::utf8::trim(*preview));
    // Has to come before the move into the shared state, which empties config. It also keeps the
    // file access outside the lock.
    save_run_config(workspace_root, config);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.run_config = std::move(config);
        shared_->state.bump();
    }
    // This is the id under which a caller can start the configured command.
    return json{{"configured", true}, {"id", "custom"}};
}

} // namespace dz::infrastructure
