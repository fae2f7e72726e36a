#include "ui/worker/turn_runner.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/error_codes.hpp"
#include "core/snapshot_progress.hpp"
#include "domain/turn_receipt.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"
#include "ui/worker/approval_gate.hpp"
#include "ui/worker/conversation_methods.hpp"
#include "ui/worker/model_selection_refresh.hpp"
#include "ui/worker/run_records.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using domain::types::ExecutionOutcome;
using nlohmann::json;
namespace pj = plumbing::json;

constexpr auto kDeferralRecheck = std::chrono::milliseconds(50);

double now_ms_value() { return static_cast<double>(plumbing::now_epoch_ms()); }

std::string_view outcome_name(ExecutionOutcome outcome) {
    switch (outcome) {
    case ExecutionOutcome::Completed:
        return "completed";
    case ExecutionOutcome::Failed:
        return "failed";
    case ExecutionOutcome::Cancelled:
        return "cancelled";
    case ExecutionOutcome::Deferred:
        break;
    }
    return "deferred";
}

bool is_slash_instruction(std::string_view text) {
    const std::string_view trimmed = plumbing::utf8::trim(text);
    return !trimmed.empty() && trimmed.front() == '/';
}

// The stored record of the run, or none when it was removed.
std::optional<json> stored_record(WorkerSharedState& state, const std::string& run_id) {
    auto it = std::ranges::find_if(state.runs, [&](const json& run) { return run_id_of_record(run) == run_id; });
    if (it == state.runs.end()) return std::nullopt;
    return *it;
}

// Sets the title of a conversation still called by a placeholder from the instruction's
// first line, and its times.
void touch_conversation(WorkerSharedState& state, const std::string& id, const std::string& text, double now) {
    auto it = std::ranges::find_if(state.conversations, [&](const json& record) {
        const std::string* other = pj::string_of(pj::member(record, "id"));
        return other != nullptr && *other == id;
    });
    if (it == state.conversations.end()) return;
    if (!it->contains("createdAt")) (*it)["createdAt"] = now;
    (*it)["updatedAt"] = now;
    const std::string* title = pj::string_of(pj::member(*it, "title"));
    const bool placeholder = title == nullptr || title->empty() || *title == kDefaultConversationTitle ||
                             title->starts_with("Session ");
    if (!placeholder) return;
    // A view of the caller's text, not of a temporary copy of its first line.
    const std::string_view whole(text);
    const std::string_view line = whole.substr(0, std::min(whole.find('\n'), whole.size()));
    const std::string derived(plumbing::utf8::truncate_to_chars(plumbing::utf8::trim(line), 48));
    if (!derived.empty()) (*it)["title"] = derived;
}

class RunWriter {
public:
    RunWriter(const WorkerHandles& handles, const SubmittedTurn& turn) : handles_(handles), turn_(turn) {}

    void announce(const json& record) const {
        if (!turn_.current_shape) return;
        emit_seq_event(*handles_.out, *handles_.events,
                       run_event("run.state", turn_.workspace, turn_.session, record));
    }

    // Stores the final record, lets go of the run's token and announces the end. After a
    // slash command the model selection follows the engine's configuration first, and a
    // changed selection is announced before the end.
    void finish(const json& record, const json& older_frame, bool slash_command = false) const {
        std::optional<json> models;
        handles_.state->with([&](WorkerSharedState& state) {
            state.run_cancel_tokens.erase(turn_.run_id);
            if (slash_command) models = refresh_model_selection(state, handles_.engine->config_snapshot());
            state.store_run(record);
        });
        if (!turn_.current_shape) {
            emit_jsonl_line(*handles_.out, legacy_result(turn_.request_id, older_frame));
            return;
        }
        if (models) {
            emit_seq_event(*handles_.out, *handles_.events,
                           event_frame("models.changed", turn_.workspace, turn_.session, *models));
        }
        announce(record);
    }

private:
    const WorkerHandles& handles_;
    const SubmittedTurn& turn_;
};

// Keeps a run's activities where a snapshot finds them, for as long as it is in scope.
class LiveActivities {
public:
    LiveActivities(SharedStateHandle state, std::string run_id,
                   std::shared_ptr<const RunActivities> activities)
        : state_(std::move(state)), run_id_(std::move(run_id)) {
        state_->with([&](WorkerSharedState& shared) {
            shared.live_activities[run_id_] = std::move(activities);
        });
    }
    ~LiveActivities() {
        state_->with([&](WorkerSharedState& shared) { shared.live_activities.erase(run_id_); });
    }
    LiveActivities(const LiveActivities&) = delete;
    LiveActivities& operator=(const LiveActivities&) = delete;

private:
    SharedStateHandle state_;
    std::string run_id_;
};

