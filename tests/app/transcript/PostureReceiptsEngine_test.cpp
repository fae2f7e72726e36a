// ctest-labels: s19
// Posture, turn undo and the receipt texts against the built engine in worker mode: the engine
// answers postures with underscores, a fresh engine has nothing to undo, and its ledger and
// request manifest format as the inspector shows them.
#include <chrono>
#include <gtest/gtest.h>

#include "VavevivCodeCore/transcript/RequestPreviewText.hpp"
#include "engine/EngineFixture.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::ExecutionPostureStop;
using vaveviv::core::Json;
using vaveviv::core::ReceiptsLedgerFormatter;
using vaveviv::core::RequestPreviewFormatter;
using vaveviv::core::RuntimeWorkspaceClient;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::FakeWindowView;

// Runs the posture, undo and receipt features against a live engine process instead of canned
// replies. The fixture builds a runtime client, wraps it for the workspace and gives it to a
// window model; connect() then starts the engine, and has to come before any request. Replies
// arrive through the main queue, so nothing moves unless a test pumps that queue with runUntil.
// Tests can reach the engine in two ways, through the model as the window does or directly with
// call(), and compare the two.
struct PostureEngine : ::testing::Test {
    // Members are destroyed in reverse order, so the fixture lets go of the model before the view
    // and the queue, whose addresses the model was given.
    vaveviv::testing::TempFolder temp;
    vaveviv::core::MainQueue main;
    vaveviv::core::SettingsStore defaults{temp / "config"};
    std::shared_ptr<vaveviv::core::RuntimeClient> runtime;
    std::shared_ptr<RuntimeWorkspaceClient> client;
    FakeWindowView view;
    std::shared_ptr<WorkspaceWindowModel> model;

    void SetUp() override {
        runtime = vaveviv::testing::makeEngineClient(temp, main, defaults, "http://127.0.0.1:9/v1");
        client = std::make_shared<RuntimeWorkspaceClient>(runtime);
        WorkspaceWindowModel::Collaborators c;
        c.main = &main;
        c.view = &view;
        model = WorkspaceWindowModel::create(temp / "workspace", client, std::move(c));
    }
    void TearDown() override {
        // The process ends asynchronously, so the queue is pumped while the fixture's members are
        // still alive. A client that has already closed is not failed a second time, and the wait
        // is limited to ten seconds.
        if (!client->closed()) client->fail("Test over.");
        main.runUntil([&] { return !client->processRunning(); }, 10s);
    }
    void connect() {
        // The same folder was given to the model in SetUp; the two must stay equal.
        runtime->start(temp / "workspace");
        ASSERT_TRUE(main.runUntil([&] { return model->connection() == "Connected"; }, 30s))
            << model->connection();
    }
    // Makes an asynchronous request look synchronous by pumping the queue until the callback has
    // stored a result. The outer optional tells whether an answer came, the inner result whether
    // it was a success. After 30 seconds without an answer the caller gets a "no answer" failure,
    // which its own assertion can print.
    vaveviv::core::RequestResult call(const std::string& method, Json params = Json::object()) {
        std::optional<vaveviv::core::RequestResult> result;
        runtime->request(method, std::move(params), vaveviv::core::makeUuid(),
                         [&](vaveviv::core::RequestResult r) { result = std::move(r); });
        main.runUntil([&] { return result.has_value(); }, 30s);
        return result.value_or(
            std::unexpected(vaveviv::core::RuntimeFailure{"no answer", false, {}}));
    }
};

TEST_F(PostureEngine, EveryWireNameLeavesTheControlOnItsStop) {
    connect();
    for (const auto stop : ExecutionPostureStop::all()) {
        model->posture().applyPosture(stop, true);
        // The engine answers in order, so this read comes back after the model's reply.
        const auto read = call("posture.get");
        ASSERT_TRUE(read) << vaveviv::core::errorMessage(read.error());
        const auto* word = vaveviv::core::jsonText(*read, "posture");
        ASSERT_NE(word, nullptr) << *read;
        // The engine's word may use underscores where the stop's raw value has hyphens, so it is
        // parsed before comparing.
        EXPECT_EQ(ExecutionPostureStop::parse(*word), stop) << *word;
        EXPECT_EQ(model->posture().activePosture(), stop)
            << stop.rawValue() << " answered " << *word;
    }
}

