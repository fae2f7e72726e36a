// ctest-labels: s04
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    TurnAccess::emit_tool_batch_completed_progress(*engine, nullptr, "tools-r0", {}, 0, kNow, false);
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
                                                   results, 4, kNow - 100, false);
    ASSERT_EQ(collected.events.size(), 1u);
    const ProgressEvent& event = collected.events[0];
    EXPECT_EQ(event.activity_id, "tools-r2");
    EXPECT_EQ(event.phase, ProgressPhase::Tool);
    EXPECT_EQ(event.status, ProgressStatus::Failed);
    EXPECT_EQ(event.message,
              "replace_file_content src/a.rs (+3/-1, 12ms); write_file src/a.rs (+2/-0, 5ms); "
              "run_command (err, 40ms); grep_search (ok, 7ms)");
    EXPECT_EQ(event.detail, "run_command: failed\n--- a\n+++ b");
    EXPECT_EQ(event.elapsed_ms, 12u + 5u + 40u + 7u) << "the calls' own time, not the turn's";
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

TEST(ToolBatchSummaryTest, ABatchEndsAsItsCallsEnded) {
    const auto refused = [](std::string tool) {
        auto r = timed_record(std::move(tool), {{"error", "denied"}}, 0, false);
        r.denial_class = kDenialClassRefused;
        return r;
    };
    const auto failed = [](std::string tool, std::string error) {
        auto r = timed_record(std::move(tool), {{"error", error}}, 0, false);
        r.error = std::move(error);
        return r;
    };
    struct Case {
        const char* name;
        std::vector<ToolCallRecord> batch;
        bool stopped;
        ProgressStatus status;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {"every call ran", {timed_record("view_file", "text", 2)}, false, ProgressStatus::Completed, std::nullopt},
        {"one refused write", {refused("write_file")}, false, ProgressStatus::Denied, std::nullopt},
        {"every call refused", {refused("write_file"), refused("run_command")}, false, ProgressStatus::Denied,
         std::nullopt},
        {"one refused, one ran", {refused("write_file"), timed_record("view_file", "text", 2)}, false,
         ProgressStatus::Denied, std::nullopt},
        {"a write the read-before-write guard refused",
         {failed("write_file", "Read src/a.py before changing it")}, false, ProgressStatus::Failed,
         "write_file: Read src/a.py before changing it"},
        {"failed beside a refusal", {refused("write_file"), failed("run_command", "exit 1")}, false,
         ProgressStatus::Failed, "run_command: exit 1"},
        {"stopped while it waited", {refused("run_command")}, true, ProgressStatus::Cancelled, std::nullopt},
        {"stopped while it ran", {failed("run_command", "Command execution cancelled by user")}, true,
         ProgressStatus::Cancelled, "run_command: Command execution cancelled by user"},
        {"stopped after every call ran", {timed_record("view_file", "text", 2)}, true, ProgressStatus::Completed,
         std::nullopt},
    };
    for (const auto& c : cases) {
        EngineHarness harness;
        auto engine = harness.engine();
        Collected collected;
        TurnAccess::emit_tool_batch_completed_progress(*engine, collected.listener(), "tools-r0",
                                                       c.batch, c.batch.size(), kNow, c.stopped);
        EXPECT_EQ(collected.events.at(0).status, c.status) << c.name;
        EXPECT_EQ(collected.events.at(0).detail, c.detail) << c.name;
    }
}

TEST(ToolBatchSummaryTest, ACommandsOutputIsTheBatchsPreviewAndItsWaitIsSaidApart) {
    auto command = timed_record("run_command", {{"exitCode", 0}, {"stdout", "ok 1\nok 2\n"}, {"stderr", "Ran 2 tests\n"}},
                                102);
    command.arguments = {{"command", "python3 -m unittest -v"}};
    command.approval_wait_ms = 11'326;
    const std::vector<ToolCallRecord> results = {command};
    EngineHarness harness;
    auto engine = harness.engine();
    Collected collected;
    TurnAccess::emit_tool_batch_completed_progress(*engine, collected.listener(), "tools-r1", results, 1, kNow,
                                                   false);
    const ProgressEvent& event = collected.events.at(0);
    EXPECT_EQ(event.status, ProgressStatus::Completed);
    EXPECT_EQ(event.message, "run_command python3 -m unittest -v (ok, 102ms, waited 11 s for your review)");
    EXPECT_EQ(event.elapsed_ms, 102u) << "the wait is no part of the row's time";
    EXPECT_EQ(event.metadata->preview_kind, "output");
    EXPECT_EQ(event.metadata->preview_text, "$ python3 -m unittest -v\nok 1\nok 2\nRan 2 tests\n");
    EXPECT_EQ(event.metadata->preview_limited, std::nullopt);
    EXPECT_EQ(event.detail, std::nullopt);
}

