#include "ui/worker/extended_dispatch.hpp"

#include "ui/worker/project_run_rpc.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_query_extended.hpp"

namespace dz::ui::worker {

void emit_unknown_method(WorkerStdout& out, const WorkerRequest& request) {
    const std::string message = "Unsupported method: " + request.method;
    emit_jsonl_line(out, request.current_shape ? response_error(request.id, "UNKNOWN_METHOD", message)
                                               : legacy_error(request.id, "UNKNOWN_METHOD", message));
}

bool dispatch_extended_rpc(const WorkerRequest& request, WorkerHandles& handles) {
    if (dispatch_project_run_rpc(request, handles)) return false;
    if (request.method == "exit" || request.method == "shutdown") {
        stop_worker_work(handles);
        emit_jsonl_line(*handles.out,
                        request.current_shape
                            ? response_result(request.id, nlohmann::json{{"stopped", true}})
                            : nlohmann::json{{"v", kProtocolVersion}, {"id", request.id}, {"type", "shutdown"}});
        return true;
    }
    if (is_query_extended_method(request.method)) {
        handle_query_extended(request, handles);
        return false;
    }
    emit_unknown_method(*handles.out, request);
    return false;
}

} // namespace dz::ui::worker
