// ctest-labels: s10
// The worker's state, checkpoint, undo, inspection and settings methods through the built
// program, against a fake model provider and a real workspace.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "main/worker_session_support.hpp"
#include "plumbing/sha256.hpp"
#include "support/fake_provider_server.hpp"

namespace {

using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramSession;
using dz::testing::WorkerSession;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every answer built here ends with finish_reason "stop", also one whose message carries tool
// calls, so the tests rely on the worker acting on the message's tool_calls and not on the finish
// reason.
std::string chat_answer(const json& message) {
    return json{
        {"choices",
         json::array({json{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})}}
        .dump();
}

std::string assistant_text_answer(const std::string& text) {
    return chat_answer({{"role", "assistant"}, {"content", text}});
}

std::string write_file_answer(const std::string& path, const std::string& content) {
    // The arguments are dumped to a string of their own before they go into the call, because the
    // chat wire carries them as JSON text inside JSON. A nested object here would not be the shape
    // a provider sends.
    const json call{{"id", "call_1"},
                    {"type", "function"},
                    {"function",
                     {{"name", "write_file"},
                      {"arguments", json{{"path", path}, {"content", content}}.dump()}}}};
    return chat_answer(
        {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array({call})}});
}

// An answer that starts streaming and then waits until the server lets it go.
FakeAnswer held_answer() {
    const std::string first =
        "data: " +
        json{{"choices", json::array({{{"index", 0}, {"delta", {{"content", "Working"}}}}})}}
            .dump() +
        "\n\n";
    // The ten minutes outlast every step of the test that uses this answer, so its run is still
    // active while the other requests are made.
    return FakeAnswer::sse({first, "data: [DONE]\n\n"}, 10min);
}

class WorkerQueriesProgram : public WorkerSession {
protected:
    FakeProviderServer fake;

    // The default answer is set before the worker starts, so a request that finds no enqueued
    // answer still ends its turn with "Done.". The address of the fake goes on the command line,
    // which is why the fake must exist before `launch`.
    void SetUp() override {
        fake.set_default(FakeAnswer::json(200, assistant_text_answer("Done.")));
        launch({"--endpoint", fake.url("/v1"), "--wire", "chat"});
    }

    // Submits an instruction and waits for its run's final state; the final record.
    json run_to_end(const std::string& text) {
        // The request id is made from the text, so two calls in one test need different texts to
        // keep their replies apart. With interactiveApproval false, the file write in these tests
        // goes through without an answer from the client.
        const json reply =
            send("submit-" + text, "task.submit", {{"text", text}, {"interactiveApproval", false}});
        const std::string run = reply["result"]["run"]["id"];
        // Only "completed" ends the wait. A run that fails or is cancelled never matches, so the
        // test then stops at the wait itself and not at a later check.
        return read_until([&](const json& out) {
            return out.value("type", "") == "run.state" && out["payload"].value("id", "") == run &&
                   out["payload"].value("state", "") == "completed";
        })["payload"];
    }