TEST(ToolBatchSummaryTest, ALongOutputKeepsItsTailOnACharacterBoundary) {
    // "é" is two bytes; 1,199 of them put a character across the start of the kept tail.
    std::string printed;
    for (int i = 0; i < 1199; ++i) printed += "\xC3\xA9";
    printed += "END";
    auto command = timed_record("run_command", {{"stdout", printed}}, 5, false);
    command.arguments = {{"command", "make"}};
    command.error = "exit 2";
    const std::vector<ToolCallRecord> results = {command};
    EngineHarness harness;
    auto engine = harness.engine();
    Collected collected;
    TurnAccess::emit_tool_batch_completed_progress(*engine, collected.listener(), "tools-r1", results, 1, kNow,
                                                   false);
    const ProgressEvent& event = collected.events.at(0);
    EXPECT_EQ(event.status, ProgressStatus::Failed);
    EXPECT_EQ(event.detail, "run_command: exit 2");
    ASSERT_TRUE(event.metadata->preview_text);
    const std::string& tail = *event.metadata->preview_text;
    EXPECT_LE(tail.size(), 1200u);
    EXPECT_GE(tail.size(), 1199u);
    EXPECT_TRUE(tail.ends_with("END"));
    EXPECT_EQ(static_cast<unsigned char>(tail.front()), 0xC3u);
    EXPECT_EQ(event.metadata->preview_limited, true);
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
                                                       results, 1, kNow, false);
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
                                                   results, 2, kNow, false);
    const ProgressEvent& event = collected.events.at(0);
    EXPECT_EQ(event.detail, "one\ntwo");
    EXPECT_EQ(event.metadata->preview_limited, true);
    EXPECT_EQ(event.metadata->files, std::nullopt);  // an empty path is no file
    EXPECT_EQ(event.message, "write_file (ok, 1ms); write_file (ok, 2ms)");
}

TEST(ToolBatchSummaryTest, EachCallIsNamedWithTheFileCommandOrQueryItWorkedOn) {
    struct Case {
        const char* name;
        nlohmann::json arguments;
        nlohmann::json output;
        bool success;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a read names its file", {{"path", "README.md"}}, "text", true, "view_file README.md (ok, 0ms)"},
        {"the resolved file wins", {{"path", "/w/README.md"}}, {{"relativePath", "README.md"}}, true,
         "view_file README.md (ok, 0ms)"},
        {"a search names its query", {{"query", "def total"}}, "hits", true, "view_file def total (ok, 0ms)"},
        {"a failed call too", {{"path", "gone.txt"}}, {{"error", "missing"}}, false, "view_file gone.txt (err, 0ms)"},
        {"a command's secret is redacted", {{"command", "curl -H 'Authorization: Bearer sk-abcdefghijklmnopqrstuvwxyz123456'"}},
         "", true, "view_file curl -H 'Authorization: Bearer [REDACTED:openai_key]' (ok, 0ms)"},
        {"an empty argument names nothing", {{"path", ""}, {"query", "x"}}, "text", true, "view_file (ok, 0ms)"},
        {"a non-text argument names nothing", {{"path", 3}}, "text", true, "view_file (ok, 0ms)"},
        {"no arguments", nlohmann::json(), "text", true, "view_file (ok, 0ms)"},
    };
    for (const auto& c : cases) {
        std::vector<ToolCallRecord> batch = {timed_record("view_file", c.output, 0, c.success)};
        batch[0].arguments = c.arguments;
        EngineHarness harness;
        auto engine = harness.engine();
        Collected collected;
        TurnAccess::emit_tool_batch_completed_progress(*engine, collected.listener(), "tools-r0", batch, 1, kNow,
                                                       false);
        EXPECT_EQ(collected.events.at(0).message, c.message) << c.name;
    }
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
                                                   results, 2, kNow, false);
    const ProgressEvent& event = collected.events.at(0);
    EXPECT_EQ(event.message, "view_file a.txt (ok, 3ms); list_dir (ok, 4ms)");
    EXPECT_EQ(event.detail, std::nullopt);
    EXPECT_EQ(event.metadata->lines_added, std::nullopt);
    EXPECT_EQ(event.metadata->lines_removed, std::nullopt);
    EXPECT_EQ(event.metadata->preview_kind, std::nullopt);
    EXPECT_EQ(event.metadata->files, std::vector<std::string>{"a.txt"});
}

} // namespace
