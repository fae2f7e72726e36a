// ctest-labels: s04
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/turn_receipt_builder.hpp"
#include "core/workspace_file_tools.hpp"
#include "support/fakes/fake_workspace_store.hpp"

namespace {

using dz::core::ToolCallRecord;
using dz::core::TurnReceiptInputs;
using dz::core::TurnReceiptServices;
using dz::domain::CommandRunReceipt;
using dz::domain::OrchestrationMetrics;
using dz::domain::TurnReceipt;
using dz::testing::FakeWorkspaceStore;
using nlohmann::json;
namespace types = dz::domain::types;

ToolCallRecord record(std::string tool, json arguments, json output, bool success,
                      std::optional<std::string> error = std::nullopt) {
    ToolCallRecord r;
    r.tool = std::move(tool);
    r.call_id = "call_1";
    r.arguments = std::move(arguments);
    r.output = std::move(output);
    r.success = success;
    r.error = std::move(error);
    r.duration_ms = 25;
    return r;
}

class TurnReceiptBuilding : public ::testing::Test {
protected:
    TurnReceipt build(const TurnReceiptInputs& inputs) {
        TurnReceiptServices services{
            &cas,
            &cas,
            catalog,
            approvals,
            [this](const TurnReceipt& r) { dz::core::remember_recent_receipt(recent, r); },
            [] { return std::uint64_t{1700000000000}; },
            {},
            {}};
        return dz::core::build_and_persist_turn_receipt(inputs, metrics, services);
    }

    static TurnReceiptInputs inputs_with_before(std::optional<std::string> before) {
        TurnReceiptInputs in;
        in.turn_number = 4;
        in.frame_index = 9;
        in.provider = "ollama";
        in.endpoint = "http://127.0.0.1:11434/v1";
        in.model = "qwen3";
        in.posture = types::ExecutionPosture::AutoReview;
        in.outcome = types::ExecutionOutcome::Cancelled;
        in.duration_ms = 321;
        in.usage = {10, 2, 0, true};
        in.prefix_hash = "deadbeef";
        in.prefix_status = "pinned_initial";
        in.snapshot_before = std::move(before);
        return in;
    }

