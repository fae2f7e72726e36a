/*
 * Answers each method directly on the loop: it reads the parameters leniently, calls the engine
 * and writes one result line. The posture answers share one row builder, and they are built from
 * what the engine reports after the call, so the client sees the posture in force rather than the
 * one it asked for.
 */
#include "ui/worker/posture_methods.hpp"

#include <algorithm>

#include "domain/turn_receipt.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/codec.hpp"
#include "ui/worker/worker_frames.hpp"
#include "plumbing/json/value.hpp"

namespace dz::ui::worker {

namespace {

using domain::types::ExecutionPosture;
using nlohmann::json;
namespace pj = plumbing::json;

json recent_receipts(const json& params, const core::AgentEngine& engine) {
    // Without a usable "limit" the default of 20 applies; other values are clamped, so 0 gives 1
    // and 500 gives 64.
    std::uint64_t limit =
        pj::non_negative_integer(pj::member(params, "limit")).value_or(kDefaultReceiptLimit);
    limit = std::clamp<std::uint64_t>(limit, 1, kMaxReceiptLimit);
    const auto receipts = engine.receipts_snapshot();
    json listed = json::array();
    // Walks the snapshot from its end and stops at the limit or when the receipts run out: 3
    // receipts under a limit of 20 give 3.
    for (auto it = receipts.rbegin(); it != receipts.rend() && listed.size() < limit; ++it) {
        listed.push_back(domain::receipt_to_value(*it));
    }
    // Taken before `listed` is moved into the answer, so it does not depend on a moved-from array.
    const std::size_t count = listed.size();
    return json{
        {"schema", domain::kReceiptSchema}, {"count", count}, {"receipts", std::move(listed)}};
}

} // namespace

json posture_row(ExecutionPosture posture) {
    return json{{"posture", posture.wire_name()},
                {"label", posture.display_name()},
                {"sandbox", plumbing::ascii_lower(posture.sandbox_policy().text())}};
}

void posture_get(const WorkerRequest& request, WorkerHandles& handles) {
    json row = posture_row(handles.engine->current_posture());
    row["stops"] = json::array();
    for (const auto stop : ExecutionPosture::kStops) row["stops"].push_back(ExecutionPosture(stop).label());
    emit_jsonl_line(*handles.out, response_result(request.id, std::move(row)));
}

void posture_set(const WorkerRequest& request, WorkerHandles& handles) {
    core::AgentEngine& engine = *handles.engine;
    const json* requested = pj::member(request.params, "posture");
    // "mode" is read only when "posture" is absent. A "posture" of the wrong type therefore leaves
    // the posture alone, even beside a valid "mode".
    if (requested == nullptr) requested = pj::member(request.params, "mode");
    if (const std::string* label = pj::string_of(requested)) {
        if (const auto parsed = ExecutionPosture::parse_label(*label)) engine.set_posture(*parsed);
    }
    emit_jsonl_line(*handles.out, response_result(request.id, posture_row(engine.current_posture())));
}

void posture_step(const WorkerRequest& request, WorkerHandles& handles) {
    emit_jsonl_line(*handles.out, response_result(request.id, posture_row(handles.engine->step_posture())));
}

void receipts_list(const WorkerRequest& request, WorkerHandles& handles) {
    emit_jsonl_line(*handles.out, response_result(request.id, recent_receipts(request.params, *handles.engine)));
}

void request_preview(const WorkerRequest& request, WorkerHandles& handles) {
    // A missing or non-text prompt is previewed as the empty prompt.
    const std::string* prompt = pj::string_of(pj::member(request.params, "prompt"));
    emit_jsonl_line(*handles.out,
                    response_result(request.id, plumbing::json::to_value(handles.engine->context_inspector().request_manifest(
                                                    prompt != nullptr ? *prompt : std::string()))));
}

} // namespace dz::ui::worker