// Ends a run that never started: no checkpoint, no engine call, no receipt.
void end_unstarted(const WorkerHandles& handles, const SubmittedTurn& turn, json record) {
    const std::uint64_t revision = record.value("revision", std::uint64_t{1});
    record["state"] = "cancelled";
    record["revision"] = revision + 1;
    record["finishedAt"] = now_ms_value();
    record["unsentAuthRejected"] = false;
    record["error"] = kCancelledRunError;
    json frame{{"frameIndex", 0},         {"outcome", "cancelled"},   {"activeModel", ""},
               {"isFallbackModel", false}, {"isSlashCommand", false}, {"composedPrompt", ""},
               {"response", kCancelledRunError}, {"toolResults", json::array()}, {"durationMs", 0}};
    RunWriter(handles, turn).finish(record, frame);
}

// Waits while the client defers turns; false when the run was cancelled meanwhile.
bool wait_out_deferral(const WorkerHandles& handles, const SubmittedTurn& turn) {
    for (;;) {
        if (turn.cancel.is_cancelled()) return false;
        const bool deferred = handles.state->with([](WorkerSharedState& state) { return state.turns_deferred; });
        if (!deferred) return true;
        if (turn.cancel.wait_for(kDeferralRecheck)) return false;
    }
}

} // namespace

json turn_frame_value(const core::TurnOutput& output) {
    json results = json::array();
    for (const auto& call : output.tool_results) {
        json entry{{"name", call.tool},
                   {"output", call.output},
                   {"success", call.success},
                   {"denied", call.denial_class == core::kDenialClassRefused},
                   {"outputLimited", call.output_limited},
                   {"durationMs", call.duration_ms}};
        if (call.call_id) entry["callId"] = *call.call_id;
        if (!call.arguments.is_null()) entry["args"] = call.arguments;
        if (call.error) entry["error"] = *call.error;
        results.push_back(std::move(entry));
    }
    json frame{{"frameIndex", output.frame_index},
               {"outcome", outcome_name(output.outcome)},
               {"activeModel", output.active_model},
               {"isFallbackModel", output.is_fallback_model},
               {"isSlashCommand", output.is_slash_command},
               {"composedPrompt", output.composed_prompt},
               {"response", output.response},
               {"toolResults", std::move(results)},
               {"safeToRetry", output.safe_to_retry},
               {"durationMs", output.duration_ms}};
    if (output.receipt) frame["receipt"] = domain::receipt_to_value(*output.receipt);
    return frame;
}

