/*
 * Routes a request by its matched method to the code that answers it, and tells the worker loop
 * whether to end. The name is matched once; then whole groups (automation, formation, project run,
 * profile, memory and inspection queries) are tested, and what remains goes through a switch. The
 * status, shutdown and compaction answers are built here, while the other handlers get the request
 * and the handles and answer for themselves. The return value says nothing about success: a
 * refused method gives false, just like an answered one.
 */
#include "ui/worker/extended_dispatch.hpp"

#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "ui/rpc_lanes/files_lane.hpp"
#include "ui/worker/account_methods.hpp"
#include "ui/worker/approval_gate.hpp"
#include "ui/worker/automation_methods.hpp"
#include "ui/worker/extended_method_match.hpp"
#include "ui/worker/extended_replies.hpp"
#include "ui/worker/extended_seams.hpp"
#include "ui/worker/legacy_and_side_tasks.hpp"
#include "ui/worker/project_run_rpc.hpp"
#include "ui/worker/swarm_formation_methods.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_query_extended.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
using M = ExtendedMethod;
namespace pj = plumbing::json;

// `ping` and `health` share this flat line, whatever shape the request chose. Both queue figures
// come from one snapshot, so they describe the same moment.
void answer_status(const WorkerRequest& request, WorkerHandles& handles) {
    const auto queue = handles.engine->request_queue()->snapshot();
    emit_jsonl_line(*handles.out, json{{"v", kProtocolVersion},
                                       {"id", request.id},
                                       {"type", "result"},
                                       {"status", "ok"},
                                       {"posture", handles.engine->current_posture().wire_name()},
                                       {"queueActive", queue.busy},
                                       {"queuePending", queue.pending},
                                       {"timestamp", plumbing::now_epoch_ms()}});
}

void stop_and_answer(const WorkerRequest& request, WorkerHandles& handles) {
    // The worker is leaving: stopping the project is not news for the client.
    handles.project_runner->set_state_listener({});
    // The work is stopped before the answer goes out, so a client that reads the answer knows this
    // call has returned.
    stop_worker_work(handles);
    emit_jsonl_line(*handles.out, request.current_shape
                                      ? response_result(request.id, json{{"stopped", true}})
                                      : json{{"v", kProtocolVersion}, {"id", request.id}, {"type", "shutdown"}});
}

// Compacts the engine's active session even when it is within its budget; the conversation
// is only echoed.
void compact_context(const WorkerRequest& request, WorkerHandles& handles) {
    // The state call ends before the session is taken below, so the two are not held together. An
    // empty "conversation" string is echoed as given.
    const std::string conversation = handles.state->with([&](WorkerSharedState& state) {
        const std::string* given = pj::string_of(pj::member(request.params, "conversation"));
        return given != nullptr ? *given : state.current_conversation;
    });
    // Only `force` differs from a default policy; the engine's own policy is still passed as the
    // first argument.
    core::CompactionPolicy forced;
    forced.force = true;
    const core::CompactionReport report = handles.engine->with_session([&](core::SessionStore& session) {
        return session.compact_session(handles.engine->compaction_policy(), forced);
    });
    // "before" and "after" count messages. "inputTokens" and "outputTokens" are the session's
    // token figures before and after the compaction, not the usage of a model call.
    reply_result(handles, request.id, json{{"conversation", conversation},
                                           {"compacted", report.compacted},
                                           {"before", report.messages_before},
                                           {"after", report.messages_after},
                                           {"inputTokens", report.tokens_before},
                                           {"outputTokens", report.tokens_after}});
}

// Names each method, so a new project method must be added here as well. `ProjectTasksList` and
// `ProjectTasksMove` are not part of this group.
bool is_project_run_method(M method) {
    return method == M::ProjectStart || method == M::ProjectStop || method == M::ProjectStatus ||
           method == M::ProjectHealing || method == M::ProjectConfigure || method == M::ProjectClearOutput ||
           method == M::ProjectDiscover;
}

// Profiles, the CI gate and memory, then the four inspections: two runs of the enumeration
// (extended_method_match.hpp keeps each group together).
bool is_owner_query_method(M method) {
    // Both tests depend on the order of the enumeration: a method placed between `ProfileGet` and
    // `MemoryRemove` is routed here without any other change. `ContextCompact` comes right after
    // `PromptInspect` and so stays outside, to be handled by the switch.
    return (method >= M::ProfileGet && method <= M::MemoryRemove) ||
           (method >= M::StateInspect && method <= M::PromptInspect);
}

} // namespace

void emit_unknown_method(WorkerStdout& out, const WorkerRequest& request) {
    const std::string message = "Unsupported method: " + request.method;
    emit_jsonl_line(out, request.current_shape ? response_error(request.id, "UNKNOWN_METHOD", message)
                                               : legacy_error(request.id, "UNKNOWN_METHOD", message));
}

// The group tests come before the switch, so a method that belongs to a group never reaches a case
// below. For example, "computer.capture" matches `ComputerCapture`, is taken by the automation
// test and returns false at once.
bool dispatch_extended_rpc(const WorkerRequest& request, WorkerHandles& handles) {
    const M method = match_extended_method(request.method);
    if (is_automation_method(method)) {
        spawn_automation_task(method, request, handles);
        return false;
    }
    if (is_swarm_formation_method(method)) {
        handle_swarm_formation_method(method, request, handles);
        return false;
    }
    // The result of the project dispatch is dropped, so a project method cannot end the loop.
    if (is_project_run_method(method)) {
        (void)dispatch_project_run_rpc(request, handles);
        return false;
    }
    if (is_owner_query_method(method)) {
        handle_query_extended(request, handles);
        return false;
    }
    switch (method) {
    case M::Ping:
    case M::Health:
        answer_status(request, handles);
        return false;
    // The one path that returns true; the answer has already been emitted by then.
    case M::Exit:
    case M::Shutdown:
        stop_and_answer(request, handles);
        return true;
    case M::Tick:
    case M::Chat:
    case M::Slash:
        spawn_legacy_turn(request, handles);
        return false;
    case M::Swarm:
        spawn_swarm_task(request, handles);
        return false;
    case M::Flight:
        spawn_flight_task(request, handles);
        return false;
    case M::Accounts:
    case M::Status:
        answer_account_snapshot(request, handles);
        return false;
    case M::Cancel:
        cancel_sign_in_and_answer(request, handles);
        return false;
    case M::SignIn:
        spawn_sign_in(request, handles);
        return false;
    // Six methods share one handler, which is given only the request and must tell them apart by
    // it.
    case M::Switch:
    case M::Rename:
    case M::Remove:
    case M::SignOut:
    case M::ClearLimit:
    case M::SetAuto:
        handle_account_mutation(request, handles);
        return false;
    // One value stands for all three key and status suffixes, so the provider and the action still
    // have to be read from the request's method name.
    case M::ProviderCredential:
        handle_provider_credential(request, handles);
        return false;
    case M::ContextCompact:
        compact_context(request, handles);
        return false;
    case M::ApprovalResolve:
        handle_approval_resolve(request, handles);
        return false;
    case M::DazazodCheck:
        rpc_lanes::spawn_dazazod_check_on_lane(request.params, request.id, handles);
        return false;
    case M::SideQuery:
        spawn_side_query(request, handles);
        return false;
    // Takes `Unknown` and also any enumerator that has neither a group nor a case, so a newly
    // listed method is refused until it is routed.
    default:
        emit_unknown_method(*handles.out, request);
        return false;
    }
}

} // namespace dz::ui::worker
