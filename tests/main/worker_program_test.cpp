// ctest-labels: s10
// The JSON-lines worker driven through its pipes as the desktop application drives it:
// ready line, hello in both shapes, refused input, a client that went away, the two ways to
// end it, and conversations.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/worker_session_support.hpp"

namespace {

using dz::testing::WorkerProgram;
using nlohmann::json;

// Checks the worker's line protocol from outside, comparing replies byte for byte, field by field,
// or cut down by route_of to what a client would route on. Requests come in two shapes: those with
// v and kind get a response under their own id, while a bare method is answered in the older shape
// under req_0. Tests about a whole exchange write every line first and then call finish, which
// ends the input and returns the output not yet read; the others read reply by reply. hello_line
// inserts the id unescaped, so it must be plain text.
std::string hello_line(const std::string& id) {
    return R"({"v":1,"kind":"request","id":")" + id + R"(","workspace":"","session":"","method":"hello","params":{}})";
}

// [id, type else kind, code else error.code], as a client routing lines would see them.
json route_of(const json& line) {
    // Falls back only when the member is missing, so kind shows just where there is no type: an
    // UNKNOWN_METHOD error for u becomes ["u","response","UNKNOWN_METHOD"]. It returns a copy;
    // returning a reference would leave the temporary fallbacks dangling.
    auto pick = [&](const char* a, const json& b) { return line.contains(a) ? line.at(a) : b; };
    json error_code = line.contains("error") ? line.at("error").value("code", json()) : json();
    return json::array({pick("id", nullptr), pick("type", pick("kind", nullptr)), pick("code", error_code)});
}

TEST_F(WorkerProgram, EveryWorkerWordWritesTheReadyLineAndAnswersHelloInBothShapes) {
    for (const std::string word : {"stdio", "--stdio", "--worker", "--desktop-worker", "--desktop-account"}) {
        auto session = start(word);
        ASSERT_TRUE(session);
        // Both requests go in before anything is read, so finish returns the ready line and the
        // two answers together, in that order.
        ASSERT_TRUE(session->write_line(hello_line("h")));
        ASSERT_TRUE(session->write_line(R"({"method":"hello"})"));
        const auto run = session->finish();
        EXPECT_EQ(run.status, 0) << word << run.err;

        std::vector<std::string> lines;
        for (std::size_t at = 0; at < run.out.size();) {
            const auto feed = run.out.find('\n', at);
            // The last line must end in a line feed too, or the split fails here.
            ASSERT_NE(feed, std::string::npos) << "unterminated output: " << run.out;
            lines.push_back(run.out.substr(at, feed - at));
            at = feed + 1;
        }
        ASSERT_EQ(lines.size(), 3u) << word << run.out;

        const auto ready = json::parse(lines[0]);
        // The timestamp is the one part that differs from run to run. It is put back as it was
        // printed, so the rest of the line can be compared byte for byte.
        ASSERT_TRUE(ready.at("timestamp").is_number_unsigned());
        EXPECT_EQ(lines[0], R"({"runtime":"dovozad-udiza","timestamp":)" + ready.at("timestamp").dump() +
                                R"(,"type":"ready","v":1,"version":"1.1.0"})");

        const auto current = json::parse(lines[1]);
        EXPECT_EQ(current.at("id"), "h");
        EXPECT_EQ(current.at("kind"), "response");
        const auto& result = current.at("result");
        EXPECT_EQ(result.at("protocol"), 1);
        EXPECT_EQ(result.at("workspace"), "ws-" + own_id_digits());
        EXPECT_EQ(result.at("session"), "sess-" + own_id_digits());
        EXPECT_EQ(result.at("path"), workspace.path().string());
        EXPECT_EQ(result.at("limits").dump(), R"({"instructionLength":16000,"queuedInstructions":3})");
        const auto& capabilities = result.at("capabilities");
        // The size and two positions pin the order of the list without spelling it out; an entry
        // added before index 26 shifts at least one of them.
        ASSERT_EQ(capabilities.size(), 56u);
        EXPECT_EQ(capabilities.at(10), "queue:3");
        EXPECT_EQ(capabilities.at(26), "dazazod-check-v1");
        EXPECT_EQ(std::ranges::find(capabilities, json("project-self-healing-v1")), capabilities.end());

        const auto older = json::parse(lines[2]);
        // The second request carried no id, so the worker supplied one.
        EXPECT_EQ(older.at("id"), "req_0");
        EXPECT_EQ(older.at("type"), "result");
        EXPECT_FALSE(older.contains("kind"));
        EXPECT_EQ(older.at("result"), result);
    }
}

TEST_F(WorkerProgram, RefusesBadInputLineByLineAndKeepsGoing) {
    constexpr std::size_t kCap = 4'194'304;
    const std::string prefix = R"({"v":1,"kind":"request","id":"big","method":"hello","params":{"pad":")";
    const std::string suffix = R"("}})";
    // Padded to 4,194,303 bytes, which the line feed of write_line brings to exactly the cap of
    // 4,194,304. The line of kCap x's below is one byte longer, so the two stand on either side of
    // the limit.
    const std::string big = prefix + std::string(kCap - 1 - prefix.size() - suffix.size(), 'p') + suffix;
    ASSERT_EQ(big.size(), kCap - 1);

    // The two blank lines get no answer: ten lines in, less two, plus the ready line, make the
    // nine routes expected below.
    const std::vector<std::string> lines = {
        "",
        "     ",
        R"({"v":1,"kind":"request","id":"a")",
        std::string(kCap, 'x'),
        big,
        "\xff\xfe",
        R"({"v":1,"kind":"request","id":"u","method":"no.such"})",
        R"({"method":"no.such"})",
        R"({"v":1.0,"id":"o","method":"hello"})",
        hello_line("z"),
    };
    auto session = start();
    ASSERT_TRUE(session);
    for (const auto& line : lines) ASSERT_TRUE(session->write_line(line));
    const auto run = session->finish();
    EXPECT_EQ(run.status, 0) << run.err;

    const std::vector<std::string> expected = {
        R"([null,"ready",null])",
        // A line cut short still names its request: the answer carries its id.
        R"(["a","response","INVALID_JSON"])",
        R"([null,"error","STDIN_READ_ERROR"])",
        R"(["big","response",null])",
        R"([null,"error","STDIN_READ_ERROR"])",
        R"(["u","response","UNKNOWN_METHOD"])",
        R"(["req_0","error","UNKNOWN_METHOD"])",
        R"(["o","result",null])",
        R"(["z","response",null])",
    };
    std::vector<std::string> routes;
    std::vector<std::string> raw;
    for (std::size_t at = 0; at < run.out.size();) {
        const auto feed = run.out.find('\n', at);
        ASSERT_NE(feed, std::string::npos);
        raw.push_back(run.out.substr(at, feed - at));
        // Each line is parsed before it is routed, so output that is not JSON throws and fails the
        // test.
        routes.push_back(route_of(json::parse(raw.back())).dump());
        at = feed + 1;
    }
    EXPECT_EQ(routes, expected);
    ASSERT_GE(raw.size(), 3u);
    EXPECT_EQ(raw[2], R"({"code":"STDIN_READ_ERROR","kind":"protocol.error","message":"JSONL frame exceeds )"
                      R"(4194304 byte cap","type":"error","v":1})");
    EXPECT_EQ(json::parse(raw[1]).at("kind"), "response");
    // Invalid UTF-8 shares its code with the oversized line, so the message is what tells them
    // apart.
    EXPECT_EQ(json::parse(raw[4]).at("message"), "stream did not contain valid UTF-8");
}