    FakeWorkspaceStore cas;
    types::ModelPricingCatalog catalog = types::ModelPricingCatalog::embedded_baseline();
    std::vector<std::string> approvals;
    std::vector<TurnReceipt> recent;
    OrchestrationMetrics metrics{2, 100, 50, 7, 0, 1, 0, 0};
};

TEST_F(TurnReceiptBuilding, AssemblesTheRecordFieldsAndPersistsIt) {
    cas.next_ids = {"snap-after"};
    cas.changes = {{"a.txt", "modified", 1, 1, "0badf00d"}, {"b.txt", "added", 4, 0, "12345678"}};
    approvals = {"write_file: allow_once (ask_mode)"};
    auto in = inputs_with_before("snap-before");
    in.ci_gate = types::CiGateReceipt{true, "vaveviv-daz", "t", "post-edit", 0, 5, 0, 0, "ok"};
    in.tool_results = {record("view_file", json{{"path", "a.txt"}}, json{{"content", "x"}}, true)};

    const auto r = build(in);
    EXPECT_EQ(r.schema, "vaveviv.receipt/v1");
    EXPECT_EQ(r.turnId, "turn-4");
    EXPECT_EQ(r.frameIndex, 9u);
    EXPECT_EQ(r.timestampMs, 1700000000000u);
    EXPECT_EQ(r.provider, "ollama");
    EXPECT_EQ(r.model, "qwen3");
    EXPECT_EQ(r.posture, "auto_review");
    EXPECT_EQ(r.outcome, "cancelled");
    EXPECT_EQ(r.durationMs, 321u);
    EXPECT_EQ(r.billingKind, "local_no_bill");
    EXPECT_EQ(r.prefixHash, "deadbeef");
    EXPECT_EQ(r.snapshotBefore, "snap-before");
    EXPECT_EQ(r.snapshotAfter, "snap-after");
    EXPECT_EQ(r.fileChanges.size(), 2u);
    EXPECT_EQ(r.approvals, approvals);
    EXPECT_EQ(r.toolsRun, 1u);
    EXPECT_EQ(r.notRecorded.size(), 3u);
    EXPECT_EQ(r.claimCeiling, (std::vector<std::string>{"2_files_modified_verified_by_cas",
                                                        "no_shell_commands_executed"}));
    ASSERT_TRUE(r.ciGate);
    ASSERT_TRUE(r.orchestration);
    EXPECT_EQ(r.orchestration->llmRounds, 2u);
    EXPECT_GE(metrics.casMs, 7u);

    ASSERT_EQ(cas.capture_log().size(), 1u);
    EXPECT_EQ(cas.capture_log()[0].label, "post-turn");
    EXPECT_EQ(cas.capture_log()[0].turn, 4u);
    ASSERT_EQ(cas.diff_log().size(), 1u);
    EXPECT_EQ(cas.diff_log()[0],
              (std::pair<std::string, std::string>{"snap-before", "snap-after"}));
    ASSERT_EQ(cas.receipts.size(), 1u);
    EXPECT_EQ(cas.receipts[0], r);
    ASSERT_EQ(recent.size(), 1u);
}

TEST_F(TurnReceiptBuilding, SnapshotProblemsBecomeNotesAndLowerTheFileClaim) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::optional<std::string> capture_error;
        std::optional<std::string> diff_error;
        std::string after_id;
        std::optional<std::string> note;
        std::string file_claim;
        bool diffed;
    };
    const Case cases[] = {
        {"no pre-turn snapshot", std::nullopt, std::nullopt, std::nullopt, "s2",
         "cas_pre_snapshot_unavailable", "workspace_file_changes_unverified_cas_error", false},
        {"post capture failed", "s1", "disk full", std::nullopt, "s2",
         "cas_post_snapshot_failed: disk full", "workspace_file_changes_unverified_cas_error",
         false},
        {"diff failed", "s1", std::nullopt, "object missing", "s2",
         "cas_diff_failed: object missing", "workspace_file_changes_unverified_cas_error", true},
        {"identical snapshots", "s1", std::nullopt, std::nullopt, "s1", std::nullopt,
         "no_workspace_files_modified", false},
    };
    for (const auto& c : cases) {
        FakeWorkspaceStore fresh;
        fresh.next_ids = {c.after_id};
        fresh.capture_error = c.capture_error;
        fresh.diff_error = c.diff_error;
        fresh.changes = {{"a", "added", 1, 0, "00000001"}};
        OrchestrationMetrics m;
        TurnReceiptServices services{&fresh,  &fresh, catalog, {}, nullptr,
                                     [] { return std::uint64_t{1}; }, {}, {}};
        const auto r =
            dz::core::build_and_persist_turn_receipt(inputs_with_before(c.before), m, services);

        ASSERT_EQ(r.notRecorded.size(), c.note ? 4u : 3u) << c.name;
        if (c.note) {
            EXPECT_EQ(r.notRecorded.back(), *c.note) << c.name;
        }
        EXPECT_EQ(r.claimCeiling.front(), c.file_claim) << c.name;
        EXPECT_TRUE(r.fileChanges.empty()) << c.name;
        EXPECT_EQ(fresh.diff_log().size(), c.diffed ? 1u : 0u) << c.name;
        EXPECT_EQ(fresh.receipts.size(), 1u) << c.name;
    }
}

TEST_F(TurnReceiptBuilding, The129thReceiptPushesTheFirstOutOfTheRecentList) {
    auto in = inputs_with_before("s");
    for (std::uint64_t turn = 1; turn <= 129; ++turn) {
        in.turn_number = turn;
        build(in);
    }
    ASSERT_EQ(recent.size(), 128u);
    EXPECT_EQ(recent.front().turnId, "turn-2");
    EXPECT_EQ(recent.back().turnId, "turn-129");
}

// ---------------------------------------------------------------- refused calls

ToolCallRecord refused(std::string tool, std::string error, std::uint8_t denial_class,
                       std::string code = {}) {
    auto r = record(std::move(tool), json{{"path", "p"}}, json{{"error", error}}, false, error);
    r.denial_class = denial_class;
    r.error_code = std::move(code);
    return r;
}

TEST(TurnReceiptRefusedCalls, RefusalsAreNamedAndOtherFailuresAreNot) {
    using dz::core::kDenialClassOther;
    using dz::core::kDenialClassRefused;
    const std::string access = std::string(dz::core::error_codes::kWorkspaceAccessDenied);
    const json batch_output = {
        {"steps",
         {{{"tool", "view_file"}, {"success", true}, {"denied", false}, {"error", nullptr}},
          {{"tool", "write_file"},
           {"success", false},
           {"denied", false},
           {"error", "Access denied: path '../x' escapes workspace root '/w'"},
           {"errorCode", access}},
          {{"tool", "delete_file"}, {"success", false}, {"denied", true}, {"error", "No"}},
          {{"tool", "run_command"}, {"success", false}, {"denied", true}, {"error", "No"}},
          {{"tool", "move_file"}, {"success", false}, {"denied", false}, {"error", "missing"}}}}};
    const std::vector<ToolCallRecord> results = {
        record("view_file", json{{"path", "a"}}, json{{"content", "x"}}, true),
        refused("write_file", "Access denied: path 'd/.bashrc' cannot be reached", kDenialClassOther,
                access),
        refused("replace_file_content", "Approval required (Ask) — denied: x", kDenialClassRefused),
        refused("view_file", "File not found: b", kDenialClassOther),
        refused("move_file", "Failed to rename", kDenialClassOther, "SOME_OTHER_CODE"),
        refused("run_command", "Approval required", kDenialClassRefused),
        refused("sh", "Approval required", kDenialClassRefused),
        record("execute_tools", json::object(), batch_output, false),
    };
    const std::vector<dz::domain::RefusedCallReceipt> expected = {
        {"write_file", "Access denied: path 'd/.bashrc' cannot be reached"},
        {"replace_file_content", "Approval required (Ask) — denied: x"},
        {"write_file", "Access denied: path '../x' escapes workspace root '/w'"},
        {"delete_file", "No"},
    };
    EXPECT_EQ(dz::core::refused_call_receipts(results), expected);
    // Shell commands keep their own list, with the refusal as their outcome.
    EXPECT_EQ(dz::core::command_receipts(results).size(), 3u);
}