    // A missing file reads as an empty string, the same as an empty file, so a test that needs to
    // know whether a file is gone asks `fs::exists`.
    std::string read_file(const std::string& rel) const {
        std::ifstream in(workspace.path() / rel);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(WorkerQueriesProgram, CheckpointsOfARunCanBePreviewedAndRestoredWithTheirToken) {
    // The run takes two rounds: the first answer asks for the write, and the second, sent once the
    // tool result is back, ends the turn.
    fake.enqueue(FakeAnswer::json(200, write_file_answer("a.txt", "written\n")));
    fake.enqueue(FakeAnswer::json(200, assistant_text_answer("Done.")));
    const json record = run_to_end("write a");
    ASSERT_EQ(read_file("a.txt"), "written\n");

    const json listed = send("l", "checkpoint.list")["result"];
    // One run that writes leaves two checkpoints, listed newest first: index 0 is #2 and index 1
    // is #1, whose id is the run's checkpointBefore.
    ASSERT_EQ(listed["total"], 2) << listed;
    const json& newer = listed["checkpoints"][0];
    const json& older = listed["checkpoints"][1];
    EXPECT_TRUE(std::regex_match(newer["label"].get<std::string>(),
                                 std::regex(R"(^Checkpoint #2 \(Frame \d+\)$)")));
    EXPECT_TRUE(std::regex_match(older["label"].get<std::string>(),
                                 std::regex(R"(^Checkpoint #1 \(Frame \d+\)$)")));
    // The commit is computed from the id alone, as the SHA-256 of its text in hex, so it can be
    // checked here without asking any repository.
    EXPECT_EQ(older["commit"], dz::plumbing::sha256_hex(older["id"].get<std::string>()));
    EXPECT_EQ(older["id"], record["checkpointBefore"]);

    const std::string older_id = older["id"];
    const json preview = send("p", "checkpoint.preview", {{"id", older_id}})["result"];
    // Compared with the state before the run, only a.txt differs, so the preview holds exactly one
    // change.
    ASSERT_EQ(preview["total"], 1) << preview;
    EXPECT_EQ(preview["changes"][0]["path"], "a.txt");
    const std::string token = preview["token"];
    EXPECT_TRUE(std::regex_match(token, std::regex("^tok-[0-9a-f]{16}$"))) << token;

    // The stream is a temporary that closes at the end of this statement, so the edit is on disk
    // before the restore is requested. The token now belongs to a workspace that no longer exists.
    std::ofstream(workspace.path() / "a.txt") << "edited by hand\n";
    const json refused = send("r1", "checkpoint.restore", {{"id", older_id}, {"token", token}});
    EXPECT_EQ(refused["error"]["code"], "CHECKPOINT_CHANGED") << refused;
    // A refused restore must leave the hand edit as it is; the error code alone would not show
    // that.
    EXPECT_EQ(read_file("a.txt"), "edited by hand\n");

    const std::string fresh =
        send("p2", "checkpoint.preview", {{"id", older_id}})["result"]["token"];
    // The token depends on what the workspace holds: same checkpoint, edited file, different
    // token.
    EXPECT_NE(fresh, token);
    const json restored = send("r2", "checkpoint.restore", {{"id", older_id}, {"token", fresh}});
    // a.txt did not exist at checkpoint #1, so going back to it means deleting the file, hand edit
    // included, and the action is reported as a removal.
    EXPECT_EQ(restored["result"],
              (json{{"conversation", "default-conv"}, {"actions", json::array({"[Removed] a.txt"})}}))
        << restored;
    EXPECT_FALSE(fs::exists(workspace.path() / "a.txt"));
}

TEST_F(WorkerQueriesProgram, TheRunIsFoundInTheStateReportHistoryAndArtifacts) {
    const json record = run_to_end("say done");
    const std::string run = record["id"];

    const json report = send("s", "state.inspect")["result"];
    ASSERT_EQ(report["runs"].size(), 1u);
    const std::string digest = report["runs"][0]["id"];
    // The report does not show the run's own id but the SHA-256 of that id followed by ":0". The
    // digest also serves as a key: history.read below takes it and answers with the original id.
    EXPECT_EQ(digest, dz::plumbing::sha256_hex(run + ":0"));
    EXPECT_EQ(report["runs"][0]["integrity"], "verified");
    EXPECT_EQ(report["summary"], "Runtime state intact and checksums verified.");
    EXPECT_EQ(report["verified"], 1);

    const json found = send("h", "history.read", {{"id", digest}})["result"];
    EXPECT_EQ(found["outputAvailable"], true);
    EXPECT_EQ(found["run"]["id"], run);

    const json page = send("a", "artifact.read", {{"run", run}, {"limit", 2}})["result"];
    // The limit of 2 cuts the response "Done." after "Do". Three characters are left, so `more` is
    // true.
    EXPECT_EQ(page["text"], "Do");
    EXPECT_TRUE(std::regex_match(page["revision"].get<std::string>(),
                                 std::regex("^artifact-[0-9a-f]{12}$")));
    EXPECT_EQ(page["more"], true);

    const json history = send("c", "context.history")["result"];
    const std::string text = history["text"];
    EXPECT_TRUE(text.starts_with("[SYSTEM] ")) << text;
    EXPECT_NE(text.find("[USER] say done"), std::string::npos);
    EXPECT_NE(text.find("[ASSISTANT] Done."), std::string::npos);

    const json snapshot = send("n", "snapshot")["result"];
    EXPECT_EQ(snapshot["runs"].size(), 1u);
    EXPECT_TRUE(snapshot["active"].is_null());
}

TEST_F(WorkerQueriesProgram, UndoAndRestoreWaitForNoRunAndAreRefusedWhileOneIsQueued) {
    fake.enqueue(held_answer());
    const json first =
        send("s1", "task.submit", {{"text", "hold"}, {"interactiveApproval", false}});
    const std::string running = first["result"]["run"]["id"];
    // Without this wait the first run could still be queued itself, and the refusals and the
    // snapshot below would not be about an active turn.
    read_until([&](const json& out) {
        return out.value("type", "") == "run.state" && out["payload"].value("id", "") == running &&
               out["payload"].value("state", "") == "running";
    });
    const json second =
        send("s2", "task.submit", {{"text", "next"}, {"interactiveApproval", false}});
    const std::string queued = second["result"]["run"]["id"];

    const json undo = send("u", "turn.undo");
    // The second pair of parentheses keeps the commas inside the braces from being read as
    // separate macro arguments.
    EXPECT_EQ(undo["error"], (json{{"code", "TURN_IN_PROGRESS"},
                                   {"message", "Cannot undo while a turn is active."}}));
    // No checkpoint has the id "x", yet the answer is about the active turn: that check comes
    // before the id is looked up.
    const json restore = send("r", "checkpoint.restore", {{"id", "x"}});
    EXPECT_EQ(restore["error"],
              (json{{"code", "TURN_IN_PROGRESS"},
                    {"message", "Cannot restore checkpoint while a turn is active."}}));

    const json snapshot = send("n", "snapshot")["result"];
    // Braces around a single string make a JSON array, so this compares with a list of one run id,
    // not with a bare string.
    EXPECT_EQ(snapshot["queue"], (json{queued}));
    EXPECT_EQ(snapshot["active"], running);
    send("c", "task.cancelAll");
}

TEST_F(WorkerQueriesProgram, SettingsAndReportsAnswerAsTheClientExpects) {
    // The name sent is not the name stored: "read-only" comes back as the posture "plan" with the
    // sandbox "readonly".
    EXPECT_EQ(send("1", "posture.set", {{"posture", "read-only"}})["result"],
              (json{{"label", "Plan"}, {"posture", "plan"}, {"sandbox", "readonly"}}));
    EXPECT_EQ(send("2", "receipts.list", {{"limit", 0}})["result"],
              (json{{"count", 0}, {"receipts", json::array()}, {"schema", "vaveviv.receipt/v1"}}));
    EXPECT_EQ(send("3", "checkpoint.list")["result"],
              (json{{"checkpoints", json::array()}, {"more", false}, {"offset", 0}, {"total", 0}}));
    // With no id and no runs yet, the method answers with a placeholder run "run_0" and no output
    // instead of an error.
    const json missing = send("4", "history.read")["result"];
    EXPECT_EQ(missing["run"]["id"], "run_0");
    EXPECT_EQ(missing["outputAvailable"], false);

    const json undo = send("5", "turn.undo")["result"];
    // Nothing to undo is an ordinary result with its reason in the `error` field inside it, unlike
    // the refusal during a turn, which is an error reply.
    EXPECT_EQ(undo["restoredCount"], 0);
    EXPECT_FALSE(undo["error"].get<std::string>().empty());
    EXPECT_EQ(undo["wouldBlock"], false);

    const json history = send("6", "context.history")["result"];
    // The next offset equals the full size, so this one page held the whole text.
    EXPECT_EQ(history["nextOffset"], history["size"]);
    EXPECT_TRUE(history["text"].get<std::string>().ends_with("\n"));
    EXPECT_TRUE(std::regex_match(
        history["revision"].get<std::string>(),
        std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-8[0-9a-f]{3}-[0-9a-f]{12}$")));

    const json big =
        send("7", "memory.write", {{"key", "big"}, {"value", std::string(3000, 'v')}})["result"];
    // Of the 3000 characters 2048 are kept. The write succeeds and the flag tells the client that
    // the value was cut.
    EXPECT_EQ(big["truncated"], true);
    EXPECT_EQ(big["entry"]["value"].get<std::string>().size(), 2048u);

    EXPECT_EQ(send("8", "profile.set", {{"id", "nope"}})["error"],
              (json{{"code", "UNKNOWN_PROFILE"}, {"message", "Unknown agent profile 'nope'"}}));
    // An exact count: a change to the list of providers has to change this number too.
    EXPECT_EQ(send("9", "providers.list")["result"]["count"], 65);
    const json gate = send("10", "ci_gate.run")["result"];
    // A checker that cannot be found counts as a failed gate, with exit code 2 and the reason in
    // the summary, and not as an error reply.
    EXPECT_EQ(gate["passed"], false);
    EXPECT_EQ(gate["exitCode"], 2);
    EXPECT_EQ(gate["summary"], "VAVEVIV-DAZ checker not found: no trusted bin/daz-check.mjs under DAZ_HOME, beside "
                               "the engine or in the methodology folder");

    fs::create_directories(workspace.path() / "src");
    {
        // The inner block closes the file before the check reads it; otherwise part of the 8000
        // bytes (800 lines of 10) could still sit in the stream's buffer.
        std::ofstream out(workspace.path() / "src/a.rs");
        for (int i = 0; i < 800; ++i) out << "fn f() {}\n";
    }
    const json missing_file = send("11", "dazazod.check", {{"paths", {"src/none.rs"}}})["result"];
    // An unreadable path does not fail the request. It is counted as skipped, named in the
    // limitations, and keeps the outcome from being complete.
    EXPECT_EQ(missing_file["outcome"], "incomplete");
    EXPECT_EQ(missing_file["coverage"]["skipped"], 1);
    EXPECT_TRUE(
        missing_file["coverage"]["limitations"][0].get<std::string>().starts_with("src/none.rs: "));
    const json findings = send("12", "dazazod.check", {{"paths", {"src/a.rs"}}})["result"];
    ASSERT_EQ(findings["findings"].size(), 2u);
    // The order matters here: 208 comes before 203, so the findings are not sorted by their
    // number.
    EXPECT_EQ(findings["findings"][0]["id"], "TRE-208-1");
    EXPECT_EQ(findings["findings"][1]["id"], "TRE-203-1");
}

} // namespace
