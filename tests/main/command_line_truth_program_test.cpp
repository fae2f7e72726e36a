// ctest-labels: s06
// The built program tells the truth about what it does: a command line it cannot read runs
// nothing, the posture a prompt shows is the one the turn runs under, pipes get plain text,
// and failures end with a failing status. Every run talks to a loopback provider only.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/program_run_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::TempDir;
using nlohmann::json;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr std::string_view kHelpPointer = "Try 'dovozad-udiza --help' for more information.\n";

std::string text_answer(const std::string& text) {
    return json{{"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", text}}},
                                              {"finish_reason", "stop"}}})}}
        .dump();
}

std::string command_call(const std::string& command) {
    const json call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", {{"name", "run_command"}, {"arguments", json{{"command", command}}.dump()}}}};
    return json{{"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", nullptr},
                                                           {"tool_calls", json::array({call})}}},
                                              {"finish_reason", "tool_calls"}}})}}
        .dump();
}

class CommandLineTruth : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;
    FakeProviderServer fake;

    void SetUp() override { fake.set_default(FakeAnswer::json(200, text_answer("Done."))); }

    // A run against the loopback provider, with a key, in the workspace.
    ProgramRun run(std::vector<std::string> arguments, std::string input = {}, Env env = {}) {
        ProgramOptions o;
        o.arguments = {"--cwd", workspace.path().string(), "--endpoint", fake.url("/v1"), "--wire", "chat"};
        o.arguments.insert(o.arguments.end(), arguments.begin(), arguments.end());
        o.env = std::move(env);
        o.env.emplace("HOME", home.path().string());
        o.env.emplace("OPENAI_API_KEY", "x");
        o.working_folder = workspace.path();
        o.input = std::move(input);
        return dz::testing::run_program(o);
    }

    bool workspace_untouched() const { return fs::is_empty(workspace.path()); }
};

struct UsageCase {
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string out_starts;  // standard output begins with this
    std::string err;         // standard error, exactly, when `err_exact`
    bool err_exact;
    bool request;            // a request reached the provider
};

TEST_F(CommandLineTruth, UsageMistakesStopBeforeAnythingIsSent) {
    const std::vector<UsageCase> cases = {
        {{"run", "--help"}, "", 0, "Usage: dovozad-udiza run <PROMPT> [OPTIONS]\n", "", true, false},
        {{"help", "run"}, "", 0, "Usage: dovozad-udiza run <PROMPT> [OPTIONS]\n", "", true, false},
        {{"doctor", "--help"}, "", 0, "Usage: dovozad-udiza doctor [OPTIONS]\n", "", true, false},
        {{"--bogus"}, "", 2, "", "dovozad-udiza: unknown option '--bogus'\n" + std::string(kHelpPointer), true,
         false},
        {{"run", "hi", "--model"}, "", 2, "",
         "dovozad-udiza: option '--model' needs a value\n" + std::string(kHelpPointer), true, false},
        {{"undo"}, "", 2, "",
         "'undo' is not a command; did you mean the REPL command '/undo'? To send it to the model, use: "
         "dovozad-udiza run undo\n",
         true, false},
        {{"doctr"}, "", 2, "",
         "'doctr' is not a command; did you mean 'doctor'? To send it to the model, use: dovozad-udiza run "
         "doctr\n",
         true, false},
        {{"clear"}, "", 2, "",
         "'clear' is not a command; did you mean the REPL command '/clear'? To send it to the model, use: "
         "dovozad-udiza run clear\n",
         true, false},
        {{"fix", "the", "tests"}, "", 2, "",
         "dovozad-udiza: unexpected argument 'the': the prompt is one argument, so quote it: dovozad-udiza run "
         "\"fix the tests\"\n" +
             std::string(kHelpPointer),
         true, false},
        {{"-p", "-"}, "", 2, "", "dovozad-udiza: no prompt on standard input (it is empty or not UTF-8)\n", true,
         false},
        // A real instruction, bare or named, and one read from standard input, do reach the model.
        {{"summarize"}, "", 0, "\nDone.\n", "", false, true},
        {{"run", "undo"}, "", 0, "\nDone.\n", "", false, true},
        {{"-p", "-"}, "  list the files\n", 0, "\nDone.\n", "", false, true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& w : c.words) shown += "[" + w + "]";
        const auto before = fake.request_count();
        const auto ran = run(c.words, c.input);
        EXPECT_EQ(ran.status, c.status) << shown << "\n" << ran.out << ran.err;
        EXPECT_TRUE(ran.out.starts_with(c.out_starts)) << shown << "\n" << ran.out;
        if (c.err_exact) {
            EXPECT_EQ(ran.err, c.err) << shown;
        }
        EXPECT_EQ(fake.request_count() > before, c.request) << shown;
        if (!c.request) {
            EXPECT_TRUE(workspace_untouched()) << shown;
        }
    }
    const auto requests = fake.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().body.find("list the files"), std::string::npos);
}

