// ctest-labels: s06
// The built program does what was typed and sends nothing it was not pointed at: a paste on a
// terminal is one message, a line that is not UTF-8 is refused and the REPL goes on, `init`
// keeps what is saved, and a damaged or keyless setup sends no request. Every run talks to a
// loopback provider only.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/program_run_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::TempDir;
using dz::testing::TerminalStep;
using nlohmann::json;
using Env = std::map<std::string, std::optional<std::string>>;

using dz::testing::chat_text_answer;
using dz::testing::chat_tool_call_answer;

class TypedInputProgram : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;
    FakeProviderServer fake;

    void SetUp() override { fake.set_default(FakeAnswer::json(200, chat_text_answer("Done."))); }

    ProgramOptions options(std::vector<std::string> arguments, Env env = {}) const {
        ProgramOptions o;
        o.arguments = {"--cwd", workspace.path().string()};
        o.arguments.insert(o.arguments.end(), arguments.begin(), arguments.end());
        o.env = std::move(env);
        o.env.emplace("HOME", home.path().string());
        o.working_folder = workspace.path();
        return o;
    }
    // Against the loopback provider with a key.
    ProgramOptions loopback(std::vector<std::string> arguments) const {
        std::vector<std::string> words{"--endpoint", fake.url("/v1"), "--wire", "chat"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return options(std::move(words), {{"OPENAI_API_KEY", "x"}, {"TERM", "xterm"}});
    }
    ProgramRun run(ProgramOptions o, std::string input = {}) const {
        o.input = std::move(input);
        return dz::testing::run_program(o);
    }
    std::string config_text() const { return home.read(".vaveviv/config.json"); }
};

// ---------------------------------------------------------------- the REPL's input

TEST_F(TypedInputProgram, ABracketedPasteOnATerminalIsOneMessage) {
    std::string paste;
    for (int i = 1; i <= 2000; ++i) paste += "pasted line " + std::to_string(i) + "\r";
    // The paste starts with a slash and still is text for the model.
    paste = "/not-a-command first\r" + paste;
    const auto ran = dz::testing::run_on_terminal(
        loopback({}), {{"]> ", 1, "\x1b[200~" + paste + "\x1b[201~\r"}, {"Turn Completed", 1, "/exit\r"}});
    EXPECT_EQ(ran.status, 0) << ran.out.substr(ran.out.size() > 4000 ? ran.out.size() - 4000 : 0);
    // The REPL asked the terminal to mark its pastes, and gave that back when it left.
    EXPECT_NE(ran.out.find("\x1b[?2004h"), std::string::npos);
    EXPECT_NE(ran.out.find("\x1b[?2004l"), std::string::npos);
    ASSERT_EQ(fake.request_count(), 1u);
    const std::string body = fake.requests()[0].body;
    EXPECT_NE(body.find("/not-a-command first\\npasted line 1\\npasted line 2\\n"), std::string::npos);
    EXPECT_NE(body.find("pasted line 2000"), std::string::npos);
    EXPECT_EQ(body.find("\\u001b[20"), std::string::npos) << "the markers are not part of the message";
    // The waiting states are redrawn on one line of the terminal, not printed one under another.
    EXPECT_NE(ran.out.find("\r\x1b[2K"), std::string::npos);
}

TEST_F(TypedInputProgram, PipedInputIsOneLineATurnAndALineThatIsNotUtf8IsRefused) {
    const auto ran = run(loopback({}), "first line\nbad \xff\xfe byte\nsecond line\n/exit\n");
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("the input is not valid UTF-8; the line was not sent\n"), std::string::npos) << ran.err;
    ASSERT_EQ(fake.request_count(), 2u) << ran.out << ran.err;
    EXPECT_NE(fake.requests()[0].body.find("first line"), std::string::npos);
    EXPECT_NE(fake.requests()[1].body.find("second line"), std::string::npos);
    EXPECT_EQ(fake.requests()[1].body.find("bad "), std::string::npos);
    EXPECT_NE(ran.out.find("Session ended. Goodbye!"), std::string::npos) << ran.out;
}

// ---------------------------------------------------------------- init keeps what is saved

