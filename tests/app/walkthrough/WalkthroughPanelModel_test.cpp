// ctest-labels: s23
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/walkthrough/WalkthroughPanelModel.hpp"
#include "walkthrough/WalkthroughTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::StageTint;
using vaveviv::core::WalkthroughCallbacks;
using vaveviv::core::WalkthroughFilter;
using vaveviv::core::WalkthroughPanelModel;
using vaveviv::core::WalkthroughPanelSurface;
using vaveviv::core::WalkthroughRowsChange;
using vaveviv::testing::ActivitySpec;
using vaveviv::testing::walkthroughRunRecord;

// Records what the model asks of the screen.
struct RecordingSurface final : WalkthroughPanelSurface {
    // Whole change records are kept in order, so a test can check the kind of the latest one and
    // its row indexes, not just that something changed.
    std::vector<WalkthroughRowsChange> changes;
    int configured = 0;
    std::vector<std::size_t> toggled;
    std::vector<std::size_t> revealed;
    std::vector<bool> stages;
    // Stays unset until the model reports motion, which keeps "never told" apart from "told to
    // stop".
    std::optional<bool> animating;

    void rowsChanged(const WalkthroughRowsChange& change) override { changes.push_back(change); }
    void rowsNeedConfiguring() override { ++configured; }
    void rowToggled(std::size_t row) override { toggled.push_back(row); }
    void revealRow(std::size_t row) override { revealed.push_back(row); }
    void stageChanged(bool fade) override { stages.push_back(fade); }
    void motionChanged(bool on) override { animating = on; }
};

// The surface is declared before the model because the model is built with its address. The
// callbacks capture this harness by pointer, so it must stay where it was built: copying or moving
// it would leave them writing to the old object.
struct PanelHarness {
    RecordingSurface surface;
    WalkthroughPanelModel model{&surface};
    std::vector<std::optional<std::string>> selections;
    std::vector<std::string> opened;
    std::vector<std::string> continued;

    // The callbacks go in before a test can call update, so the selection raised by the very first
    // update is recorded too.
    PanelHarness() {
        WalkthroughCallbacks callbacks;
        callbacks.onSelection = [this](const std::optional<std::string>& run) {
            selections.push_back(run);
        };
        callbacks.onOpenFile = [this](const std::string& path) { opened.push_back(path); };
        callbacks.onContinue = [this](const vaveviv::core::WorkspaceContinuation& c) {
            continued.push_back(c.run);
        };
        model.setCallbacks(std::move(callbacks));
    }
};

// One step and one turn note for the same run. The turn's sequence, 9, is above the step's 7,
// which lets its detail join the step's message; its timestamp is also the later one, by a second,
// which matters when silence is measured.
std::vector<ActivitySpec> readingAndTurn() {
    return {{.id = "a1",
             .sequence = 7,
             .phase = "reading",
             .status = "in_progress",
             .message = "Reading src/app.ts",
             .timestamp = 1700000001000,
             .itemType = "read_file"},
            {.id = "t1",
             .sequence = 9,
             .phase = "planning",
             .status = "started",
             .message = "Turn",
             .detail = "Batch 1 of 2",
             .timestamp = 1700000002000,
             .scope = "turn"}};
}

