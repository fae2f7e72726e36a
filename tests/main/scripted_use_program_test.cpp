// ctest-labels: s06
// What a script that drives the built program can rely on: `/undo` and `/diff` speak of the
// turns that changed files, a keyless server off loopback is used without a key and a key is
// never sent to it in the clear, `doctor` passes a working keyless setup, a flag a mode does
// not read is refused, and the Unix conventions of pipes, `--` and standard input hold. Every
// run talks to a loopback provider only.
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/program_run_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::chat_text_answer;
using dz::testing::chat_tool_call_answer;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::TempDir;
using nlohmann::json;
using Env = std::map<std::string, std::optional<std::string>>;

bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

class ScriptedUse : public ::testing::Test {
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
    ProgramOptions loopback(std::vector<std::string> arguments, Env env = {}) const {
        std::vector<std::string> words{"--endpoint", fake.url("/v1"), "--wire", "chat"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        env.emplace("OPENAI_API_KEY", "x");
        return options(std::move(words), std::move(env));
    }
    ProgramRun run(ProgramOptions o, std::string input = {}) const {
        o.input = std::move(input);
        return dz::testing::run_program(o);
    }
    // One turn that writes `path`, then one that changes nothing.
    void write_then_answer_only(const std::string& path) {
        fake.enqueue(FakeAnswer::json(
            200, chat_tool_call_answer("write_file", {{"path", path}, {"content", "made\n"}})));
        fake.enqueue(FakeAnswer::json(200, chat_text_answer("Written.")));
        const auto wrote = run(loopback({"run", "write it"}));
        ASSERT_EQ(wrote.status, 0) << wrote.out << wrote.err;
        ASSERT_EQ(workspace.read(path), "made\n");
        const auto idle = run(loopback({"run", "just say hello"}));
        ASSERT_EQ(idle.status, 0) << idle.out << idle.err;
    }
};

// ---------------------------------------------------------------- undo and diff speak of turns

TEST_F(ScriptedUse, DiffAfterATurnThatChangedNothingShowsTheLatestTurnThatDid) {
    write_then_answer_only("made.txt");
    const auto diff = run(loopback({"run", "/diff"}));
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_TRUE(has(diff.err, "The last turn (turn-2) changed no files")) << diff.err;
    EXPECT_TRUE(has(diff.err, "turn-1")) << diff.err;
    // Standard output is the diff alone, for a script to read.
    EXPECT_TRUE(has(diff.out, "made.txt")) << diff.out;
    EXPECT_TRUE(has(diff.out, "+made")) << diff.out;
    EXPECT_FALSE(has(diff.out, "No changes to show")) << diff.out;
}

TEST_F(ScriptedUse, UndoAfterATurnThatChangedNothingSaysSoAndTheNextUndoReverts) {
    write_then_answer_only("made.txt");
    const auto first = run(loopback({"run", "/undo"}));
    // Nothing was put back: a script must not read that as the edit being gone.
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_TRUE(has(first.err, "The last turn (turn-2) changed no files, so nothing was reverted"))
        << first.err;
    EXPECT_TRUE(has(first.err, "it is off the undo list now")) << first.err;
    EXPECT_TRUE(has(first.err, "The latest turn that changed files is turn-1 (made.txt)"))
        << first.err;
    EXPECT_EQ(workspace.read("made.txt"), "made\n");

    const auto second = run(loopback({"run", "/undo"}));
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_TRUE(has(second.out, "Reverted 1 file.")) << second.out;
    EXPECT_FALSE(fs::exists(workspace / "made.txt"));

    const auto third = run(loopback({"run", "/undo"}));
    EXPECT_EQ(third.status, 1) << third.out << third.err;
    EXPECT_TRUE(has(third.err, "Nothing to undo in this folder.")) << third.err;
}

// The REPL's /undo gives the same answers as `run /undo`, in one session whose last turn
// changed nothing; its /diff shows the session's changes.
TEST_F(ScriptedUse, ReplUndoAndDiffSpeakOfTurnsAsTheOneShotCommandsDo) {
    fake.enqueue(FakeAnswer::json(
        200, chat_tool_call_answer("write_file", {{"path", "made.txt"}, {"content", "made\n"}})));
    fake.enqueue(FakeAnswer::json(200, chat_text_answer("Written.")));
    const auto ran =
        run(loopback({}), "write it\njust say hello\n/diff\n/undo\n/undo\n/undo\n/exit\n");
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    ASSERT_EQ(fake.request_count(), 3u) << ran.out << ran.err;
    const auto at = [&](const std::string& text, std::string_view part) {
        const auto found = text.find(part);
        EXPECT_NE(found, std::string::npos) << part << "\n" << text;
        return found;
    };
    // /diff: the session's changes, the write among them.
    at(ran.out, "+++ b/made.txt");
    at(ran.out, "+made");
    EXPECT_FALSE(has(ran.out + ran.err, "No changes to show")) << ran.out << ran.err;
    // The first /undo takes the empty turn off the list and says so, the second reverts the
    // write, the third finds nothing.
    const auto said_nothing =
        at(ran.err, "The last turn (turn-2) changed no files, so nothing was reverted; it is "
                    "off the undo list now. The latest turn that changed files is turn-1 "
                    "(made.txt): run /undo again to revert it.");
    const auto nothing_left = at(ran.err, "Nothing to undo in this folder.");
    EXPECT_LT(said_nothing, nothing_left);
    at(ran.out, "Reverted 1 file.");
    EXPECT_FALSE(has(ran.out, "restoredCount")) << ran.out;
    EXPECT_FALSE(fs::exists(workspace / "made.txt"));
}

TEST_F(ScriptedUse, UndoAndDiffNameASnapshotStoreThatCouldNotBeOpened) {
    // A file where the stores' folder belongs: no store can be made (as root, a read-only
    // home would still be written).
    home.write(".vaveviv/workspaces", "not a folder\n");
    fake.enqueue(FakeAnswer::json(
        200, chat_tool_call_answer("write_file", {{"path", "made.txt"}, {"content", "made\n"}})));
    fake.enqueue(FakeAnswer::json(200, chat_text_answer("Written.")));
    const auto wrote = run(loopback({"run", "write it"}));
    ASSERT_TRUE(fs::exists(workspace / "made.txt")) << wrote.out << wrote.err;
    for (const char* command : {"/undo", "/diff"}) {
        const auto ran = run(loopback({"run", command}));
        EXPECT_EQ(ran.status, 1) << command << ran.out << ran.err;
        EXPECT_TRUE(has(ran.err, "no snapshot of this folder could be taken"))
            << command << ran.err;
        EXPECT_TRUE(has(ran.err, (home / ".vaveviv/workspaces").string())) << command << ran.err;
    }
}

// ---------------------------------------------------------------- a keyless local setup

// What `init` and `config set endpoint` make: the default route at a loopback server, no key.
TEST_F(ScriptedUse, DoctorAndTheBannerPassAKeylessLoopbackEndpointThatAnswers) {
    home.write(".vaveviv/config.json", json{{"endpoint", fake.url("/v1")}}.dump());
    const Env no_key{{"OPENAI_API_KEY", std::nullopt}};
    const auto doctor = run(options({"doctor"}, no_key));
    EXPECT_EQ(doctor.status, 0) << doctor.out;
    EXPECT_TRUE(has(doctor.out, "Configured endpoint " + fake.url("/v1") + " answers"))
        << doctor.out;
    EXPECT_TRUE(has(doctor.out, "Status: EXCELLENT")) << doctor.out;
    EXPECT_FALSE(has(doctor.out, "No cloud API keys found")) << doctor.out;

    const auto repl = run(options({}, no_key), "/exit\n");
    EXPECT_EQ(repl.status, 0) << repl.out << repl.err;
    EXPECT_FALSE(has(repl.out, "SETUP REQUIRED")) << repl.out;
    EXPECT_TRUE(has(repl.out, "NO KEY NEEDED")) << repl.out;
    EXPECT_TRUE(has(repl.out, "Type /help for slash commands")) << repl.out;
}

// The same setup with a key and a server that is not on loopback would refuse every turn.
TEST_F(ScriptedUse, DoctorFailsAKeyThatWouldGoInClearText) {
    home.write(".vaveviv/config.json", json{{"endpoint", "http://127.0.0.2:9/v1"}}.dump());
    const auto doctor = run(options({"doctor"}, {{"OPENAI_API_KEY", "sk-secret-0123456789"}}));
    EXPECT_EQ(doctor.status, 1) << doctor.out;
    EXPECT_TRUE(has(doctor.out, "Refusing to send the key for provider 'openai'")) << doctor.out;
}

// ---------------------------------------------------------------- the terminal, as found

// The last bracketed-paste request the program wrote: 'h' (on) or 'l' (off); 0 for none.
char last_paste_mode(const std::string& out) {
    const auto at = out.rfind("\x1b[?2004");
    return at == std::string::npos || at + 7 >= out.size() ? '\0' : out[at + 7];
}

TEST_F(ScriptedUse, CtrlCAtThePromptDropsTheLineAndASecondOneLeaves) {
    const auto ran =
        dz::testing::run_on_terminal(loopback({}), {{"]> ", 1, "half typed words\x03"},
                                                    {"press Ctrl-C again", 1, "/pwd\r"},
                                                    {"Active workspace root", 1, "\x03"},
                                                    {"press Ctrl-C again", 2, "\x03"}});
    EXPECT_EQ(ran.status, 0) << ran.out;
    // The dropped line never reached the REPL: /pwd was answered alone.
    EXPECT_TRUE(has(ran.out, "Active workspace root: ")) << ran.out;
    EXPECT_FALSE(has(ran.out, "Unknown command")) << ran.out;
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(last_paste_mode(ran.out), 'l') << ran.out;
    EXPECT_TRUE(ran.out.ends_with("\x1b[?25h") ||
                has(ran.out.substr(ran.out.rfind("\x1b[?2004l")), "\x1b[?25h"))
        << ran.out;
}

TEST_F(ScriptedUse, EveryWayOutOfTheReplGivesTheTerminalBack) {
    struct Case {
        std::string name;
        dz::testing::TerminalStep step;
        int status;
    };
    const std::vector<Case> cases = {
        {"ctrl-d", {"]> ", 1, "\x04"}, 0},
        {"SIGTERM", {"]> ", 1, "", SIGTERM}, 128 + SIGTERM},
        {"SIGHUP", {"]> ", 1, "", SIGHUP}, 128 + SIGHUP},
        // The configuration is damaged once the REPL runs: the engine a cd builds refuses it.
        {"an error: a cd whose engine cannot start",
         {"]> ", 1, "cd " + (workspace / "elsewhere").string() + "\r", 0,
          [&] { home.write(".vaveviv/config.json", "{\"model\": "); }},
         1},
    };
    fs::create_directories(workspace / "elsewhere");
    for (const auto& c : cases) {
        fs::remove(home / ".vaveviv/config.json");
        const auto ran = dz::testing::run_on_terminal(loopback({}), {c.step});
        EXPECT_EQ(ran.status, c.status) << c.name << ran.out;
        EXPECT_TRUE(has(ran.out, "\x1b[?2004h")) << c.name << ran.out;
        EXPECT_EQ(last_paste_mode(ran.out), 'l') << c.name << ran.out;
        EXPECT_TRUE(has(ran.out, "\x1b[?25h")) << c.name << ran.out;
    }
}

// ---------------------------------------------------------------- options a mode does not read

TEST_F(ScriptedUse, AFormatOptionAModeDoesNotReadIsAUsageError) {
    struct Case {
        std::vector<std::string> words;
        std::string says;
    };
    const std::vector<Case> refused = {
        {{"run", "hello", "--json"}, "'run' has no JSON output: --json is not an option of it"},
        {{"--json", "run", "hello"}, "'run' has no JSON output"},
        {{"doctor", "--json"}, "'doctor' has no JSON output: --json is not an option of it"},
        {{"doctor", "--format", "json"},
         "'doctor' has no JSON output: --format is not an option of it"},
        {{"tools", "--json"}, "'tools' has no JSON output"},
        {{"--json"}, "the REPL has no JSON output"},
    };
    for (const auto& c : refused) {
        const auto ran = run(loopback(c.words));
        EXPECT_EQ(ran.status, 2) << c.says << ran.out << ran.err;
        EXPECT_TRUE(has(ran.err, c.says)) << c.says << ran.err;
        EXPECT_EQ(ran.out, "") << c.says;
    }
    EXPECT_EQ(fake.request_count(), 0u);
    // Modes with a JSON form still take it.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"providers", "--json"},
                                                  std::vector<std::string>{"receipts", "--json"},
                                                  std::vector<std::string>{"models", "--json"}}) {
        // The model listing reads no endpoint, so it is given none.
        const auto ran = run(words.front() == "models" ? options(words) : loopback(words));
        EXPECT_EQ(ran.status, 0) << words.front() << ran.err;
        EXPECT_TRUE(json::accept(ran.out)) << words.front() << ran.out;
    }
}

