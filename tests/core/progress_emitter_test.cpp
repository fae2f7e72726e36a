// ctest-labels: s04
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine.hpp"
#include "core/engine_loop_internal.hpp"
#include "core/engine_support.hpp"

namespace {

using dz::core::engine_loop::TurnAccess;

using dz::core::kDenialClassRefused;
using dz::core::ToolCallRecord;
using dz::domain::types::ActivityMetadata;
using dz::domain::types::ProgressEvent;
using dz::domain::types::ProgressListener;
using dz::domain::types::ProgressPhase;
using dz::domain::types::ProgressStatus;
using dz::testing::EngineHarness;

constexpr std::uint64_t kNow = 1'700'000'000'000;

struct Collected {
    std::vector<ProgressEvent> events;
    ProgressListener listener() {
        return dz::domain::types::make_progress_listener([this](ProgressEvent e) { events.push_back(std::move(e)); });
    }
};

ToolCallRecord timed_record(std::string tool, nlohmann::json output, std::uint64_t ms, bool success = true) {
    ToolCallRecord r;
    r.tool = std::move(tool);
    r.output = std::move(output);
    r.duration_ms = ms;
    r.success = success;
    return r;
}

TEST(ProgressEmitterTest, WithoutAListenerNoSequenceNumberIsConsumed) {
    EngineHarness harness;
    auto engine = harness.engine();
    TurnAccess::emit_turn_progress(*engine, nullptr, "turn-1", ProgressPhase::Planning,
                                   ProgressStatus::Started, "x", std::nullopt, kNow, std::nullopt);
    auto empty = dz::domain::types::make_progress_listener(nullptr);
    TurnAccess::emit_turn_progress(*engine, empty, "turn-1", ProgressPhase::Planning,
                                   ProgressStatus::Started, "x", std::nullopt, kNow, std::nullopt);
    TurnAccess::emit_tool_batch_completed_progress(*engine, nullptr, "tools-r0", {}, 0, kNow);
    EXPECT_EQ(TurnAccess::progress_sequence(*engine), 0u);

    Collected collected;
    TurnAccess::emit_turn_progress(*engine, collected.listener(), "turn-1", ProgressPhase::Planning,
                                   ProgressStatus::Started, "Preparing", "more", kNow - 250,
                                   ActivityMetadata{.attempt = 1});
    ASSERT_EQ(collected.events.size(), 1u);
    const ProgressEvent& event = collected.events[0];
    EXPECT_EQ(event.sequence, 1u);
    EXPECT_EQ(event.elapsed_ms, 250u);
    EXPECT_EQ(event.timestamp, kNow);
    EXPECT_EQ(event.activity_id, "turn-1");
    EXPECT_EQ(event.message, "Preparing");
    EXPECT_EQ(event.detail, "more");
    EXPECT_EQ(event.metadata->attempt, 1u);
}

TEST(ProgressEmitterTest, ElapsedTimeIsZeroWhenTheStartLiesAhead) {
    EngineHarness harness;
    auto engine = harness.engine();
    Collected collected;
    TurnAccess::emit_turn_progress(*engine, collected.listener(), "turn-1",
                                   ProgressPhase::Completed, ProgressStatus::Completed,
                                   "Turn completed", std::nullopt, kNow + 5, std::nullopt);
    EXPECT_EQ(collected.events.at(0).elapsed_ms, 0u);
}

TEST(ToolBatchSummaryTest, SummarisesTheLastResultsOfTheRound) {
    EngineHarness harness;
    auto engine = harness.engine();
    const std::vector<ToolCallRecord> results = {
        timed_record("view_file", {{"relativePath", "old.txt"}}, 1),  // an earlier batch
        timed_record("replace_file_content",
               {{"relativePath", "src/a.rs"}, {"diff", "--- a\n+++ b"}, {"linesAdded", 3}, {"linesRemoved", 1}}, 12),
        timed_record("write_file", {{"relativePath", "src/a.rs"}, {"diff", "  \n"}, {"linesAdded", 2}, {"linesRemoved", 0}},
               5),
        timed_record("run_command", {{"error", "exit 1"}}, 40, false),
        timed_record("grep_search", "plain text output", 7),
    };
    Collected collected;
    TurnAccess::emit_tool_batch_completed_progress(*engine, collected.listener(), "tools-r2",
                                                   results, 4, kNow - 100);
    ASSERT_EQ(collected.events.size(), 1u);
    const ProgressEvent& event = collected.events[0];
    EXPECT_EQ(event.activity_id, "tools-r2");
    EXPECT_EQ(event.phase, ProgressPhase::Tool);
    EXPECT_EQ(event.status, ProgressStatus::Completed);
    EXPECT_EQ(event.message,
              "replace_file_content src/a.rs (+3/-1, 12ms); write_file src/a.rs (+2/-0, 5ms); "
              "run_command (err, 40ms); grep_search (ok, 7ms)");
    EXPECT_EQ(event.detail, "--- a\n+++ b");
    EXPECT_EQ(event.elapsed_ms, 100u);
    const ActivityMetadata expected{.completed_steps = 4,
                                    .total_steps = 4,
                                    .lines_added = 5,
                                    .lines_removed = 1,
                                    .source = "scheduler",
                                    .scope = "step",
                                    .item_type = "tool",
                                    .files = std::vector<std::string>{"src/a.rs"},
                                    .preview_kind = "diff",
                                    .preview_text = "--- a\n+++ b",
                                    .attempt = 1,
                                    .preview_limited = std::nullopt};
    EXPECT_EQ(event.metadata, expected);
}

TEST(ToolBatchSummaryTest, ABatchWhoseEveryCallWasRefusedIsReportedAsDenied) {
    const auto refused = [](std::string tool) {
        auto r = timed_record(std::move(tool), {{"error", "denied"}}, 0, false);
        r.denial_class = kDenialClassRefused;
        return r;
    };
    struct Case {
        const char* name;
        std::vector<ToolCallRecord> batch;
        ProgressStatus status;
    };
    const Case cases[] = {
        {"one refused write", {refused("write_file")}, ProgressStatus::Denied},
        {"every call refused", {refused("write_file"), refused("run_command")}, ProgressStatus::Denied},
        {"one refused, one ran", {refused("write_file"), timed_record("view_file", "text", 2)},
         ProgressStatus::Completed},
        {"failed, not refused", {timed_record("run_command", {{"error", "exit 1"}}, 40, false)},
         ProgressStatus::Completed},
    };
    for (const auto& c : cases) {
        EngineHarness harness;
        auto engine = harness.engine();
        Collected collected;
        TurnAccess::emit_tool_batch_completed_progress(*engine, collected.listener(), "tools-r0",
                                                       c.batch, c.batch.size(), kNow);
        EXPECT_EQ(collected.events.at(0).status, c.status) << c.name;
    }
}

TEST(ToolBatchSummaryTest, DiffLimitIsInclusiveAndCutsOnACharacterBoundary) {
    struct Case {
        const char* name;
        std::string diff;
        std::string expected_detail;
        std::optional<bool> limited;
    };
    const std::string exact(3500, 'd');
    const std::string over(3501, 'd');
    // A two-byte character occupying bytes 3499 and 3500 (0-based) straddles the limit.
    const std::string straddling = std::string(3499, 'd') + "\xC3\xA9" + "tail";
    const Case cases[] = {
        {"exactly at the limit", exact, exact, std::nullopt},
        {"one byte over", over, std::string(3500, 'd') + "\n...[diff truncated]", true},
        {"character across the limit", straddling, std::string(3499, 'd') + "\n...[diff truncated]", true},
    };
    for (const auto& c : cases) {
        EngineHarness harness;
        auto engine = harness.engine();
        const std::vector<ToolCallRecord> results = {timed_record("write_file", {{"diff", c.diff}}, 1)};
        Collected collected;
        TurnAccess::emit_tool_batch_completed_progress(*engine, collected.listener(), "tools-r0",
                                                       results, 1, kNow);
        const ProgressEvent& event = collected.events.at(0);
        EXPECT_EQ(event.detail, c.expected_detail) << c.name;
        EXPECT_EQ(event.metadata->preview_text, c.expected_detail) << c.name;
        EXPECT_EQ(event.metadata->preview_limited, c.limited) << c.name;
    }
}

TEST(ToolBatchSummaryTest, DiffsAreJoinedAndATruncatedToolMarksTheBatch) {
    EngineHarness harness;
    auto engine = harness.engine();
    const std::vector<ToolCallRecord> results = {
        timed_record("write_file", {{"diff", "one"}, {"diffTruncated", true}}, 1),
        timed_record("write_file", {{"diff", "two"}, {"relativePath", ""}}, 2),
    };
    Collected collected;
    TurnAccess::emit_tool_batch_completed_progress(*engine, collected.listener(), "tools-r0",
                                                   results, 2, kNow);
    const ProgressEvent& event = collected.events.at(0);
    EXPECT_EQ(event.detail, "one\ntwo");
    EXPECT_EQ(event.metadata->preview_limited, true);
    EXPECT_EQ(event.metadata->files, std::nullopt);  // an empty path is no file
    EXPECT_EQ(event.message, "write_file (ok, 1ms); write_file (ok, 2ms)");
}

TEST(ToolBatchSummaryTest, BatchWithoutCountsOrDiffsCarriesNeither) {
    EngineHarness harness;
    auto engine = harness.engine();
    const std::vector<ToolCallRecord> results = {
        timed_record("view_file", {{"relativePath", "a.txt"}, {"linesAdded", -1}, {"linesRemoved", 0}}, 3),
        timed_record("list_dir", {{"linesAdded", 0}, {"linesRemoved", 0}}, 4),
    };
    Collected collected;
    TurnAccess::emit_tool_batch_completed_progress(*engine, collected.listener(), "tools-r0",
                                                   results, 2, kNow);
    const ProgressEvent& event = collected.events.at(0);
    EXPECT_EQ(event.message, "view_file (ok, 3ms); list_dir (ok, 4ms)");
    EXPECT_EQ(event.detail, std::nullopt);
    EXPECT_EQ(event.metadata->lines_added, std::nullopt);
    EXPECT_EQ(event.metadata->lines_removed, std::nullopt);
    EXPECT_EQ(event.metadata->preview_kind, std::nullopt);
    EXPECT_EQ(event.metadata->files, std::vector<std::string>{"a.txt"});
}

} // namespace