// Takes one run through its live, silent and disconnected states, reusing the same records, so
// each difference comes from the clock, the link or the filter alone.
TEST(WalkthroughPanelModel, FollowsALiveRunThenLosesTheConnectionAndFiltersIssues) {
    PanelHarness panel;
    panel.model.setSurfaceVisible(true);
    const std::vector<Json> runs = {walkthroughRunRecord("r1", "running", readingAndTurn())};
    panel.model.update(runs, true);

    // Asserted because the next line reads element 0. Nothing was pinned, so the update itself
    // chose the run and reported it.
    ASSERT_EQ(panel.selections.size(), 1U);
    EXPECT_EQ(panel.selections[0], std::optional<std::string>("r1"));
    EXPECT_EQ(panel.model.stageDetail(), "Reading src/app.ts · Batch 1 of 2");
#ifdef VAVEVIV_CORE_TEST_HOOKS
    auto d = panel.model.diagnostics();
    EXPECT_EQ(d["stage"], "Reading workspace");
    EXPECT_EQ(d["progressSummary"], "1 running");
    // The record holds two activities, but the turn-scoped one is neither a row nor part of the
    // counts.
    EXPECT_EQ(d["coverage"], "1 recorded activity");
    EXPECT_EQ(d["visibleActivities"], 1);
    EXPECT_EQ(d["filter"], "All activity");
    EXPECT_EQ(d["animating"], true);
    EXPECT_EQ(d["continuationVisible"], false);
    EXPECT_EQ(d["continuationTitle"], "Continue work");
    // Pins the number of keys, so adding or dropping one in the diagnostics has to be matched
    // here.
    EXPECT_EQ(d.size(), 13U);
#endif

    // Silence is counted from the newest timestamp, here the turn's: 1700000032000 - 1700000002000
    // = 30000 ms, or 30s. Counting from the step at 1700000001000 would give 31s.
    panel.model.tick(1700000032000);
    EXPECT_EQ(panel.model.stageDetail(), "No activity update for 30s. The operation may still be "
                                         "running. Stop remains available.");
    EXPECT_EQ(panel.model.stageTitleTooltip(), panel.model.stageDetail());

    // Only the link flag differs from the first update. The counts stay, marked as last recorded,
    // and the animation stops because the run can no longer be confirmed as live.
    panel.model.update(runs, false);
    EXPECT_EQ(panel.model.stage(), "Connection lost");
    EXPECT_EQ(panel.model.progressSummary(), "Last recorded · 1 running");
    EXPECT_FALSE(panel.model.isAnimating());
    EXPECT_EQ(panel.selections.size(), 1U); // same run: no new selection
    EXPECT_EQ(panel.surface.configured, 2); // the link changed: rows configured again

#ifdef VAVEVIV_CORE_TEST_HOOKS
    // The only row is in progress, which is not an issue, so the filter hides it. Coverage then
    // switches from a plain count to "0 of 1", and the empty text speaks of the filter, not of a
    // missing timeline.
    panel.model.navigateProbe("issues");
    d = panel.model.diagnostics();
    EXPECT_EQ(d["filter"], "Issues");
    EXPECT_EQ(d["visibleActivities"], 0);
    EXPECT_EQ(d["coverage"], "0 of 1 activity");
    EXPECT_EQ(panel.model.emptyText(),
              "No matching activities. Clear the filter to see all recorded work.");
#endif
}

// An empty list raises a selection only as a change from a shown run. The first update therefore
// reports nothing, the second reports r1, and the third reports that no run is selected.
TEST(WalkthroughPanelModel, EmptyListRaisesSelectionOnlyWhenARunWasShown) {
    PanelHarness panel;
    panel.model.update({}, true);
    EXPECT_TRUE(panel.selections.empty());
    EXPECT_EQ(panel.model.stage(), "Ready when you are");
    EXPECT_EQ(panel.model.evidence(), "Files and changes open as read-only previews.");
    panel.model.update({walkthroughRunRecord("r1", "completed", {})}, true);
    panel.model.update({}, true);
    ASSERT_EQ(panel.selections.size(), 2U);
    // The callback receives an empty optional, not an empty string, when the last run disappears.
    EXPECT_EQ(panel.selections[1], std::nullopt);
    EXPECT_FALSE(panel.model.selectedID());
    EXPECT_EQ(panel.model.emptyText(), "Your activity timeline will appear here.");
}

// Maps each run state to its title, symbol and tint. Failed is the one state here that needs more
// than its name: a verification that is unavailable or failed blames the changes, while a passed
// or absent one blames the instruction. An unknown state such as "mystery" gets the same title as
// an empty panel.
TEST(WalkthroughPanelModel, BannerTable) {
    struct Row {
        std::string state;
        Json extra;
        std::string title;
        std::string symbol;
        StageTint tint;
    };
    const std::vector<Row> rows = {
        {"queued", {}, "Up next", "clock", StageTint::accent},
        {"awaiting_approval", {}, "Your review is needed", "hand.raised", StageTint::orange},
        {"cancelling", {}, "Stopping safely", "stop.circle", StageTint::accent},
        {"completed", {}, "Response ready", "checkmark.circle", StageTint::accent},
        {"failed",
         {{"verification", "unavailable"}},
         "Changes need more work",
         "exclamationmark.circle",
         StageTint::red},
        {"failed",
         {{"verification", "passed"}},
         "Instruction failed",
         "exclamationmark.circle",
         StageTint::red},
        // The verification record wins over the run's own text, as in the evidence line.
        {"failed",
         {{"verification", "passed"}, {"workspaceVerification", {{"status", "failed"}}}},
         "Changes need more work",
         "exclamationmark.circle",
         StageTint::red},
        {"failed", {}, "Instruction failed", "exclamationmark.circle", StageTint::red},
        {"interrupted", {}, "Work was interrupted", "pause.circle", StageTint::accent},
        {"timed_out", {}, "Work was interrupted", "pause.circle", StageTint::accent},
        {"cancelled", {}, "Stopped", "stop.circle", StageTint::accent},
        {"running", {}, "Starting", "bolt", StageTint::accent},
        {"mystery", {}, "Ready when you are", "text.bubble", StageTint::accent},
    };
    for (const auto& row : rows) {
        // A fresh panel for each row, so no pin, expanded row or earlier banner carries over.
        PanelHarness panel;
        Json run = walkthroughRunRecord("r1", row.state, {});
        // Merging overwrites keys the record already has. Rows written with empty braces do not
        // hold an object and leave the record as built.
        if (row.extra.is_object()) run.update(row.extra);
        panel.model.update({run}, true);
        // The extra fields are printed as well, since four rows share the state "failed".
        EXPECT_EQ(panel.model.stage(), row.title) << row.state << " " << row.extra.dump();
        EXPECT_EQ(panel.model.stageSymbol(), row.symbol) << row.state;
        EXPECT_EQ(panel.model.stageTint(), row.tint) << row.state;
    }
}

