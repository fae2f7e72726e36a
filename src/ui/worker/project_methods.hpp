#pragma once
// The worker's face of the project runner: the six project methods, the "project.discover"
// task, the listener that turns the runner's state changes into "project.state" events, and
// the instruction of a repair run.
//
// The methods answer in the current shape whatever shape the request had. A method that
// changes the run pushes its "project.state" event before its answer (the runner pushes
// before it returns); "project.configure" pushes none.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/project_runner.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"
#include "ui/worker/worker_stdout.hpp"

namespace dz::ui::worker {

// Cached discovery answers are keyed by this prefix and the workspace root's text.
inline constexpr std::string_view kProjectDiscoverKeyPrefix = "project.discover:";
inline constexpr std::uint64_t kProjectDiscoverWeight = 4096;

// The six project methods answered on the loop, one response line each: `project.start`,
// `project.stop`, `project.status`, `project.healing` (with a boolean "enabled" it pauses or
// resumes healing), `project.configure` (a success drops the cached discovery answers before
// it answers) and `project.clearOutput`.
void project_start(const WorkerRequest& request, WorkerHandles& handles);
void project_stop(const WorkerRequest& request, WorkerHandles& handles);
void project_status(const WorkerRequest& request, WorkerHandles& handles);
void project_healing(const WorkerRequest& request, WorkerHandles& handles);
void project_configure(const WorkerRequest& request, WorkerHandles& handles);
void project_clear_output(const WorkerRequest& request, WorkerHandles& handles);

// Answers a request through its row when the row is one of those six; false for any other
// method, with nothing written.
bool dispatch_project_run_rpc(const WorkerRequest& request, WorkerHandles& handles);

// "project.discover": spawns the detection task on the workspace_io permit the loop took.
void project_discover(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

// Registers the listener that writes the runner's snapshots as "project.state" events for the
// worker's own workspace and session (no "timestamp"; "seq" from the one event counter).
void install_project_state_push_listener(core::IProjectRunner& runner,
                                         const WorkerStdoutHandle& out,
                                         const EventSeqCounter& events, std::string_view workspace,
                                         std::string_view session);

struct RepairPrompt {
    std::string instruction;
    // The `launch` of a `repairProject` object ("" when it has none), else none.
    std::optional<std::string> launch_id;
};

// The typed text, and the launch of a `repairProject` object in `params`. A blank text with a
// `repairProject` object becomes the repair instruction built from the runner's status.
RepairPrompt resolve_repair_project_prompt(const nlohmann::json& params, std::string typed_text,
                                           core::IProjectRunner& runner);

} // namespace dz::ui::worker