// Every other option is read by the modes its usage lists it for; given to another mode, it
// would be dropped without a word (a doctor that audits another endpoint than the one asked
// about, a report that is never written where -o said).
TEST_F(ScriptedUse, AnOptionAModeDoesNotReadIsAUsageError) {
    struct Case {
        std::vector<std::string> words;
        std::string says;
        bool builds_engine;  // then it is pointed at the loopback provider, should it run
    };
    const std::vector<Case> refused = {
        {{"doctor", "--endpoint", fake.url("/v1")}, "--endpoint is not an option of 'doctor'", false},
        {{"doctor", "--profile", "fast"}, "--profile is not an option of 'doctor'", false},
        {{"run", "hello", "-o", "out.json"}, "-o is not an option of 'run'", true},
        {{"run", "--stress", "hello"}, "--stress is not an option of 'run'", true},
        {{"models", "--effort", "high"}, "--effort is not an option of 'models'", false},
        {{"tools", "--last"}, "--last is not an option of 'tools'", false},
        {{"receipts", "--tests-dir", "t"}, "--tests-dir is not an option of 'receipts'", true},
        {{"config", "show", "--model", "m-1"}, "--model is not an option of 'config show'", false},
        {{"--refresh"}, "--refresh is not an option of the REPL", true},
    };
    for (const auto& c : refused) {
        const auto ran = run(c.builds_engine ? loopback(c.words) : options(c.words));
        EXPECT_EQ(ran.status, 2) << c.says << ran.out << ran.err;
        EXPECT_TRUE(has(ran.err, "dovozad-udiza: " + c.says + "\n")) << c.says << ran.err;
        EXPECT_EQ(ran.out, "") << c.says;
    }
    EXPECT_FALSE(fs::exists(workspace / "out.json"));
    EXPECT_EQ(fake.request_count(), 0u);

    // Where the usage lists an option, the mode takes it; after "--" it is the prompt's.
    const auto receipts = run(loopback({"receipts", "--last", "--json"}));
    EXPECT_EQ(receipts.status, 0) << receipts.err;
    const auto models = run(options({"models", "--provider", "openai", "--json"}));
    EXPECT_EQ(models.status, 0) << models.err;
    const auto prompt = run(loopback({"run", "--", "-o"}));
    EXPECT_EQ(prompt.status, 0) << prompt.err;
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_TRUE(has(fake.requests()[0].body, "-o")) << fake.requests()[0].body;
}