// While a run has no step yet, a turn activity that is still going supplies both title and detail.
// The title comes from its phase, "connecting", and the detail is its message.
TEST(WalkthroughPanelModel, BeforeTheFirstStepTheTurnsOwnActivityIsTheStage) {
    PanelHarness panel;
    panel.model.update({walkthroughRunRecord("r1", "running",
                                             {{.id = "provider-r1-a1",
                                               .sequence = 2,
                                               .phase = "connecting",
                                               .status = "started",
                                               .message = "Requesting completion from gpt (attempt 1)",
                                               .scope = "turn"}})},
                       true);
    EXPECT_EQ(panel.model.stage(), "Connecting");
    EXPECT_EQ(panel.model.stageDetail(), "Requesting completion from gpt (attempt 1)");

    // A turn activity that has ended says nothing about what happens now.
    panel.model.update({walkthroughRunRecord("r1", "running",
                                             {{.id = "provider-r1-a1",
                                               .sequence = 3,
                                               .phase = "completed",
                                               .status = "completed",
                                               .message = "Done",
                                               .scope = "turn"}})},
                       true);
    // The ended turn activity is passed over, so the title is the one a running run with no
    // activities gets.
    EXPECT_EQ(panel.model.stage(), "Starting");
}

// The running detail is built from the step's message plus at most one of two additions in these
// rows: the turn's detail, if the turn is newer than the step, or a note on how long the command
// has printed nothing.
TEST(WalkthroughPanelModel, RunningDetailJoinsANewerTurnNoteAndTheIdleOutputNote) {
    struct Row {
        // Compared with the step's fixed sequence of 7: a turn at 9 is newer and its detail is
        // added, while one at 5 is stale and left out.
        std::int64_t turnSequence;
        // Milliseconds without output. -1 and 9999 add no note, while 12500 does and is cut to
        // whole seconds, giving "12s".
        std::int64_t idle;
        std::string message;
        std::string detail;
    };
    // The last two rows have the same idle time as the one before them but get no note, because
    // their messages already speak of quiet or of no new output. The match ignores case, as
    // "QUIET" and "No New" show.
    const std::vector<Row> rows = {
        {9, -1, "Running npm test", "Running npm test · Batch 1 of 2"},
        {5, -1, "Running npm test", "Running npm test"},
        {5, 9999, "Running npm test", "Running npm test"},
        {5, 12500, "Running npm test", "Running npm test · No new command output for 12s"},
        {5, 12500, "Waiting QUIET", "Waiting QUIET"},
        {5, 12500, "No New lines", "No New lines"},
    };
    for (const auto& row : rows) {
        PanelHarness panel;
        panel.model.update({walkthroughRunRecord("r1", "running",
                                      {{.id = "a",
                                        .sequence = 7,
                                        .status = "in_progress",
                                        .message = row.message,
                                        .itemType = "run_command",
                                        .outputIdleMs = row.idle},
                                       {.id = "t",
                                        .sequence = row.turnSequence,
                                        .status = "started",
                                        .message = "Turn",
                                        .detail = "Batch 1 of 2",
                                        .scope = "turn"}})},
                           true);
        EXPECT_EQ(panel.model.stageDetail(), row.detail) << row.message << " " << row.idle;
    }
}

