// ctest-labels: s06
// What a finished turn prints in a one-shot run and in the REPL, the exit statuses, and the
// instructions and format arguments of the engine reports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "core/error_codes.hpp"
#include "core/slash_commands.hpp"
#include "plumbing/env.hpp"
#include "support/temp_dir.hpp"
#include "ui/onboarding.hpp"
#include "ui/one_shot.hpp"
#include "ui/repl.hpp"

namespace {

using dz::core::TurnOutput;
using dz::domain::types::ExecutionOutcome;
using dz::domain::types::ExecutionPosture;

TurnOutput turn(ExecutionOutcome outcome, std::string response, bool slash = false) {
    TurnOutput out;
    out.outcome = outcome;
    out.response = std::move(response);
    out.active_model = "m-1";
    out.duration_ms = 1500;
    out.is_slash_command = slash;
    return out;
}

dz::domain::types::AgentConfig config() {
    dz::domain::types::AgentConfig c;
    c.provider = "openai";
    c.model = "m-1";
    return c;
}

class TurnText : public ::testing::Test {
protected:
    dz::testing::ScopedEnv no_color{"NO_COLOR", "1"};
    static std::string summary(ExecutionOutcome outcome) {
        return dz::ui::onboarding::format_turn_summary("m-1", 1500, 0, outcome) + "\n";
    }
};

TEST_F(TurnText, OneShotStatusesAndStreams) {
    struct Case {
        ExecutionOutcome outcome;
        std::string response;
        bool slash;
        int status;
        bool card;  // on standard error
    };
    const std::vector<Case> cases = {
        {ExecutionOutcome::Completed, "done", false, 0, false},
        {ExecutionOutcome::Deferred, "later", false, 0, false},
        {ExecutionOutcome::Cancelled, "Turn cancelled by user.", false, 130, false},
        {ExecutionOutcome::Failed, "HTTP 401 Unauthorized", false, 1, true},
        {ExecutionOutcome::Failed, "missing API key", false, 1, true},
        {ExecutionOutcome::Failed, "bad Authorization header", false, 1, true},
        // The markers count only for a failed turn.
        {ExecutionOutcome::Completed, "the 401 page", false, 0, false},
        // A slash command the engine answered prints its reply and the summary.
        {ExecutionOutcome::Completed, "posture is plan", true, 0, false},
    };
    for (const auto& c : cases) {
        const auto result = dz::ui::one_shot_result(turn(c.outcome, c.response, c.slash), config());
        EXPECT_EQ(result.status, c.status) << c.response;
        if (c.card) {
            EXPECT_EQ(result.out, "") << c.response;
            EXPECT_EQ(result.err,
                      dz::ui::onboarding::format_auth_error_card(c.response, "openai", "m-1") +
                          "\n");
        } else {
            EXPECT_EQ(result.err, "") << c.response;
            EXPECT_EQ(result.out, "\n" + c.response + "\n" + summary(c.outcome)) << c.response;
        }
    }
}

// A failed turn's reply is its error: on standard error, once, with the summary alone on
// standard output.
TEST_F(TurnText, OneShotFailureGoesToStandardErrorOnce) {
    const auto failed = turn(ExecutionOutcome::Failed, "network down");
    const auto result = dz::ui::one_shot_result(failed, config());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: network down\n");
    EXPECT_EQ(result.out, summary(ExecutionOutcome::Failed));
    const auto shown = dz::ui::one_shot_result(failed, config(), true);
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.out, summary(ExecutionOutcome::Failed));
}

TEST_F(TurnText, OneShotWhoseEveryCallWasRefusedFails) {
    auto out = turn(ExecutionOutcome::Completed, "Removed calc.");
    dz::core::ToolCallRecord refused;
    refused.tool = "run_command";
    refused.error = "Command needs approval under Ask";
    refused.denial_class = dz::core::kDenialClassRefused;
    out.tool_results = {refused, refused};
    const auto result = dz::ui::one_shot_result(out, config());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error: Every tool call of this turn was refused, so nothing was done (run_command: Command needs "
              "approval under Ask).\n");
    EXPECT_TRUE(dz::ui::every_call_refused(out));

    // One call that ran, or one that failed for another reason, is not a refusal of the turn.
    auto other = refused;
    other.denial_class = dz::core::kDenialClassOther;
    out.tool_results = {refused, other};
    EXPECT_FALSE(dz::ui::every_call_refused(out));
    EXPECT_EQ(dz::ui::one_shot_result(out, config()).status, 0);
    out.tool_results.clear();
    EXPECT_FALSE(dz::ui::every_call_refused(out));
}

TEST_F(TurnText, OneShotSlashCommandRepliesGoToStandardOutput) {
    const auto result = dz::ui::one_shot_result(
        turn(ExecutionOutcome::Completed, "Discarded all staged VFS changes.", true), config());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "\nDiscarded all staged VFS changes.\n" + summary(ExecutionOutcome::Completed));
}

