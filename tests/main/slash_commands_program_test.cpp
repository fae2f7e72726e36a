// ctest-labels: s13
// Slash commands through the built program: one-shot runs answer them without a request (the
// provider's port is closed, so a request would fail the run), the REPL shows their replies
// without a turn summary, the receipts mode runs "/receipts" as a turn, and a worker run of a
// slash command ends with its reply.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/slash_commands.hpp"
#include "main/program_run_support.hpp"
#include "main/worker_session_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::TempDir;

// Nothing listens on the discard port, so any model request fails at once.
constexpr std::string_view kClosedEndpoint = "http://127.0.0.1:9/v1";

// Successive runs within one test are separate processes that share this home and workspace, so
// what one run stores there is visible to the next. Tests that expect an empty history depend on
// which runs came before.
class SlashCommandsProgram : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;

    // The route options go ahead of the caller's words: {"run", "/ci"} becomes "--provider openai
    // --cwd <workspace> run /ci". With no words at all the program starts its REPL and reads
    // `input` as the typed lines.
    ProgramRun run(std::vector<std::string> arguments, std::string input = {}) {
        ProgramOptions o;
        o.arguments = {"--provider", "openai", "--cwd", workspace.path().string()};
        o.arguments.insert(o.arguments.end(), arguments.begin(), arguments.end());
        o.env.emplace("HOME", home.path().string());
        o.env.emplace("OPENAI_API_KEY", "x");
        o.env.emplace("OPENAI_BASE_URL", std::string(kClosedEndpoint));
        o.working_folder = workspace.path();
        o.input = std::move(input);
        return dz::testing::run_program(o);
    }

    // The reply of a one-shot run: "\n", the reply, "\n", then the summary line, which
    // begins with a blank line.
    static std::string reply_of(const ProgramRun& ran) {
        // Searching from the end finds the last separator, so a reply that itself contains a blank
        // line and a rule is not cut short. For "\nhello\n\n───" the match is at 6, and substr(1,
        // 5) gives "hello".
        const auto end = ran.out.rfind("\n\n───");
        // Output of another shape comes back whole, so the caller's comparison fails with the real
        // text in view. The test for end < 1 covers an output that begins with the separator:
        // there end - 1 would wrap round to the largest size and substr would return nearly
        // everything.
        if (!ran.out.starts_with("\n") || end == std::string::npos || end < 1) return ran.out;
        return ran.out.substr(1, end - 1);
    }

    struct ReplyCase {
        std::string instruction;
        std::string pattern; // the whole reply
    };
    // Runs each instruction once and matches its whole reply.
    void expect_replies(const std::vector<ReplyCase>& cases) {
        // The cases run in list order, each in its own process but in the same workspace. The
        // checks are EXPECTs, so one wrong reply does not hide the results of the cases after it.
        for (const auto& c : cases) {
            const auto ran = run({"run", c.instruction});
            EXPECT_EQ(ran.status, 0) << c.instruction << ran.err;
            // regex_match must cover the entire reply. A dot does not match a newline in this
            // regex dialect, which is why patterns for replies of several lines use [\s\S]*
            // instead.
            EXPECT_TRUE(std::regex_match(reply_of(ran), std::regex(c.pattern)))
                << c.instruction << ":\n"
                << ran.out;
        }
    }
};

TEST_F(SlashCommandsProgram, HelpAnswersWhateverTheCaseAndArgumentsAndAnUnknownWordGoesToTheModel) {
    // Leading spaces, capitals and a surplus word are all in one argument, so the program itself
    // has to trim, lower and split it.
    const auto help = run({"run", "  /HELP extra "});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(reply_of(help), dz::core::slash_help_text());
    EXPECT_NE(help.out.find("Turn Completed"), std::string::npos) << help.out;
    for (const std::string word : {"/guide", "/quickstart"}) {
        const auto quick = run({"run", word});
        EXPECT_EQ(quick.status, 0) << word;
        EXPECT_EQ(reply_of(quick), dz::core::slash_quickstart_text()) << word;
    }
    // This shows that the command word is matched whole and not by prefix: "/helpx" is taken as a
    // prompt, the request meets the closed port, and the run exits with 1.
    const auto unknown = run({"run", "/helpx"});
    EXPECT_EQ(unknown.status, 1) << unknown.out;
    EXPECT_EQ(unknown.out.find("Available slash commands:"), std::string::npos);
}

