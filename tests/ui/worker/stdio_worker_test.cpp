// ctest-labels: s10
// The worker loop over a pipe and an in-memory engine.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pipe_feed.hpp"

#include "plumbing/fnv.hpp"
#include "ui/worker/bounded_line_reader.hpp"
#include "ui/worker/stdio_worker.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::CancellationToken;
using nlohmann::json;
using namespace std::chrono_literals;

// Feeds raw lines to `run_worker_loop` through a pipe and checks what it writes until the input
// ends. `run` returns after the loop has seen the end of input and finished its tasks, so the
// tests look at a complete output. The first line is `ready`, which is why answers are counted
// from index 1. Most tests are about the answer to odd or broken requests: its shape, its id and
// its code. The last two look at the state around the loop, namely cancelled turns and the tool
// registry.
class WorkerLoop : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    // Runs the loop over `input` (closed after it) and returns every line written.
    std::vector<json> run(const std::string& input) {
        int fds[2];
        // Close-on-exec keeps the pipe out of programs started meanwhile; one that held the write
        // end would keep the loop from seeing the end of input.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // Written from a thread because a pipe holds a limited amount: a long input would block
        // here with nobody reading yet.
        std::thread writer = dz::testing::feed_pipe(fds[1], input);
        run_worker_loop(handles, fds[0]);
        writer.join();
        ::close(fds[0]);
        return lines();
    }
};

TEST_F(WorkerLoop, MethodsFallBackToTickAndTypeAndUnknownOnesAreRefusedInTheirShape) {
    // The first two lines have no id and are both answered as "req_0". The third has a version and
    // an id, so its refusal comes in the newer shape.
    const auto out = run("{\"method\":5}\n{\"type\":\"nada\"}\n"
                         "{\"v\":1,\"id\":\"q\",\"method\":\"no.such\",\"workspace\":\"w\"}\n");
    // Ready, the notice, the turn's result and two errors make five; the number of progress lines
    // is left open.
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0].at("type"), "ready");
    // A method that is not a string is a `tick`: the older turn, announced as deprecated.
    EXPECT_EQ(out[1].at("type"), "deprecation.notice");
    EXPECT_EQ(out[1].at("payload").at("method"), "tick");
    // The turn's progress lines and its result come whenever it runs.
    std::vector<json> errors;
    std::size_t turn_results = 0;
    for (const auto& line : out) {
        // The older error is marked by its type, the newer one by an `error` object; both are
        // collected in the order they were written.
        if (line.value("type", "") == "error" || line.contains("error")) errors.push_back(line);
        if (line.value("type", "") == "result" && line.value("id", "") == "req_0") ++turn_results;
    }
    EXPECT_EQ(turn_results, 1u);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], (json{{"v", 1}, {"id", "req_0"}, {"type", "error"}, {"code", "UNKNOWN_METHOD"},
                               {"message", "Unsupported method: nada"}}));
    EXPECT_EQ(errors[1].at("error").at("message"), "Unsupported method: no.such");
    EXPECT_EQ(errors[1].at("kind"), "response");
}

TEST_F(WorkerLoop, EveryRequestIsAnsweredWithItsOwnId) {
    const auto out = run("{\"v\":1,\"kind\":\"request\",\"id\":7,\"method\":\"hello\"}\n"
                         "{\"v\":1,\"kind\":\"request\",\"id\":2.5,\"method\":\"no.such\"}\n"
                         "{\"v\":1,\"kind\":\"request\",\"id\":\"s\",\"method\":\"hello\",\"params\":{\"x\":\"\xff\"}}\n"
                         "{\"v\":1,\"kind\":\"request\",\"id\":8,\"method\":\"hello\",\"params\":{\"x\":\"\xc3\"}}\n"
                         "{\"v\":1,\"kind\":\"request\",\"id\":\"bad\xff\",\"method\":\"hello\"}\n"
                         "{\"v\":1,\"kind\":\"request\",\"id\":\"a\",\"method\":\"approval.resolve\","
                         "\"params\":{\"id\":\"apr_none\",\"decision\":\"allow\"}}\n");
    // Six requests and the ready line.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[1].at("id"), json(7));
    // The JSON library holds 7 and 7.0 to be equal, so the type is checked apart: an id has to
    // come back as it was sent.
    EXPECT_TRUE(out[1].at("id").is_number_integer());
    EXPECT_TRUE(out[1].contains("result"));
    EXPECT_EQ(out[2].at("id"), json(2.5));
    EXPECT_EQ(out[2].at("error").at("code"), "UNKNOWN_METHOD");
    // Both requests have a readable id and a broken string in their params: 0xff never occurs in
    // UTF-8, and 0xc3 lacks its second byte. The error goes to the id, whether text or number.
    const json invalid = {{"code", "INVALID_UTF8"}, {"message", "Request contains invalid UTF-8"}};
    EXPECT_EQ(out[3].at("id"), "s");
    EXPECT_EQ(out[3].at("error"), invalid);
    EXPECT_EQ(out[4].at("id"), json(8));
    EXPECT_EQ(out[4].at("error"), invalid);
    // An id that is itself unreadable cannot be answered; the stream error says why.
    EXPECT_EQ(out[5].at("code"), "STDIN_READ_ERROR");
    // The line before could not be answered, yet the loop went on and served this one.
    EXPECT_EQ(out[6].at("id"), "a");
    EXPECT_EQ(out[6].at("error"),
              (json{{"code", "APPROVAL_NOT_FOUND"}, {"message", "No approval is waiting with that id."}}));
}