TEST_F(TurnText, ReplPrintsTheSummaryOnlyForModelTurns) {
    EXPECT_EQ(dz::ui::repl_turn_text(turn(ExecutionOutcome::Completed, "hi"), config()),
              "\nhi\n" + summary(ExecutionOutcome::Completed));
    EXPECT_EQ(dz::ui::repl_turn_text(turn(ExecutionOutcome::Cancelled, "stop"), config()),
              "\nstop\n" + summary(ExecutionOutcome::Cancelled));
    EXPECT_NE(dz::ui::repl_turn_text(turn(ExecutionOutcome::Failed, "network down"), config())
                  .find("Turn Failed · Model: m-1"),
              std::string::npos);
    // A failure the progress lines showed is not printed again.
    EXPECT_EQ(dz::ui::repl_turn_text(turn(ExecutionOutcome::Failed, "network down"), config(), true),
              summary(ExecutionOutcome::Failed));
    EXPECT_EQ(dz::ui::repl_turn_text(turn(ExecutionOutcome::Completed, "local", true), config()),
              "\nlocal\n");
    EXPECT_EQ(dz::ui::repl_turn_text(turn(ExecutionOutcome::Failed, "401"), config()),
              dz::ui::onboarding::format_auth_error_card("401", "openai", "m-1") + "\n");
}

// The program's own refusal to send a key in clear text names the key, but no server turned
// it down: it is an error like any other, never the key card.
TEST_F(TurnText, ACleartextKeyRefusalIsAnErrorNotTheKeyCard) {
    auto refused = turn(
        ExecutionOutcome::Failed,
        "[cleartext_key_refused] Refusing to transmit API key for 'openai' over non-loopback "
        "cleartext HTTP; use HTTPS. — Use an https endpoint, or use this server without a key.");
    refused.failure_code = std::string(dz::core::error_codes::kCleartextKeyRefused);
    const auto result = dz::ui::one_shot_result(refused, config());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: " + refused.response + "\n");
    EXPECT_EQ(result.out, summary(ExecutionOutcome::Failed));
    EXPECT_EQ(dz::ui::repl_turn_text(refused, config()),
              "\n" + refused.response + "\n" + summary(ExecutionOutcome::Failed));
}

TEST(ReplWords, PromptAndCommandNames) {
    EXPECT_EQ(dz::ui::repl_prompt(ExecutionPosture::AcceptEdits), "vaveviv [accept-edits]> ");
    EXPECT_EQ(dz::ui::repl_prompt(ExecutionPosture::Plan), "vaveviv [plan]> ");
    const auto& names = dz::ui::repl_slash_commands();
    ASSERT_EQ(names.size(), 50u);
    EXPECT_EQ(names.front(), "/help");
    EXPECT_EQ(names[3], "/preview-request");
    EXPECT_EQ(names.back(), "/cd");
    EXPECT_EQ(dz::ui::onboarding::suggest_command("/hlep", names), "/help");
    EXPECT_EQ(dz::ui::onboarding::suggest_command("/zzzzzzzz", names), std::nullopt);
}

TEST(ReplWords, TheReplsOwnWordsAsideItsNamesAreTheEnginesSlashCommands) {
    std::set<std::string> repl;
    for (const auto& name : dz::ui::repl_slash_commands()) {
        if (name != "/pwd" && name != "/workspace" && name != "/cd") repl.insert(name);
    }
    const std::set<std::string> engine(dz::core::kSlashCommandWords.begin(), dz::core::kSlashCommandWords.end());
    EXPECT_EQ(repl, engine);
    EXPECT_EQ(engine.size(), 47u);
}

TEST(EngineReports, ReceiptsInstructionAndRendererFormat) {
    dz::ui::CliArgs args;
    EXPECT_EQ(dz::ui::receipts_instruction(args), "/receipts");
    args.format = "JSON";
    EXPECT_EQ(dz::ui::receipts_instruction(args), "/receipts json");
    args.last = true;
    EXPECT_EQ(dz::ui::receipts_instruction(args), "/receipts last json");
    args.format = "text";
    EXPECT_EQ(dz::ui::receipts_instruction(args), "/receipts last");
    EXPECT_EQ(dz::ui::renderer_format(args), "");
    args.format = "jSoN";
    EXPECT_EQ(dz::ui::renderer_format(args), "json");
    args.format = "json ";
    EXPECT_EQ(dz::ui::renderer_format(args), "");
}

TEST(EngineReports, ReceiptsReportPicksTheFormAndTheReceipts) {
    std::vector<dz::domain::TurnReceipt> receipts;
    dz::ui::CliArgs args;
    EXPECT_EQ(dz::ui::receipts_report(receipts, args),
              "No turn receipts recorded yet in this workspace.");
    args.format = "json";
    EXPECT_EQ(dz::ui::receipts_report(receipts, args), "[]");

    for (int i = 1; i <= 7; ++i) {
        dz::domain::TurnReceipt r;
        r.turnId = "turn-" + std::to_string(i);
        receipts.push_back(r);
    }
    EXPECT_EQ(dz::ui::receipts_report(receipts, args), dz::domain::receipts_to_indented(receipts));
    args.last = true;
    EXPECT_EQ(dz::ui::receipts_report(receipts, args),
              dz::domain::receipt_to_indented(receipts.back()));
    args.format = "text";
    EXPECT_EQ(dz::ui::receipts_report(receipts, args), receipts.back().render_human_readable());
    args.last = false;
    std::string newest_five;
    for (int i = 6; i >= 2; --i) {
        if (!newest_five.empty()) newest_five += "\n\n";
        newest_five += receipts[static_cast<std::size_t>(i)].render_human_readable();
    }
    EXPECT_EQ(dz::ui::receipts_report(receipts, args), newest_five);
}

} // namespace