TEST_F(SlashCommandsProgram, ReplSetsShowsAndStepsThePostureThenRefusesAnUnknownStop) {
    // The posture lives across lines of one REPL process, so the order matters: NEXT steps on from
    // the plan posture set by the first line. The bare word "help" gets the same text as "/help".
    const auto ran = run({}, "/mode plan\n/mode\n/mode NEXT\n/mode sideways\nhelp\nquit\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::vector<std::string> expected = {
        "Switched posture to: Plan (plan) \u2014 sandbox=ReadOnly",
        "Active posture: Plan (plan) \u2014 sandbox=ReadOnly (cycle with `/mode "
        "next`)",
        "Stepped posture -> Auto-Review (auto_review) [KV-cache tool schemas remain pinned]",
        "Unknown posture. Valid stops: ask | accept-edits | plan | auto-review | full-access | "
        "next",
        dz::core::slash_help_text()};
    // Each search starts just past the previous match, so the replies must appear in this order.
    // The ASSERT in the loop matters because advancing from a failed find would give a meaningless
    // position.
    std::size_t from = 0;
    for (const auto& text : expected) {
        const auto at = ran.out.find(text, from);
        ASSERT_NE(at, std::string::npos) << text << "\n---\n" << ran.out;
        from = at + text.size();
    }
    // Slash replies carry no turn summary in the REPL.
    EXPECT_EQ(ran.out.find("Turn Completed"), std::string::npos) << ran.out;
}

TEST_F(SlashCommandsProgram, FreshWorkspaceHistoryCommandsAndReports) {
    // The order carries meaning: "/receipts" runs after "/rewind" and still finds none, so a slash
    // command leaves no receipt behind.
    const std::vector<ReplyCase> cases = {
        {"/rewind", R"(Truncated last 2 message\(s\) from active session\.)"},
        {"/receipts", R"(No turn receipts recorded yet in this workspace\.)"},
        {"/vfs", R"(\{"count":0,"staged":\[\]\})"},
        {"/snapshot", R"(Created snapshot #0 \(.+\) at frame [0-9]+)"},
        {"/stats", R"(\{"arenaAllocatedBytes":[0-9]+,"arenaCapacityBytes":[0-9]+,"arenaResets":0,)"
                   R"("cacheHits":0,)"
                   R"("cacheMisses":0,"journalMutations":0,"memories":0,"messages":1,)"
                   // A one-shot run reports the posture it runs under.
                   R"("posture":"auto_review",)"
                   R"("tokens":[0-9]+,"transcript":1,"turnReceipts":0,"vfsStaged":0\})"},
        // The shipped display's capture, as indented JSON.
        {"/computer", R"(\{[\s\S]*"win-main-1"[\s\S]*\})"},
    };
    expect_replies(cases);
    // Health is checked by fragments and not through expect_replies, so its other fields may vary.
    const auto health = run({"run", "/health"});
    EXPECT_NE(health.out.find("\"status\":\"ok\""), std::string::npos) << health.out;
    EXPECT_NE(health.out.find("\"workspaceRevision\":\"e3b0c44298fc1c14\""), std::string::npos)
        << health.out;
}

