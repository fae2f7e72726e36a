#pragma once
// The checkpoint and undo methods. A checkpoint is one of the engine's save points, each tied
// to a workspace snapshot; the turn runner records them around every turn.
//
// `checkpoint.list` and `checkpoint.flag` are answered on the loop. `checkpoint.preview`,
// `checkpoint.restore` and `turn.undo` run as tasks on the pool and write their own answers.
// Restore and undo take the turn gate for their whole run, so a submitted instruction waits
// until the workspace is back; while a run is queued or running they are refused.
//
// A preview carries a token over what it showed. A restore that brings the token back is
// refused when the workspace changed since (a fresh preview would show something else), so a
// client never restores over edits it did not see.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::size_t kCheckpointPageSize = 100;

void checkpoint_list(const WorkerRequest& request, WorkerHandles& handles);
void checkpoint_flag(const WorkerRequest& request, WorkerHandles& handles);
void checkpoint_preview(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void checkpoint_restore(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void turn_undo(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

// The result of `turn.undo` (`force` as the boolean true overrides a refusal that names its
// override). It never fails: a refusal is reported inside the result, with `wouldBlock` set
// when `force` would have gone through.
nlohmann::json turn_undo_result(const nlohmann::json& params, core::AgentEngine& engine);

// The engine's undo report as the client reads it: the file journal's rollback summary gains
// `restoredCount` (its `rolledBackCount`), which is the one count the client reads.
nlohmann::json undo_report_for_client(nlohmann::json report);

// What a checkpoint entry says of its save point's workspace side: `files` counts the files
// of its workspace snapshot; without one, `workspace` is false and `reason` says why.
struct CheckpointWorkspaceFacts {
    bool workspace = false;
    std::size_t files = 0;
    std::string reason;
};

// The facts of every save point of the engine, oldest first.
std::vector<CheckpointWorkspaceFacts> checkpoint_workspace_facts(const core::AgentEngine& engine);

// The result of `checkpoint.list` for the engine's save points (oldest first), their
// workspace facts (in step with them; a save point past their end has no workspace) and the
// flagged set: filtered by `filter` and `query`, one page from `offset` or the page that
// holds `selected`.
nlohmann::json build_checkpoint_list(const std::vector<core::SessionSnapshot>& snapshots,
                                     const std::set<std::string>& flagged,
                                     const nlohmann::json& params,
                                     const std::vector<CheckpointWorkspaceFacts>& workspaces = {});

// "tok-" and 16 hex digits of the digest over the id, a line feed and the changes' JSON.
std::string checkpoint_restore_token(std::string_view checkpoint_id, const nlohmann::json& changes);

// The preview result: {"token","changes","diff","total","scope":"workspace"}, with
// "workspace": false and "reason" when the checkpoint holds no workspace files.
nlohmann::json build_checkpoint_preview(const std::shared_ptr<core::AgentEngine>& engine,
                                        std::string_view checkpoint_id);

} // namespace dz::ui::worker
