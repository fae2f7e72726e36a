#pragma once
// The port decisions of the project runner that act on processes: reclaiming a port from
// the process that listens on it, settling the port of a command start (reclaim, or move the
// run to a free port and rewrite its command and preview), and enriching a port-conflict
// diagnosis with the occupant and a suggested free port.
//
// All calls block the calling thread (a reclaim waits up to about 2.5 s for the port).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/process/environment_block.hpp"
#include "infrastructure/project_runner/project_runner_discovery.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure {

// Who a reclaim must never signal, what it may stop, and how it finds out. A reclaim stops
// only what is the project's own: a process in a group the runner started for this
// workspace, or one whose working folder lies inside the workspace. `current(...)` describes
// this process and a workspace; tests replace the lookups.
struct ReclaimGuards {
    pid_t engine_pid = 0;
    pid_t engine_process_group = 0;
    uid_t engine_uid = 0;
    // The engine's ancestors up to pid 1.
    std::set<pid_t> ancestors;
    // The occupant of a port (by default /proc, then lsof).
    std::function<std::optional<PortOccupant>(std::uint16_t)> inspect;
    // A process's real user id; none when it cannot be read (counted as another user).
    std::function<std::optional<uid_t>(pid_t)> owner_uid;
    // Whether the process still listens on the port, checked before each signal.
    std::function<bool(pid_t, std::uint16_t)> still_listening;
    // Pause between checks of the port after a signal.
    std::chrono::milliseconds poll_interval{50};
    // The workspace (canonical) and the process groups the runner started in it.
    std::filesystem::path workspace_root;
    std::set<pid_t> started_groups;
    // A process's working folder; none when it cannot be read (counted as outside).
    std::function<std::optional<std::filesystem::path>(pid_t)> working_folder;

    static ReclaimGuards current(const std::filesystem::path& workspace_root, std::set<pid_t> started_groups);
    // For the engine's own working folder as the workspace, no group started.
    static ReclaimGuards current();
};

// The console line that names a process a reclaim stopped.
std::string reclaimed_port_note(std::uint16_t port, const PortOccupant& stopped);

// Stops the process that listens on `port` so the port can be used again: SIGTERM, then
// SIGKILL, the process alone, through a pidfd pinned before the first signal. Success holds
// the stopped occupant, or none when the port was already free. Refuses privileged ports,
// system processes, the engine, its group and ancestors, other users' processes and every
// process that is not the project's own ("Port {port} is in use by {name} (pid {pid}),
// which this project did not start.").
Result<std::optional<PortOccupant>> reclaim_port_from_occupant(std::uint16_t port,
                                                               const ReclaimGuards& guards);

struct StartPortPlan {
    std::string command;
    std::optional<std::string> preview;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> requested_port;
    std::optional<std::uint16_t> reassigned_from_port;
    // Lines for the run's output, each ending with "\n".
    std::vector<std::string> notes;
};

// The port decision made just before a command target starts. An error (a refused or
// failed reclaim) aborts the start with its text.
Result<StartPortPlan> prepare_start_port(std::string_view command, std::optional<std::string_view> preview,
                                         std::optional<std::uint16_t> explicit_port, bool reclaim_port,
                                         bool auto_reassign_port, const ReclaimGuards& guards);

// The failure diagnosis of a failed run as JSON; a port conflict gains the "occupant"
// ({"pid", "command"}) with a summary naming it, and a "suggestedPort".
nlohmann::json diagnose_failed_run_with_occupant(std::string_view output, std::optional<std::int32_t> exit_code,
                                                 std::string_view command,
                                                 std::optional<std::string_view> preview);
nlohmann::json diagnose_failed_run_with_occupant(
    std::string_view output, std::optional<std::int32_t> exit_code, std::string_view command,
    std::optional<std::string_view> preview,
    const std::function<std::optional<PortOccupant>(std::uint16_t)>& inspect);

// ---------------------------------------------------------------- run directory, PATH, launch

// The canonical folder a run target's `cwd` names, confined to the canonical workspace root
// (whole components compared; the root itself counts). Errors: "Invalid workspace root: …",
// "Run directory '<cwd>' does not exist: …", "Run directory '<cwd>' escapes workspace root."
Result<std::filesystem::path> resolve_run_directory(const std::filesystem::path& workspace_root,
                                                    std::string_view cwd);

// Puts the usual developer tool folders that exist ("/opt/homebrew/bin", "/usr/local/bin",
// and $HOME/.cargo/bin, .bun/bin, .local/bin) in front of the environment's PATH, each once;
// leaves PATH alone when none is missing from it. HOME and PATH are read from `environment`.
void augment_child_path(process::EnvironmentBlock& environment);

// A 36-character launch identifier in version-4 UUID layout from the wall clock (epoch
// milliseconds) and the run's revision.
std::string new_launch_id(std::uint64_t revision);
std::string new_launch_id(std::uint64_t revision, std::uint64_t now_ms);

} // namespace dz::infrastructure