// Pins the moments at which the waiting texts appear, mostly as pairs one millisecond apart. A
// running run without activities changes at 3000 ms, a cancelling one at 5000 ms, and a running
// one with an activity is reported silent by 30000 ms.
TEST(WalkthroughPanelModel, LivenessTexts) {
    struct Row {
        std::string state;
        bool withActivity;
        bool connected;
        std::int64_t after; // ms after the base
        std::string detail;
    };
    const std::string starting = "Preparing this instruction in your workspace.";
    const std::string silent = "No activity update for 30s. The operation may still be running. "
                               "Stop remains available.";
    // A lost link wins over every waiting text: the disconnected rows are past their limits, yet
    // ask for a reconnect. A completed run ignores the clock, so 90 s of silence changes nothing.
    const std::vector<Row> rows = {
        {"running", false, true, 2999, starting},
        {"running", false, true, 3000, starting + " · Waiting 3s for the first activity event…"},
        {"running", true, true, 3000, "Read"},
        {"running", true, true, 30000, silent},
        {"running", true, false, 30000,
         "Showing the last recorded activity. Reconnect to confirm "
         "the outcome."},
        {"cancelling", false, true, 4999, "Waiting for the agent to confirm it has stopped."},
        {"cancelling", false, true, 5000, "Waiting 5s for the agent to confirm it has stopped…"},
        {"cancelling", false, false, 9000,
         "Showing the last recorded activity. Reconnect to "
         "confirm the outcome."},
        {"completed", true, true, 90000,
         "Continue in the conversation. Review any workspace "
         "changes before using them."},
    };
    for (const auto& row : rows) {
        PanelHarness panel;
        std::vector<ActivitySpec> activities;
        // Without this the list stays empty, which is what selects the "waiting for the first
        // activity" wording instead of the silence one.
        if (row.withActivity)
            activities.push_back({.id = "a",
                                  .sequence = 2,
                                  .status = "in_progress",
                                  .message = "Read",
                                  .timestamp = 1700000005000});
        panel.model.update({walkthroughRunRecord("r1", row.state, activities)}, row.connected);
        // The wait runs from the activity's timestamp when there is one, otherwise from the run's
        // start. With an activity, a tick at 1700000005000 + 30000 must read 30s; counted from the
        // run's start it would read 35s.
        const std::int64_t base = row.withActivity ? 1700000005000 : 1700000000000;
        panel.model.tick(base + row.after);
        EXPECT_EQ(panel.model.stageDetail(), row.detail) << row.state << " " << row.after;
        EXPECT_EQ(panel.model.stage().empty(), false);
    }
}

// Timestamps may arrive in seconds or milliseconds. 1699998300 is read as 1699998300000 ms, so the
// tick at 1699998340000 is 40000 ms later and shows 40s. Taken as milliseconds, the gap would span
// decades.
TEST(WalkthroughPanelModel, LivenessReadsSecondsLikeMilliseconds) {
    PanelHarness panel;
    panel.model.update({walkthroughRunRecord("r1", "running",
                                  {{.id = "a",
                                    .sequence = 2,
                                    .status = "in_progress",
                                    .message = "Read",
                                    .timestamp = 1699998300}})},
                       true);
    panel.model.tick(1699998340000);
    EXPECT_EQ(panel.model.stageDetail(), "No activity update for 40s. The operation may still be "
                                         "running. Stop remains available.");
    // A start time of 0 does not fall back to the creation time.
    PanelHarness unstarted;
    // Built by hand because the start time must be present and zero, not missing.
    Json run = walkthroughRunRecord("r1", "running", {});
    run["startedAt"] = 0;
    unstarted.model.update({run}, true);
    // The tick is 100 s past 1700000000000, far beyond the 3 s at which a started run shows its
    // waiting note. The plain text below shows that a zero start time gives no wait to count.
    unstarted.model.tick(1700000100000);
    EXPECT_EQ(unstarted.model.stageDetail(), "Preparing this instruction in your workspace.");
}

// With no pin the newest run is shown. A pin overrides that until its run leaves the list, and the
// fall back to the newest run must happen in that same update, or the panel would point at a run
// it no longer has.
TEST(WalkthroughPanelModel, PinnedRunThatVanishesIsUnpinnedInTheSameUpdate) {
    PanelHarness panel;
    const Json older = walkthroughRunRecord("r1", "completed", {}, 1700000000000.0);
    const Json newer = walkthroughRunRecord("r2", "completed", {}, 1700000100000.0);
    panel.model.update({older, newer}, true);
    EXPECT_EQ(panel.model.selectedID(), std::optional<std::string>("r2"));
    panel.model.selectRecordedRun("r1");
    EXPECT_EQ(panel.model.pinnedID(), std::optional<std::string>("r1"));
    EXPECT_EQ(panel.model.selectedID(), std::optional<std::string>("r1"));
    // An id that is not in the list is ignored and leaves the existing pin alone.
    panel.model.selectRecordedRun("nope");
    EXPECT_EQ(panel.model.pinnedID(), std::optional<std::string>("r1"));
    panel.model.update({newer}, true);
    EXPECT_FALSE(panel.model.pinnedID());
    EXPECT_EQ(panel.model.selectedID(), std::optional<std::string>("r2"));
    // Being unpinned also reaches the selection callback, so listeners do not stay on r1.
    EXPECT_EQ(panel.selections.back(), std::optional<std::string>("r2"));
}

