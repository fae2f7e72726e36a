// ctest-labels: s01 s04 s09
#include <string>

#include <gtest/gtest.h>

#include "domain/turn_receipt.hpp"

namespace {

namespace dz_json = dz::plumbing::json;
using namespace dz::domain;

// One line of the receipts log with every field present.
const std::string kFullLine =
    R"({"schema":"vaveviv.receipt/v1","turnId":"turn-3","frameIndex":4,"timestampMs":1794326871123,)"
    R"("provider":"openai","model":"gpt-6-luna","posture":"accept_edits","outcome":"completed","durationMs":8123,)"
    R"("usage":{"promptTokens":1200,"completionTokens":300,"cachedPromptTokens":1000,"isExact":true},)"
    R"("billingDisplay":"$0.0123","billingKind":"metered","prefixHash":"0a1b2c3d","prefixStatus":"repinned:tools changed",)"
    R"("snapshotBefore":"snap_3_44136fa3","snapshotAfter":"snap_3_9f86d081",)"
    R"("fileChanges":[{"path":"src/main.rs","kind":"modified","linesAdded":3,"linesRemoved":1,"afterHash":"9f86d081"},)"
    R"({"path":"old.txt","kind":"deleted","linesAdded":0,"linesRemoved":7,"afterHash":"00000000"}],)"
    R"("commands":[{"command":"cargo test","outcome":"exit_0","sandboxed":true,"durationMs":5000},)"
    R"({"command":"rm -rf /","outcome":"denied","sandboxed":false,"durationMs":0}],)"
    R"x("approvals":["run_command: allow_once (shell_default)","write_file: allow_session (write:src)"],"toolsRun":6,)x"
    R"("notRecorded":["external_network_side_effects_outside_workspace","ignored_build_directories_target_node_modules","files_larger_than_2mib"],)"
    R"("claimCeiling":["2_files_modified_verified_by_cas","1_commands_executed"],)"
    R"("ciGate":{"passed":true,"gate":"vaveviv-daz","theme":"strict","phase":"ci","exitCode":0,"durationMs":900,"blockingCount":0,"advisoryCount":1,"summary":"ok\n\u0001\"quoted\" é"},)"
    R"("orchestration":{"llmRounds":3,"llmWaitMs":6000,"toolExecMs":1500,"casMs":40,"parallelToolRounds":1,"maxParallelTools":2,"coalescedReads":1,"retries":0}})";

TurnReceipt bare_receipt() {
    TurnReceipt r;
    r.turnId = "turn-1";
    r.frameIndex = 1;
    r.provider = "ollama";
    r.model = "qwen";
    r.posture = "ask";
    r.outcome = "failed";
    r.billingDisplay = "$0.0000 (local)";
    r.billingKind = "local_no_bill";
    r.prefixHash = "00000000";
    r.prefixStatus = "pinned_initial";
    r.notRecorded = not_recorded(std::string("cas_pre_snapshot_unavailable"));
    r.claimCeiling = claim_ceiling(true, 0, {});
    return r;
}

TEST(TurnReceiptRecord, FullLineRoundTripsByteForByte) {
    auto r = read_receipt(kFullLine);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(r->usage.cached_prompt_tokens, 1000u);
    ASSERT_TRUE(r->ciGate);
    EXPECT_EQ(r->ciGate->summary, "ok\n\x01\"quoted\" \xc3\xa9");
    ASSERT_TRUE(r->orchestration);
    EXPECT_EQ(r->orchestration->llmWaitMs, 6000u);
    EXPECT_EQ(receipt_to_compact(*r), kFullLine);
}

TEST(TurnReceiptRecord, ValueFormSortsKeys) {
    auto r = read_receipt(kFullLine);
    ASSERT_TRUE(r);
    const auto text = dz_json::to_compact(receipt_to_value(*r));
    EXPECT_EQ(text.rfind(R"({"approvals":)", 0), 0u) << text;
    EXPECT_EQ(dz_json::to_compact(file_changes_to_value(r->fileChanges)),
              R"([{"afterHash":"9f86d081","kind":"modified","linesAdded":3,"linesRemoved":1,"path":"src/main.rs"},)"
              R"({"afterHash":"00000000","kind":"deleted","linesAdded":0,"linesRemoved":7,"path":"old.txt"}])");
    EXPECT_NE(text.find(R"("fileChanges":[{"afterHash":"9f86d081",)"), std::string::npos);
}

