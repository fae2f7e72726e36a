#pragma once
// What the worker asks of the project runner besides stopping it: the listener that turns
// its state changes into "project.state" events, and the instruction of a repair run.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/project_runner.hpp"
#include "ui/worker/worker_stdout.hpp"

namespace dz::ui::worker {

// Registers the listener that writes the runner's state as events for the worker's own
// workspace and session. The runner of this build never changes state, so nothing is
// registered yet.
void install_project_state_push_listener(core::IProjectRunner& runner, const WorkerStdoutHandle& out,
                                         const EventSeqCounter& events, std::string_view workspace,
                                         std::string_view session);

struct RepairPrompt {
    std::string instruction;
    // The `launch` of a `repairProject` object ("" when it has none), else none.
    std::optional<std::string> launch_id;
};

// The typed text, and the launch of a `repairProject` object in `params`. A blank text with a
// launch becomes the runner's repair prompt for it.
RepairPrompt resolve_repair_project_prompt(const nlohmann::json& params, std::string typed_text,
                                           const core::IProjectRunner& runner);

} // namespace dz::ui::worker