// Search, filter and load message belong to the run being shown. All three are set on r1 first, so
// the later checks prove that the change to r2 cleared them.
TEST(WalkthroughPanelModel, RunChangeResetsSearchFilterAndLoadMessage) {
    PanelHarness panel;
    panel.model.update({walkthroughRunRecord("r1", "completed", {{.id = "a"}})}, true);
    panel.model.setSearch("zzz");
    panel.model.setFilter(WalkthroughFilter::issues);
    // While set, this message takes the place of the coverage text and makes the retry button
    // visible.
    panel.model.setLoadMessage(std::string(WalkthroughPanelModel::kLoadFailure));
    EXPECT_TRUE(panel.model.retryVisible());
    EXPECT_EQ(panel.model.coverage().text, WalkthroughPanelModel::kLoadFailure);
    // A new run id, not merely new content, triggers the reset.
    panel.model.update({walkthroughRunRecord("r2", "completed", {{.id = "a"}}, 1700000100000.0)}, true);
    EXPECT_EQ(panel.model.search(), "");
    EXPECT_EQ(panel.model.filter(), WalkthroughFilter::all);
    EXPECT_FALSE(panel.model.retryVisible());
    ASSERT_FALSE(panel.surface.changes.empty());
    // The old rows belong to another run, so the table is rebuilt instead of being compared row by
    // row.
    EXPECT_EQ(panel.surface.changes.back().kind, WalkthroughRowsChange::Kind::reset);
    // The same run again reloads incrementally.
    panel.model.update(
        {walkthroughRunRecord("r2", "completed", {{.id = "a"}, {.id = "b", .sequence = 2}}, 1700000100000.0)},
        true);
    // A reference into the recorded list; a further update could append to the list and leave it
    // dangling, so it is read before anything else happens.
    const auto& change = panel.surface.changes.back();
    EXPECT_EQ(change.kind, WalkthroughRowsChange::Kind::incremental);
    // Only "b" is new, and it lands at index 1. Row 0 is unchanged and appears in neither list,
    // while the inserted row is listed as changed as well.
    EXPECT_EQ(change.difference.inserted, std::vector<std::size_t>{1});
    EXPECT_EQ(change.changed, std::vector<std::size_t>{1});
}

// Two kinds of row open by themselves: issues, and live work that has a preview. A row opened for
// live work closes when the work ends well but stays open if it ends as an issue, and a row the
// user closed is not opened again by later updates.
TEST(WalkthroughPanelModel, IssueRowsOpenOnceAndLivePreviewsCloseWhenDone) {
    PanelHarness panel;
    const ActivitySpec issue{.id = "bad", .sequence = 1, .status = "failed"};
    ActivitySpec output{.id = "cmd",
                        .sequence = 2,
                        .status = "in_progress",
                        .itemType = "run_command",
                        .previewKind = "output",
                        .previewText = "line"};
    ActivitySpec kept{.id = "cmd2",
                      .sequence = 3,
                      .status = "in_progress",
                      .itemType = "run_command",
                      .previewKind = "output",
                      .previewText = "x"};
    panel.model.update({walkthroughRunRecord("r1", "running", {issue, output, kept})}, true);
    EXPECT_TRUE(panel.model.isExpanded("bad"));
    EXPECT_TRUE(panel.model.isExpanded("cmd"));
    EXPECT_TRUE(panel.model.isExpanded("cmd2"));
    // The surface is told a row index, not an id; "bad" comes first in the record, so it is row 0.
    panel.model.toggle("bad");
    EXPECT_FALSE(panel.model.isExpanded("bad"));
    EXPECT_EQ(panel.surface.toggled, std::vector<std::size_t>{0});
    // The two commands differ only in how they end, which isolates the ending as the reason one
    // closes and the other stays open.
    output.status = "completed";
    kept.status = "failed";
    panel.model.update({walkthroughRunRecord("r1", "running", {issue, output, kept})}, true);
    EXPECT_FALSE(panel.model.isExpanded("bad")); // closed by the user, not reopened
    EXPECT_FALSE(panel.model.isExpanded("cmd")); // opened automatically, work ended
    EXPECT_TRUE(panel.model.isExpanded("cmd2")); // ended as an issue: stays open
}

