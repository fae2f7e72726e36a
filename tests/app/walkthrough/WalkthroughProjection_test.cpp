// ctest-labels: s23
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"

namespace {

using vaveviv::core::compactJsonByteCount;
using vaveviv::core::Json;
using vaveviv::core::WalkthroughActivity;
using vaveviv::core::WalkthroughProjection;

// The record leaves out startedSequence unless a start is given, so tests can see the projection
// fill it in: a record with sequence 5 and no start ends up with startedSequence 5.
Json sequencedActivity(const std::string& id, std::int64_t sequence,
                       const std::string& message = "m",
                       std::optional<std::int64_t> started = std::nullopt) {
    Json record = {{"activityId", id},
                   {"sequence", sequence},
                   {"phase", "writing"},
                   {"status", "completed"},
                   {"message", message}};
    if (started) record["startedSequence"] = *started;
    return record;
}

// Goes through the decoder rather than the raw JSON, so the result shows the order and the set of
// activities as activities() reports them.
std::vector<std::string> ids(const Json& run) {
    std::vector<std::string> out;
    for (const auto& a : WalkthroughProjection::activities(run)) out.push_back(a.id);
    return out;
}

// The returned reference points into run, so run has to outlive it and must not be changed while
// it is in use.
const Json& onlyActivity(const Json& run) {
    EXPECT_EQ(run["activities"].size(), 1U);
    return run["activities"][0];
}

// The mark starts at 4. The first x at 5 passes and raises it to 5, y at 3 is below it, and the
// second x at 5 is no longer above it, so m1 stays. The mark therefore has to move during the
// batch and not after it.
TEST(WalkthroughProjectionApply, AppliesOnlyTheFirstNewerVersionOfEachSequence) {
    Json run = {{"id", "r1"}, {"state", "running"}, {"activitySequence", 4}};
    const Json::array_t events = {sequencedActivity("x", 5, "m1"), sequencedActivity("y", 3),
                                  sequencedActivity("x", 5, "m3")};
    ASSERT_TRUE(WalkthroughProjection::apply(events, run));
    const auto& x = onlyActivity(run);
    EXPECT_EQ(x["activityId"], "x");
    EXPECT_EQ(x["message"], "m1");
    EXPECT_EQ(x["startedSequence"], 5);
    EXPECT_EQ(run["activitySequence"], 5);
    EXPECT_EQ(run["activityCount"], 1);
}

// Sequence 5 is above the stored mark of 4, so the state alone is what blocks the event here. The
// array at the end covers a run that is not an object: apply must return false and not turn it
// into one.
TEST(WalkthroughProjectionApply, TerminalRunsAndNonObjectsAreNeverTouched) {
    for (const std::string state :
         {"completed", "failed", "cancelled", "interrupted", "timed_out"}) {
        Json run = {{"id", "r1"}, {"state", state}, {"activitySequence", 4}};
        const Json before = run;
        EXPECT_FALSE(WalkthroughProjection::apply({sequencedActivity("x", 5, "m1")}, run)) << state;
        EXPECT_EQ(run, before) << state;
    }
    Json notARun = Json::array();
    EXPECT_FALSE(WalkthroughProjection::apply({sequencedActivity("x", 5)}, notARun));
    EXPECT_EQ(notARun, Json::array());
}

// The run stores no mark, so applying a at 4 sets it. After that come an empty batch, a record
// without a sequence, a new activity exactly at the mark, and two records below it. The mark
// belongs to the whole run: b is refused at 4 although it has not been seen before.
TEST(WalkthroughProjectionApply, StaleUndecodableOrMissingActivitiesChangeNothing) {
    Json run = {{"id", "r1"}, {"state", "running"}};
    ASSERT_TRUE(WalkthroughProjection::apply({sequencedActivity("a", 4)}, run));
    // One run serves all the cases. That works because each of them has to leave it equal to this
    // copy.
    const Json before = run;
    const std::vector<Json::array_t> cases = {
        {},
        {Json{{"activityId", "b"}}},
        {sequencedActivity("b", 4)},
        {sequencedActivity("a", 3), sequencedActivity("b", 2)},
    };
    for (const auto& events : cases) {
        EXPECT_FALSE(WalkthroughProjection::apply(events, run)) << Json(events).dump();
        EXPECT_EQ(run, before);
    }
}

// The activity seven first appears at 7. The first update claims a start of 10, the second gives
// none and has sequence 13; neither may replace the 7. Otherwise seven would sort after eight and
// the list would jump on each update.
TEST(WalkthroughProjectionApply, AnActivityKeepsItsFirstStartPosition) {
    Json run = {{"id", "r1"}, {"state", "running"}};
    ASSERT_TRUE(WalkthroughProjection::apply(
        {sequencedActivity("six", 6), sequencedActivity("seven", 7), sequencedActivity("eight", 8)},
        run));
    for (const auto& update :
         {sequencedActivity("seven", 12, "later", 10), sequencedActivity("seven", 13, "last")}) {
        ASSERT_TRUE(WalkthroughProjection::apply({update}, run));
        EXPECT_EQ(ids(run), (std::vector<std::string>{"six", "seven", "eight"}));
        EXPECT_EQ(run["activities"][1]["startedSequence"], 7);
    }
    EXPECT_EQ(run["activities"][1]["message"], "last");
    // Updates to a known activity raise the mark to 13 but leave the count at 3.
    EXPECT_EQ(run["activityCount"], 3);
    EXPECT_EQ(run["activitySequence"], 13);
}

// The stored mark is 2 but the list already reaches 9, so b at 9 is refused and b at 10 is taken.
// The count goes from 40 to 41 even though the list holds two entries, because it also covers
// activities that are no longer kept.
TEST(WalkthroughProjectionApply, HighWaterMarkAndCountStartFromTheStoredRun) {
    // The stored counters may be behind or ahead of the list; the larger mark holds.
    Json run = {{"state", "running"},
                {"activities", {sequencedActivity("a", 9)}},
                {"activitySequence", 2},
                {"activityCount", 40}};
    EXPECT_FALSE(WalkthroughProjection::apply({sequencedActivity("b", 9)}, run));
    ASSERT_TRUE(WalkthroughProjection::apply({sequencedActivity("b", 10)}, run));
    EXPECT_EQ(run["activityCount"], 41);
    EXPECT_EQ(run["activitySequence"], 10);

    // Neither counter is stored here. The count starts at the two decoded activities, and the
    // update of a adds nothing to it.
    Json uncounted = {{"state", "running"},
                      {"activities", {sequencedActivity("a", 1), sequencedActivity("b", 2)}}};
    ASSERT_TRUE(WalkthroughProjection::apply({sequencedActivity("a", 3)}, uncounted));
    EXPECT_EQ(uncounted["activityCount"], 2) << "missing count starts at the decoded ones";

    // A negative stored count is not carried on: one new activity gives 1, not -4.
    Json negative = {{"state", "running"}, {"activityCount", -5}};
    ASSERT_TRUE(WalkthroughProjection::apply({sequencedActivity("a", 3)}, negative));
    EXPECT_EQ(negative["activityCount"], 1);
}

// For a, sequence 3 beats 2 although it comes first in the list. For b both versions have sequence
// 4, so the later entry wins. Applying c at 5 is what makes the projection rewrite the list, which
// then holds a, b and c in order of start.
TEST(WalkthroughProjectionApply, DuplicateStoredIdsKeepTheNewerOrLaterVersion) {
    Json run = {{"state", "running"},
                {"activities",
                 {sequencedActivity("a", 3, "newer"), sequencedActivity("a", 2, "older"),
                  sequencedActivity("b", 4, "one"), sequencedActivity("b", 4, "two")}}};
    ASSERT_TRUE(WalkthroughProjection::apply({sequencedActivity("c", 5)}, run));
    const auto decoded = WalkthroughProjection::activities(run);
    ASSERT_EQ(decoded.size(), 3U);
    EXPECT_EQ(decoded[0].message, "newer");
    EXPECT_EQ(decoded[1].message, "two");
}

// The list is capped at 120 entries while the count goes on rising: after 121 distinct activities
// it reads 121 and the list still holds 120.
TEST(WalkthroughProjectionRetention, The121stActivityPushesOutTheOldestByStart) {
    Json run = {{"state", "running"}};
    Json::array_t events;
    for (int i = 1; i <= 120; ++i) events.push_back(sequencedActivity("a" + std::to_string(i), i));
    ASSERT_TRUE(WalkthroughProjection::apply(events, run));
    // Exactly 120 entries fit, so nothing has been dropped yet.
    EXPECT_EQ(run["activities"].size(), 120U);
    // An update of the oldest keeps its start, so it is still the oldest and leaves first.
    ASSERT_TRUE(WalkthroughProjection::apply({sequencedActivity("a1", 121)}, run));
    ASSERT_TRUE(WalkthroughProjection::apply({sequencedActivity("new", 122)}, run));
    const auto kept = ids(run);
    ASSERT_EQ(kept.size(), 120U);
    EXPECT_EQ(kept.front(), "a2");
    EXPECT_EQ(kept.back(), "new");
    EXPECT_EQ(run["activityCount"], 121);
    EXPECT_EQ(run["activitySequence"], 122);
}

// Start decides first, and sequence breaks the tie. The activity first starts at 1; early and late
// both start at 3 and follow by their sequences, 4 and 9.
TEST(WalkthroughProjectionRetention, EqualStartsAreOrderedBySequence) {
    const Json run = {{"activities",
                       {sequencedActivity("late", 9, "m", 3), sequencedActivity("early", 4, "m", 3),
                        sequencedActivity("first", 2, "m", 1)}}};
    EXPECT_EQ(ids(WalkthroughProjection::bounded(run)),
              (std::vector<std::string>{"first", "early", "late"}));
}

// The text is made of plain one-byte characters that JSON does not escape, so bytes is also its
// size in the written record.
Json withPreview(const std::string& id, std::int64_t sequence, std::size_t bytes) {
    Json record = sequencedActivity(id, sequence);
    record["preview"] = {{"kind", "diff"}, {"text", std::string(bytes, 'd')}};
    return record;
}

// Eighty previews of 4000 bytes hold 320000 bytes of text, so the size limit takes effect well
// before the limit of 120 entries.
TEST(WalkthroughProjectionRetention, TheByteBudgetDropsTheOldestEvenBelow120) {
    Json::array_t records;
    for (int i = 1; i <= 80; ++i) records.push_back(withPreview("p" + std::to_string(i), i, 4000));
    const Json out = WalkthroughProjection::bounded({{"activities", records}});
    const auto kept = ids(out);
    ASSERT_LT(kept.size(), 80U);
    EXPECT_EQ(kept.back(), "p80");
    EXPECT_LE(*compactJsonByteCount(out["activities"]), WalkthroughProjection::kMaxActivityBytes);
    // One more retained activity would not have fitted.
    Json::array_t oneMore = out["activities"];
    // Puts the newest dropped activity back in front to show that no more was dropped than needed.
    // With 60 kept, p21 is the first kept and p20 the newest dropped, at index 80 - 60 - 1 = 19.
    // The check above that fewer than 80 were kept stops this index from wrapping below zero. The
    // retained form is used because that is what the list stores.
    oneMore.insert(oneMore.begin(),
                   WalkthroughActivity::parse(records[80 - kept.size() - 1])->retainedValue());
    EXPECT_GT(*compactJsonByteCount(Json(oneMore)), WalkthroughProjection::kMaxActivityBytes);
    // No count was stored, so it comes from all 80 decoded activities, including those the budget
    // dropped.
    EXPECT_EQ(out["activityCount"], 80);
}

// Fills a list with large records, then sizes the preview text of the last one so that the whole
// list comes to exactly the limit. A second pass adds one byte and expects the oldest record to
// go.
TEST(WalkthroughProjectionRetention, AListOfExactlyTheBudgetIsKeptOneByteMoreIsNot) {
    constexpr auto kLimit = WalkthroughProjection::kMaxActivityBytes;
    // Measures the retained form, since decoding may add or change keys and the raw record would
    // give a different size.
    const auto formBytes = [](const Json& record) {
        return *compactJsonByteCount(WalkthroughActivity::parse(record)->retainedValue());
    };
    Json filler = sequencedActivity("f", 1, std::string(1000, 'm'));
    filler["detail"] = std::string(2000, 'd');
    Json last = sequencedActivity("last", 1);
    last["preview"] = {{"kind", "diff"}, {"text", ""}};
    Json::array_t records;
    std::size_t total = 2; // the brackets
    std::int64_t sequence = 1;
    for (;; ++sequence) {
        filler["activityId"] = "f" + std::to_string(sequence);
        filler["sequence"] = sequence;
        last["sequence"] = sequence + 1;
        // Each record after the first also costs the comma in front of it.
        const auto cost = formBytes(filler) + (records.empty() ? 0 : 1);
        // Stops while there is still room for a comma and the last record with an empty text. What
        // remains is then smaller than about one filler, so a single preview text can take it up.
        if (total + cost + 1 + formBytes(last) > kLimit) break;
        records.push_back(filler);
        total += cost;
    }
    // The last record takes the sequence of the filler that did not fit. It is measured again
    // below because a sequence with fewer digits, such as 9 instead of 10, changes its size.
    last["sequence"] = sequence;
    const auto room = kLimit - total - 1 - formBytes(last);
    // The padding has to stay within the preview limit, or the text might not be kept whole and
    // the total would miss the target.
    ASSERT_LE(room, WalkthroughActivity::kMaxDiffPreviewBytes);
    for (const std::size_t extra : {0U, 1U}) {
        Json newest = last;
        // Each x adds exactly one byte, so room characters reach the limit and room + 1 pass it by
        // one.
        newest["preview"]["text"] = std::string(room + extra, 'x');
        Json::array_t all = records;
        all.push_back(newest);
        const auto out = WalkthroughProjection::bounded({{"activities", all}});
        if (extra == 0) {
            EXPECT_EQ(out["activities"].size(), all.size());
            EXPECT_EQ(*compactJsonByteCount(out["activities"]), kLimit);
        } else {
            // One byte too many costs a whole record: f1 goes, f2 becomes the first, and the total
            // falls below the limit.
            ASSERT_EQ(out["activities"].size(), all.size() - 1);
            EXPECT_EQ(out["activities"][0]["activityId"], "f2");
            EXPECT_LT(*compactJsonByteCount(out["activities"]), kLimit);
        }
    }
}

TEST(WalkthroughProjectionBounded, WritesTheThreeKeysWhateverTheRecordHolds) {
    struct Case {
        Json run;
        std::int64_t count;
        std::int64_t sequence;
        std::size_t kept;
    };
    // Counters come out as the larger of the stored value and what the list shows. In the last
    // case the stored count 5 beats the one record, while sequence 3 beats the stored mark 1. A
    // count of the wrong type is read as 0, and a missing or unusable list becomes an empty array.
    const std::vector<Case> cases = {
        {{{"id", "r"}}, 0, 0, 0},
        {{{"activityCount", 7}, {"activitySequence", 9}}, 7, 9, 0},
        {{{"activities", "nope"}, {"activityCount", "x"}}, 0, 0, 0},
        // A list holding anything but objects is not a list of activities.
        {{{"activities", {sequencedActivity("a", 3), 5}}}, 0, 0, 0},
        // Records that do not decode count toward the counters but are not kept.
        {{{"activities", {sequencedActivity("a", 3), Json{{"sequence", 12}}}}}, 2, 12, 1},
        {{{"activities", {sequencedActivity("a", 3)}},
          {"activityCount", 5},
          {"activitySequence", 1}},
         5,
         3,
         1},
    };
    for (const auto& c : cases) {
        const auto out = WalkthroughProjection::bounded(c.run);
        EXPECT_EQ(out["activityCount"], c.count) << c.run.dump();
        EXPECT_EQ(out["activitySequence"], c.sequence) << c.run.dump();
        ASSERT_TRUE(out["activities"].is_array()) << c.run.dump();
        EXPECT_EQ(out["activities"].size(), c.kept) << c.run.dump();
    }
    // Keys the projection does not know pass through unchanged.
    EXPECT_EQ(WalkthroughProjection::bounded({{"id", "r"}, {"x", 1}})["x"], 1);
}

// Revision 3 is below 4, so the incoming run is ignored as a whole, including its completed state
// and its activity b. The stored run is still put through bounded, which is why the result is
// compared with that and not with stored itself.
TEST(WalkthroughProjectionMerged, ALowerRevisionLeavesTheStoredRunBounded) {
    const Json stored = {{"id", "r"},
                         {"revision", 4},
                         {"state", "running"},
                         {"activities", {sequencedActivity("a", 1)}}};
    const Json incoming = {{"id", "r"},
                           {"revision", 3},
                           {"state", "completed"},
                           {"activities", {sequencedActivity("b", 2)}}};
    EXPECT_EQ(WalkthroughProjection::merged(stored, incoming),
              WalkthroughProjection::bounded(stored));
}

// The incoming run supplies the keys, so kept disappears, but the counters still take the larger
// side: count 9 from stored and sequence 20 from incoming. For a, both sides are at sequence 3 and
// the stored version wins; for b, 6 beats 5. This tie rule differs from the one within a single
// list, where the later entry wins.
TEST(WalkthroughProjectionMerged, EqualRevisionsUniteTheListsAndTheIncomingKeysWin) {
    const Json stored = {
        {"id", "r"},
        {"revision", 4},
        {"state", "running"},
        {"kept", true},
        {"activityCount", 9},
        {"activities",
         {sequencedActivity("a", 3, "stored a"), sequencedActivity("b", 5, "stored b"),
          sequencedActivity("c", 1, "only stored")}}};
    const Json incoming = {
        {"id", "r"},
        {"revision", 4},
        {"state", "completed"},
        {"activitySequence", 20},
        {"activities",
         {sequencedActivity("a", 3, "incoming a"), sequencedActivity("b", 6, "incoming b"),
          sequencedActivity("d", 2, "only incoming")}}};
    const auto out = WalkthroughProjection::merged(stored, incoming);
    EXPECT_EQ(out["state"], "completed");
    EXPECT_FALSE(out.contains("kept"));
    EXPECT_EQ(out["activityCount"], 9);
    EXPECT_EQ(out["activitySequence"], 20);
    std::map<std::string, std::string> messages;
    for (const auto& a : WalkthroughProjection::activities(out)) messages[a.id] = a.message;
    EXPECT_EQ(
        messages,
        (std::map<std::string, std::string>{
            {"a", "stored a"}, {"b", "incoming b"}, {"c", "only stored"}, {"d", "only incoming"}}));
    // Ordered by start across both sides: c at 1, d at 2, a at 3, then b.
    EXPECT_EQ(ids(out), (std::vector<std::string>{"c", "d", "a", "b"}));

    // With no counters on either side, both come from the united list: two activities, highest
    // sequence 8.
    const auto counted = WalkthroughProjection::merged(
        {{"revision", 1}},
        {{"revision", 2}, {"activities", {sequencedActivity("x", 7), sequencedActivity("y", 8)}}});
    EXPECT_EQ(counted["activityCount"], 2);
    EXPECT_EQ(counted["activitySequence"], 8);
}

// The incoming record has a new state and no activities, so the open edit comes from the stored
// run and has to be closed by the state alone. A completed run closes it as completed and clears
// its progress detail; failed and timed_out both give failed, cancelled gives cancelled, and these
// keep the detail. A running run leaves it open.
TEST(WalkthroughProjectionMerged, ARunThatEndsClosesEveryActivityLeftOpen) {
    struct Case {
        const char* runState;
        const char* status; // of the activity that was left in progress
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"completed", "completed", ""},
        {"failed", "failed", "Live edit in progress for notes/hello.txt"},
        {"timed_out", "failed", "Live edit in progress for notes/hello.txt"},
        {"cancelled", "cancelled", "Live edit in progress for notes/hello.txt"},
        {"running", "in_progress", "Live edit in progress for notes/hello.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runState);
        auto open = sequencedActivity("edit", 2);
        open["status"] = "in_progress";
        open["detail"] = "Live edit in progress for notes/hello.txt";
        const Json stored = {{"id", "r"},
                             {"state", "running"},
                             {"activities", {open, sequencedActivity("done", 1)}}};
        const Json incoming = {{"id", "r"}, {"state", c.runState}};
        // Closing has to work on both paths, when two runs are merged and when a single run is
        // bounded.
        for (const auto& run : {WalkthroughProjection::merged(stored, incoming),
                                WalkthroughProjection::bounded(Json{{"id", "r"},
                                                                    {"state", c.runState},
                                                                    {"activities", {open}}})}) {
            std::map<std::string, WalkthroughActivity> byId;
            for (auto& a : WalkthroughProjection::activities(run)) byId.emplace(a.id, a);
            ASSERT_TRUE(byId.contains("edit"));
            EXPECT_EQ(byId.at("edit").status, c.status);
            EXPECT_EQ(byId.at("edit").detail, c.detail);
            // The activity done exists in the merged run but not in the bounded one. Where it
            // exists, its finished status must survive even a failed or cancelled run.
            if (byId.contains("done")) { EXPECT_EQ(byId.at("done").status, "completed"); }
        }
    }
}

TEST(WalkthroughProjectionPreferredRun, FollowsPinnedThenActiveThenNotQueued) {
    const auto run = [](const std::string& id, const std::string& state) {
        return Json{{"id", id}, {"state", state}};
    };
    struct Case {
        Json::array_t runs;
        std::optional<std::string> pinned;
        std::optional<std::string> expected;
    };
    // A pinned id wins even over a running run. An unknown pin such as zz is ignored, and of
    // several active runs the last one is chosen: b, not a. Queued does not count as active, so a
    // completed run beats two queued ones, and if all are queued the first is taken. A state that
    // is not a string counts as not queued. An empty list gives null, pinned or not.
    const std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt},
        {{}, "x", std::nullopt},
        {{run("a", "completed"), run("b", "running"), run("c", "failed")}, "a", "a"},
        {{run("a", "running"), run("b", "cancelling"), run("c", "failed")}, "zz", "b"},
        {{run("a", "awaiting_approval"), run("b", "completed")}, std::nullopt, "a"},
        {{run("a", "completed"), run("b", "queued"), run("c", "queued")}, std::nullopt, "a"},
        {{run("a", "queued"), run("b", "queued")}, std::nullopt, "a"},
        {{run("a", "queued"), Json{{"id", "b"}, {"state", 3}}}, std::nullopt, "b"},
    };
    for (const auto& c : cases) {
        const Json* chosen = WalkthroughProjection::preferredRun(
            c.runs, c.pinned ? std::optional<std::string_view>(*c.pinned) : std::nullopt);
        if (!c.expected) {
            EXPECT_EQ(chosen, nullptr);
            continue;
        }
        ASSERT_NE(chosen, nullptr) << Json(c.runs).dump();
        EXPECT_EQ((*chosen)["id"], *c.expected) << Json(c.runs).dump();
    }
}