// The shipped orchestrator's reports: the observation and the consultation keep their field
// order, everything else is a value with sorted keys.
TEST_F(SlashCommandsProgram, ComputerUseReportsComeFromTheShippedOrchestrator) {
    // Adjacent raw strings join into one pattern. The [\s\S]* gaps skip fields that are not
    // pinned, while the named ones must still come in the written order. Since expect_replies
    // wants status 0 for each case, a target that is not found counts as an ordinary reply with
    // "success": false, not as a failed run.
    const std::vector<ReplyCase> cases = {
        // Sub-commands are matched after lowering.
        {"/computer OBSERVE",
         R"(\{\n  "window_id": "win-main-1",\n  "app_name": "VavevivCode",\n  "window_title": )"
         R"([\s\S]*"regions": \[\n    \{\n      "id": [^\n]*\n      "kind": "ContentArea",)"
         R"([\s\S]*"elements": \[\n    \{\n      "id": "btn-run",\n      "somId": 1,\n)"
         R"([\s\S]*"frame_hash": "[^"]+",\n  "timestamp_ms": [0-9]+\n\})"},
        {"/computer interpret", R"(\{\n  "activeFocus": "inp-cmd",\n  "affordances": [\s\S]*\})"},
        {"/computer consult",
         R"(\{\n  "consultation_id": "consult-slash",\n  "recommended_action": [\s\S]*)"
         R"("specialist_role": "WorkflowNavigator",\n      "finding": "[^"]*'Analyze active window')"
         R"([\s\S]*"requires_human_confirmation": (true|false)\n\})"},
        {"/computer consult Save the file",
         R"([\s\S]*"finding": "Recommended action for objective 'Save the file'[\s\S]*)"},
        {"/computer patterns",
         R"(\{\n  "patterns": \[\n    \{\n      "affordance": [\s\S]*"procedures": \[[\s\S]*\})"},
        {"/computer orchestrate",
         R"([\s\S]*"goal": "Slash command orchestration"[\s\S]*)"},
        {"/spatial btn-run",
         R"(\{\n  "success": true,\n  "grounded": \{\n    "target": \{\n      "id": "btn-run",[\s\S]*)"},
        // The doctor reports the shipped display's own health audit.
        {"/doctor", R"(\{\n  "casSnapshots": 0,\n  "displayHealth": \{\n[\s\S]*)"},
        {"/spatial no-such-target",
         R"(\{\n  "success": false,\n  "grounded": null,[\s\S]*"TargetNotFound": "no-such-target")"
         R"([\s\S]*)"},
    };
    expect_replies(cases);
}

TEST_F(SlashCommandsProgram, ReceiptsModeRunsTheReceiptsCommand) {
    const auto json_run = run({"receipts", "--json"});
    EXPECT_EQ(json_run.status, 0) << json_run.err;
    // The whole output is compared, so this mode prints neither the leading newline nor the
    // summary line that reply_of strips from a one-shot run.
    EXPECT_EQ(json_run.out, "[]\n");
    const auto text = run({"receipts"});
    EXPECT_EQ(text.out, "No turn receipts recorded yet in this workspace.\n");
    // A failed model turn leaves a receipt, which the mode then lists.
    EXPECT_EQ(run({"run", "hello"}).status, 1);
    // The id turn-1 belongs to the failed "hello" run, so the two listing runs before it recorded
    // no turn of their own.
    const auto last = run({"receipts", "--last"});
    EXPECT_TRUE(last.out.starts_with("┌─ Turn Receipt [turn-1]")) << last.out;
}

TEST_F(SlashCommandsProgram, CiRunsTheGateOfTheActiveProfileAndPrintsItsReceipt) {
    // The gate does not pass here, yet the run exits with 0: the verdict is in the receipt's
    // "passed" field, not in the exit status.
    const auto ran = run({"run", "/ci"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(
        reply_of(ran).starts_with("{\n  \"passed\": false,\n  \"gate\": \"vaveviv-daz\",\n"))
        << ran.out;
}

TEST_F(SlashCommandsProgram, SoulAndForgeWorkOnTheShippedSkillTree) {
    const auto soul = run({"run", "/soul"});
    EXPECT_EQ(soul.status, 0) << soul.err;
    EXPECT_TRUE(reply_of(soul).starts_with("{\n  \"activeSoul\": {")) << soul.out;
    EXPECT_NE(soul.out.find("\"integrity_hash\": \"8976b926\""), std::string::npos) << soul.out;
    const auto forge = run({"run", "/forge"});
    EXPECT_EQ(forge.status, 0) << forge.err;
    EXPECT_NE(forge.out.find("\"id\": \"riveruvu-custom-operator\""), std::string::npos)
        << forge.out;
    EXPECT_NE(forge.out.find("\"status\": \"forged\""), std::string::npos) << forge.out;
}

// The empty subclass only gives these tests a suite name of their own; the environment, the
// workspace and the line reader come from the base.
class SlashWorker : public dz::testing::WorkerProgram {};

TEST_F(SlashWorker, RunOfASlashCommandEndsWithItsReplyWithoutARequest) {
    // A listening server is used here instead of the closed port because it can count requests.
    // Declared before the session, it is destroyed after it, so the endpoint stays up while the
    // worker runs.
    dz::testing::FakeProviderServer fake;
    dz::testing::ProgramOptions options;
    options.arguments = {"--stdio", "--cwd", workspace.path().string(), "--endpoint",
                         fake.url("/v1")};
    options.env = environment();
    options.working_folder = workspace.path();
    auto session = dz::testing::ProgramSession::start(options);
    ASSERT_TRUE(session);
    // The worker's first line must be "ready"; it is consumed here so that the loop below sees
    // only what follows.
    ASSERT_EQ(next(*session).value("type", ""), "ready");
    const nlohmann::json request{{"v", 1},
                                 {"kind", "request"},
                                 {"id", "s1"},
                                 {"method", "task.submit"},
                                 {"params", {{"text", "/help"}}}};
    // dump() without an indent puts the object on a single line, as write_line needs.
    ASSERT_TRUE(session->write_line(request.dump()));
    bool executed = false;
    nlohmann::json finished;
    // Events are read until the run completes, and other lines are passed over. A null line ends
    // the test, so the loop does not go on without input.
    for (;;) {
        const auto line = next(*session);
        ASSERT_FALSE(line.is_null());
        // The type is tested first, so "payload" is looked up only on lines of the matching type.
        if (line.value("type", "") == "activity" &&
            line["payload"].value("message", "") == "Slash command executed") {
            executed = true;
        }
        if (line.value("type", "") == "run.state" &&
            line["payload"].value("state", "") == "completed") {
            // The payload is copied out because `line` ends with this pass of the loop.
            finished = line["payload"];
            break;
        }
    }
    EXPECT_EQ(finished["response"], dz::core::slash_help_text());
    // The loop stops at completion, so this also requires the activity line to have come before
    // it.
    EXPECT_TRUE(executed);
    EXPECT_EQ(fake.request_count(), 0u);
}

} // namespace