TEST_F(PostureEngine, AFreshEnginesUndoShowsItsErrorWithoutThePrefix) {
    connect();
    // Asks the engine first to learn its exact wording, so the test needs no copy of it. The
    // refusal arrives as an "error" field in a successful reply, not as a failed request.
    const auto direct = call("turn.undo", {{"force", false}});
    ASSERT_TRUE(direct) << vaveviv::core::errorMessage(direct.error());
    const auto* error = vaveviv::core::jsonText(*direct, "error");
    ASSERT_TRUE(error && !error->empty()) << *direct;

    // The engine answers an undo before it lets go of the turn gate, so an undo sent at once
    // after that answer may still be refused as a running turn; it is sent again until the
    // gate is free.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        model->posture().undoLastTurn();
        // The pending flag must be set before undoLastTurn returns; otherwise the wait below would
        // end at once and read an old notice.
        ASSERT_TRUE(model->posture().undoPending());
        ASSERT_TRUE(main.runUntil([&] { return !model->posture().undoPending(); }, 30s));
    } while (model->presentation().notice == "Cannot undo while a turn is active." &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(model->presentation().notice, *error);
    EXPECT_TRUE(model->presentation().noticeVisible);
}

TEST_F(PostureEngine, LedgerAndManifestFormatTheEnginesReplies) {
    connect();
    const auto receipts = call("receipts.list", {{"limit", 24}});
    ASSERT_TRUE(receipts) << vaveviv::core::errorMessage(receipts.error());
    EXPECT_EQ(ReceiptsLedgerFormatter::format(*receipts),
              "Turn Receipts Ledger (vaveviv.receipt/v1)\n\nNo turns have completed in this "
              "session yet. Send an instruction to record verifiable receipts.");

    const auto preview = call("request.preview", {{"prompt", "hello"}});
    ASSERT_TRUE(preview) << vaveviv::core::errorMessage(preview.error());
    const auto text = RequestPreviewFormatter::format(*preview);
    // The sizes and the tool count depend on the engine's own tools, so the test fixes only the
    // title and the shape of one line.
    EXPECT_TRUE(text.starts_with("Outbound Request Manifest (vaveviv.request_manifest/v1)\n"))
        << text;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Index 5 below needs six complete lines. The piece after the last break is not collected
    // here.
    ASSERT_GE(lines.size(), 6u) << text;
    // ^  • Tool Schemas  \[KV-PINNED\]: [0-9,]+ B \([0-9]+ active tools\)$
    const std::string& line = lines[5];
    const std::string head = "  • Tool Schemas  [KV-PINNED]: ";
    ASSERT_TRUE(line.starts_with(head)) << line;
    std::size_t at = head.size();
    // Consumes as many allowed characters as it can from the shared position and succeeds only if
    // there was at least one, like "+" in the pattern above.
    const auto run = [&](std::string_view allowed) {
        const auto from = at;
        while (at < line.size() && allowed.find(line[at]) != std::string_view::npos) ++at;
        return at > from;
    };
    const auto literal = [&](std::string_view expected) {
        if (line.compare(at, expected.size(), expected) != 0) return false;
        at += expected.size();
        return true;
    };
    // Order matters, since each step moves the position on. For "34,567 B (2 active tools)" the
    // steps take "34,567", " B (", "2" and " active tools)"; the final comparison then rules out
    // anything left over.
    EXPECT_TRUE(run("0123456789,") && literal(" B (") && run("0123456789") &&
                literal(" active tools)") && at == line.size())
        << line;
}

} // namespace
