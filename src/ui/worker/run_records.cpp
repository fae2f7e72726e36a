/*
 * Builds the JSON of a run and follows its progress while it works. The listener hands each
 * progress event to the run's `RunActivities`, which fixes the activity's first sequence and keeps
 * a bounded list under a mutex, and then writes one line in the shape the request used. `summary`
 * reads that same list, so it can be called from another thread while events still arrive. The
 * remaining functions are stateless helpers that create or read records and wrap payloads as
 * events.
 */
#include "ui/worker/run_records.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "plumbing/secret_redactor.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

using domain::types::ProgressEvent;
using domain::types::ProgressPhase;
using domain::types::ProgressStatus;
using nlohmann::json;

// The counter keeps ids apart when two runs start in the same millisecond: (1000, 7) gives
// "run_1000_7" and (1000, 8) gives "run_1000_8".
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

std::string_view state_of(const json& record) {
    if (!record.is_object()) return {};
    auto it = record.find("state");
    return it != record.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                 : std::string_view();
}

// Values not known yet are written as null, not left out, so the keys are there from the first
// revision on. `raw_progress_event` does the opposite.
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

json progress_to_walkthrough_activity(const ProgressEvent& event, std::optional<std::uint64_t> started_sequence) {
    return walkthrough_activity_json(walkthrough_activity(event, started_sequence));
}

json raw_progress_event(const ProgressEvent& event) {
    json raw{{"activityId", event.activity_id},
             {"phase", domain::types::progress_phase_name(event.phase)},
             {"status", domain::types::progress_status_name(event.status)},
             {"message", plumbing::DeterministicSecretRedactor::redact(event.message)},
             {"timestamp", event.timestamp},
             {"sequence", event.sequence}};
    if (event.detail) raw["detail"] = plumbing::DeterministicSecretRedactor::redact(*event.detail);
    if (event.elapsed_ms) raw["elapsedMs"] = *event.elapsed_ms;
    if (const auto& meta = event.metadata) {
        // Starts as an object because a default json value is null: metadata with no values set is
        // written as {}, while absent metadata leaves the key out.
        json m = json::object();
        if (meta->source) m["source"] = *meta->source;
        if (meta->scope) m["scope"] = *meta->scope;
        if (meta->attempt) m["attempt"] = *meta->attempt;
        if (meta->item_type) m["itemType"] = *meta->item_type;
        if (meta->completed_steps) m["completedSteps"] = *meta->completed_steps;
        if (meta->total_steps) m["totalSteps"] = *meta->total_steps;
        if (meta->files) m["files"] = *meta->files;
        if (meta->preview_kind) m["previewKind"] = *meta->preview_kind;
        if (meta->preview_text) m["previewText"] = plumbing::DeterministicSecretRedactor::redact(*meta->preview_text);
        if (meta->preview_limited) m["previewLimited"] = *meta->preview_limited;
        if (meta->lines_added) m["linesAdded"] = *meta->lines_added;
        if (meta->lines_removed) m["linesRemoved"] = *meta->lines_removed;
        raw["metadata"] = std::move(m);
    }
    return raw;
}

// The conversion to JSON happens after `record_activity` has released the lock.
json RunActivities::record(const ProgressEvent& event) { return walkthrough_activity_json(record_activity(event)); }

WalkthroughActivity RunActivities::record_activity(const ProgressEvent& event) {
    // Sequence 0 counts as 1 when it is the first of its id, so a remembered first sequence is at
    // least 1.
    const std::uint64_t sequence = event.sequence == 0 ? 1 : event.sequence;
    std::lock_guard lock(mutex_);
    // An existing entry is left as it is. If an id arrives with sequence 5 and then 9, the second
    // call still finds 5 and passes it on as the start.
    Seen& seen = seen_.try_emplace(event.activity_id, Seen{sequence, std::nullopt}).first->second;
    WalkthroughActivity activity = walkthrough_activity(event, seen.first_sequence);
    // The kept list only grows and is never reordered, so a stored index stays valid and an
    // updated activity holds the position of its first event. Once 120 are kept, a new id gets no
    // index: its events are still returned for publishing, but the summary does not contain them.
    if (seen.kept_at) {
        kept_[*seen.kept_at] = activity;
    } else if (kept_.size() < kMaxRunActivities) {
        seen.kept_at = kept_.size();
        kept_.push_back(activity);
    }
    return activity;
}

// Covers the kept activities alone; neither the count nor the highest sequence takes in ids that
// came after the list was full. An empty run gives an empty array and zeros.
RunActivities::Summary RunActivities::summary() const {
    std::lock_guard lock(mutex_);
    Summary summary;
    for (const auto& activity : kept_) {
        summary.highest_sequence = std::max(summary.highest_sequence, activity.sequence);
        summary.activities.push_back(walkthrough_activity_json(activity));
    }
    summary.count = kept_.size();
    return summary;
}

domain::types::ProgressListener make_run_progress_listener(RunListenerTarget target,
                                                           std::shared_ptr<RunActivities> activities) {
    struct Listener {
        RunListenerTarget target;
        // The parts of every `activity` line that do not change within the run.
        ActivityLineParts parts;
    };
    // Must be built before the next statement moves `target` away, since it reads three of its
    // strings.
    ActivityLineParts parts(target.workspace, target.session, target.run_id);
    auto shared = std::make_shared<const Listener>(Listener{std::move(target), std::move(parts)});
    // The lambda owns both shared pointers, so the target and the activities live as long as the
    // listener does, and its copies feed the same list. Both branches record the event, so the
    // summary does not depend on the request's shape. The lock is released before anything is
    // written, so slow output does not block `summary`.
    return domain::types::make_progress_listener([shared, activities](ProgressEvent event) {
        const RunListenerTarget& where = shared->target;
        if (where.current_shape) {
            // Written straight from the activity's values: a busy turn sends tens of thousands of
            // these. The run id rides in the payload as well as on the frame: the application
            // reads the payload alone when it applies an activity to its run.
            const WalkthroughActivity activity = activities->record_activity(event);
            emit_seq_line(*where.out, *where.events, shared->parts.head(activity), shared->parts.tail());
        } else {
            (void)activities->record_activity(event);
            emit_jsonl_line(*where.out, json{{"v", kProtocolVersion},
                                             {"id", where.request_id},
                                             {"type", "progress"},
                                             {"event", raw_progress_event(event)}});
        }
    });
}

json run_event(std::string_view type, std::string_view workspace, std::string_view session, json payload,
               std::optional<std::string_view> run_id) {
    json event = event_frame(type, workspace, session, std::move(payload));
    // Without a run id the key is absent, not null.
    if (run_id) event["run"] = *run_id;
    return event;
}

} // namespace dz::ui::worker
