// ctest-labels: s10
// Run records, the activity objects of a run and its progress listener.
#include <string>

#include <gtest/gtest.h>

#include "ui/worker/run_records.hpp"
#include "worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::ActivityMetadata;
using dz::domain::types::ProgressEvent;
using dz::domain::types::ProgressPhase;
using dz::domain::types::ProgressStatus;
using nlohmann::json;

// Follows progress events from the engine to the lines a client reads. `event` builds a small
// event with a fixed message and timestamp, and the tests change the fields they are about.
// `progress_to_walkthrough_activity` turns an event into the current shape with defaults filled
// in, while `raw_progress_event` gives the older shape. `RunActivities` folds the events of a run
// into one entry per activity id, and the listener records an event there and writes its line. Run
// ids and the queued record are checked on their own.
ProgressEvent event(std::string id, std::uint64_t sequence, ProgressStatus status = ProgressStatus::Started) {
    ProgressEvent e;
    e.activity_id = std::move(id);
    e.sequence = sequence;
    e.status = status;
    e.phase = ProgressPhase::Thinking;
    e.message = "working";
    e.timestamp = 1234;
    return e;
}

TEST(RunRecords, RunIdsAndFinalStates) {
    EXPECT_EQ(make_run_id(0, 1), "run_0_1");
    EXPECT_EQ(make_run_id(1700000000000, 42), "run_1700000000000_42");
    for (const char* state : {"completed", "failed", "cancelled", "interrupted"}) EXPECT_TRUE(is_final_run_state(state));
    for (const char* state : {"queued", "running", "awaiting_approval", ""}) EXPECT_FALSE(is_final_run_state(state));
}

TEST(RunRecords, AQueuedRecordHasNoStartNorCheckpoint) {
    // The last two values are the queue order, 3, and the creation time, 5.
    const json record = queued_run_record(QueuedRun{"run_5_1", "s1", "hi", "sess", "default-conv", "ask", 3, 5});
    EXPECT_EQ(record["state"], "queued");
    EXPECT_EQ(record["revision"], 1);
    EXPECT_EQ(record["queueOrder"], 3);
    // The text is compared because the JSON library holds 5 and 5.0 to be equal; the dump shows
    // that the time is written as a floating-point number.
    EXPECT_EQ(record["createdAt"].dump(), "5.0");
    EXPECT_TRUE(record["startedAt"].is_null());
    EXPECT_TRUE(record["finishedAt"].is_null());
    EXPECT_TRUE(record["checkpointBefore"].is_null());
    EXPECT_EQ(record["activities"], json::array());
    EXPECT_EQ(record["activityCount"], 0);
}

TEST(RunActivity, AnEventWithoutMetadataGetsTheDefaults) {
    const json activity = progress_to_walkthrough_activity(event("a", 0));
    // The raw shape keeps the 0, as the test of the older shape below shows.
    EXPECT_EQ(activity["sequence"], 1) << "sequence 0 counts as 1";
    EXPECT_EQ(activity["startedSequence"], 1);
    EXPECT_EQ(activity["detail"], "");
    EXPECT_EQ(activity["elapsedMs"].dump(), "0.0");
    EXPECT_EQ(activity["timestamp"].dump(), "1234.0");
    EXPECT_EQ(activity["metadata"], json({{"scope", "activity"},
                                          {"source", "engine"},
                                          {"itemType", "tool"},
                                          {"operation", "execute"},
                                          {"files", json::array()}}));
    EXPECT_FALSE(activity.contains("preview"));
}

TEST(RunActivity, PhasesStatusesScopesAndPreviewsAreMapped) {
    struct Case {
        ProgressPhase phase;
        ProgressStatus status;
        const char* want_phase;
        const char* want_status;
    };
    // Phase and status are mapped apart from each other. A deferred step shows as "planning" and
    // "completed", while a denied one keeps its status under the phase "failed".
    for (const Case& c : {Case{ProgressPhase::Tool, ProgressStatus::Started, "writing", "started"},
                          Case{ProgressPhase::Deferred, ProgressStatus::Deferred, "planning", "completed"},
                          Case{ProgressPhase::Verifying, ProgressStatus::InProgress, "verifying", "in_progress"},
                          Case{ProgressPhase::Failed, ProgressStatus::Denied, "failed", "denied"}}) {
        ProgressEvent e = event("a", 2);
        e.phase = c.phase;
        e.status = c.status;
        const json activity = progress_to_walkthrough_activity(e);
        EXPECT_EQ(activity["phase"], c.want_phase);
        EXPECT_EQ(activity["status"], c.want_status);
    }

    ProgressEvent e = event("a", 2);
    // The metadata is present but blank from here on, so the checks below show the effect of
    // single fields. A scope that is not recognised falls back to "activity" and is not passed
    // through.
    e.metadata = ActivityMetadata{};
    e.metadata->scope = "Turn";
    e.metadata->preview_kind = "diff";
    EXPECT_EQ(progress_to_walkthrough_activity(e)["metadata"]["scope"], "activity") << "letter case counts";
    EXPECT_FALSE(progress_to_walkthrough_activity(e).contains("preview")) << "a kind without text";
    e.metadata->scope = "turn";
    e.metadata->preview_text = "+ line";
    e.metadata->lines_added = 3;
    const json activity = progress_to_walkthrough_activity(e);
    EXPECT_EQ(activity["metadata"]["scope"], "turn");
    EXPECT_EQ(activity["metadata"]["linesAdded"], 3);
    // A count that was not set is left out, so a client can tell it from a count of 0.
    EXPECT_FALSE(activity["metadata"].contains("linesRemoved"));
    // A preview needs both its kind and its text; this is the same event that had none before the
    // text was set.
    EXPECT_EQ(activity["preview"], json({{"kind", "diff"}, {"text", "+ line"}, {"limited", false}}));
}

