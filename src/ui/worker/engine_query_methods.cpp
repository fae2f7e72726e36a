/*
 * Answers inspection and profile requests inline by asking a builder for a result and handing it
 * to `emit_answer`, which writes either a response or an error line. The conversation inspections
 * first settle which conversation is meant, from the request or from the worker's shared state.
 * The CI gate and the code check take a lane admission instead, since their answers come from work
 * that is started here and finishes elsewhere.
 */
#include "ui/worker/engine_query_methods.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "plumbing/json/access.hpp"
#include "ui/worker/files_lane.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/worker/inspection_payloads.hpp"
#include "ui/worker/profile_methods.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

void emit_answer(WorkerStdout& out, const std::string& id, Result<json> result) {
    emit_jsonl_line(out, result ? response_result(id, std::move(*result))
                                : response_error(id, result.error().code, result.error().message));
}

// The conversation a request names, else the worker's current one.
std::string conversation_of(const WorkerRequest& request, const std::string& current) {
    // An empty "conversation" counts as missing, so it falls back to the current one instead of
    // naming a conversation with no name.
    const std::string* given = pj::non_empty_string_of(pj::member(request.params, "conversation"));
    return given != nullptr ? *given : current;
}

// The conversation an inspection is of and the runs waiting in the queue, read together.
struct InspectionSeen {
    std::string conversation;
    std::uint64_t queued = 0;
};

// Counts the runs whose "state" is exactly "queued"; a run without a string state is left out. The
// name is returned as a copy, so the callers can use it after the state call has ended.
InspectionSeen inspection_seen(const WorkerRequest& request, WorkerHandles& handles) {
    return handles.state->with([&](WorkerSharedState& state) {
        const auto queued = std::ranges::count_if(state.runs, [](const json& run) {
            const std::string* run_state = pj::string_of(pj::member(run, "state"));
            return run_state != nullptr && *run_state == "queued";
        });
        return InspectionSeen{conversation_of(request, state.current_conversation), static_cast<std::uint64_t>(queued)};
    });
}

} // namespace

// The whole answer is built inside the state call, because the builder reads the shared state by
// reference.
void state_inspect(const WorkerRequest& request, WorkerHandles& handles) {
    emit_answer(*handles.out, request.id, handles.state->with([&](WorkerSharedState& state) {
        return build_state_inspect_response(conversation_of(request, state.current_conversation), state);
    }));
}

void context_inspect(const WorkerRequest& request, WorkerHandles& handles) {
    const InspectionSeen seen = inspection_seen(request, handles);
    emit_answer(*handles.out, request.id, build_context_inspect_response(seen.conversation, *handles.engine, seen.queued));
}

// The engine is read only after the state call has returned. A request with no usable "offset"
// starts at 0.
void context_history(const WorkerRequest& request, WorkerHandles& handles) {
    const InspectionSeen seen = inspection_seen(request, handles);
    const std::uint64_t offset = pj::non_negative_integer(pj::member(request.params, "offset")).value_or(0);
    emit_answer(*handles.out, request.id, build_context_history_response(seen.conversation, offset, *handles.engine));
}

void prompt_inspect(const WorkerRequest& request, WorkerHandles& handles) {
    // A missing or non-string mode goes to the builder as an empty string; the choice of a default
    // is left to it.
    const std::string* mode = pj::string_of(pj::member(request.params, "mode"));
    emit_answer(*handles.out, request.id,
           build_prompt_inspect_response(mode != nullptr ? *mode : std::string(), *handles.engine));
}

void run_ci_gate(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    // The gate may run for its whole time limit: never on the loop, and as workspace work,
    // bounded with the other reads and checks of the workspace.
    auto permit = admitted.shared_lane();
    auto shared = share_for_task(handles);
    // The task can outlive this call, so it owns a copy of the id and the shared handles and keeps
    // no reference to `request` or `handles`. The permit travels with it and is let go only after
    // the answer is written, which is why the lambda is mutable.
    handles.tasks.add(spawn_pool_task([shared, id = request.id, permit]() mutable {
        emit_answer(*shared->out, id, ci_gate_answer(*shared->engine));
        permit.reset();
    }));
}

void profile_get(const WorkerRequest& request, WorkerHandles& handles) {
    emit_answer(*handles.out, request.id, active_profile_answer(*handles.engine));
}

void profile_set(const WorkerRequest& request, WorkerHandles& handles) {
    emit_answer(*handles.out, request.id, set_profile_answer(request.params, *handles.engine));
}

void profile_list(const WorkerRequest& request, WorkerHandles& handles) {
    emit_answer(*handles.out, request.id, profile_list_answer(*handles.engine));
}

// Nothing is emitted here: the id and the lane permit go to the helper along with the parameters.
void check_with_dazazod(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    spawn_dazazod_check_on_lane(request.params, request.id, admitted.shared_lane(), handles);
}

} // namespace dz::ui::worker