TEST_F(WorkerProgram, LastLineWithoutLineFeedIsStillAnswered) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    // Uses write, not write_line, so no line feed is sent and the end of input has to complete the
    // line.
    ASSERT_TRUE(session->write(hello_line("tail")));
    const auto run = session->finish();
    EXPECT_EQ(run.status, 0);
    // The ready line was read earlier, so the remaining output is a single JSON text and parses
    // whole.
    EXPECT_EQ(json::parse(run.out).at("id"), "tail");
}

TEST_F(WorkerProgram, OutputClosedByTheClientEndsNothingButTheWrites) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    // Closed before the request is sent, so that the answer is written to a pipe without a reader.
    session->close_output();
    ASSERT_TRUE(session->write_line(hello_line("h")));
    const auto run = session->finish();
    // Not killed by SIGPIPE (128 + 13): the failed write is dropped and the end of input ends it.
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(WorkerProgram, ShutdownAnswersThenEndsWithoutReadingFurther) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(R"({"v":1,"kind":"request","id":"s","method":"shutdown","params":{}})"));
    // The project runner is stopped without telling the leaving client about it.
    EXPECT_EQ(session->read_line(), R"({"id":"s","kind":"response","result":{"stopped":true},"v":1})");
    (void)session->write_line(hello_line("late"));
    const auto run = session->finish();
    EXPECT_EQ(run.status, 0) << run.err;
    // Holds what was not read before; empty means the late hello got no answer.
    EXPECT_EQ(run.out, "");
}

TEST_F(WorkerProgram, ExitInTheOlderShapeAnswersShutdown) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(R"({"method":"exit"})"));
    EXPECT_EQ(session->read_line(), R"({"id":"req_0","type":"shutdown","v":1})");
    EXPECT_EQ(session->finish().status, 0);
}

TEST_F(WorkerProgram, ConversationsAreSelectedCreatedAndDeleted) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(
        R"({"v":1,"kind":"request","id":"c1","method":"conversation.select","params":{"id":"c2"}})"));
    // c2 was not created in this session, yet selecting it is answered as done.
    EXPECT_EQ(session->read_line(), R"({"id":"c1","kind":"response","result":{"conversation":"c2","id":"c2"},"v":1})");

    ASSERT_TRUE(session->write_line(
        R"({"v":1,"kind":"request","id":"c2","method":"conversation.create","params":{"id":5,"conversation":"c3"}})"));
    // Neither the 5 nor the c3 in the params is taken as the id; the worker makes its own from
    // conv- and digits.
    const auto created = next(*session);
    const std::string id = created.at("result").at("id");
    ASSERT_TRUE(id.starts_with("conv-") && id.size() > 5) << id;
    EXPECT_TRUE(std::all_of(id.begin() + 5, id.end(), [](char c) { return c >= '0' && c <= '9'; })) << id;
    EXPECT_EQ(created.at("result").at("conversation"), id);

    ASSERT_TRUE(session->write_line(
        R"({"v":1,"kind":"request","id":"c3","method":"conversation.delete","params":{"id":"default-conv"}})"));
    // The reply names c2, selected at the start, and not the conversation created since.
    EXPECT_EQ(next(*session).at("result"), (json{{"conversation", "c2"}, {"id", "c2"}}));
    EXPECT_EQ(session->finish().status, 0);
}

} // namespace