TEST(TurnReceiptRecord, AbsentOptionalsAreLeftOutAndEmptyListsWritten) {
    const auto text = receipt_to_compact(bare_receipt());
    EXPECT_EQ(text,
              R"({"schema":"vaveviv.receipt/v1","turnId":"turn-1","frameIndex":1,"timestampMs":0,"provider":"ollama",)"
              R"("model":"qwen","posture":"ask","outcome":"failed","durationMs":0,)"
              R"("usage":{"promptTokens":0,"completionTokens":0,"cachedPromptTokens":0,"isExact":false},)"
              R"x("billingDisplay":"$0.0000 (local)","billingKind":"local_no_bill","prefixHash":"00000000",)x"
              R"("prefixStatus":"pinned_initial","fileChanges":[],"commands":[],"approvals":[],"toolsRun":0,)"
              R"("notRecorded":["external_network_side_effects_outside_workspace","ignored_build_directories_target_node_modules","files_larger_than_2mib","cas_pre_snapshot_unavailable"],)"
              R"("claimCeiling":["workspace_file_changes_unverified_cas_error","no_shell_commands_executed"]})");
    auto back = read_receipt(text);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(*back, bare_receipt());
}

TEST(TurnReceiptRecord, NullGateAndOrchestrationReadAbsentAndStayOut) {
    auto line = receipt_to_compact(bare_receipt());
    line.insert(line.size() - 1, R"(,"ciGate":null,"orchestration":null,"snapshotBefore":null,"extra":{"x":[1]})");
    auto r = read_receipt(line);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_FALSE(r->ciGate);
    EXPECT_FALSE(r->orchestration);
    EXPECT_EQ(receipt_to_compact(*r), receipt_to_compact(bare_receipt()));
}

TEST(TurnReceiptRecord, OtherSchemaTextReadsUnchanged) {
    auto line = receipt_to_compact(bare_receipt());
    line.replace(line.find("vaveviv.receipt/v1"), 18, "vaveviv.receipt/v9");
    auto r = read_receipt(line);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(r->schema, "vaveviv.receipt/v9");
}

TEST(TurnReceiptRecord, LineFailures) {
    auto without = [](std::string line, const std::string& piece) {
        line.erase(line.find(piece), piece.size());
        return line;
    };
    struct Case {
        std::string line;
        std::string message;
    };
    const Case cases[] = {
        {without(kFullLine,
                 R"("notRecorded":["external_network_side_effects_outside_workspace","ignored_build_directories_target_node_modules","files_larger_than_2mib"],)"),
         "missing field `notRecorded`"},
        {without(kFullLine, R"(,"afterHash":"9f86d081")"), "missing field `afterHash`"},
        {R"({"schema":"a","turnId":"t","turnId":"t"})", "duplicate field `turnId`"},
        {R"({"schema":"a","frameIndex":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"schema":"a","frameIndex":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {kFullLine + " {}", "trailing characters"},
        {kFullLine.substr(0, 200), "EOF while parsing a string"},
        {"7", "invalid type: integer `7`, expected struct TurnReceipt"},
        {without(kFullLine, R"(,"sandboxed":true)"), "missing field `sandboxed`"},
        {without(kFullLine, R"(,"retries":0)"), "missing field `retries`"},
    };
    for (const auto& c : cases) {
        auto r = read_receipt(c.line);
        ASSERT_FALSE(r) << c.line;
        EXPECT_EQ(r.error().message, c.message) << c.line;
    }
}

std::string array_form(std::size_t count) {
    const std::string values[] = {
        R"("vaveviv.receipt/v1")", R"("turn-2")", "2", "5", R"("p")", R"("m")", R"("plan")", R"("deferred")", "9",
        R"([1,2,0,false])", R"("unknown")", R"("unknown")", R"("abcdef01")", R"("stable")", "null", "null", "[]",
        "[]", "[]", "0", "[]", "[]", "null", "null"};
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + values[i];
    return out + "]";
}

TEST(TurnReceiptRecord, ArrayFormMayLeaveOffOnlyOrchestrationAndRefusedCalls) {
    auto r23 = read_receipt(array_form(23));
    ASSERT_TRUE(r23) << r23.error().what();
    EXPECT_EQ(r23->outcome, "deferred");
    EXPECT_EQ(r23->usage.completion_tokens, 2u);
    EXPECT_FALSE(r23->orchestration);
    EXPECT_TRUE(r23->refusedCalls.empty());
    EXPECT_TRUE(read_receipt(array_form(24)));
    auto r25 = read_receipt(array_form(24).insert(array_form(24).size() - 1,
                                                  R"(,[["write_file","Access denied"]])"));
    ASSERT_TRUE(r25) << r25.error().what();
    EXPECT_EQ(r25->refusedCalls, (std::vector<RefusedCallReceipt>{{"write_file", "Access denied"}}));
    auto r22 = read_receipt(array_form(22));
    ASSERT_FALSE(r22);
    EXPECT_EQ(r22.error().message, "invalid length 22, expected struct TurnReceipt with 25 elements");
    auto nested = read_receipt(R"([[1],"x"])");
    ASSERT_FALSE(nested);
    auto change = dz_json::read_record<FileChangeReceipt>(R"(["p","added",1,0])");
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().message, "invalid length 4, expected struct FileChangeReceipt with 5 elements");
}

