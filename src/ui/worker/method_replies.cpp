/*
 * Wraps a handler's outcome in a result or error frame and writes it as one line to the worker's
 * output. The parameter readers hand back copies, so what they return does not depend on the
 * request's lifetime.
 */
#include "ui/worker/method_replies.hpp"

#include <nlohmann/json.hpp>

#include "plumbing/json/access.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace pj = plumbing::json;

void reply_result(WorkerHandles& handles, std::string_view id, nlohmann::json result) {
    emit_jsonl_line(*handles.out, response_result(id, std::move(result)));
}

void reply_error(WorkerHandles& handles, std::string_view id, nlohmann::json code, std::string_view message) {
    emit_jsonl_line(*handles.out, response_error(id, std::move(code), message));
}

// The fallback stands in for a missing or wrongly typed member only: a member that holds the empty
// text is returned as the empty text.
std::string text_param(const nlohmann::json& params, std::string_view key, std::string_view fallback) {
    const std::string* text = pj::string_of(pj::member(params, key));
    return text != nullptr ? *text : std::string(fallback);
}

std::optional<std::string> optional_text_param(const nlohmann::json& params, std::string_view key) {
    const std::string* text = pj::string_of(pj::member(params, key));
    if (text == nullptr) return std::nullopt;
    return *text;
}

bool true_param(const nlohmann::json& params, std::string_view key) {
    const nlohmann::json* value = pj::member(params, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

} // namespace dz::ui::worker