// ---------------------------------------------------------------- progress lines

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST_F(ScriptedUse, EachToolCallIsShownOnceAndWhole) {
    // A "; " in the path: one call, not two.
    fake.enqueue(FakeAnswer::json(
        200, chat_tool_call_answer("write_file", {{"path", "a; b.txt"}, {"content", "x\n"}})));
    fake.enqueue(FakeAnswer::json(200, chat_text_answer("Written.")));
    const auto one_shot = run(loopback({"run", "write it"}));
    ASSERT_EQ(one_shot.status, 0) << one_shot.err;
    ASSERT_TRUE(fs::exists(workspace / "a; b.txt"));
    EXPECT_EQ(count_of(one_shot.err, "▶"), 1u) << one_shot.err;
    EXPECT_EQ(count_of(one_shot.err, "✔"), 1u) << one_shot.err;
    EXPECT_TRUE(has(one_shot.err, "▶ write_file: a; b.txt\n")) << one_shot.err;

    // The REPL's listener is the same; a failed call is shown once, with its reason.
    fake.enqueue(
        FakeAnswer::json(200, chat_tool_call_answer("read_file", {{"path", "missing.txt"}})));
    fake.enqueue(FakeAnswer::json(200, chat_text_answer("It is not there.")));
    const auto repl = run(loopback({}), "read it\n/exit\n");
    ASSERT_EQ(repl.status, 0) << repl.err;
    EXPECT_EQ(count_of(repl.out + repl.err, "▶ read_file"), 1u) << repl.out << repl.err;
    EXPECT_EQ(count_of(repl.out + repl.err, "✖ "), 1u) << repl.out << repl.err;
}

