// ctest-labels: s09 s10
// Engines on one workspace, each against its own fake model provider and sharing the real
// snapshot store: a JSON-lines worker (a window of the application) and a second worker or a
// one-shot run. A turn of the other runs whole while the worker's turn waits in its command,
// and each undo then puts back only what its own turn changed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas.hpp"
#include "main/worker_session_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramOptions;
using dz::testing::ProgramSession;
using nlohmann::json;

// One worker and its own provider.
struct Engine {
    FakeProviderServer fake;
    std::unique_ptr<ProgramSession> session;
};

class WorkerOverlappingTurns : public dz::testing::WorkerProgram {
protected:
    dz::testing::TempDir markers;

    void launch(Engine& engine) {
        engine.fake.set_default(FakeAnswer::json(200, dz::testing::chat_text_answer("Done.")));
        ProgramOptions options;
        options.arguments = {
            "--stdio", "--cwd", workspace.path().string(), "--endpoint", engine.fake.url("/v1"),
            "--wire",  "chat"};
        options.env = environment();
        options.working_folder = workspace.path();
        engine.session = ProgramSession::start(options);
        ASSERT_TRUE(engine.session);
        ASSERT_EQ(next(*engine.session).value("type", ""), "ready");
    }

    // Reads the worker's lines until one satisfies `wanted`; null when the output ends first.
    static json read_until(Engine& engine, const std::function<bool(const json&)>& wanted) {
        for (;;) {
            const auto line = engine.session->read_line(std::chrono::seconds(60));
            if (!line) {
                ADD_FAILURE() << "no line; stderr: " << engine.session->error_output();
                return nullptr;
            }
            const json value = json::parse(*line);
            if (wanted(value)) return value;
        }
    }

    static json send(Engine& engine, const std::string& id, const std::string& method,
                     const json& params = json::object()) {
        const json line{
            {"v", 1}, {"kind", "request"}, {"id", id}, {"method", method}, {"params", params}};
        EXPECT_TRUE(engine.session->write_line(line.dump()));
        return read_until(engine, [&](const json& out) {
            return out.value("kind", "") == "response" && out.value("id", "") == id;
        });
    }

    static std::string submit(Engine& engine, const std::string& id, const std::string& text) {
        const json accepted =
            send(engine, id, "task.submit",
                 {{"text", text}, {"interactiveApproval", false}, {"posture", "full-access"}});
        return accepted["result"]["run"].value("id", "");
    }

    // The answer of `turn.undo`. The worker announces a run's end a moment before it lets go
    // of the turn, and an undo that comes in between is refused: it is asked again until it
    // is taken up.
    static json undo(Engine& engine, const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int attempt = 0;; ++attempt) {
            json answer = send(engine, id + std::to_string(attempt), "turn.undo");
            const bool in_progress = answer.contains("error") && answer["error"].is_object() &&
                                     answer["error"].value("code", "") == "TURN_IN_PROGRESS";
            if (!in_progress || std::chrono::steady_clock::now() > deadline) return answer;
        }
    }

    // The final record of that run.
    static json finished(Engine& engine, const std::string& run_id) {
        const json done = read_until(engine, [&](const json& line) {
            if (line.value("type", "") != "run.state") return false;
            const json& payload = line["payload"];
            const std::string state = payload.value("state", "");
            return payload.value("id", "") == run_id && state != "queued" && state != "running";
        });
        return done.is_null() ? done : done["payload"];
    }

    // A one-shot run of the program against that engine's provider.
    dz::testing::ProgramRun one_shot(Engine& engine, const std::string& prompt) {
        engine.fake.set_default(FakeAnswer::json(200, dz::testing::chat_text_answer("Done.")));
        return run({"--cwd", workspace.path().string(), "--endpoint", engine.fake.url("/v1"),
                    "--wire", "chat", "run", prompt});
    }

    // The id of the newest turn in the workspace's receipts log.
    std::string newest_turn() const {
        dz::testing::ScopedEnv home_env("HOME", home.path().string());
        auto store = dz::infrastructure::WorkspaceSnapshotCas::open(workspace.path());
        const auto receipts = store.load_recent_receipts(1);
        if (!receipts || receipts->empty()) return "";
        return receipts->back().turnId;
    }

    std::string read(const std::string& rel) const {
        return dz::testing::read_file(workspace / rel);
    }
    bool exists(const std::string& rel) const { return fs::exists(workspace / rel); }
};

