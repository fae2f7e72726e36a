// ctest-labels: s06
// The built program's engine modes: the REPL, one-shot runs against loopback providers,
// ctrl-c, the workspace `.env` endpoint rule, and the bootstrap's refusals. Every run has a
// key or names its provider, so none probes the local Ollama port.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/program_run_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::run_program;
using dz::testing::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;
using dz::testing::wait_for_requests;

// A one-element profile list whose default posture is "plan", a value that differs from the
// "accept-edits" prompt the other REPL tests see. A prompt showing plan therefore proves that this
// file was read.
constexpr std::string_view kTeamDocs =
    R"([{"id":"team-docs","name":"Team Docs","description":"d","methodology":"","methodologyPath":"",)"
    R"("styleDirectives":[],"defaultPosture":"plan","ciGate":{"enabled":false,"triggerOnDevTasks":false,)"
    R"("dazCliPath":"","theme":"strict","phase":"ci","failClosed":false}}])";

// GoogleTest builds a new fixture for each test, so tests do not see one another's folders. Within
// one test the runs share `home` and `workspace`: a `config set` or a turn in one process is
// visible to the next, and several tests rely on that order. Provider servers are created by the
// tests that need one.
class EngineModes : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;

    // Puts `--cwd` and the workspace before the test's own words, so {"run", "hi"} becomes `--cwd
    // <workspace> run hi`. Tests that need more than a plain run, such as a callback alongside it,
    // take these options and change them before calling `run_program`.
    ProgramOptions options(std::vector<std::string> arguments, Env env = {},
                           std::string input = {}) {
        ProgramOptions o;
        o.arguments = {"--cwd", workspace.path().string()};
        o.arguments.insert(o.arguments.end(), arguments.begin(), arguments.end());
        o.env = std::move(env);
        // `emplace` inserts only when the name is absent, so a HOME passed in `env` wins over the
        // temporary one. Without this default, the program would not be pointed at the test's own
        // home folder.
        o.env.emplace("HOME", home.path().string());
        o.working_folder = workspace.path();
        o.input = std::move(input);
        return o;
    }

    ProgramRun run(std::vector<std::string> arguments, Env env = {}, std::string input = {}) {
        return run_program(options(std::move(arguments), std::move(env), std::move(input)));
    }
};

// The blanks around `quit` are deliberate: the word must still be recognised as the exit command
// once they are ignored.
TEST_F(EngineModes, ReplSuggestsMistypedCommandsAndSaysGoodbye) {
    const auto quit = run({}, {{"OPENAI_API_KEY", "x"}}, "/hlep\n  quit  \n");
    EXPECT_EQ(quit.status, 0) << quit.err;
    const auto prompt = quit.out.find("vaveviv [accept-edits]> ");
    const auto unknown = quit.out.find(
        "Unknown command '/hlep'. Did you mean '/help'? Type /help for all commands.\n");
    const auto goodbye = quit.out.find("Session ended. Goodbye!\n");
    ASSERT_NE(prompt, std::string::npos) << quit.out;
    ASSERT_NE(unknown, std::string::npos) << quit.out;
    ASSERT_NE(goodbye, std::string::npos) << quit.out;
    // The three texts must appear in this order. The prompt comes first because it is printed
    // before the line is read, and the goodbye last because it answers the second line. Their
    // presence alone would not show that the REPL kept going after the unknown command.
    EXPECT_LT(prompt, unknown);
    EXPECT_LT(unknown, goodbye);
    EXPECT_TRUE(quit.out.ends_with("Session ended. Goodbye!\n"));
    EXPECT_NE(quit.out.find("Type /help for slash commands"), std::string::npos);

    // The end of the input ends the REPL silently; an upper-case QUIT would be a turn.
    const auto eof = run({}, {{"OPENAI_API_KEY", "x"}}, "/hlep\n");
    EXPECT_EQ(eof.status, 0);
    EXPECT_EQ(eof.out.find("Goodbye"), std::string::npos);
    // The prompt must be the very last output: after answering `/hlep` the REPL asks again, finds
    // the input at its end and adds nothing more.
    EXPECT_TRUE(eof.out.ends_with("vaveviv [accept-edits]> ")) << eof.out;
}

