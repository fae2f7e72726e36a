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

json receipts_list(const json& params, const core::AgentEngine& engine) {
    std::uint64_t limit =
        pj::non_negative_integer(pj::member(params, "limit")).value_or(kDefaultReceiptLimit);
    limit = std::clamp<std::uint64_t>(limit, 1, kMaxReceiptLimit);
    const auto receipts = engine.receipts_snapshot();
    json listed = json::array();
    for (auto it = receipts.rbegin(); it != receipts.rend() && listed.size() < limit; ++it) {
        listed.push_back(domain::receipt_to_value(*it));
    }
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

json handle_posture_and_receipts_rpc(std::string_view method, const json& params,
                                     core::AgentEngine& engine) {
    if (method == "posture.get") {
        json row = posture_row(engine.current_posture());
        row["stops"] = json::array();
        for (const auto stop : ExecutionPosture::kStops)
            row["stops"].push_back(ExecutionPosture(stop).label());
        return row;
    }
    if (method == "posture.set") {
        const json* requested = pj::member(params, "posture");
        if (requested == nullptr) requested = pj::member(params, "mode");
        if (const std::string* label = pj::string_of(requested)) {
            if (const auto parsed = ExecutionPosture::parse_label(*label))
                engine.set_posture(*parsed);
        }
        return posture_row(engine.current_posture());
    }
    if (method == "posture.step") return posture_row(engine.step_posture());
    if (method == "receipts.list") return receipts_list(params, engine);
    // The one name left is `request.preview`.
    const std::string* prompt = pj::string_of(pj::member(params, "prompt"));
    return plumbing::json::to_value(
        engine.context_inspector().request_manifest(
        prompt != nullptr ? *prompt : std::string()));
}

void answer_posture_method(const WorkerRequest& request, WorkerHandles& handles) {
    emit_jsonl_line(*handles.out,
                    response_result(request.id, handle_posture_and_receipts_rpc(request.method, request.params,
                                                                                *handles.engine)));
}

} // namespace dz::ui::worker