// A tool batch's calls are rows of their own while they run; once a call and its batch have
// ended, the batch's record tells the call, and the call is neither a second row nor a second
// issue. Ids that only look like a call's stay.
TEST(WalkthroughPanelModel, AnEndedCallIsToldOnceByItsBatchsRecord) {
    // Batch records and calls share every field but id, sequence, status and message. Since their
    // type and scope are equal, the link between a call and its batch has to come from the id:
    // "tools-r0-call1" belongs to "tools-r0".
    const auto call = [](const char* id, std::int64_t sequence, const char* status,
                         const char* message) {
        return ActivitySpec{.id = id,
                            .sequence = sequence,
                            .phase = "tool",
                            .status = status,
                            .message = message,
                            .detail = "Read-before-write guard: read existing.txt first",
                            .itemType = "write_file",
                            .scope = "step"};
    };
    struct BatchState {
        const char* name;
        std::vector<ActivitySpec> activities;
        // Expected ids in the record's order, not by sequence: in the third state "tools-r1-call1"
        // with 7 stands before "tools-r1-call2" with 6.
        std::vector<std::string> rows;
        const char* progress;
    };
    // In the third state five activities give four rows. The ended first batch absorbs its call
    // and counts as the one issue. The second batch still runs, so its finished call stays as a
    // row: two running, one completed. Progress, rows and coverage must all leave out the same
    // absorbed calls.
    const BatchState states[] = {
        {"the refused call as it ends, its batch still running",
         {call("tools-r0", 1, "started", "Running 1 tool"),
          call("tools-r0-call1", 3, "failed", "write_file: existing.txt")},
         {"tools-r0", "tools-r0-call1"},
         "1 running · 1 issue"},
        {"its batch's record in",
         {call("tools-r0", 4, "failed", "write_file existing.txt (err, 0ms)"),
          call("tools-r0-call1", 3, "failed", "write_file: existing.txt")},
         {"tools-r0"},
         "1 issue"},
        {"a second batch with one call ended and one running",
         {call("tools-r0", 4, "failed", "write_file existing.txt (err, 0ms)"),
          call("tools-r0-call1", 3, "failed", "write_file: existing.txt"),
          call("tools-r1", 5, "in_progress", "Running 2 tools"),
          call("tools-r1-call1", 7, "completed", "write_file: a.txt"),
          call("tools-r1-call2", 6, "started", "write_file: b.txt")},
         {"tools-r0", "tools-r1", "tools-r1-call1", "tools-r1-call2"},
         "2 running · 1 completed · 1 issue"},
        {"lookalikes: no batch of that name, no number, a batch still running",
         {call("notes", 1, "completed", "Wrote notes"),
          call("notes-call", 2, "completed", "Called"),
          call("x-call1", 3, "completed", "write_file: x.txt"),
          call("live", 4, "in_progress", "Running 1 tool"),
          call("live-call1", 5, "completed", "write_file: y.txt")},
         {"notes", "notes-call", "x-call1", "live", "live-call1"},
         "1 running · 4 completed"},
    };
    for (const auto& state : states) {
        PanelHarness panel;
        panel.model.update({walkthroughRunRecord("r1", "running", state.activities)}, true);
        std::vector<std::string> rows;
        for (const auto& row : panel.model.visibleActivities()) rows.push_back(row.id);
        EXPECT_EQ(rows, state.rows) << state.name;
        EXPECT_EQ(panel.model.progressSummary(), state.progress) << state.name;
        const auto count = state.rows.size();
        // The noun must agree with the number: the second state has one row and reads "1 recorded
        // activity".
        EXPECT_EQ(panel.model.coverage().text,
                  std::to_string(count) + (count == 1 ? " recorded activity" : " recorded activities"))
            << state.name;
    }
}

// The counterpart of the automatic closing: once the user has looked into a preview, it is no
// longer the model's to close.
TEST(WalkthroughPanelModel, AnInspectedPreviewStaysOpenWhenItsWorkEnds) {
    PanelHarness panel;
    ActivitySpec output{.id = "cmd",
                        .sequence = 2,
                        .status = "in_progress",
                        .itemType = "run_command",
                        .previewKind = "output",
                        .previewText = "a"};
    panel.model.update({walkthroughRunRecord("r1", "running", {output})}, true);
    // Has to come before the update that ends the work, since that update decides whether the row
    // closes.
    panel.model.inspected("cmd");
    output.status = "completed";
    panel.model.update({walkthroughRunRecord("r1", "running", {output})}, true);
    EXPECT_TRUE(panel.model.isExpanded("cmd"));
}