// A line the worker cannot read as a request is still answered by its id when the id reads
// whole, so that the client waiting on it is not left to its own time limit.
TEST_F(WorkerLoop, AnUnreadableLineIsAnsweredWithItsIdWhenOneCanBeRead) {
    // Balanced brackets, so the line is well-formed JSON and is refused for its depth alone.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    const std::string huge(kMaxFrameBytes + 10, 'x');
    struct Row {
        const char* what;
        std::string line;
        // Without a value, the row expects a `protocol.error` line that names no id.
        std::optional<json> id;
        const char* code;
    };
    // The id is taken from the top level, and just when there is exactly one that reads whole. One
    // inside params belongs to the method, and with two of them the answer might reach the wrong
    // request.
    const std::vector<Row> rows = {
        {"nested too deep", R"({"v":1,"kind":"request","id":"deep","method":"hello","params":{"x":)" + deep + "}}",
         json("deep"), "INVALID_JSON"},
        {"a lone surrogate", R"({"v":1,"id":"sur","method":"hello","params":{"x":"\ud800"}})", json("sur"),
         "INVALID_JSON"},
        {"a numeric id, the line cut", R"({"v":1,"id":12,"method":"hello","params":{)", json(12), "INVALID_JSON"},
        {"too long", R"({"v":1,"kind":"request","id":"big","method":"hello","params":{"x":")" + huge + "\"}}",
         json("big"), "STDIN_READ_ERROR"},
        {"an id inside params only", R"({"v":1,"method":"hello","params":{"id":"inner","x":"\ud800"}})", std::nullopt,
         "INVALID_JSON"},
        {"two ids", R"({"v":1,"id":"a","id":"b","method":"hello","x":[})", std::nullopt, "INVALID_JSON"},
        {"an escaped id with a lone surrogate", R"({"v":1,"id":"\udc00","method":"hello","x":[}})", std::nullopt,
         "INVALID_JSON"},
    };
    std::string input;
    for (const auto& row : rows) input += row.line + "\n";
    const auto out = run(input);
    // One answer per row in input order, so row `i` is at `i + 1`. It also shows that the overlong
    // line is skipped as a whole and its rest is not read as further requests.
    ASSERT_EQ(out.size(), rows.size() + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& line = out[i + 1];
        if (rows[i].id) {
            EXPECT_EQ(line.value("kind", ""), "response") << rows[i].what << ": " << line.dump();
            EXPECT_EQ(line.at("id"), *rows[i].id) << rows[i].what;
            EXPECT_EQ(line.at("error").at("code"), rows[i].code) << rows[i].what;
        } else {
            EXPECT_EQ(line.value("kind", ""), "protocol.error") << rows[i].what << ": " << line.dump();
            EXPECT_FALSE(line.contains("id")) << rows[i].what;
            EXPECT_EQ(line.value("code", ""), rows[i].code) << rows[i].what;
        }
    }
}

TEST_F(WorkerLoop, HelloUsesTheOwnIdentifiersForEmptyOnes) {
    // The empty workspace is replaced by the worker's own, while the session that was given is
    // echoed.
    const auto out = run(R"({"v":1,"id":"a","workspace":"","session":"mine","method":"hello"})" "\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].at("result").at("workspace"), handles.own_workspace);
    EXPECT_EQ(out[1].at("result").at("session"), "mine");
    // The identifier is derived from the workspace path, so the same folder gives the same one in
    // a later process.
    EXPECT_EQ(handles.own_workspace, "ws-" + dz::plumbing::fnv1a_32_hex(engine->workspace_root()));
}

TEST_F(WorkerLoop, EndOfInputCancelsRunningTurnsAndWaitsForTheirTasks) {
    CancellationToken token;
    // Copies of a token share one state: cancelling the copy stored here also reaches the local
    // one and the one in the task.
    handles.state->with([&](WorkerSharedState& s) { s.run_cancel_tokens["run-1"] = token; });
    std::atomic<bool> task_saw_cancel{false};
    // The task ends when its token is cancelled, or after 30 seconds. It writes to a local
    // variable by reference, so the loop has to wait for it before this test returns.
    handles.tasks.add(spawn_dedicated_task([token, &task_saw_cancel] {
        task_saw_cancel = token.wait_for(30s);
    }));
    // No input at all: the loop meets the end of input at once, and that has to cancel the stored
    // turn.
    run("");
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(task_saw_cancel.load()) << "the loop returned before the task ended";
    EXPECT_EQ(handles.tasks.size(), 0u);
}

TEST_F(WorkerLoop, OutsideATurnToolCallsGetTheEngineDefaultPostureAndNoGate) {
    run(R"({"v":1,"id":"a","method":"hello"})" "\n");
    // Read after a loop that served `hello` and ran no turn, so posture and gate are those in
    // force outside one.
    const auto& registry = *engine->tool_registry();
    EXPECT_EQ(registry.effective_posture_for(2), dz::domain::types::ExecutionPosture::AcceptEdits);
    // No approval gate is installed between turns: a call that has to ask is refused.
    EXPECT_FALSE(registry.approval_gate());
}

} // namespace