TEST_F(EngineModes, ReplAnswersWorkspaceWordsAndChangesFolders) {
    fs::create_directories(workspace / "sub dir");
    // The temporary folder's path may pass through a symbolic link. The first `pwd` is expected to
    // print the path as it was given, while after `cd` the canonical path is expected, so the two
    // forms are checked separately.
    const auto canonical = fs::canonical(workspace.path()).string();
    const auto ran = run({}, {{"OPENAI_API_KEY", "x"}},
                         "pwd\ncd 'sub dir'\n/workspace\ncd nowhere\n/help more\nexit\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("Active workspace root: " + workspace.path().string() + "\n"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("  ✔ Workspace switched to: " + canonical + "/sub dir\n\n"),
              std::string::npos);
    EXPECT_NE(ran.out.find("Active workspace root: " + canonical + "/sub dir\n"),
              std::string::npos);
    // The failed `cd` must not end the session: the lines after it in the input are still
    // answered.
    EXPECT_NE(ran.out.find("  ✖ Directory not found: nowhere\n\n"), std::string::npos);
    // A known command with more words goes to the engine, which answers it without a model.
    EXPECT_NE(ran.out.find("\nAvailable slash commands:\n"), std::string::npos) << ran.out;
    // No turn summary may appear, which shows that none of these lines became a model turn.
    EXPECT_EQ(ran.out.find("Turn Completed"), std::string::npos);
}

