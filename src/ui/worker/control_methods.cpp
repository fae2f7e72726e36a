#include "ui/worker/control_methods.hpp"

#include <nlohmann/json.hpp>

#include "core/engine_locks.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "ui/error_codes.hpp"
#include "ui/worker/hello_reply.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

} // namespace

void emit_unknown_method(WorkerStdout& out, const WorkerRequest& request) {
    const std::string message = "Unsupported method: " + request.method;
    emit_jsonl_line(out, request.current_shape ? response_error(request.id, error_codes::kUnknownMethod, message)
                                               : legacy_error(request.id, error_codes::kUnknownMethod, message));
}

void answer_hello(const WorkerRequest& request, WorkerHandles& handles) {
    auto result = build_hello_response(request.workspace, request.session, handles.workspace_root_text);
    emit_jsonl_line(*handles.out, shaped_result(request.current_shape, request.id, std::move(result)));
}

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
    stop_worker_work(handles);
    emit_jsonl_line(*handles.out, request.current_shape
                                      ? response_result(request.id, json{{"stopped", true}})
                                      : json{{"v", kProtocolVersion}, {"id", request.id}, {"type", "shutdown"}});
}

void compact_context(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string conversation = handles.state->with([&](WorkerSharedState& state) {
        const std::string* given = pj::string_of(pj::member(request.params, "conversation"));
        return given != nullptr ? *given : state.current_conversation;
    });
    core::CompactionPolicy forced;
    forced.force = true;
    const core::CompactionReport report =
        core::EngineLocks::with_session(*handles.engine, [&](core::SessionStore& session) {
            return session.compact_session(handles.engine->compaction_policy(), forced);
        });
    reply_result(handles, request.id, json{{"conversation", conversation},
                                           {"compacted", report.compacted},
                                           {"before", report.messages_before},
                                           {"after", report.messages_after},
                                           {"inputTokens", report.tokens_before},
                                           {"outputTokens", report.tokens_after}});
}

} // namespace dz::ui::worker