TEST_F(TypedInputProgram, InitKeepsALocalEndpointAndItsKeyOnEnterAndOnEndOfInput) {
    const std::string saved = json{{"provider", "openai"},
                                   {"model", "keep-me"},
                                   {"endpoint", fake.url("/v1")},
                                   {"api_key", nullptr},
                                   {"workspace_root", nullptr},
                                   {"provider_keys", {{"openai", "sk-local-0123456789"}}}}
                                  .dump();
    home.write(".vaveviv/config.json", saved);

    // Ctrl-D at the first question and at a later one: nothing is saved.
    for (const std::string input : {"", "\n\n"}) {
        const auto ended = run(options({"init"}), input);
        EXPECT_EQ(ended.status, 1) << ended.out << ended.err;
        EXPECT_NE(ended.err.find("Setup cancelled; the configuration was not changed."), std::string::npos)
            << ended.err;
        EXPECT_EQ(config_text(), saved);
    }

    // Enter at every question keeps every setting.
    const auto kept = run(options({"init"}), "\n\n\n\n\n\n");
    ASSERT_EQ(kept.status, 0) << kept.out << kept.err;
    EXPECT_NE(kept.out.find("(default: openai)"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("Model name (default: keep-me)"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("API endpoint URL (default: " + fake.url("/v1") + ")"), std::string::npos) << kept.out;
    const auto after = json::parse(config_text());
    EXPECT_EQ(after["provider"], "openai");
    EXPECT_EQ(after["model"], "keep-me");
    EXPECT_EQ(after["endpoint"], fake.url("/v1"));
    EXPECT_EQ(after["provider_keys"]["openai"], "sk-local-0123456789");

    // The next turn goes where the user pointed it, with that key.
    const auto turn = run(options({"run", "hi"}));
    EXPECT_EQ(turn.status, 0) << turn.out << turn.err;
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer sk-local-0123456789");

    // Moving the endpoint to another host asks first; the default answer keeps the key home.
    const auto moved = run(options({"init"}), "\n\n\nhttps://api.example.invalid/v1\n\n");
    ASSERT_EQ(moved.status, 0) << moved.out << moved.err;
    EXPECT_NE(moved.out.find("Send the saved key there too? [y/N]: "), std::string::npos) << moved.out;
    const auto moved_config = json::parse(config_text());
    EXPECT_EQ(moved_config["endpoint"], "https://api.example.invalid/v1");
    EXPECT_FALSE(moved_config.contains("provider_keys")) << moved_config.dump();
    EXPECT_EQ(moved_config.dump().find("sk-local-0123456789"), std::string::npos);
}

// ---------------------------------------------------------------- a setup that cannot be used

TEST_F(TypedInputProgram, ADamagedConfigurationOrAMissingKeySendsNothing) {
    const std::string damaged = R"({"provider": "openai", "endpoint": ")" + fake.url("/v1") + R"(", "model": "lo)";
    home.write(".vaveviv/config.json", damaged);
    const std::string file = (home / ".vaveviv/config.json").string();
    for (const auto& words : std::vector<std::vector<std::string>>{{"run", "hi"}, {"--endpoint", fake.url("/v1"), "run", "hi"}}) {
        const auto refused = run(options(words, {{"OPENAI_API_KEY", "sk-env-0123456789"}}), "");
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        EXPECT_TRUE(refused.err.starts_with("Error: The configuration file " + file + " is damaged (")) << refused.err;
        EXPECT_NE(refused.err.find("a copy is at " + file + ".corrupt."), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("Nothing was sent"), std::string::npos) << refused.err;
    }
    const auto repl = run(options({}, {{"OPENAI_API_KEY", "sk-env-0123456789"}}), "hi\n");
    EXPECT_EQ(repl.status, 1) << repl.out << repl.err;
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(config_text(), damaged);

    // The whole route on the command line needs nothing from the file.
    const auto whole = run(loopback({"--provider", "openai", "-m", "gpt-x", "run", "hi"}));
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
    EXPECT_EQ(fake.request_count(), 1u);
    fs::remove(home / ".vaveviv/config.json");

    // No key for a hosted route: refused before any request, with the ways to give one.
    const Env no_key{{"OPENAI_API_KEY", std::nullopt}, {"ANTHROPIC_API_KEY", std::nullopt}};
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"run", "hi"}, {"summarize"}, {"--provider", "anthropic", "run", "hi"}}) {
        const auto refused = run(options(words, no_key));
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        EXPECT_NE(refused.err.find("so nothing was sent. Set "), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("`dovozad-udiza config set key."), std::string::npos) << refused.err;
    }
    const auto anthropic = run(options({"--provider", "anthropic", "run", "hi"}, no_key));
    EXPECT_NE(anthropic.err.find("Set ANTHROPIC_API_KEY, or save one with `dovozad-udiza config set key.anthropic <KEY>`."),
              std::string::npos)
        << anthropic.err;
    const auto repl_no_key = run(options({}, no_key), "hi\n/exit\n");
    EXPECT_EQ(repl_no_key.status, 0) << repl_no_key.out << repl_no_key.err;
    EXPECT_NE(repl_no_key.err.find("No API key for provider 'openai', so nothing was sent."), std::string::npos)
        << repl_no_key.err;
    EXPECT_EQ(fake.request_count(), 1u);
    // A loopback server may need no key.
    const auto local = run(options({"--endpoint", fake.url("/v1"), "--wire", "chat", "run", "hi"}, no_key));
    EXPECT_EQ(local.status, 0) << local.out << local.err;
    EXPECT_EQ(fake.request_count(), 2u);
}