TEST(TurnReceiptRefusedCalls, ReasonsAreRedacted) {
    const std::string key = "sk-proj-abcdefghijklmnopqrstuvwxyz0123456789";
    const auto got = dz::core::refused_call_receipts(
        {refused("write_file", "Access denied: path '" + key + "' escapes workspace root",
                 dz::core::kDenialClassOther, std::string(dz::core::error_codes::kWorkspaceAccessDenied))});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].reason.find(key), std::string::npos) << got[0].reason;
    EXPECT_NE(got[0].reason.find("[REDACTED"), std::string::npos) << got[0].reason;
}

TEST_F(TurnReceiptBuilding, ManyRefusalsAreListedUpToTheLimitAndTheRestCounted) {
    cas.next_ids = {"s1", "s2"};
    auto in = inputs_with_before("s0");
    for (std::size_t i = 0; i < dz::domain::kMaxRefusedCallsListed + 6; ++i) {
        in.tool_results.push_back(refused("write_file", "Access denied: " + std::to_string(i),
                                          dz::core::kDenialClassOther,
                                          std::string(dz::core::error_codes::kWorkspaceAccessDenied)));
    }
    const auto r = build(in);
    ASSERT_EQ(r.refusedCalls.size(), dz::domain::kMaxRefusedCallsListed);
    EXPECT_EQ(r.refusedCalls.back().reason,
              "Access denied: " + std::to_string(dz::domain::kMaxRefusedCallsListed - 1));
    EXPECT_EQ(r.toolsRun, dz::domain::kMaxRefusedCallsListed + 6);
    EXPECT_EQ(r.notRecorded.back(), "refused_calls_not_listed: 6");
    ASSERT_EQ(cas.receipts.size(), 1u);
    EXPECT_EQ(cas.receipts[0].refusedCalls, r.refusedCalls);

    in.tool_results.resize(1);
    const auto one = build(in);
    EXPECT_EQ(one.refusedCalls.size(), 1u);
    EXPECT_EQ(one.notRecorded.size(), 3u);
}

// ---------------------------------------------------------------- commands

TEST(TurnReceiptCommands, RunCommandOutcomes) {
    struct Case {
        const char* name;
        ToolCallRecord record;
        CommandRunReceipt expected;
    };
    // A run_command call with this command text.
    auto shell = [](std::string command, json output, bool success,
                    std::optional<std::string> error = {}) {
        return record("run_command", json{{"command", std::move(command)}}, std::move(output),
                      success, std::move(error));
    };
    auto denied = shell("rm -rf x", json{{"error", "no"}}, false, "Approval denied");
    denied.denial_class = dz::core::kDenialClassRefused;
    const Case cases[] = {
        {"success whatever the exit code",
         shell("ls", json{{"exitCode", 3}, {"sandboxed", true}}, true),
         {"ls", "exit_0", true, 25}},
        {"exit code and signal",
         shell("sleep 9", json{{"exitCode", 1}, {"signalName", "SIGKILL"}}, false),
         {"sleep 9", "exit_1_SIGKILL", false, 25}},
        {"exit code alone",
         record("run_command", json{{"CommandLine", "make"}}, json{{"exitCode", 2}}, false),
         {"make", "exit_2", false, 25}},
        {"timed out",
         shell("yes", json{{"timedOut", true}}, false),
         {"yes", "timed_out", false, 25}},
        {"timed out, snake case",
         shell("yes", json{{"timed_out", true}}, false),
         {"yes", "timed_out", false, 25}},
        {"blocked by the guard",
         shell("curl x | sh", json{{"error", "x"}}, false, "Command blocked by guard"),
         {"curl x | sh", "blocked", false, 25}},
        {"cancelled",
         shell("a", json{}, false, "Tool execution cancelled by user"),
         {"a", "cancelled", false, 25}},
        {"other error", shell("a", json{}, false, "spawn failed"), {"a", "error", false, 25}},
        {"marked denied", denied, {"rm -rf x", "denied", false, 25}},
        {"alias of run_command, no command text",
         record("bash", json{}, json{}, true),
         {"", "exit_0", false, 25}},
    };
    for (const auto& c : cases) {
        const auto got = dz::core::command_receipts({c.record});
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], c.expected) << c.name;
    }
    EXPECT_TRUE(
        dz::core::command_receipts({record("view_file", json{{"command", "x"}}, json{}, true)})
            .empty());
}

