#include "ui/worker/worker_frames.hpp"

#include <nlohmann/json.hpp>

namespace dz::ui::worker {

using nlohmann::json;

bool is_current_shape(const json& frame) {
    if (!frame.is_object()) return false;
    if (auto v = frame.find("v"); v != frame.end() && v->is_number_integer() && v->get<std::int64_t>() == 1) {
        return true;
    }
    auto kind = frame.find("kind");
    return kind != frame.end() && kind->is_string() && kind->get_ref<const std::string&>() == "request";
}

json ready_line(std::uint64_t timestamp_ms) {
    return json{{"v", kProtocolVersion},
                {"type", "ready"},
                {"runtime", kWorkerRuntime},
                {"version", kWorkerVersion},
                {"timestamp", timestamp_ms}};
}

json input_error_line(std::string_view code, std::string_view message) {
    return json{{"v", kProtocolVersion},
                {"type", "error"},
                {"kind", kProtocolErrorKind},
                {"code", code},
                {"message", message}};
}

json response_result(std::string_view id, json result) {
    return json{{"v", kProtocolVersion}, {"kind", "response"}, {"id", id}, {"result", std::move(result)}};
}

json response_error(std::string_view id, json code, std::string_view message) {
    return json{{"v", kProtocolVersion},
                {"kind", "response"},
                {"id", id},
                {"error", json{{"code", std::move(code)}, {"message", message}}}};
}

json legacy_result(std::string_view id, json result) {
    return json{{"v", kProtocolVersion}, {"id", id}, {"type", "result"}, {"result", std::move(result)}};
}

json legacy_error(std::string_view id, std::string_view code, std::string_view message) {
    return json{{"v", kProtocolVersion}, {"id", id}, {"type", "error"}, {"code", code}, {"message", message}};
}

json shaped_result(bool current_shape, std::string_view id, json result) {
    return current_shape ? response_result(id, std::move(result)) : legacy_result(id, std::move(result));
}

json event_frame(std::string_view type, std::string_view workspace, std::string_view session, json payload) {
    return json{{"v", kProtocolVersion}, {"kind", "event"},       {"type", type},
                {"workspace", workspace}, {"session", session}, {"runtime", kWorkerRuntime},
                {"payload", std::move(payload)}};
}

} // namespace dz::ui::worker