// ---------------------------------------------------------------- exit codes and streams

struct ExitCase {
    std::vector<std::string> words;  // after the loopback route
    int status;
    bool on_stderr;        // `text` is on standard error, else on standard output
    std::string text;      // the stream holds this
    std::size_t requests;  // requests the provider received
};

TEST_F(TypedInputProgram, FailuresExitNonZeroAndSayWhatHappened) {
    const std::string other = (workspace / "other").string();
    fs::create_directories(other);
    const std::string pointer = "\nTry 'dovozad-udiza --help' for more information.\n";
    const std::vector<ExitCase> cases = {
        {{"run", "/undo"}, 1, true, "Nothing to undo in this folder.\n", 0},
        {{"run", "/diff"}, 1, true, "No changes to show in this folder.\n", 0},
        {{"config", "sett", "model", "x"}, 2, true,
         "dovozad-udiza: unknown config command 'sett': use 'config show' or 'config set <KEY> <VALUE>'" + pointer, 0},
        {{"config", "unset", "model"}, 2, true, "unknown config command 'unset'", 0},
        {{"config", "set", "model"}, 2, true,
         "dovozad-udiza: 'config set' needs a key and a value: dovozad-udiza config set <KEY> <VALUE>" + pointer, 0},
        {{"config", "--help"}, 0, false, "Usage: dovozad-udiza config set <KEY> <VALUE>\n", 0},
        {{"help", "frobnicate"}, 1, true, "no help for 'frobnicate'", 0},
        {{"help", "doctor"}, 0, false, "Usage: dovozad-udiza doctor [OPTIONS]\n", 0},
        {{"--wire", "bogus", "run", "hi"}, 2, true,
         "dovozad-udiza: unknown wire dialect 'bogus' for --wire: use one of chat_completions, openai_responses, "
         "anthropic_messages, google_gemini" + pointer,
         0},
        {{"run", "hi", "--reasoning", "extreme"}, 2, true,
         "dovozad-udiza: unknown reasoning level 'extreme' for --reasoning: use one of low, medium, high, xhigh, off" +
             pointer,
         0},
        {{"run", "-m"}, 2, true, "option '-m' needs a value", 0},
        {{"run", "--json"}, 2, true, "'run' needs a prompt", 0},
        // Options may follow "run"; the prompt is the word that is none.
        {{"run", "-m", "fake-model", "hi"}, 0, false, "\nDone.\n", 1},
        // A one-shot run has no JSON form: asking for one is a mistake, not a plain answer.
        {{"run", "--json", "hi"}, 2, true, "dovozad-udiza: 'run' has no JSON output: --json is not an option of it", 0},
        {{"run", "--cwd", other, "hi"}, 0, false, "\nDone.\n", 1},
        {{"run", "--reasoning", "high", "-", "--wire", "openai"}, 0, false, "\nDone.\n", 1},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& w : c.words) shown += "[" + w + "]";
        const auto before = fake.request_count();
        const auto ran = run(loopback(c.words), "piped prompt\n");
        EXPECT_EQ(ran.status, c.status) << shown << "\n" << ran.out << ran.err;
        const auto& stream = c.on_stderr ? ran.err : ran.out;
        EXPECT_NE(stream.find(c.text), std::string::npos) << shown << "\nout: " << ran.out << "\nerr: " << ran.err;
        EXPECT_EQ(fake.request_count() - before, c.requests) << shown;
    }
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].body.find("\"model\":\"fake-model\""), std::string::npos) << requests[0].body;
    EXPECT_NE(requests[2].body.find("piped prompt"), std::string::npos);
    EXPECT_FALSE(fs::exists(home / ".vaveviv/config.json"));

    // An undo that did something says how much.
    fake.enqueue(FakeAnswer::json(200, chat_tool_call_answer("write_file", {{"path", "made.txt"}, {"content", "x\n"}})));
    ASSERT_EQ(run(loopback({"run", "make a file"})).status, 0);
    ASSERT_TRUE(fs::exists(workspace / "made.txt"));
    const auto undone = run(loopback({"run", "/undo"}));
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_NE(undone.out.find("Reverted 1 file.\n"), std::string::npos) << undone.out;
    EXPECT_FALSE(fs::exists(workspace / "made.txt"));

    // An answer that cannot be written is a failure, said on standard error.
    ProgramOptions full = loopback({"run", "hi"});
    full.arguments.insert(full.arguments.begin(), {"-c", "exec \"$0\" \"$@\" > /dev/full", dz::testing::binary_path()});
    full.program = "/bin/sh";
    const auto lost = run(full);
    EXPECT_EQ(lost.status, 1) << lost.err;
    EXPECT_NE(lost.err.find("write error: No space left on device"), std::string::npos) << lost.err;
}

