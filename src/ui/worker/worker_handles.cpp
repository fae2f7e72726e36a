#include "ui/worker/worker_handles.hpp"

#include <nlohmann/json.hpp>

#include "plumbing/fnv.hpp"
#include "plumbing/utf8.hpp"
#include "ui/git_rpc/git_command.hpp"

namespace dz::ui::worker {

WorkerHandles make_worker_handles(std::shared_ptr<core::AgentEngine> engine, core::ProjectRunnerHandle runner,
                                  WorkerStdoutHandle out, WorkerSharedState state) {
    WorkerHandles handles;
    handles.workspace_root_text = plumbing::utf8::decode_lossy(engine->workspace_root());
    const std::string hash = plumbing::fnv1a_32_hex(handles.workspace_root_text);
    handles.own_workspace = "ws-" + hash;
    handles.own_session = "sess-" + hash;
    handles.engine = std::move(engine);
    handles.project_runner = std::move(runner);
    handles.out = std::move(out);
    handles.state = share_state(std::move(state));
    handles.events = make_event_seq_counter();
    handles.turn_gate = make_turn_gate();
    handles.pending_turns = make_pending_turn_count();
    handles.lanes = CapabilityIsolationAdapter::with_policies({});
    handles.roundtrip = core::roundtrip_adapter::RoundtripReductionAdapter::with_shared_epoch(
        core::roundtrip_adapter::RoundtripPolicy{2000, 5000, 10000, 5000, 10000}, handles.lanes->workspace_epoch());
    handles.files = std::make_shared<WorkspaceFilesRpc>(handles.lanes);
    handles.extended = shipped_extended_services();
    return handles;
}

void stop_worker_work(WorkerHandles& handles) {
    if (auto token = std::exchange(handles.active_sign_in, std::nullopt)) token->cancel();
    // Copied out and cancelled after the unlock: a token's callbacks run on this thread and
    // may need the state themselves.
    const auto tokens = handles.state->with([](WorkerSharedState& state) { return state.run_cancel_tokens; });
    for (const auto& [run, token] : tokens) token.cancel();
    (void)handles.project_runner->stop();
    handles.tasks.wait_all(kTaskWaitLimit);
    // A git or gh command that outlived the wait (a push held by the network) goes with it.
    git_rpc::kill_running_children();
}

} // namespace dz::ui::worker

namespace dz::ui::worker {

std::shared_ptr<WorkerHandles> share_for_task(const WorkerHandles& handles) {
    auto copy = std::make_shared<WorkerHandles>();
    copy->engine = handles.engine;
    copy->project_runner = handles.project_runner;
    copy->out = handles.out;
    copy->state = handles.state;
    copy->events = handles.events;
    copy->run_numbers = handles.run_numbers;
    copy->approval_numbers = handles.approval_numbers;
    copy->turn_gate = handles.turn_gate;
    copy->pending_turns = handles.pending_turns;
    copy->lanes = handles.lanes;
    copy->roundtrip = handles.roundtrip;
    copy->files = handles.files;
    copy->extended = handles.extended;
    copy->workspace_root_text = handles.workspace_root_text;
    copy->own_workspace = handles.own_workspace;
    copy->own_session = handles.own_session;
    return copy;
}

} // namespace dz::ui::worker