// A fresh REPL shows Accept Edits; its turn runs under Accept Edits too: the receipt says so,
// the model is told so, and a command that would change the workspace is refused, with its
// reason shown.
TEST_F(CommandLineTruth, ReplRunsUnderThePostureItShows) {
    fake.enqueue(FakeAnswer::json(200, command_call("rm -rf calc")));
    fake.enqueue(FakeAnswer::json(200, text_answer("Removed calc.")));
    fs::create_directories(workspace / "calc");
    workspace.write("calc/ops.py", "x = 1\n");
    const auto ran = run({}, "remove calc\n/receipts last json\nquit\n");
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("vaveviv [accept-edits]> "), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("\"posture\": \"accept_edits\""), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("auto_review"), std::string::npos) << ran.out;
    EXPECT_TRUE(fs::exists(workspace / "calc/ops.py"));
    EXPECT_NE(ran.err.find("  ✖ run_command: "), std::string::npos) << ran.err;
    const auto requests = fake.requests();
    ASSERT_GE(requests.size(), 1u);
    // Accept Edits is the posture the model is told of by saying nothing; any other is named.
    EXPECT_EQ(requests[0].body.find("active_posture:"), std::string::npos) << requests[0].body;
}

// A one-shot run names its posture first; a pipe gets neither colour nor spinner frames, and
// standard output holds only the answer and the summary.
TEST_F(CommandLineTruth, OneShotNamesItsPostureAndPipesGetPlainText) {
    const auto ran = run({"run", "hi"}, "", {{"NO_COLOR", std::nullopt}, {"TERM", "xterm-256color"}});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_TRUE(ran.err.starts_with("  • Posture: Auto-Review (auto_review)\n")) << ran.err;
    for (const auto* stream : {&ran.out, &ran.err}) {
        EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
        EXPECT_EQ(stream->find("⠋"), std::string::npos) << *stream;
    }
    EXPECT_TRUE(ran.out.starts_with("\nDone.\n\n─── ✦ Turn Completed")) << ran.out;
    EXPECT_EQ(ran.out.find("Connecting"), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find("Connecting to model"), std::string::npos) << ran.err;

    // An empty NO_COLOR is no request for plain text, and a pipe still gets it.
    const auto empty = run({"run", "hi"}, "", {{"NO_COLOR", ""}, {"TERM", "xterm"}});
    EXPECT_EQ(empty.out.find('\x1b'), std::string::npos) << empty.out;
}