// Another engine's whole turn runs while worker A's turn waits in its command, so that A's
// snapshot after its turn holds that turn's file: the other engine is a second worker (a
// second window) or a one-shot run. A's undo puts back A's file only and says that it left
// the other's, naming that turn; the other engine's own undo then puts back its file.
TEST_F(WorkerOverlappingTurns, AnUndoLeavesWhatAnotherEnginesTurnChangedMeanwhile) {
    enum class Other { Worker, OneShot };
    for (const Other other : {Other::Worker, Other::OneShot}) {
        SCOPED_TRACE(other == Other::Worker ? "a second worker" : "a one-shot run");
        fs::remove_all(workspace / "a.txt");
        fs::remove_all(workspace / "b.txt");
        fs::remove_all(markers.path() / "go");
        dz::testing::write_file(workspace / "kept.txt", "kept\n");
        Engine a;
        Engine b;
        ASSERT_NO_FATAL_FAILURE(launch(a));
        if (other == Other::Worker) {
            ASSERT_NO_FATAL_FAILURE(launch(b));
        }

        const fs::path go = markers.path() / "go";
        const std::string wait_then_write =
            "while [ ! -f '" + go.string() + "' ]; do sleep 0.05; done; echo from a > a.txt";
        a.fake.enqueue(FakeAnswer::json(200, dz::testing::chat_tool_call_answer(
                                                 "run_command", {{"command", wait_then_write}})));
        b.fake.enqueue(
            FakeAnswer::json(200, dz::testing::chat_tool_call_answer(
                                      "write_file", {{"path", "b.txt"}, {"content", "from b\n"}})));

        const std::string a_run = submit(a, "a1", "write a.txt when told");
        ASSERT_FALSE(a_run.empty());
        // A asks its model only after its snapshot before the turn was taken.
        ASSERT_TRUE(dz::testing::wait_for_requests(a.fake, 1));

        if (other == Other::Worker) {
            const json b_done = finished(b, submit(b, "b1", "write b.txt"));
            ASSERT_EQ(b_done["state"], "completed") << b_done;
        } else {
            const auto b_done = one_shot(b, "write b.txt");
            ASSERT_EQ(b_done.status, 0) << b_done.out << b_done.err;
        }
        ASSERT_EQ(read("b.txt"), "from b\n");
        const std::string b_turn = newest_turn();
        ASSERT_FALSE(b_turn.empty());
        ASSERT_FALSE(exists("a.txt")) << "A's command still waits";

        dz::testing::write_file(go, "go\n");
        const json a_done = finished(a, a_run);
        ASSERT_EQ(a_done["state"], "completed") << a_done;
        ASSERT_EQ(read("a.txt"), "from a\n");

        const json a_answer = undo(a, "au");
        ASSERT_TRUE(a_answer.contains("result")) << a_answer;
        const json& a_undone = a_answer["result"];
        EXPECT_FALSE(a_undone.contains("error")) << a_undone;
        EXPECT_EQ(a_undone["turn"], a_done["receipt"]["turnId"]) << a_undone;
        EXPECT_EQ(a_undone["actions"],
                  json::array({"[Removed] a.txt",
                               "[Left] b.txt: changed by turn '" + b_turn + "' of another engine"}))
            << a_undone;
        EXPECT_FALSE(exists("a.txt"));
        EXPECT_EQ(read("b.txt"), "from b\n");
        EXPECT_EQ(read("kept.txt"), "kept\n");

        if (other == Other::Worker) {
            const json b_answer = undo(b, "bu");
            ASSERT_TRUE(b_answer.contains("result")) << b_answer;
            const json& b_undone = b_answer["result"];
            EXPECT_FALSE(b_undone.contains("error")) << b_undone;
            EXPECT_EQ(b_undone["turn"], b_turn) << b_undone;
            EXPECT_EQ(b_undone["actions"], json::array({"[Removed] b.txt"})) << b_undone;
        } else {
            const auto b_undone = one_shot(b, "/undo");
            EXPECT_EQ(b_undone.status, 0) << b_undone.out << b_undone.err;
            EXPECT_NE(b_undone.out.find("[Removed] b.txt"), std::string::npos) << b_undone.out;
        }
        EXPECT_FALSE(exists("b.txt"));
        EXPECT_EQ(read("kept.txt"), "kept\n");
        a.session->finish();
        if (b.session) b.session->finish();
    }
}

} // namespace