// The record must decode, as the result of parse is used without a check.
WalkthroughActivity decoded(Json record) { return *WalkthroughActivity::parse(record); }

Json withStatus(const std::string& id, std::int64_t sequence, const std::string& status) {
    Json record = sequencedActivity(id, sequence);
    record["status"] = status;
    return record;
}

// The batch line needs the flag to be true and the last turn activity to hold usable step numbers.
// With the flag false, the open activity r is reported as having no recorded finish instead of as
// running. The turn activity itself is left out of the counts: its status is completed, yet the
// total stays at 2 for c1 and c2.
TEST(WalkthroughProjectionSummary, CurrentBatchThenCounts) {
    Json turn = sequencedActivity("turn", 10);
    turn["metadata"] = {{"scope", "turn"}, {"completedSteps", 3}, {"totalSteps", 5}};
    std::vector<WalkthroughActivity> list = {decoded(withStatus("r", 1, "in_progress")),
                                             decoded(withStatus("c1", 2, "completed")),
                                             decoded(withStatus("c2", 3, "completed")),
                                             decoded(withStatus("f", 4, "failed")), decoded(turn)};
    EXPECT_EQ(WalkthroughProjection::progressSummary(list, true),
              "Current batch · 3 of 5 actions finished");
    EXPECT_EQ(WalkthroughProjection::progressSummary(list, false),
              "1 without a recorded finish · 2 completed · 1 issue");

    // Six finished steps out of five cannot be right, so the summary falls back to the counts.
    turn["metadata"]["completedSteps"] = 6;
    list.back() = decoded(turn);
    EXPECT_EQ(WalkthroughProjection::progressSummary(list, true),
              "1 running · 2 completed · 1 issue");

    // Only the last turn activity counts, even when an earlier one would qualify.
    Json earlier = sequencedActivity("turn0", 9);
    earlier["metadata"] = {{"scope", "turn"}, {"completedSteps", 1}, {"totalSteps", 2}};
    list.insert(list.begin(), decoded(earlier));
    EXPECT_EQ(WalkthroughProjection::progressSummary(list, true),
              "1 running · 2 completed · 1 issue");
}

// An assistant message is left out even when it failed, and a queued action fits none of the
// groups, so each gives an empty text alone. Denied and cancelled both count as issues, which
// makes 2 for the mixed list. The cancelled record has no itemType and still counts as an action.
TEST(WalkthroughProjectionSummary, CountsOnlyActionsAndChecks) {
    Json message = withStatus("m", 1, "failed");
    message["metadata"] = {{"itemType", "assistant_message"}};
    Json check = withStatus("v", 2, "denied");
    check["metadata"] = {{"itemType", "workspace_check"}};
    Json cancelled = withStatus("x", 3, "cancelled");
    Json other = withStatus("o", 4, "queued");
    EXPECT_EQ(WalkthroughProjection::progressSummary({decoded(message)}, true), "");
    EXPECT_EQ(WalkthroughProjection::progressSummary({decoded(other)}, true), "");
    EXPECT_EQ(WalkthroughProjection::progressSummary({}, false), "");
    EXPECT_EQ(WalkthroughProjection::progressSummary(
                  {decoded(message), decoded(check), decoded(cancelled), decoded(other)}, true),
              "2 issues");
}

} // namespace
