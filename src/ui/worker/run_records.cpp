#include "ui/worker/run_records.hpp"

#include <algorithm>

#include "plumbing/secret_redactor.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

using domain::types::ProgressEvent;
using domain::types::ProgressPhase;
using domain::types::ProgressStatus;
using nlohmann::json;

std::string make_run_id(std::uint64_t now_ms, std::uint64_t n) {
    return "run_" + std::to_string(now_ms) + "_" + std::to_string(n);
}

bool is_final_run_state(std::string_view state) {
    return state == "completed" || state == "failed" || state == "cancelled" || state == "interrupted";
}

std::string run_id_of_record(const json& record) {
    if (!record.is_object()) return {};
    auto it = record.find("id");
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json queued_run_record(const QueuedRun& run) {
    return json{{"id", run.id},
                {"requestId", run.request_id},
                {"text", run.text},
                {"session", run.session},
                {"conversation", run.conversation},
                {"posture", run.posture},
                {"state", "queued"},
                {"revision", 1},
                {"queueOrder", run.queue_order},
                {"createdAt", static_cast<double>(run.created_ms)},
                {"startedAt", nullptr},
                {"finishedAt", nullptr},
                {"checkpointBefore", nullptr},
                {"activities", json::array()},
                {"activitySequence", 0},
                {"activityCount", 0}};
}

namespace {

std::string_view walkthrough_phase(ProgressPhase phase) {
    switch (phase) {
    case ProgressPhase::Tool:
        return "writing";
    case ProgressPhase::Deferred:
        return "planning";
    default:
        return domain::types::progress_phase_name(phase);
    }
}

std::string_view walkthrough_status(ProgressStatus status) {
    if (status == ProgressStatus::Deferred) return "completed";
    return domain::types::progress_status_name(status);
}

std::string redacted(std::string_view text) { return plumbing::DeterministicSecretRedactor::redact(text); }

} // namespace

json progress_to_walkthrough_activity(const ProgressEvent& event, std::optional<std::uint64_t> started_sequence) {
    const std::uint64_t sequence = event.sequence == 0 ? 1 : event.sequence;
    const auto& meta = event.metadata;
    json metadata{{"scope", meta && meta->scope == "turn" ? "turn" : "activity"},
                  {"source", meta && meta->source ? *meta->source : std::string("engine")},
                  {"itemType", meta && meta->item_type ? *meta->item_type : std::string("tool")},
                  {"operation", "execute"},
                  {"files", meta && meta->files ? json(*meta->files) : json::array()}};
    if (meta && meta->lines_added) metadata["linesAdded"] = *meta->lines_added;
    if (meta && meta->lines_removed) metadata["linesRemoved"] = *meta->lines_removed;

    json activity{{"activityId", event.activity_id},
                  {"sequence", sequence},
                  {"startedSequence", started_sequence.value_or(sequence)},
                  {"phase", walkthrough_phase(event.phase)},
                  {"status", walkthrough_status(event.status)},
                  {"message", redacted(event.message)},
                  {"detail", event.detail ? redacted(*event.detail) : std::string()},
                  {"timestamp", static_cast<double>(event.timestamp)},
                  {"elapsedMs", static_cast<double>(event.elapsed_ms.value_or(0))},
                  {"metadata", std::move(metadata)}};
    if (meta && meta->preview_kind && meta->preview_text) {
        activity["preview"] = json{{"kind", *meta->preview_kind},
                                   {"text", redacted(*meta->preview_text)},
                                   {"limited", meta->preview_limited.value_or(false)}};
    }
    return activity;
}

json raw_progress_event(const ProgressEvent& event) {
    json raw{{"activityId", event.activity_id},
             {"phase", domain::types::progress_phase_name(event.phase)},
             {"status", domain::types::progress_status_name(event.status)},
             {"message", redacted(event.message)},
             {"timestamp", event.timestamp},
             {"sequence", event.sequence}};
    if (event.detail) raw["detail"] = redacted(*event.detail);
    if (event.elapsed_ms) raw["elapsedMs"] = *event.elapsed_ms;
    if (const auto& meta = event.metadata) {
        json m = json::object();
        if (meta->source) m["source"] = *meta->source;
        if (meta->scope) m["scope"] = *meta->scope;
        if (meta->attempt) m["attempt"] = *meta->attempt;
        if (meta->item_type) m["itemType"] = *meta->item_type;
        if (meta->completed_steps) m["completedSteps"] = *meta->completed_steps;
        if (meta->total_steps) m["totalSteps"] = *meta->total_steps;
        if (meta->files) m["files"] = *meta->files;
        if (meta->preview_kind) m["previewKind"] = *meta->preview_kind;
        if (meta->preview_text) m["previewText"] = redacted(*meta->preview_text);
        if (meta->preview_limited) m["previewLimited"] = *meta->preview_limited;
        if (meta->lines_added) m["linesAdded"] = *meta->lines_added;
        if (meta->lines_removed) m["linesRemoved"] = *meta->lines_removed;
        raw["metadata"] = std::move(m);
    }
    return raw;
}

json RunActivities::record(const ProgressEvent& event) {
    const std::uint64_t sequence = event.sequence == 0 ? 1 : event.sequence;
    std::lock_guard lock(mutex_);
    Seen& seen = seen_.try_emplace(event.activity_id, Seen{sequence, std::nullopt}).first->second;
    json activity = progress_to_walkthrough_activity(event, seen.first_sequence);
    if (seen.kept_at) {
        kept_[*seen.kept_at] = activity;
    } else if (kept_.size() < kMaxRunActivities) {
        seen.kept_at = kept_.size();
        kept_.push_back(activity);
    }
    return activity;
}

RunActivities::Summary RunActivities::summary() const {
    std::lock_guard lock(mutex_);
    Summary summary;
    for (const auto& activity : kept_) {
        summary.highest_sequence = std::max(summary.highest_sequence, activity.at("sequence").get<std::uint64_t>());
        summary.activities.push_back(activity);
    }
    summary.count = kept_.size();
    return summary;
}

domain::types::ProgressListener make_run_progress_listener(RunListenerTarget target,
                                                           std::shared_ptr<RunActivities> activities) {
    auto shared = std::make_shared<const RunListenerTarget>(std::move(target));
    return domain::types::make_progress_listener([shared, activities](ProgressEvent event) {
        json activity = activities->record(event);
        if (shared->current_shape) {
            // The run id rides in the payload as well as on the frame: the application reads the
            // payload alone when it applies an activity to its run.
            activity["run"] = shared->run_id;
            emit_seq_event(*shared->out, *shared->events,
                           run_event("activity", shared->workspace, shared->session, std::move(activity),
                                     shared->run_id));
        } else {
            emit_jsonl_line(*shared->out, json{{"v", kProtocolVersion},
                                               {"id", shared->request_id},
                                               {"type", "progress"},
                                               {"event", raw_progress_event(event)}});
        }
    });
}

json run_event(std::string_view type, std::string_view workspace, std::string_view session, json payload,
               std::optional<std::string_view> run_id) {
    json event = event_frame(type, workspace, session, std::move(payload));
    if (run_id) event["run"] = *run_id;
    return event;
}

} // namespace dz::ui::worker
