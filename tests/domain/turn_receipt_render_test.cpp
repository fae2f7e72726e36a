// ctest-labels: s04
#include <string>

#include <gtest/gtest.h>

#include "domain/turn_receipt.hpp"

namespace {

using namespace dz::domain;

TurnReceipt minimal() {
    TurnReceipt r;
    r.turnId = "turn-2";
    r.model = "gpt-6-luna";
    r.posture = "auto_review";
    r.outcome = "completed";
    r.durationMs = 1234;
    r.usage = {1500, 80, 1000, true};
    r.billingDisplay = "$0.0042";
    r.prefixHash = "0a1b2c3d";
    r.prefixStatus = "stable";
    r.claimCeiling = {"no_workspace_files_modified", "no_shell_commands_executed"};
    return r;
}

std::string closing_line() {
    std::string line = "└";
    for (int i = 0; i < 74; ++i) line += "─";
    return line;
}

TEST(TurnReceiptRendering, MinimalReceiptHasSixLines) {
    const std::string expected =
        "┌─ Turn Receipt [turn-2] · gpt-6-luna · auto_review (completed) ─────────\n"
        "│ Timing & Cache : 1234 ms · KV-Prefix 0a1b2c3d (stable)\n"
        "│ Usage & Cost   : in=1500t (cached=1000t) · out=80t (exact) · cost=$0.0042\n"
        "│ Files Changed  : (none)\n"
        "│ Claim Ceiling  : no_workspace_files_modified | no_shell_commands_executed\n" +
        closing_line();
    EXPECT_EQ(minimal().render_human_readable(), expected);
}

TEST(TurnReceiptRendering, EveryOptionalSectionInItsPlace) {
    auto r = minimal();
    r.usage.is_exact = false;
    r.orchestration = OrchestrationMetrics{3, 600, 70, 12, 1, 2, 5, 1};
    r.snapshotBefore = "snap-a";
    r.snapshotAfter = "snap-b";
    r.fileChanges = {{"src/a.rs", "modified", 3, 1, "9f86d081"}};
    r.commands = {{"cargo test", "exit_0", true, 900}, {"rm x", "denied", false, 0}};
    r.approvals = {"run_command: allow_once (ask_mode)",
                   "write_file: allow_session (edit:write_file)"};
    r.ciGate = dz::domain::types::CiGateReceipt{
        false, "vaveviv-daz", "strict", "post-edit", 1, 420, 2, 1, "x"};

    const std::string expected =
        "┌─ Turn Receipt [turn-2] · gpt-6-luna · auto_review (completed) ─────────\n"
        "│ Timing & Cache : 1234 ms · KV-Prefix 0a1b2c3d (stable)\n"
        "│ Orchestration  : rounds=3 (llm=600ms, tools=70ms, cas=12ms, parallel=1, maxPar=2, "
        "retries=1)\n"
        "│ Usage & Cost   : in=1500t (cached=1000t) · out=80t (estimated) · cost=$0.0042\n"
        "│ CAS Snapshots  : snap-a -> snap-b (undoable via `/undo`)\n"
        "│ Files Changed  : 1 file(s)\n"
        "│   • [modified] src/a.rs (+3 / -1) [9f86d081]\n"
        "│ Commands Run   : 2 command(s)\n"
        "│   • cargo test [exit_0 · sandbox=true · 900ms]\n"
        "│   • rm x [denied · sandbox=false · 0ms]\n"
        "│ Approvals      : run_command: allow_once (ask_mode); "
        "write_file: allow_session (edit:write_file)\n"
        "│ CI Gate        : FAIL (vaveviv-daz · theme=strict · phase=post-edit · blocking=2 · "
        "420ms)\n"
        "│ Claim Ceiling  : no_workspace_files_modified | no_shell_commands_executed\n" +
        closing_line();
    EXPECT_EQ(r.render_human_readable(), expected);
}

TEST(TurnReceiptRendering, RefusedCallsFollowTheCommands) {
    auto r = minimal();
    r.commands = {{"rm x", "denied", false, 0}};
    r.refusedCalls = {{"write_file", "Access denied: path '../a' escapes workspace root '/w'"},
                      {"delete_file", "Approval required (Ask) — denied: no answer"}};
    const std::string text = r.render_human_readable();
    const std::string expected =
        "│   • rm x [denied · sandbox=false · 0ms]\n"
        "│ Refused Calls  : 2 call(s)\n"
        "│   • write_file: Access denied: path '../a' escapes workspace root '/w'\n"
        "│   • delete_file: Approval required (Ask) — denied: no answer\n"
        "│ Claim Ceiling  : ";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST(TurnReceiptRendering, OneSnapshotAloneShowsNoSnapshotLine) {
    auto r = minimal();
    r.snapshotBefore = "snap-a";
    EXPECT_EQ(r.render_human_readable().find("CAS Snapshots"), std::string::npos);
}

} // namespace