// Refused calls are an addition to the line: a receipt without them is written as before,
// and lines written before them read with none.
TEST(TurnReceiptRecord, RefusedCallsAreAddedAtTheEndOnlyWhenThereAreSome) {
    auto r = bare_receipt();
    const std::string without = receipt_to_compact(r);
    EXPECT_EQ(without.find("refusedCalls"), std::string::npos);

    r.refusedCalls = {{"write_file", "Access denied: path 'd/.bashrc' cannot be reached"},
                      {"delete_file", "Approval required"}};
    const std::string with = receipt_to_compact(r);
    EXPECT_EQ(with, without.substr(0, without.size() - 1) +
                        R"(,"refusedCalls":[{"tool":"write_file","reason":"Access denied: path 'd/.bashrc' cannot be reached"},)"
                        R"({"tool":"delete_file","reason":"Approval required"}]})");
    auto back = read_receipt(with);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(*back, r);

    auto old = read_receipt(kFullLine);
    ASSERT_TRUE(old) << old.error().what();
    EXPECT_TRUE(old->refusedCalls.empty());

    auto missing_reason = read_receipt(without.substr(0, without.size() - 1) +
                                       R"(,"refusedCalls":[{"tool":"x"}]})");
    ASSERT_FALSE(missing_reason);
    EXPECT_EQ(missing_reason.error().message, "missing field `reason`");
}

TEST(TurnReceiptRecord, IndentedLists) {
    EXPECT_EQ(receipts_to_indented({}), "[]");
    const auto one = receipts_to_indented({bare_receipt()});
    EXPECT_EQ(one.rfind("[\n  {\n    \"schema\": \"vaveviv.receipt/v1\",\n", 0), 0u) << one;
    EXPECT_EQ(one.substr(one.size() - 6), "\n  }\n]");
    EXPECT_NE(one.find("\n    \"fileChanges\": [],\n"), std::string::npos);
    EXPECT_EQ(receipt_to_indented(bare_receipt()).rfind("{\n  \"schema\"", 0), 0u);
}

TEST(TurnReceiptHelpers, CommandOutcomePrecedence) {
    auto facts = [](bool denied, bool timed_out, bool succeeded, std::optional<std::int64_t> code,
                    std::optional<std::string> signal, std::optional<std::string> error) {
        return CommandCallFacts{denied, timed_out, succeeded, code, std::move(signal), std::move(error)};
    };
    struct Case {
        CommandCallFacts facts;
        std::string outcome;
    };
    const Case cases[] = {
        {facts(true, true, true, 1, {}, {}), "denied"},
        {facts(false, true, true, 1, {}, {}), "timed_out"},
        {facts(false, false, true, 3, {}, {}), "exit_0"},
        {facts(false, false, false, -1, {}, {}), "exit_-1"},
        {facts(false, false, false, 137, "SIGKILL", "cancelled"), "exit_137_SIGKILL"},
        {facts(false, false, false, {}, {}, "Turn CANCELLED by user"), "cancelled"},
        {facts(false, false, false, {}, {}, "Command blocked by guard"), "blocked"},
        {facts(false, false, false, {}, {}, "permission Denied"), "blocked"},
        {facts(false, false, false, {}, {}, "path is outside workspace"), "blocked"},
        {facts(false, false, false, {}, {}, "spawn failed"), "error"},
        {facts(false, false, false, {}, {}, {}), "error"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_outcome(c.facts), c.outcome);
}

TEST(TurnReceiptHelpers, SnapshotNotePrecedence) {
    EXPECT_EQ(snapshot_note(std::string("disk full"), false, std::string("x")), "cas_post_snapshot_failed: disk full");
    EXPECT_EQ(snapshot_note(std::nullopt, false, std::string("x")), "cas_pre_snapshot_unavailable");
    EXPECT_EQ(snapshot_note(std::nullopt, true, std::string("bad object")), "cas_diff_failed: bad object");
    EXPECT_EQ(snapshot_note(std::nullopt, true, std::nullopt), std::nullopt);
    EXPECT_EQ(not_recorded(std::nullopt).size(), 3u);
    auto four = not_recorded(snapshot_note(std::string("e"), true, std::nullopt));
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[3].rfind("cas_post_snapshot_failed: ", 0), 0u);
}

TEST(TurnReceiptHelpers, Claims) {
    CommandRunReceipt denied{"rm", "denied", false, 0};
    CommandRunReceipt ok{"ls", "exit_0", true, 1};
    CommandRunReceipt cancelled{"sleep", "cancelled", true, 1};
    CommandRunReceipt blocked{"curl", "blocked", true, 1};
    CommandRunReceipt failed{"false", "exit_1", true, 1};
    using V = std::vector<std::string>;
    EXPECT_EQ(claim_ceiling(false, 0, {denied}), (V{"no_workspace_files_modified", "no_shell_commands_executed"}));
    EXPECT_EQ(claim_ceiling(false, 2, {ok, cancelled}), (V{"2_files_modified_verified_by_cas", "1_commands_executed"}));
    EXPECT_EQ(claim_ceiling(true, 0, {ok, failed, blocked}),
              (V{"workspace_file_changes_unverified_cas_error", "2_commands_executed"}));
}

} // namespace