// The doctor grades the endpoint a turn would use: nothing listening there is no clean bill.
TEST_F(TypedInputProgram, DoctorChecksTheConfiguredEndpoint) {
    const auto doctor_with = [&](const std::string& endpoint) {
        home.write(".vaveviv/config.json",
                   json{{"provider", "openai"}, {"endpoint", endpoint}, {"api_key", "sk-local-0123456789"}}.dump());
        return run(options({"doctor"}));
    };
    const auto dead = doctor_with("http://127.0.0.1:9/v1");
    EXPECT_EQ(dead.status, 1) << dead.out;
    EXPECT_NE(dead.out.find("Configured endpoint http://127.0.0.1:9/v1 does not answer"), std::string::npos) << dead.out;
    EXPECT_EQ(dead.out.find("EXCELLENT"), std::string::npos) << dead.out;

    const auto live = doctor_with(fake.url("/v1"));
    EXPECT_NE(live.out.find("Configured endpoint " + fake.url("/v1") + " answers"), std::string::npos) << live.out;
    EXPECT_EQ(live.out.find("does not answer"), std::string::npos) << live.out;
}

// ---------------------------------------------------------------- what a receipt says ran

TEST_F(TypedInputProgram, ACancelledCommandThatRanIsInItsReceipt) {
    const std::string command = "echo before > before_cancel.txt; sleep 25";
    fake.enqueue(FakeAnswer::json(200, chat_tool_call_answer("run_command", {{"command", command}})));
    ProgramOptions o = loopback({"run", "start it"});
    const fs::path marker = workspace / "before_cancel.txt";
    o.alongside = [&](int pid) {
        // The interrupt comes once the command has visibly started.
        dz::testing::wait_until([&] { return fs::exists(marker); });
        ::kill(pid, SIGINT);
    };
    const auto ran = run(o);
    ASSERT_TRUE(fs::exists(marker)) << ran.out << ran.err;
    EXPECT_EQ(ran.status, 130) << ran.out << ran.err;

    const auto receipts = run(loopback({"receipts", "--last", "--json"}));
    ASSERT_EQ(receipts.status, 0) << receipts.err;
    const auto receipt = json::parse(receipts.out);
    ASSERT_EQ(receipt["commands"].size(), 1u) << receipt.dump(2);
    EXPECT_EQ(receipt["commands"][0]["command"], command);
    EXPECT_EQ(receipt["commands"][0]["outcome"], "interrupted");
    EXPECT_GT(receipt["commands"][0]["durationMs"].get<std::uint64_t>(), 0u);
    const auto ceiling = receipt["claimCeiling"].dump();
    EXPECT_NE(ceiling.find("1_commands_executed"), std::string::npos) << ceiling;
}

// Each process numbers its turns after the receipts stored in the workspace, so two runs
// leave two receipts that can be told apart.
TEST_F(TypedInputProgram, TwoRunsInOneWorkspaceGetTwoReceiptIds) {
    ASSERT_EQ(run(loopback({"run", "first"})).status, 0);
    ASSERT_EQ(run(loopback({"run", "second"})).status, 0);
    const auto listed = run(loopback({"receipts", "--json"}));
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto receipts = json::parse(listed.out);
    ASSERT_EQ(receipts.size(), 2u) << listed.out;
    EXPECT_EQ(receipts[0]["turnId"], "turn-1");
    EXPECT_EQ(receipts[1]["turnId"], "turn-2");
    // The newest is still the one an undo takes back.
    fake.enqueue(FakeAnswer::json(200, chat_tool_call_answer("write_file", {{"path", "third.txt"}, {"content", "3\n"}})));
    ASSERT_EQ(run(loopback({"run", "third"})).status, 0);
    const auto undone = run(loopback({"run", "/undo"}));
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_FALSE(fs::exists(workspace / "third.txt"));
}

} // namespace