// Motion needs a visible panel, a live run and no request for reduced motion. The stage callback
// is separate: it fires when the banner changes, and its flag says whether to fade.
TEST(WalkthroughPanelModel, ReducedMotionNeverAnimatesAndStageChangesOnlyOnNewKeys) {
    PanelHarness panel;
    panel.model.setSurfaceVisible(true);
    const std::vector<Json> runs = {walkthroughRunRecord("r1", "running", {})};
    panel.model.update(runs, true);
    EXPECT_TRUE(panel.model.isAnimating());
    EXPECT_EQ(panel.surface.stages, std::vector<bool>{true});
    panel.model.update(runs, true);
    EXPECT_EQ(panel.surface.stages.size(), 1U); // same banner: no transition
    // The system setting and the panel's own override each stop the animation alone. The first is
    // switched off again before the second is tried, so the second check cannot pass because of
    // the first.
    panel.model.setSystemReducesMotion(true);
    EXPECT_FALSE(panel.model.isAnimating());
    EXPECT_EQ(panel.surface.animating, false);
    panel.model.setSystemReducesMotion(false);
    panel.model.setReduceMotionOverride(true);
    EXPECT_FALSE(panel.model.isAnimating());
    panel.model.update({walkthroughRunRecord("r1", "completed", {})}, true);
    // The change to "completed" is still announced under reduced motion, but with the fade flag
    // off, so the screen can swap the banner at once.
    EXPECT_EQ(panel.surface.stages, (std::vector<bool>{true, false}));
    // Hidden: no transition at all.
    panel.model.setSurfaceVisible(false);
    // "failed" would give a new banner, so the unchanged count of 2 comes from the panel being
    // hidden.
    panel.model.update({walkthroughRunRecord("r1", "failed", {})}, true);
    EXPECT_EQ(panel.surface.stages.size(), 2U);
}

// Continuing depends on the shown run, the link and the recovery availability together. Losing the
// link only disables the button, while showing another run hides it.
TEST(WalkthroughPanelModel, ContinueOnlyForTheShownContinuableRun) {
    PanelHarness panel;
    // Set before any run arrives, and it must survive the update. The text passed here does not
    // replace the button title, which stays "Continue work".
    panel.model.setRecoveryAvailability(true, true, "Resume the unfinished work");
    const Json failed = walkthroughRunRecord("r1", "failed", {}, 1700000000000.0);
    panel.model.update({failed}, true);
    EXPECT_TRUE(panel.model.continuationVisible());
    EXPECT_TRUE(panel.model.continuationEnabled());
    EXPECT_EQ(panel.model.continuationTitle(), "Continue work");
    panel.model.clickContinue();
    EXPECT_EQ(panel.continued, std::vector<std::string>{"r1"});
    panel.model.update({failed}, false);
    EXPECT_FALSE(panel.model.continuationEnabled());
    // A click while disabled must do nothing by itself, without relying on the screen to block it;
    // the count therefore stays at 1.
    panel.model.clickContinue();
    EXPECT_EQ(panel.continued.size(), 1U);
    // Pin an older completed run: the continuable one is no longer shown.
    const Json done = walkthroughRunRecord("r0", "completed", {}, 1690000000000.0);
    // "r0" is older, so the failed run is still the one followed here; it takes the pin below to
    // move the panel off it.
    panel.model.update({done, failed}, true);
    panel.model.selectRecordedRun("r0");
    EXPECT_FALSE(panel.model.continuationVisible());
#ifdef VAVEVIV_CORE_TEST_HOOKS
    // The probe obeys the same condition as a click and cannot continue a run that is not shown.
    panel.model.navigateProbe("continue");
    EXPECT_EQ(panel.continued.size(), 1U);
#endif
}

// Buttons need both a live link and a run with an id. Each part is taken away in turn, with the
// link restored before the id is removed.
TEST(WalkthroughPanelModel, ButtonsFollowTheLinkAndTheRun) {
    PanelHarness panel;
    Json paused = walkthroughRunRecord("r1", "awaiting_approval", {});
    panel.model.update({paused}, true);
    EXPECT_TRUE(panel.model.changesEnabled());
    EXPECT_TRUE(panel.model.outputEnabled());
    EXPECT_TRUE(panel.model.reviewVisible());
    EXPECT_TRUE(panel.model.reviewEnabled());
    panel.model.update({paused}, false);
    EXPECT_FALSE(panel.model.changesEnabled());
    EXPECT_FALSE(panel.model.outputEnabled());
    EXPECT_FALSE(panel.model.reviewEnabled());
    // Without an id there is nothing to select or request output for: the output button goes off
    // even though the link is up, and the callback reports no selection.
    paused.erase("id");
    panel.model.update({paused}, true);
    EXPECT_FALSE(panel.model.outputEnabled());
    EXPECT_EQ(panel.selections.back(), std::nullopt);
}

