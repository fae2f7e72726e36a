// ctest-labels: s06
// An engine built over the services the program ships: real profiles, session VFS, file tools
// and slash commands, the CI gate and the workspace probe.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/slash_commands.hpp"
#include "infrastructure/providers/scripted_provider.hpp"
#include "infrastructure/ci_gate/daz_ci_gate.hpp"
#include "infrastructure/shipped_engine_services.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::domain::types::AgentConfig;
using dz::domain::types::ExecutionOutcome;
using dz::domain::types::ExecutionPosture;
using dz::infrastructure::ScriptedProvider;
using dz::infrastructure::ScriptedReply;

// Runs engines over the services from make_shipped_engine_services inside a temporary workspace,
// with a scripted provider in place of a model, so the answers are fixed while commands, file
// tools, profiles and the gate do their real work. The tests build an engine here, drive it by
// run_turn, set_profile or run_ci_gate_now, and then look at the reply, the disk or the provider's
// request count. A test holds its TempDir before the engine, so that the directory outlives it,
// and keeps its own pointer to the provider when it has to count requests.
std::shared_ptr<dz::core::AgentEngine> shipped_engine(const dz::testing::TempDir& workspace,
                                                      std::shared_ptr<ScriptedProvider> provider,
                                                      AgentConfig config = AgentConfig{}) {
    return dz::core::AgentEngine::create(workspace.path().string(), std::move(config),
                                         std::move(provider),
                                         dz::infrastructure::make_shipped_engine_services());
}

// Each slot is checked by its conversion to bool; only the VFS factory is also called, since a
// filled factory could still hand out a null pointer.
TEST(ShippedEngineServices, EveryEngineSlotIsFilled) {
    const auto services = dz::infrastructure::make_shipped_engine_services();
    EXPECT_TRUE(services.open_workspace_store);
    EXPECT_TRUE(services.make_session_vfs);
    EXPECT_TRUE(services.profiles);
    EXPECT_TRUE(services.ci_gate_runner);
    EXPECT_TRUE(services.make_http_provider);
    EXPECT_TRUE(services.pricing);
    EXPECT_TRUE(services.tool_services.file_tools);
    EXPECT_TRUE(services.tool_services.shell_runner);
    EXPECT_TRUE(services.slash_commands);
    EXPECT_TRUE(services.prompt_probe);
    EXPECT_TRUE(services.skills);
    // Each engine gets a VFS of its own.
    EXPECT_NE(services.make_session_vfs().get(), nullptr);
}

TEST(ShippedEngineServices, SlashCommandsAnswerWithoutARequestAndOtherWordsReachTheModel) {
    dz::testing::TempDir workspace;
    // There is one reply in the script and it is meant for the misspelt command. A slash command
    // that reached the provider would use it up and show in request_count.
    auto provider = std::make_shared<ScriptedProvider>(
        std::vector<ScriptedReply>{ScriptedReply{ScriptedReply::Response{{}, "From the model."}}});
    auto engine = shipped_engine(workspace, provider);
    const auto run = [&](std::string input) {
        dz::core::TurnRequest req;
        req.input = std::move(input);
        return engine->run_turn(req);
    };
    // Leading blanks, capitals and a trailing word do not stop the match: "  /HELP more " answers
    // with the plain help text.
    const auto help = run("  /HELP more ");
    EXPECT_TRUE(help.is_slash_command);
    EXPECT_EQ(help.response, dz::core::slash_help_text());
    // The revision of an empty workspace is the digest of nothing.
    const auto health = run("/health");
    // The search is over the raw JSON text, so it also depends on there being no space after the
    // colon. The value checked is 16 hex digits long.
    EXPECT_NE(health.response.find("\"workspaceRevision\":\"e3b0c44298fc1c14\""), std::string::npos)
        << health.response;
    // Two commands have run and the count is still 0. The step to 1 below therefore belongs to
    // "/hlep" alone.
    EXPECT_EQ(provider->request_count(), 0u);
    const auto typo = run("/hlep");
    // An unknown slash word is no error: it goes on as ordinary input and gets the scripted
    // answer.
    EXPECT_FALSE(typo.is_slash_command);
    EXPECT_EQ(typo.response, "From the model.");
    EXPECT_EQ(provider->request_count(), 1u);
}

