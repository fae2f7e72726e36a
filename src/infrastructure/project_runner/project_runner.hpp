#pragma once
// The project runner: one per worker, the workspace's project run as one child process group
// (or the built-in static preview) at a time.
//
// All the runner knows of the current run lives in one `ProjectRunState` behind one mutex,
// shared by the runner and its background work: the two pipe-reader threads and the exit
// waiter of a child run, the readiness probe, the stop escalation and the trailing push (timed
// tasks on the task pool), and the static server's output sink. The mutex is held only for
// short sections: never across a wait, a spawn, a bind, a signal, a sleep, a connect, a
// listener call or the worker's output lock.
//
// Observers see the state only as snapshots. A snapshot that leaves the runner (an answer, a
// pushed event, the input of a repair prompt) is redacted: its console output, the failure's
// last line and the target's command can all carry a token the program printed or was given.
// The stored state stays raw, for the failure diagnosis.
//
// Destroying the runner stops what it started: the static preview, and the child's whole
// process group (SIGTERM, then at once SIGKILL).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/project_runner.hpp"
#include "infrastructure/project_runner/project_runner_discovery.hpp"

namespace dz::infrastructure {

// The console keeps its newest 256 KiB.
inline constexpr std::size_t kRunOutputLimit = 256 * 1024;
// Unforced pushes are at most one per this many milliseconds.
inline constexpr std::uint64_t kPushThrottleMs = 120;

class StaticPreviewServer;
struct ChildRunControl;

// The run state. Fields named as the snapshot keys they become.
struct ProjectRunState {
    std::string state = "idle";
    // The console is `output` from `output_start` on: text cut from the front is only
    // skipped, and dropped for real once it outweighs the kept text, so that a chatty child
    // costs a move of the kept 256 KiB only now and then, not on every chunk.
    std::string output;
    std::size_t output_start = 0;
    bool output_limited = false;
    std::string launch;
    // Automatic repair is not carried out by anything in this engine, so it starts off and
    // paused; `set_healing` stores the switch.
    bool healing_enabled = false;
    std::string healing_phase = "paused";
    std::optional<std::string> preview;
    std::optional<CustomRunTarget> run_config;
    std::optional<std::string> conversation;
    std::optional<std::int32_t> exit_code;
    // The child run's group and pipes, kept for signalling until its exit waiter ends (not
    // only until the shell exits: a background process may hold the group and the pipes).
    std::shared_ptr<ChildRunControl> child;
    std::shared_ptr<StaticPreviewServer> static_server;
    std::optional<nlohmann::json> target;
    std::optional<nlohmann::json> failure;
    std::optional<nlohmann::json> repair;
    std::uint64_t revision = 1;
    core::IProjectRunner::StateListener listener;
    std::uint64_t last_emit_ms = 0;
    bool trailing_push_armed = false;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> reassigned_from_port;
    bool preview_ready = false;

    // The snapshot as stored (raw output). Keys in byte order.
    nlohmann::json snapshot() const;
    void bump();
    std::string_view console() const { return std::string_view(output).substr(output_start); }
    void set_console(std::string text);
};

// The snapshot with every text in it redacted.
nlohmann::json redact_snapshot(nlohmann::json snapshot);

struct ProjectRunnerShared;

class ProjectRunner final : public core::IProjectRunner {
public:
    ProjectRunner();
    ~ProjectRunner() override;
    ProjectRunner(const ProjectRunner&) = delete;
    ProjectRunner& operator=(const ProjectRunner&) = delete;

    nlohmann::json discover(const std::filesystem::path& workspace_root) override;
    Result<nlohmann::json> start(const std::filesystem::path& workspace_root,
                                 std::string_view target_id,
                                 std::optional<std::string_view> expected_revision) override;
    Result<nlohmann::json> start_with_options(const std::filesystem::path& workspace_root,
                                              std::string_view target_id,
                                              std::optional<std::string_view> expected_revision,
                                              const nlohmann::json& options) override;
    nlohmann::json stop() override;
    nlohmann::json status() override;
    Result<nlohmann::json> configure(const std::filesystem::path& workspace_root,
                                     std::string_view command, std::string_view cwd,
                                     std::optional<std::string_view> preview) override;
    nlohmann::json set_healing(bool enabled) override;
    nlohmann::json clear_output() override;
    nlohmann::json record_repair(std::optional<std::string_view> launch,
                                 std::string_view conversation, std::string_view run,
                                 std::string_view state) override;
    void set_state_listener(StateListener listener) override;

    // The run targets, with the configured custom command first when there is one.
    std::vector<nlohmann::json> list_targets(const std::filesystem::path& workspace_root);

    // Pushes a snapshot to the listener: a forced push at once, an unforced one only 120 ms
    // after the last push (a dropped one is delivered by a single trailing push).
    void emit_snapshot_if_subscribed(bool force);
    // Appends console text (cleaned of terminal sequences, cut to its newest 256 KiB); no push.
    void append_output_sync(std::string_view text);
    // Looks for a local preview address in whole lines of the run with this launch.
    void inspect_lines_for_live_preview(std::string_view launch, std::string_view text);

    // The state itself, for tests that arrange a situation directly.
    const std::shared_ptr<ProjectRunnerShared>& shared() const { return shared_; }

private:
    std::shared_ptr<ProjectRunnerShared> shared_;
};

} // namespace dz::infrastructure
