#include "ui/worker/engine_query_methods.hpp"

#include <algorithm>

#include "plumbing/json/access.hpp"
#include "ui/rpc_lanes/files_lane.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/worker/inspection_payloads.hpp"
#include "ui/worker/memory_methods.hpp"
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
    const std::string* given = pj::non_empty_string_of(pj::member(request.params, "conversation"));
    return given != nullptr ? *given : current;
}

json inspection(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string& method = request.method;
    if (method == "state.inspect") {
        return handles.state->with([&](WorkerSharedState& state) {
            return build_state_inspect_response(
                conversation_of(request, state.current_conversation), state);
        });
    }
    struct Seen {
        std::string conversation;
        std::uint64_t queued = 0;
    };
    const Seen seen = handles.state->with([&](WorkerSharedState& state) {
        const auto queued = std::ranges::count_if(state.runs, [](const json& run) {
            const std::string* run_state = pj::string_of(pj::member(run, "state"));
            return run_state != nullptr && *run_state == "queued";
        });
        return Seen{conversation_of(request, state.current_conversation),
                    static_cast<std::uint64_t>(queued)};
    });
    if (method == "context.inspect")
        return build_context_inspect_response(seen.conversation, *handles.engine, seen.queued);
    if (method == "prompt.inspect") {
        const std::string* mode = pj::string_of(pj::member(request.params, "mode"));
        return build_prompt_inspect_response(mode != nullptr ? *mode : std::string(),
                                             *handles.engine);
    }
    const std::uint64_t offset =
        pj::non_negative_integer(pj::member(request.params, "offset")).value_or(0);
    return build_context_history_response(seen.conversation, offset, *handles.engine);
}

} // namespace

void answer_inspection(const WorkerRequest& request, WorkerHandles& handles) {
    emit_answer(*handles.out, request.id, inspection(request, handles));
}

void run_ci_gate(const WorkerRequest& request, WorkerHandles& handles) {
    // The gate may run for its whole time limit: never on the loop, and as workspace work,
    // bounded with the other reads and checks of the workspace.
    auto permit = admit_to_lane(handles, request.id, CapabilityLane::WorkspaceIo);
    if (!permit) return;
    auto shared = share_for_task(handles);
    handles.tasks.add(spawn_pool_task([shared, id = request.id, params = request.params, permit]() mutable {
        emit_answer(*shared->out, id, handle_profile_and_ci_rpc("ci_gate.run", params, *shared->engine));
        permit.reset();
    }));
}

void answer_profile_method(const WorkerRequest& request, WorkerHandles& handles) {
    emit_answer(*handles.out, request.id, handle_profile_and_ci_rpc(request.method, request.params, *handles.engine));
}

void answer_memory_method(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string conversation =
        handles.state->with([](WorkerSharedState& state) { return state.current_conversation; });
    emit_answer(*handles.out, request.id, handle_memory_rpc(request.method, request.params, conversation, *handles.engine));
}

void check_with_dazazod(const WorkerRequest& request, WorkerHandles& handles) {
    rpc_lanes::spawn_dazazod_check_on_lane(request.params, request.id, handles);
}

} // namespace dz::ui::worker