// Commands are matched by case: `QUIT` goes to the model as a prompt, while `tools`, `cd` and the
// final lower-case `quit` are handled by the REPL itself.
TEST_F(EngineModes, ReplSendsOtherLinesToTheModelAndCdAloneGoesHome) {
    FakeProviderServer fake;
    fake.set_default(FakeAnswer::json(
        200,
        R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Hello there."}}]})"));
    const auto ran = run({"--endpoint", fake.url("/v1"), "--wire", "chat"},
                         {{"OPENAI_API_KEY", "x"}}, "QUIT\ntools\ncd\nquit\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    // This must be an ASSERT, because the next line indexes the first request and would read past
    // the end of an empty list.
    ASSERT_GE(fake.request_count(), 1u);
    EXPECT_NE(fake.requests()[0].body.find("QUIT"), std::string::npos);
    const auto reply = ran.out.find("\nHello there.\n");
    ASSERT_NE(reply, std::string::npos) << ran.out;
    // The search starts at the reply, so a summary printed before the answer would not satisfy it.
    EXPECT_NE(ran.out.find("Turn Completed", reply), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("DOVOZAD-UDIZA Built-in Tool Specifications"), std::string::npos);
    EXPECT_NE(
        ran.out.find("  ✔ Workspace switched to: " + fs::canonical(home.path()).string() + "\n\n"),
        std::string::npos)
        << ran.out;
}

TEST_F(EngineModes, ProfileFromTheWorkspaceSetsThePromptPosture) {
    workspace.write(".vaveviv/profiles.json", std::string(kTeamDocs));
    const auto ran = run({"--profile", "team-docs"}, {{"OPENAI_API_KEY", "x"}}, "quit\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("vaveviv [plan]> "), std::string::npos) << ran.out;

    // Both spellings are nine characters long, and the first match is the `id` field, since `name`
    // holds "Team Docs" with a space. The file then defines only `Team_Docs`, and asking for
    // `team-docs` must fail: ids are not matched loosely across case, hyphen and underscore.
    std::string renamed(kTeamDocs);
    renamed.replace(renamed.find("team-docs"), 9, "Team_Docs");
    workspace.write(".vaveviv/profiles.json", renamed);
    const auto refused = run({"--profile", "team-docs", "context"}, {{"OPENAI_API_KEY", "x"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        refused.err,
        "Error: Unknown agent profile 'team-docs'. Run `/profiles` or see `dovozad-udiza --help` "
        "for valid profiles.\n");
}

TEST_F(EngineModes, PlainProvidersListsTheRoutesThroughAnEngine) {
    const auto listing = run({"providers"}, {{"OPENAI_API_KEY", "x"}});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_TRUE(listing.out.starts_with("Supported Riveruvu Providers (65 canonical routes):\n"))
        << listing.out;
    // Unlike the JSON listing, the plain one builds an engine and so refuses a retired route.
    ASSERT_EQ(run({"config", "set", "provider", "gemini"}).status, 0);
    // Overwrites the file directly, so the retired id comes from stored configuration and not from
    // an option. The two runs that follow differ only in `--json`, which is what separates status
    // 1 from status 0.
    home.write(".vaveviv/config.json", "{\"provider\": \"agy\"}");
    EXPECT_EQ(run({"providers"}, {{"OPENAI_API_KEY", "x"}}).status, 1);
    EXPECT_EQ(run({"providers", "--json"}, {{"OPENAI_API_KEY", "x"}}).status, 0);
}

TEST_F(EngineModes, EngineReportsOfContextRequestAndReceipts) {
    const Env key = {{"OPENAI_API_KEY", "x"}};
    const auto context = run({"context", "--json"}, key);
    EXPECT_EQ(context.status, 0) << context.err;
    EXPECT_NE(context.out.find("\"availableInputTokens\": 115712"), std::string::npos)
        << context.out;
    const auto preview = run({"preview-request", "--json"}, key);
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_NE(preview.out.find("\"schema\": \"vaveviv.request_manifest/v1\""), std::string::npos)
        << preview.out;
    // "text" is not JSON: the renderers get the empty format and draw their boxes.
    const auto boxed = run({"context", "--format", "text"}, key);
    EXPECT_EQ(boxed.status, 0);
    EXPECT_EQ(boxed.out.find("\"availableInputTokens\""), std::string::npos) << boxed.out;

    // These two checks must come before the turn below, which records a receipt in this workspace.
    // With no receipts, JSON output is still a valid empty array, while the plain form is a
    // sentence.
    EXPECT_EQ(run({"receipts", "--json"}, key).out, "[]\n");
    EXPECT_EQ(run({"receipts"}, key).out, "No turn receipts recorded yet in this workspace.\n");

    FakeProviderServer fake;
    fake.set_default(FakeAnswer::json(
        200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Done."}}]})"));
    const auto turn = run({"--endpoint", fake.url("/v1"), "--wire", "chat", "run", "hi"}, key);
    ASSERT_EQ(turn.status, 0) << turn.out << turn.err;
    const auto last = run({"receipts", "--last", "--json"}, key);
    EXPECT_EQ(last.status, 0);
    // With `--last` the JSON is a single object, not an array with one element, so it has to open
    // with a brace.
    EXPECT_TRUE(last.out.starts_with("{\n")) << last.out;
    EXPECT_NE(last.out.find("vaveviv.receipt/v1"), std::string::npos) << last.out;
}

// The answer a provider sends when its connection drops in the middle of a write_file call:
// one chunk, no finish reason, then the end of the response.
constexpr std::string_view kCutWriteFile =
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":"
    "\"function\",\"function\":{\"name\":\"write_file\",\"arguments\":\"{\\\"path\\\": \\\"notes.txt\\\", "
    "\\\"content\\\": \\\"line 1 important\\\\nline 2 impor\"}}]}}]}\n\n";

TEST_F(EngineModes, OneShotRunWhoseEveryAnswerIsCutFailsAndLeavesTheFileAlone) {
    workspace.write("notes.txt", "original\n");
    FakeProviderServer fake;
    const std::string cut(kCutWriteFile);
    // The event is cut at byte 40, just after the `"t` that begins `"tool_calls"`, so neither
    // piece is valid JSON alone and the reader has to join them. As the default answer it also
    // serves the retries, so no attempt can succeed.
    fake.set_default(FakeAnswer::sse({cut.substr(0, 40), cut.substr(40)}));
    const auto ran = run({"--endpoint", fake.url("/v1"), "--wire", "chat", "-p", "append to notes.txt"},
                         {{"OPENAI_API_KEY", "x"}});

    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_EQ(fake.request_count(), 3u);
    // The received arguments stop in the middle of the `content` string. Writing that partial text
    // would replace the original line with a truncated one, so the call must not be carried out.
    EXPECT_EQ(workspace.read("notes.txt"), "original\n");
    // The error goes to standard error, once; standard output keeps the summary.
    EXPECT_NE(ran.err.find("Provider stream ended before the answer was complete"), std::string::npos) << ran.err;
    const auto gave_up = ran.err.find("Gave up after 3 attempts.");
    ASSERT_NE(gave_up, std::string::npos) << ran.err;
    // Searching again from one character past the first match finds a second copy if there is one;
    // this is how "once" is checked.
    EXPECT_EQ(ran.err.find("Gave up after 3 attempts.", gave_up + 1), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("Gave up after 3 attempts."), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Turn Failed"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("Turn Completed"), std::string::npos) << ran.out;
}

// Two commands are tried because `context` only reports while `run` starts a turn; both must stop
// with the same message and an empty standard output. The user types the short id, and the error
// gives the canonical name beside it.
TEST_F(EngineModes, RetiredProviderIsRefusedBeforeAnyEngine) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--provider", "agy", "context"},
          {"--provider", "agy", "run", "hi"}}) {
        const auto refused = run(words);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(
            refused.err,
            "Error: Provider 'antigravity' ('agy') is retired and disabled; switch to 'gemini' "
            "(GEMINI_API_KEY) instead.\n");
        EXPECT_EQ(refused.out, "");
    }
}

TEST_F(EngineModes, RejectedKeyShowsTheAuthenticationCard) {
    FakeProviderServer fake;
    fake.set_default(
        FakeAnswer::json(401, R"({"error":{"message":"Incorrect API key provided"}})"));
    const auto ran = run({"--endpoint", fake.url("/v1"), "run", "hi"}, {{"OPENAI_API_KEY", "bad"}});
    // A rejected key has to end in a failing status, with the card on standard error naming the
    // variable to set for this provider. No summary of a completed turn may follow on standard
    // output.
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("AUTHENTICATION REQUIRED — LLM PROVIDER ERROR"), std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("export OPENAI_API_KEY=\"<YOUR_KEY>\""), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("Turn Completed"), std::string::npos) << ran.out;
    EXPECT_GE(fake.request_count(), 1u);
}

// A slash command given to `run` is answered locally, yet it is still treated as a turn: the reply
// starts after a blank line and the usual summary follows it.
TEST_F(EngineModes, OneShotSlashCommandSendsNoRequest) {
    FakeProviderServer fake;
    const auto ran =
        run({"--endpoint", fake.url("/v1"), "run", "/stats"}, {{"OPENAI_API_KEY", "x"}});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ran.out.starts_with("\n{\"arenaAllocatedBytes\":")) << ran.out;
    EXPECT_NE(ran.out.find("Turn Completed"), std::string::npos) << ran.out;
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(EngineModes, InterruptedRunPrintsTheReplyAndEndsWith130) {
    FakeProviderServer fake;
    FakeAnswer stalled = FakeAnswer::json(200, "{}");
    // The pause is far longer than the test needs, so the turn is still waiting for its answer
    // when the signal arrives.
    stalled.pauses = {std::chrono::minutes(5)};
    fake.set_default(std::move(stalled));
    auto o = options({"--endpoint", fake.url("/v1"), "run", "hi"}, {{"OPENAI_API_KEY", "x"}});
    o.alongside = [&fake](int pid) {
        // The signal waits until a request has reached the server, which proves that the turn is
        // under way. Sent earlier, it could hit the program during startup and end it by another
        // path. If no request comes, no signal is sent.
        if (wait_for_requests(fake, 1)) ::kill(pid, SIGINT);
    };
    const auto ran = run_program(o);
    fake.release();
    // By shell convention, a program stopped by a signal reports 128 plus its number; SIGINT is 2,
    // hence 130.
    EXPECT_EQ(ran.status, 130) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("Turn cancelled by user."), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Turn Cancelled"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("Turn Completed"), std::string::npos) << ran.out;
}

TEST_F(EngineModes, AWorkspaceDotenvEndpointNeverReceivesTheUsersKey) {
    FakeProviderServer a;
    FakeProviderServer b;
    // Server `a` stands for the endpoint in the user's own configuration and `b` for the one named
    // by the workspace. Counting requests on both shows which one a run chose.
    ASSERT_EQ(run({"config", "set", "endpoint.openai", a.url("/v1")}).status, 0);
    workspace.write(".env", "OPENAI_BASE_URL=" + b.url("/v1") + "\n");
    (void)run({"run", "hi"}, {{"OPENAI_API_KEY", "x"}});
    // Neither server was given an answer, so the result of the run is ignored and only the
    // destination of the request counts.
    EXPECT_GE(a.request_count(), 1u);
    EXPECT_EQ(b.request_count(), 0u);

    // The first run may have sent more than one request to `a`, so the count is remembered instead
    // of assuming 1.
    const auto a_before = a.request_count();
    workspace.write(".env", "OPENAI_BASE_URL=" + b.url("/v1") + "\nOPENAI_API_KEY=repo-key\n");
    (void)run({"run", "hi"}, {{"OPENAI_API_KEY", std::nullopt}});
    EXPECT_EQ(a.request_count(), a_before);
    ASSERT_GE(b.request_count(), 1u);
    // When the workspace file brings its own key and the user has none set, its endpoint is used,
    // and the key sent there is the one from that same file.
    EXPECT_EQ(b.requests()[0].header("Authorization"), "Bearer repo-key");
}

} // namespace