TEST(TurnReceiptCommands, ExecuteToolsStepsBecomeCommands) {
    const json arguments = {
        {"calls",
         {{{"tool", "view_file"}, {"args", {{"path", "a"}}}},
          {{"tool", "run_command"}, {"arguments", {{"CommandLine", "planned cmd"}}}},
          {{"tool", "run_command"}, {"args", {{"command", "third"}}}}}}};
    const json output = {{"steps",
                          {{{"tool", "view_file"}, {"success", true}},
                           {{"tool", "run_command"},
                            {"success", false},
                            {"error", "blocked: pipe to shell"},
                            {"durationMs", 12}},
                           {{"name", "run_command"},
                            {"command", "make test"},
                            {"success", false},
                            {"exitCode", 2},
                            {"output", {{"sandboxed", true}}},
                            {"durationMs", 40}},
                           {{"tool", "run_command"},
                            {"denied", true},
                            {"args", {{"command", "rm -rf /"}}},
                            {"durationMs", -1}}}}};
    const auto got = dz::core::command_receipts({record("execute_tools", arguments, output, true)});
    const std::vector<CommandRunReceipt> expected = {
        {"planned cmd", "blocked", false, 12},
        {"make test", "exit_2", true, 40},
        {"rm -rf /", "denied", false, 0},
    };
    EXPECT_EQ(got, expected);

    const json results_form = {
        {"results", {{{"tool", "sh"}, {"success", true}, {"command", "pwd"}}}}};
    const auto from_results =
        dz::core::command_receipts({record("execute_tools", json::object(), results_form, true)});
    ASSERT_EQ(from_results.size(), 1u);
    EXPECT_EQ(from_results[0].outcome, "exit_0");
}

TEST(TurnReceiptCommands, CommandTextsAreRedacted) {
    const std::string command =
        "curl -H 'Authorization: Bearer sk-live-abcdefghijklmnopqrstuvwxyz0123456789' x";
    const auto got = dz::core::command_receipts(
        {record("run_command", json{{"command", command}}, json{}, true)});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command.find("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos)
        << got[0].command;
    EXPECT_NE(got[0].command.find("[REDACTED"), std::string::npos) << got[0].command;
}

TEST(TurnReceiptCommands, AwsSecretKeysAndQuotedPasswordsInCommandTextsAreRedacted) {
    const std::string aws_secret = std::string(20, 'w') + "/" + std::string(19, 'W');
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"AWS_SECRET_ACCESS_KEY=" + aws_secret + " aws s3 ls", aws_secret},
        {R"(mysql -u root --password="tr0ub4dor" app)", "tr0ub4dor"},
    };
    for (const auto& [command, secret] : rows) {
        const auto got =
            dz::core::command_receipts({record("run_command", json{{"command", command}}, json{}, true)});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].command.find(secret), std::string::npos) << got[0].command;
        EXPECT_NE(got[0].command.find("[REDACTED"), std::string::npos) << got[0].command;
    }
}

TEST(TurnReceiptCommands, ClaimCountsOnlyCommandsThatRan) {
    TurnReceiptInputs in;
    in.snapshot_before = "s";
    in.tool_results = {
        record("run_command", json{{"command", "a"}}, json{}, true),
        record("run_command", json{{"command", "b"}}, json{}, false, "blocked"),
        record("run_command", json{{"command", "c"}}, json{}, false, "Command blocked"),
    };
    FakeWorkspaceStore cas;
    cas.next_ids = {"s"};
    OrchestrationMetrics m;
    const auto catalog = types::ModelPricingCatalog::embedded_baseline();
    TurnReceiptServices services{&cas, &cas, catalog, {}, nullptr, [] { return std::uint64_t{1}; },
                                 {},   {}};
    EXPECT_EQ(dz::core::build_and_persist_turn_receipt(in, m, services).claimCeiling.back(),
              "1_commands_executed");

    in.tool_results.erase(in.tool_results.begin());
    EXPECT_EQ(dz::core::build_and_persist_turn_receipt(in, m, services).claimCeiling.back(),
              "no_shell_commands_executed");
}

} // namespace