// Under a profile whose posture asks first, a one-shot run cannot ask: every command is
// refused, and the run says so and fails.
TEST_F(CommandLineTruth, OneShotWhoseEveryCommandIsRefusedFails) {
    workspace.write(
        ".vaveviv/profiles.json",
        R"([{"id":"careful","name":"Careful","description":"d","methodology":"","methodologyPath":"",)"
        R"("styleDirectives":[],"defaultPosture":"ask","ciGate":{"enabled":false,"triggerOnDevTasks":false,)"
        R"("dazCliPath":"","theme":"strict","phase":"ci","failClosed":false}}])");
    fake.enqueue(FakeAnswer::json(200, command_call("touch made.txt")));
    fake.enqueue(FakeAnswer::json(200, text_answer("Made it.")));
    const auto ran = run({"--profile", "careful", "run", "make a file"});
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_TRUE(ran.err.starts_with("  • Posture: Ask (ask)\n")) << ran.err;
    EXPECT_NE(ran.err.find("  ✖ run_command: "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("Error: Every tool call of this turn was refused, so nothing was done (run_command: "),
              std::string::npos)
        << ran.err;
    EXPECT_FALSE(fs::exists(workspace / "made.txt"));
}

// A command that fails reaches the model, and the person watching, with its own words.
TEST_F(CommandLineTruth, AFailedCommandCarriesItsStandardErrorTail) {
    fake.enqueue(FakeAnswer::json(200, command_call("ls does-not-exist-here")));
    fake.enqueue(FakeAnswer::json(200, text_answer("It is not there.")));
    const auto ran = run({"run", "list it"});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    const auto requests = fake.requests();
    ASSERT_GE(requests.size(), 2u);
    const auto& second = requests[1].body;
    EXPECT_NE(second.find("Command exited with status "), std::string::npos) << second;
    EXPECT_NE(second.find("does-not-exist-here"), std::string::npos) << second;
    EXPECT_EQ(second.find("Tool execution failed"), std::string::npos) << second;
    EXPECT_NE(ran.err.find("  ✖ run_command: Command exited with status "), std::string::npos) << ran.err;
}

TEST_F(CommandLineTruth, AWorkspaceThatIsNotAFolderRunsNothing) {
    const auto missing = workspace.path() / "no-such-folder";
    ProgramOptions o;
    o.arguments = {"--endpoint", fake.url("/v1"), "--wire", "chat", "--cwd", missing.string(), "run", "hi"};
    o.env = {{"HOME", home.path().string()}, {"OPENAI_API_KEY", "x"}};
    o.working_folder = home.path();
    const auto ran = dz::testing::run_program(o);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "Error: The workspace folder '" + missing.string() + "' does not exist.\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(fs::exists(missing));

    workspace.write("plain-file", "x");
    o.arguments = {"--cwd", (workspace / "plain-file").string(), "context"};
    const auto file = dz::testing::run_program(o);
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "Error: The workspace folder '" + (workspace / "plain-file").string() + "' is not a folder.\n");
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_FALSE(fs::exists(home / ".vaveviv"));
}

TEST_F(CommandLineTruth, FlightReportThatCannotBeWrittenFailsAndCreatesNothing) {
    workspace.write("blocker", "a file where a folder is wanted");
    const auto into_file = (workspace / "blocker/r.json").string();
    const std::string nowhere = "/nonexistent-" + workspace.path().filename().string() + "/dir/x.json";
    for (const auto& target : {into_file, nowhere}) {
        // The flight suite builds engines of its own: it takes no endpoint.
        dz::testing::ProgramOptions o;
        o.arguments = {"--cwd", workspace.path().string(), "flight", "-o", target};
        o.env.emplace("HOME", home.path().string());
        o.working_folder = workspace.path();
        const auto ran = dz::testing::run_program(o);
        EXPECT_EQ(ran.status, 1) << target;
        EXPECT_TRUE(ran.err.starts_with("Error: Cannot write the flight report to '" + target + "': ")) << ran.err;
        EXPECT_EQ(ran.out, "") << target;
    }
    EXPECT_EQ(workspace.read("blocker"), "a file where a folder is wanted");
    EXPECT_FALSE(fs::exists(fs::path(nowhere).parent_path().parent_path()));
}

} // namespace
