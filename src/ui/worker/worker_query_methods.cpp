#include "ui/worker/worker_query_methods.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/provider_route_env.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/schema_and_sse.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/checked_reads/run_lookup.hpp"
#include "ui/worker/run_records.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

json id_or_null(const json& record) {
    const json* id = pj::member(record, "id");
    return id != nullptr ? *id : json(nullptr);
}

// The record with what its run has done so far, while it runs: the stored record of a running
// run holds no activities until it ends.
json with_live_activities(const WorkerSharedState& state, const json& record,
                          std::string_view run_state) {
    if (is_final_run_state(run_state)) return record;
    const auto live = state.live_activities.find(run_id_of_record(record));
    if (live == state.live_activities.end() || !live->second) return record;
    auto done = live->second->summary();
    json listed = record;
    listed["activities"] = std::move(done.activities);
    listed["activitySequence"] = done.highest_sequence;
    listed["activityCount"] = done.count;
    return listed;
}

std::uint64_t queue_order_of(const json& record) {
    return pj::non_negative_integer(pj::member(record, "queueOrder")).value_or(0);
}

json history_read(const WorkerRequest& request, WorkerHandles& handles) {
    const json* given = pj::member(request.params, "id");
    if (given == nullptr) given = pj::member(request.params, "run");
    const std::string* text = pj::string_of(given);
    const std::string id = text != nullptr ? *text : std::string();
    auto found = handles.state->with(
        [&](WorkerSharedState& state) { return checked_reads::resolve_worker_run(state.runs, id); });
    if (found) return json{{"run", std::move(*found)}, {"outputAvailable", true}};
    const json placeholder{{"id", id.empty() ? std::string("run_0") : id},
                           {"text", ""},
                           {"session", request.session},
                           {"state", "completed"},
                           {"createdAt", static_cast<double>(plumbing::now_epoch_ms())}};
    return json{{"run", placeholder}, {"outputAvailable", false}};
}

std::int64_t signed_or_zero(const json* value) {
    if (value == nullptr) return 0;
    if (value->is_number_unsigned()) {
        const auto unsigned_value = value->get<std::uint64_t>();
        return unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)
                   ? static_cast<std::int64_t>(unsigned_value)
                   : 0;
    }
    return value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

json activity_list(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string* given = pj::string_of(pj::member(request.params, "run"));
    const std::string id = given != nullptr ? *given : std::string();
    json result{
        {"run", id}, {"activities", json::array()}, {"activitySequence", 0}, {"activityCount", 0}};
    handles.state->with([&](WorkerSharedState& state) {
        auto run = std::ranges::find_if(state.runs, [&](const json& record) {
            const std::string* own = pj::string_of(pj::member(record, "id"));
            return own != nullptr && *own == id;
        });
        if (run == state.runs.end()) return;
        if (const json* activities = pj::member(*run, "activities"))
            result["activities"] = *activities;
        result["activitySequence"] = signed_or_zero(pj::member(*run, "activitySequence"));
        result["activityCount"] = signed_or_zero(pj::member(*run, "activityCount"));
    });
    return result;
}

json artifact_read(const WorkerRequest& request, WorkerHandles& handles) {
    auto page = handles.state->with([&](WorkerSharedState& state) {
        return checked_reads::build_artifact_run_response(state.runs, request.params);
    });
    if (page) return std::move(*page);
    // A workspace file: read after the state lock is given back, so a slow disk never holds
    // up the runs and approvals that need the state.
    return handles.files->files_read(request.params, *handles.engine);
}

} // namespace

json build_worker_snapshot(const WorkerSharedState& state, const WorkerRequest& request,
                           std::string_view posture_wire_name, std::uint64_t seq) {
    json runs = json::array();
    json active = nullptr;
    std::vector<const json*> queued;
    for (const auto& record : state.runs) {
        const std::string* conversation = pj::string_of(pj::member(record, "conversation"));
        const std::string_view run_state = state_of(record);
        if (conversation == nullptr || *conversation == state.current_conversation)
            runs.push_back(with_live_activities(state, record, run_state));
        if (run_state == "queued")
            queued.push_back(&record);
        else if (active.is_null() && (run_state == "running" || run_state == "awaiting_approval")) {
            active = id_or_null(record);
        }
    }
    std::ranges::stable_sort(queued, {},
                             [](const json* record) { return queue_order_of(*record); });
    if (active.is_null() && !queued.empty()) active = id_or_null(*queued.front());
    json queue = json::array();
    for (const json* record : queued) {
        if (const std::string* id = pj::string_of(pj::member(*record, "id"))) queue.push_back(*id);
    }
    return json{{"runtime", kWorkerRuntime},
                {"workspace", request.workspace},
                {"session", request.session},
                {"conversation", state.current_conversation},
                {"posture", posture_wire_name},
                {"seq", seq},
                {"runs", std::move(runs)},
                {"modelSelection",
                 checked_reads::build_model_selection(state.provider, state.model, state.reasoning_effort,
                                       static_cast<std::int64_t>(state.model_revision))},
                {"active", std::move(active)},
                {"queue", std::move(queue)}};
}

// The route the engine's next request takes, by the rule the HTTP provider sends by: what
// the model picker shows is what a turn uses.
json route_in_use_value(const core::AgentEngine& engine) {
    const auto& signed_in = engine.services().chatgpt_account_signed_in;
    const auto route = core::route_in_use(engine.config_snapshot(), signed_in && signed_in());
    return json{{"provider", route.provider},
                {"wireDialect", std::string(route.wire_dialect.wire_name())},
                {"endpoint", plumbing::redact_endpoint_for_display(route.endpoint)},
                {"keySource", route.key_source}};
}

void answer_snapshot(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string posture(handles.engine->current_posture().wire_name());
    json route = route_in_use_value(*handles.engine);
    // Its `seq` is drawn where the line leaves, with the state held from before the number to
    // after the line: an event written before it is counted in it and its change is in the
    // state, and no event counted in it comes after it. A client that dropped events while it
    // waited for this snapshot would otherwise lose for good the ones that slipped in between.
    // The state's lock is taken before the writer's, as the conversation replies take them.
    handles.state->with([&](WorkerSharedState& state) {
        json result = build_worker_snapshot(state, request, posture, 0);
        result["route"] = std::move(route);
        emit_line_at_seq(*handles.out, *handles.events, [&](std::uint64_t seq) {
            result["seq"] = seq;
            return shaped_result(request.current_shape, request.id, std::move(result));
        });
    });
}

void answer_history_list(const WorkerRequest& request, WorkerHandles& handles) {
    auto runs = handles.state->with([](WorkerSharedState& state) { return state.runs; });
    reply_result(handles, request.id, json{{"runs", std::move(runs)}});
}

void answer_history_read(const WorkerRequest& request, WorkerHandles& handles) {
    reply_result(handles, request.id, history_read(request, handles));
}

void answer_activity_list(const WorkerRequest& request, WorkerHandles& handles) {
    reply_result(handles, request.id, activity_list(request, handles));
}

void answer_artifact_read(const WorkerRequest& request, WorkerHandles& handles) {
    reply_result(handles, request.id, artifact_read(request, handles));
}

void answer_providers_list(const WorkerRequest& request, WorkerHandles& handles) {
    reply_result(handles, request.id, domain::types::provider_catalog_data::providers_list_result());
}

} // namespace dz::ui::worker
