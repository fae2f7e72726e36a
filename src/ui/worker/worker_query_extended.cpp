/*
 * Sorts a request by its method name, builds the reply as JSON from the shared state, the engine
 * or both, and writes one response line carrying the request's id. Values the engine calls need
 * from the shared state are copied out under its lock and used after it is released;
 * `state.inspect` is built wholly under the lock. The dispatcher's last branch takes whatever name
 * is left, so a request belongs here only if `is_query_extended_method` accepts its name.
 */
#include "ui/worker/worker_query_extended.hpp"

#include <algorithm>

#include "plumbing/json/access.hpp"
#include "ui/rpc_lanes/files_lane.hpp"
#include "ui/worker/extended_replies.hpp"
#include "ui/worker/inspection_payloads.hpp"
#include "ui/worker/profile_memory_rpc.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

bool is_inspection_method(std::string_view method) {
    return method == "state.inspect" || method == "context.inspect" ||
           method == "context.history" || method == "prompt.inspect";
}

void answer(WorkerStdout& out, const std::string& id, Result<json> result) {
    emit_jsonl_line(out, result ? response_result(id, std::move(*result))
                                : response_error(id, result.error().code, result.error().message));
}

// The conversation a request names, else the worker's current one.
std::string conversation_of(const WorkerRequest& request, const std::string& current) {
    const std::string* given = pj::non_empty_string_of(pj::member(request.params, "conversation"));
    // Returned by value, so the name stays valid after the state lock is released, even if the
    // current conversation then changes.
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
    // Both values are taken under one lock, so the conversation and the count describe the same
    // moment.
    struct Seen {
        std::string conversation;
        std::uint64_t queued = 0;
    };
    const Seen seen = handles.state->with([&](WorkerSharedState& state) {
        // Counts queued runs of the whole worker, not of the named conversation: with two queued
        // in A and one in B, a `context.inspect` of B passes 3. A run whose state is missing or
        // not text is not counted.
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
    // Only `context.history` gets this far. An offset that is missing, negative or not an integer
    // reads from 0.
    const std::uint64_t offset =
        pj::non_negative_integer(pj::member(request.params, "offset")).value_or(0);
    return build_context_history_response(seen.conversation, offset, *handles.engine);
}

} // namespace

bool is_query_extended_method(std::string_view method) {
    // A name added here also needs its own branch in `handle_query_extended`, or it ends up
    // running the code check.
    return is_inspection_method(method) || is_profile_or_ci_method(method) ||
           is_memory_method(method) || method == "dazazod.check";
}

void handle_query_extended(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string& method = request.method;
    if (is_inspection_method(method)) {
        answer(*handles.out, request.id, inspection(request, handles));
    } else if (method == "ci_gate.run") {
        // The gate may run for its whole time limit: never on the loop, and as workspace
        // work, bounded with the other reads and checks of the workspace.
        auto permit = admit_to_lane(handles, request.id, CapabilityLane::WorkspaceIo);
        if (!permit) return;
        // The task outlives this call, so it holds the shared handles and its own copies of the id
        // and parameters instead of the references passed in.
        auto shared = share_for_task(handles);
        handles.tasks.add(spawn_pool_task([shared, id = request.id, params = request.params, permit]() mutable {
            answer(*shared->out, id,
                   handle_profile_and_ci_rpc("ci_gate.run", params, *shared->engine));
            // Given back only after the reply is written, so the lane stays occupied until then.
            permit.reset();
        }));
    } else if (is_profile_or_ci_method(method)) {
        // The `ci_gate.run` test must stay ahead of this branch, whose handler answers that name
        // too and would run the gate on the loop.
        answer(*handles.out, request.id,
               handle_profile_and_ci_rpc(method, request.params, *handles.engine));
    } else if (is_memory_method(method)) {
        // Memory methods get the worker's current conversation; one named in the parameters is not
        // looked up here.
        const std::string conversation = handles.state->with(
            [](WorkerSharedState& state) { return state.current_conversation; });
        answer(*handles.out, request.id,
               handle_memory_rpc(method, request.params, conversation, *handles.engine));
    } else {
        rpc_lanes::spawn_dazazod_check_on_lane(request.params, request.id, handles);
    }
}

} // namespace dz::ui::worker