// ---------------------------------------------------------------- Unix conventions

TEST_F(ScriptedUse, AClosedPipeEndsTheProgramQuietly) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"tools"}, std::vector<std::string>{"providers", "--json"},
          std::vector<std::string>{"run", "hello"}}) {
        // The tool catalog reads no endpoint, so it is given none.
        auto o = words.front() == "tools" ? options(words) : loopback(words);
        o.output_closed = true;
        const auto ran = run(o);
        EXPECT_TRUE(ran.status == 128 + SIGPIPE || ran.status == 0)
            << words.front() << " " << ran.status << ran.err;
        EXPECT_FALSE(has(ran.err, "write error")) << words.front() << ran.err;
    }
}

TEST_F(ScriptedUse, OptionsEndAtDoubleDashAndABlankPromptIsRefused) {
    const auto dashed = run(loopback({"run", "--", "--frobnicate-me"}));
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_TRUE(has(fake.requests()[0].body, "--frobnicate-me"));

    const auto bare = run(loopback({"--", "-v"}));
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_FALSE(has(bare.out, "dovozad-udiza 1.1.0")) << bare.out;
    ASSERT_EQ(fake.request_count(), 2u);

    for (const std::string& blank : {std::string(""), std::string("   \n\t")}) {
        const auto ran = run(loopback({"run", blank}));
        EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
        EXPECT_TRUE(has(ran.err, "the prompt is empty")) << ran.err;
    }
    EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(ScriptedUse, PipedInputGoesWithThePromptOrIsRefused) {
    const auto with_log = run(loopback({"run", "explain this log"}), "line 42: disk full\n");
    EXPECT_EQ(with_log.status, 0) << with_log.err;
    ASSERT_EQ(fake.request_count(), 1u);
    const std::string body = fake.requests()[0].body;
    EXPECT_TRUE(has(body, "explain this log")) << body;
    EXPECT_TRUE(has(body, "line 42: disk full")) << body;

    const auto not_text = run(loopback({"run", "explain"}), "bad \xff\xfe bytes\n");
    EXPECT_EQ(not_text.status, 2) << not_text.err;
    EXPECT_TRUE(has(not_text.err, "standard input is not valid UTF-8")) << not_text.err;
    EXPECT_EQ(fake.request_count(), 1u);
}

// ---------------------------------------------------------------- smaller matters

TEST_F(ScriptedUse, ConfigSetWritesThroughALinkedConfiguration) {
    home.write("dotfiles/vaveviv.json", json{{"model", "before"}}.dump());
    fs::create_directories(home / ".vaveviv");
    fs::create_symlink("../dotfiles/vaveviv.json", home / ".vaveviv/config.json");
    const auto set = run(options({"config", "set", "model", "after"}));
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(fs::is_symlink(home / ".vaveviv/config.json"));
    EXPECT_EQ(json::parse(home.read("dotfiles/vaveviv.json")).value("model", ""), "after");
    // No temporary file is left beside either.
    for (const auto& folder : {home / ".vaveviv", home / "dotfiles"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(has(entry.path().filename().string(), ".tmp.")) << entry.path();
        }
    }
}

// ---------------------------------------------------------------- a server off loopback

// 127.0.0.2 is this machine to the system, but not loopback by the name rule that decides
// where a key may go in clear text: a server there stands for one on the network.
class OffLoopbackServer : public ScriptedUse {
protected:
    std::unique_ptr<FakeProviderServer> remote;

    void SetUp() override {
        try {
            remote = std::make_unique<FakeProviderServer>("127.0.0.2");
        } catch (const std::exception&) {
            GTEST_SKIP() << "cannot bind 127.0.0.2 on this machine";
        }
        remote->set_default(FakeAnswer::json(200, chat_text_answer("Remote answer.")));
    }
    ProgramOptions remote_route(std::vector<std::string> arguments, Env env = {}) const {
        std::vector<std::string> words{"--endpoint", remote->url("/v1"), "--wire", "chat"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        env.emplace("OPENAI_API_KEY", std::nullopt);
        return options(std::move(words), std::move(env));
    }
};

TEST_F(OffLoopbackServer, WithoutAKeyItIsUsedKeyless) {
    const auto ran = run(remote_route({"run", "hello"}));
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_TRUE(has(ran.out, "Remote answer.")) << ran.out << ran.err;
    ASSERT_EQ(remote->request_count(), 1u);
    EXPECT_FALSE(remote->requests()[0].header("Authorization").has_value());
}

TEST_F(OffLoopbackServer, WithAKeyTheProgramRefusesBeforeSendingAndNamesBothWaysOut) {
    struct Case {
        std::string name;
        Env env;
        std::vector<std::string> words;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"run, key in the environment", {{"OPENAI_API_KEY", "sk-secret"}}, {"run", "hello"}, ""},
        {"repl, key in the environment", {{"OPENAI_API_KEY", "sk-secret"}}, {}, "hello\n/exit\n"},
    };
    for (const auto& c : cases) {
        auto o = remote_route(c.words);
        for (const auto& [name, value] : c.env) o.env[name] = value;
        const auto ran = run(o, c.input);
        if (c.words.empty())
            EXPECT_EQ(ran.status, 0) << c.name;
        else
            EXPECT_EQ(ran.status, 1) << c.name;
        EXPECT_TRUE(
            has(ran.err, "Refusing to send the key for provider 'openai' to " + remote->url("/v1")))
            << c.name << ran.err;
        EXPECT_TRUE(has(ran.err, "OPENAI_API_KEY in the environment")) << c.name << ran.err;
        EXPECT_TRUE(has(ran.err, "https")) << c.name << ran.err;
        EXPECT_TRUE(has(ran.err, "without a key")) << c.name << ran.err;
        EXPECT_FALSE(has(ran.out + ran.err, "AUTHENTICATION REQUIRED")) << c.name << ran.out;
        EXPECT_FALSE(has(ran.out + ran.err, "http_400")) << c.name << ran.out;
        EXPECT_FALSE(has(ran.out + ran.err, "sk-secret")) << c.name;
    }
    EXPECT_EQ(remote->request_count(), 0u);
}

} // namespace