// Asking for a given activity outranks the filter: a row that is hidden could not be revealed, so
// the filter goes back to all first.
TEST(WalkthroughPanelModel, SelectingAHiddenActivityClearsTheFilters) {
    PanelHarness panel;
    panel.model.update({walkthroughRunRecord("r1", "completed",
                                  {{.id = "a"}, {.id = "b", .sequence = 2, .status = "failed"}})},
                       true);
    panel.model.setFilter(WalkthroughFilter::issues);
    // Confirms that only the failed "b" is visible, so "a" really is hidden before it is selected.
    ASSERT_EQ(panel.model.visibleActivities().size(), 1U);
    panel.model.selectActivity("a", true);
    EXPECT_EQ(panel.model.filter(), WalkthroughFilter::all);
    EXPECT_TRUE(panel.model.isExpanded("a"));
    // The index is that of "a" in the unfiltered list, which shows the rows were rebuilt before
    // the reveal.
    EXPECT_EQ(panel.surface.revealed, std::vector<std::size_t>{0});
    // An unknown id reveals nothing, so the count stays at 1.
    panel.model.selectActivity("missing", true);
    EXPECT_EQ(panel.surface.revealed.size(), 1U);
}

// The result tells the caller whether the key was used. With no search and no filter there is
// nothing to clear and it returns false, leaving the key free for other uses.
TEST(WalkthroughPanelModel, EscapeResetsOnlyWhenSomethingNarrows) {
    PanelHarness panel;
    panel.model.update({walkthroughRunRecord("r1", "completed", {{.id = "a"}})}, true);
    EXPECT_FALSE(panel.model.escapeInSearch());
    panel.model.setFilter(WalkthroughFilter::issues);
    EXPECT_TRUE(panel.model.escapeInSearch());
    EXPECT_EQ(panel.model.filter(), WalkthroughFilter::all);
    // Clearing the filter is announced as a full reset of the rows, not as insertions.
    EXPECT_EQ(panel.surface.changes.back().kind, WalkthroughRowsChange::Kind::reset);
}

#ifdef VAVEVIV_CORE_TEST_HOOKS
// The steps build on each other. Only "r0" is given files, so "history" must move the panel there
// before "file" has one to open, and "follow" then undoes the pin that "history" made.
TEST(WalkthroughPanelModel, ProbeActions) {
    PanelHarness panel;
    const Json older =
        walkthroughRunRecord("r0", "completed", {{.id = "x", .files = {"src/a.ts", "src/b.ts"}}}, 1.0e12);
    const Json newer = walkthroughRunRecord("r1", "completed", {{.id = "y"}}, 1.7e12);
    panel.model.update({older, newer}, true);
    panel.model.navigateProbe("expand");
    EXPECT_EQ(panel.model.diagnostics()["expandedActivities"], 1);
    // Expanding through the probe is reported as one change to the whole table, not as a toggle of
    // single rows.
    EXPECT_EQ(panel.surface.changes.back().kind, WalkthroughRowsChange::Kind::wholeTable);
    panel.model.navigateProbe("history");
    EXPECT_EQ(panel.model.diagnostics()["pinnedRun"], "r0");
    EXPECT_EQ(panel.model.diagnostics()["selectedRun"], "r0");
    panel.model.navigateProbe("file");
    // The activity lists two files; the first is the one opened.
    EXPECT_EQ(panel.opened, std::vector<std::string>{"src/a.ts"});
    panel.model.navigateProbe("follow");
    // In the diagnostics no pin reads as an empty string, whereas the model itself returns an
    // empty optional.
    EXPECT_EQ(panel.model.diagnostics()["pinnedRun"], "");
    panel.model.navigateProbe("reduced");
    EXPECT_EQ(panel.model.diagnostics()["reduceMotion"], true);
    // An unknown action must be accepted quietly; reaching the end of the test is the check.
    panel.model.navigateProbe("unknown");
}
#endif

// After disposal the model still accepts an update, but the new run, which would otherwise raise a
// selection, reaches no listener. This matters because the callbacks hold a pointer to their
// owner, which may be gone by then.
TEST(WalkthroughPanelModel, DisposeDropsEveryCallback) {
    PanelHarness panel;
    panel.model.dispose();
    panel.model.update({walkthroughRunRecord("r1", "completed", {})}, true);
    EXPECT_TRUE(panel.selections.empty());
    EXPECT_FALSE(panel.model.callbacks().onMoveProjectTask);
}

} // namespace