TEST(RunActivity, SecretsInMessageDetailAndPreviewAreRedacted) {
    // Shaped like an API key, so that the redaction recognises it inside a longer message as well
    // as alone in the preview.
    const std::string secret = "sk-proj-" + std::string(40, 'a');
    ProgressEvent e = event("a", 1);
    e.message = "key " + secret;
    e.detail = "detail " + secret;
    e.metadata = ActivityMetadata{};
    e.metadata->preview_kind = "text";
    e.metadata->preview_text = secret;
    // Both shapes are dumped into one string, so a leak through either one fails the search below.
    const std::string shown = progress_to_walkthrough_activity(e).dump() + raw_progress_event(e).dump();
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    EXPECT_NE(shown.find("[REDACTED:"), std::string::npos) << shown;
}

TEST(RunActivity, TheOlderShapeRawEventLeavesAbsentValuesOut) {
    ProgressEvent e = event("a", 0);
    e.phase = ProgressPhase::Tool;
    const json raw = raw_progress_event(e);
    EXPECT_EQ(raw["phase"], "tool") << "the engine's own label";
    EXPECT_EQ(raw["sequence"], 0);
    EXPECT_FALSE(raw.contains("elapsedMs"));
    EXPECT_FALSE(raw.contains("detail"));
    EXPECT_FALSE(raw.contains("metadata"));
    e.metadata = ActivityMetadata{};
    e.metadata->attempt = 2;
    // The blank metadata adds no default scope or source here, unlike in the current shape: the
    // one field that was set is all there is.
    EXPECT_EQ(raw_progress_event(e)["metadata"], json({{"attempt", 2}}));
}

TEST(RunActivities, OneEntryPerActivityKeepingItsPlaceAndFirstSequence) {
    RunActivities activities;
    activities.record(event("a", 3));
    activities.record(event("b", 4));
    // The third event belongs to the first activity. It updates the status and sequence of "a" in
    // place, so "a" stays ahead of "b" and keeps 3 as its start, while 9 becomes the highest
    // sequence.
    const json completed = activities.record(event("a", 9, ProgressStatus::Completed));
    EXPECT_EQ(completed["startedSequence"], 3);
    EXPECT_EQ(completed["sequence"], 9);
    const auto summary = activities.summary();
    ASSERT_EQ(summary.count, 2u);
    EXPECT_EQ(summary.activities[0]["activityId"], "a");
    EXPECT_EQ(summary.activities[0]["status"], "completed");
    EXPECT_EQ(summary.highest_sequence, 9u);
}

TEST(RunActivities, TheFirst120ActivitiesAreKeptAndLaterOnesStillRememberTheirStart) {
    RunActivities activities;
    // One activity more than is kept. The 121st gets no entry in the summary, but its first
    // sequence is remembered.
    for (std::uint64_t i = 1; i <= 121; ++i) activities.record(event("act-" + std::to_string(i), i));
    EXPECT_EQ(activities.summary().count, 120u);
    // Had the start been forgotten with the entry, this would say 500.
    EXPECT_EQ(activities.record(event("act-121", 500))["startedSequence"], 121);
    // The highest sequence comes from kept activities, so neither 121 nor 500 counts. A client
    // that compares it with the summary finds the matching entry there.
    EXPECT_EQ(activities.summary().highest_sequence, 120u);
    EXPECT_EQ(RunActivities().summary().count, 0u);
    EXPECT_EQ(RunActivities().summary().highest_sequence, 0u);
}

TEST(RunListener, WritesOneLinePerEventInTheRequestsShape) {
    dz::testing::WorkerFixture worker;
    auto activities = std::make_shared<RunActivities>();
    // The last member of the target chooses the shape: true gives the current event line, false
    // the older `progress` line, which carries the request id "o1".
    auto current = make_run_progress_listener(
        RunListenerTarget{worker.handles.out, worker.handles.events, "ws", "sess", "run_1_1", "s1", true}, activities);
    (*current)(event("a", 1));
    (*current)(event("a", 2, ProgressStatus::Completed));
    auto older = make_run_progress_listener(
        RunListenerTarget{worker.handles.out, worker.handles.events, "ws", "sess", "run_1_2", "o1", false},
        std::make_shared<RunActivities>());
    (*older)(event("b", 1));

    const auto lines = worker.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["type"], "activity");
    EXPECT_EQ(lines[0]["run"], "run_1_1");
    EXPECT_EQ(lines[0]["payload"]["run"], "run_1_1") << "the app reads it there";
    // The run id is added to the payload of the written line, not to the stored activity.
    EXPECT_FALSE(activities->summary().activities[0].contains("run")) << "kept activities stay bare";
    // The sequence number belongs to the worker's event stream and goes up by one per event line;
    // the activity's own sequence is in the payload.
    EXPECT_EQ(lines[0]["seq"], 1);
    EXPECT_EQ(lines[1]["seq"], 2);
    // The second event took its start from the record of the first, so the listener writes what
    // `record` returned and not a fresh conversion.
    EXPECT_EQ(lines[1]["payload"]["startedSequence"], 1);
    EXPECT_FALSE(lines[0].contains("timestamp"));
    // Comparing the whole object also shows that the older line has no `seq`, workspace or run.
    // The event can be built again here because its timestamp is fixed.
    EXPECT_EQ(lines[2], json({{"v", 1}, {"id", "o1"}, {"type", "progress"}, {"event", raw_progress_event(event("b", 1))}}));
    // Two events of activity "a" make one entry; "b" went to the other listener's own record.
    EXPECT_EQ(activities->summary().count, 1u);
}

} // namespace
