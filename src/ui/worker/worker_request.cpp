#include "ui/worker/worker_request.hpp"

#include <nlohmann/json.hpp>

#include "plumbing/json/access.hpp"
#include "ui/worker/numeric_request_id.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

WorkerRequest build_worker_request(nlohmann::json frame, std::string_view own_workspace,
                                   std::string_view own_session) {
    namespace json = plumbing::json;
    WorkerRequest request;
    request.id = kDefaultRequestId;
    request.workspace = own_workspace;
    request.session = own_session;
    request.method = kDefaultMethod;
    request.current_shape = is_current_shape(frame);
    if (!frame.is_object()) {
        request.params = frame;
        request.frame = std::move(frame);
        return request;
    }
    if (const nlohmann::json* id = json::member(frame, "id"); id != nullptr && id->is_string()) {
        request.id = id->get<std::string>();
    } else if (id != nullptr && id->is_number()) {
        request.id = numeric_request_id_text(*id);
    }
    if (const std::string* ws = json::non_empty_string_of(json::member(frame, "workspace"))) request.workspace = *ws;
    if (const std::string* s = json::non_empty_string_of(json::member(frame, "session"))) request.session = *s;
    // A `method` of another kind means "tick"; `type` is read only when `method` is missing.
    if (const nlohmann::json* method = json::member(frame, "method")) {
        if (method->is_string()) request.method = method->get<std::string>();
    } else if (const std::string* type = json::string_of(json::member(frame, "type"))) {
        request.method = *type;
    }
    const nlohmann::json* params = json::member(frame, "params");
    request.params = params != nullptr ? *params : frame;
    request.frame = std::move(frame);
    return request;
}

} // namespace dz::ui::worker