void WorkerTurnRunner::run_submitted_turn(const WorkerHandles& handles, SubmittedTurn turn) {
    const RunWriter writer(handles, turn);
    auto queued = [&] {
        return handles.state->with([&](WorkerSharedState& state) { return stored_record(state, turn.run_id); })
            .value_or(turn.queued_record);
    };

    auto held = turn.gate_place ? TurnGate::acquire_at(*turn.gate_place, turn.cancel)
                                : TurnGate::acquire_shared(handles.turn_gate, turn.cancel);
    if (!held || !wait_out_deferral(handles, turn)) {
        end_unstarted(handles, turn, queued());
        return;
    }

    // Holding the gate: the stored record decides (an edit while queued changes the text).
    json record = queued();
    if (turn.cancel.is_cancelled()) {
        end_unstarted(handles, turn, std::move(record));
        return;
    }
    const std::string text = record.value("text", turn.instruction) + turn.instruction_suffix;
    const std::string conversation = record.value("conversation", std::string(kDefaultConversationId));
    handles.state->with([&](WorkerSharedState& state) {
        const bool listed = std::ranges::any_of(state.conversations, [&](const json& known) {
            const std::string* id = pj::string_of(pj::member(known, "id"));
            return id != nullptr && *id == conversation;
        });
        if (!listed) {
            const std::string title = "Session " + std::to_string(state.conversations.size() + 1);
            state.conversations.push_back(conversation_record(conversation, title, plumbing::now_epoch_ms()));
        }
        switch_worker_conversation(state, *handles.engine, conversation);
    });

    // The pre-turn checkpoint. A slash instruction changes no file: the latest save point
    // stands for the workspace.
    // A cancel stops a long first capture; the turn then ends cancelled before the model.
    // A long first capture says how far it got, as the run's own activity, so that nobody
    // takes the wait for the model's.
    const bool slash = is_slash_instruction(text);
    auto activities = std::make_shared<RunActivities>();
    // Listed with the run in every snapshot until its final record (which holds them) is stored.
    const LiveActivities listed(handles.state, turn.run_id, activities);
    const auto progress = make_run_progress_listener(
        RunListenerTarget{handles.out, handles.events, turn.workspace, turn.session, turn.run_id, turn.request_id,
                          turn.current_shape},
        activities);
    core::CaptureWatch checkpoint_watch;
    checkpoint_watch.stop = [cancel = turn.cancel] { return cancel.is_cancelled(); };
    checkpoint_watch.progress = core::snapshot_progress_reporter(*handles.engine, progress, turn.run_id + "-checkpoint",
                                                                 handles.engine->services().clock());
    checkpoint_watch.recounted = core::snapshot_recount_reporter(*handles.engine, progress, turn.run_id + "-checkpoint",
                                                                 handles.engine->services().clock());
    std::string checkpoint_before;
    if (slash) {
        const auto saved = handles.engine->save_points().list();
        checkpoint_before =
            saved.empty() ? handles.engine->create_snapshot_with_cas(std::nullopt, &checkpoint_watch).id : saved.back().id;
    } else {
        checkpoint_before = handles.engine->create_snapshot_with_cas(std::nullopt, &checkpoint_watch).id;
    }

    auto revision = std::make_shared<std::atomic<std::uint64_t>>(record.value("revision", std::uint64_t{1}) + 1);
    const double started = now_ms_value();
    record["state"] = "running";
    record["revision"] = revision->load();
    record["startedAt"] = started;
    record["checkpointBefore"] = checkpoint_before;
    handles.state->with([&](WorkerSharedState& state) {
        state.store_run(record);
        touch_conversation(state, conversation, text, started);
    });
    writer.announce(record);
    if (turn.repair_launch_id) {
        handles.project_runner->record_repair(*turn.repair_launch_id, conversation, turn.run_id,
                                              "running");
    }

    // The turn.
    core::TurnRequest request;
    request.input = text;
    if (!slash) {
        request.snapshot_before = handles.engine->save_points().cas_id_of_newest(checkpoint_before);
    }
    request.cancel = turn.cancel;
    auto state_handle = handles.state;
    request.defer_probe = std::make_shared<const std::function<bool()>>(
        [state_handle] { return state_handle->with([](WorkerSharedState& state) { return state.turns_deferred; }); });
    request.progress = progress;
    if (turn.current_shape && turn.interactive_approval) {
        request.approval_gate = make_run_approval_gate(RunApprovalSetup{
            .out = handles.out,
            .events = handles.events,
            .approval_numbers = handles.approval_numbers,
            .state = handles.state,
            .scope = handles.workspace_root_text,
            .run_id = turn.run_id,
            .workspace = turn.workspace,
            .session = turn.session,
            .run_record = record,
            .revision = revision,
            .activities = activities,
            .cancel = turn.cancel,
            .wait_limit = approval_wait_limit_,
        });
    }
    request.posture = turn.posture;
    const core::TurnOutput output = handles.engine->run_turn(std::move(request));

    // The post-turn checkpoint.
    std::string checkpoint_after = checkpoint_before;
    const bool failed_without_receipt = output.outcome == ExecutionOutcome::Failed && !output.receipt;
    if (!output.is_slash_command && !failed_without_receipt) {
        std::optional<std::string> after;
        if (output.receipt && output.receipt->snapshotAfter) after = output.receipt->snapshotAfter;
        checkpoint_after = handles.engine->create_snapshot_with_cas(std::move(after), &checkpoint_watch).id;
    }

    const auto summary = activities->summary();
    record["revision"] = revision->fetch_add(1) + 1;
    record["finishedAt"] = now_ms_value();
    record["checkpointAfter"] = checkpoint_after;
    record["activities"] = summary.activities;
    record["activitySequence"] = summary.highest_sequence;
    record["activityCount"] = summary.count;
    record["unsentAuthRejected"] = output.outcome == ExecutionOutcome::Failed &&
                                   output.failure_code == core::error_codes::kUnsentAuthRejected;
    if (output.receipt) record["receipt"] = domain::receipt_to_value(*output.receipt);
    switch (output.outcome) {
    case ExecutionOutcome::Completed:
        record["state"] = "completed";
        record["response"] = output.response;
        break;
    case ExecutionOutcome::Failed:
        record["state"] = "failed";
        record["error"] = output.response;
        break;
    case ExecutionOutcome::Cancelled:
        record["state"] = "cancelled";
        record["error"] = kCancelledRunError;
        break;
    case ExecutionOutcome::Deferred:
        // Ended, to be continued by a new instruction: no approval is waiting.
        record["state"] = "interrupted";
        record["deferred"] = true;
        record["response"] = output.response;
        break;
    }
    writer.finish(record, turn_frame_value(output), output.is_slash_command);
    if (turn.repair_launch_id) {
        handles.project_runner->record_repair(*turn.repair_launch_id, conversation, turn.run_id,
                                              record.value("state", std::string()));
    }
}

} // namespace dz::ui::worker