TEST(ShippedEngineServices, RealFileToolsWriteTheWorkspace) {
    dz::testing::TempDir workspace;
    // The turn takes both replies: the first asks for write_file, the second ends the turn once
    // the tool has run.
    auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
        dz::infrastructure::scripted_tool_call("w1", "write_file",
                                               {{"path", "notes.txt"}, {"content", "hi\n"}}, ""),
        ScriptedReply{ScriptedReply::Response{{}, "Written."}}});
    auto engine = shipped_engine(workspace, provider);
    dz::core::TurnRequest req;
    req.input = "write the notes";
    const auto out = engine->run_turn(req);
    EXPECT_EQ(out.outcome, ExecutionOutcome::Completed);
    EXPECT_EQ(out.response, "Written.");
    // This has to stop the test on failure, because the next check indexes the first result.
    ASSERT_EQ(out.tool_results.size(), 1u);
    EXPECT_TRUE(out.tool_results[0].success) << out.tool_results[0].output.dump();
    // Read from the disk, which shows that a completed turn leaves its write there and not merely
    // staged.
    EXPECT_EQ(workspace.read("notes.txt"), "hi\n");
}

TEST(ShippedEngineServices, ProfilesComeFromTheBuiltInsAndTheWorkspaceFile) {
    dz::testing::TempDir workspace;
    // The raw strings join into an array of one profile. It is written before the engine exists,
    // so this test says nothing about edits made to the file later.
    workspace.write(
        ".vaveviv/profiles.json",
        R"([{"id":"team-docs","name":"Team Docs","description":"d","methodology":"",)"
        R"("methodologyPath":"","styleDirectives":[],"defaultPosture":"plan","ciGate":{"enabled":false,)"
        R"("triggerOnDevTasks":false,"dazCliPath":"","theme":"strict","phase":"ci","failClosed":false}}])");
    auto engine = shipped_engine(workspace, std::make_shared<ScriptedProvider>());
    EXPECT_EQ(engine->active_profile().id, "ruzedozev-architect");
    // "Team_Docs" is neither the id "team-docs" nor the name "Team Docs" as written; the lookup
    // ignores case and accepts the underscore.
    const auto team = engine->set_profile("Team_Docs");
    ASSERT_TRUE(team.has_value()) << team.error().rendered();
    EXPECT_EQ(team->id, "team-docs");
    // Choosing a profile also moves the engine to its defaultPosture, here "plan".
    EXPECT_EQ(engine->current_posture(), ExecutionPosture::Plan);
    const auto unknown = engine->set_profile("nobody");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().rendered(), "Unknown agent profile 'nobody'");
    // One profile from the file plus four built in; adding or dropping a built-in changes this
    // number.
    EXPECT_EQ(engine->list_profiles().size(), 5u);
}

TEST(ShippedEngineServices, ACiGateWithoutATrustedCheckerFailsAndStartsNothing) {
    dz::testing::TempDir workspace;
    // Keeps a DAZ_HOME of the machine running the tests from supplying a checker. It needs a name
    // to last until the end of the test; an unnamed object would be gone at once.
    const dz::testing::ScopedEnv no_home("DAZ_HOME", std::nullopt);
    auto engine = shipped_engine(workspace, std::make_shared<ScriptedProvider>());
    ASSERT_TRUE(engine->set_profile("strict-ci").has_value());
    const auto receipt = engine->run_ci_gate_now();
    EXPECT_FALSE(receipt.passed);
    // With no checker started, the 2 and the single blocking finding come from the gate itself: a
    // missing checker counts as a failure, not as a pass or a skip.
    EXPECT_EQ(receipt.exitCode, 2);
    EXPECT_EQ(receipt.blockingCount, 1u);
    EXPECT_EQ(receipt.summary, dz::infrastructure::kCiGateCheckerNotFound);
    EXPECT_EQ(receipt.gate, "vaveviv-daz");
}

} // namespace
