// ctest-labels: s10
// The approval gate of a run and `approval.resolve`.
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "ui/worker/approval_gate.hpp"
#include "worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::CancellationToken;
using nlohmann::json;
using namespace std::chrono_literals;

// The rows fix an order of reading. A text under `decision` wins, then one under `choice`, and
// `approved` counts when neither is a text: `decision` "no" beside `approved` true is Deny, while
// `decision` 1 is passed over and `approved` true gives AllowOnce. An unknown word such as "maybe"
// denies, and so does the string "true" for `approved`. `scope` "session" and `remember` true
// widen an allow to AllowSession but cannot create one.
TEST(ApprovalChoice, AnExplicitAnswerDecidesAndScopeOnlyWidensAnAllow) {
    struct Case {
        json params;
        ApprovalChoice want;
    };
    const Case cases[] = {
        {{{"decision", "deny"}, {"approved", true}}, ApprovalChoice::Deny},
        {{{"decision", "no"}, {"approved", true}}, ApprovalChoice::Deny},
        {{{"decision", "maybe"}, {"scope", "session"}, {"remember", true}}, ApprovalChoice::Deny},
        {{{"scope", "session"}}, ApprovalChoice::Deny},
        {{{"remember", true}}, ApprovalChoice::Deny},
        {json::object(), ApprovalChoice::Deny},
        {{{"approved", "true"}}, ApprovalChoice::Deny},
        {{{"approved", true}}, ApprovalChoice::AllowOnce},
        {{{"approved", true}, {"scope", "SESSION"}}, ApprovalChoice::AllowSession},
        {{{"decision", "YES"}}, ApprovalChoice::AllowOnce},
        {{{"choice", "allow_once"}, {"remember", true}}, ApprovalChoice::AllowSession},
        {{{"decision", "Allow_Session"}}, ApprovalChoice::AllowSession},
        {{{"decision", "approve"}, {"choice", "deny"}}, ApprovalChoice::AllowOnce},
        {{{"decision", 1}, {"approved", true}}, ApprovalChoice::AllowOnce},
    };
    for (const auto& c : cases) EXPECT_EQ(approval_choice_of(c.params), c.want) << c.params;
}

// Relative paths are joined to `/w` and normalised, so `./src/../lib` becomes `/w/lib` and `src/`
// loses its slash. The result is not held inside the workspace: `../outside.txt` gives
// `/outside.txt`, so the scope names the place the path leads to. An absent, empty or non-text
// path, arguments that do not parse and a tool without a path fall back to `/w`.
TEST(ApprovalScope, NamesTheFolderACommandRunsInOrTheFileATouches) {
    struct Case {
        const char* tool;
        const char* arguments;
        const char* want;
    };
    const Case cases[] = {
        {"run_command", R"({"command":"make"})", "/w"},
        {"run_command", R"({"command":"make","cwd":"src/"})", "/w/src"},
        {"run_command", R"({"command":"make","cwd":"./src/../lib"})", "/w/lib"},
        {"run_command", R"({"command":"make","cwd":""})", "/w"},
        {"write_file", R"({"path":"src/app.py","content":"x"})", "/w/src/app.py"},
        {"write_file", R"({"path":"/w/notes.md"})", "/w/notes.md"},
        {"move_file", R"({"source":"a.txt","target":"b.txt"})", "/w/a.txt"},
        {"write_file", R"({"path":"../outside.txt"})", "/outside.txt"},
        {"save_memory", R"({"key":"k","value":"v"})", "/w"},
        {"write_file", "not json", "/w"},
        {"write_file", R"({"path":7})", "/w"},
    };
    for (const auto& c : cases) EXPECT_EQ(approval_scope(c.tool, c.arguments, "/w"), c.want) << c.tool << " " << c.arguments;
}

// The gate blocks its caller until an answer, the time limit or a cancel ends the wait. Tests that
// answer it therefore call it through `std::async` and resolve from the test thread, finding the
// approval by reading the worker's output.
class RunApprovalGate : public ::testing::Test {
protected:
    dz::testing::WorkerFixture worker;
    CancellationToken cancel;
    // Shared with the gate and starting at the same 2 as `record`. A request and its resolution
    // take one step each, so the first approval publishes revisions 3 and 4.
    RunRevision revision = std::make_shared<std::atomic<std::uint64_t>>(2);
    json record{{"id", "run_1_1"}, {"state", "running"}, {"revision", 2}};
    std::shared_ptr<RunActivities> activities = std::make_shared<RunActivities>();

    // The run has to be in the shared state before the gate is called, since the tests expect the
    // stored copy to carry the new revision and activities.
    void SetUp() override {
        worker.handles.state->with([&](WorkerSharedState& state) { state.store_run(record); });
    }

    dz::domain::types::TurnApprovalGate gate(std::chrono::steady_clock::duration limit = 120s) {
        // The clock is fixed at 7, which makes the approval id predictable: the first one is
        // `apr_7_1`. `cancel` keeps its link to the fixture's token, so cancelling that one ends
        // the gate's wait.
        return make_run_approval_gate(RunApprovalSetup{.out = worker.handles.out,
                                                       .events = worker.handles.events,
                                                       .state = worker.handles.state,
                                                       .scope = "/w",
                                                       .run_id = "run_1_1",
                                                       .workspace = "ws",
                                                       .session = "sess",
                                                       .run_record = record,
                                                       .revision = revision,
                                                       .activities = activities,
                                                       .cancel = cancel,
                                                       .wait_limit = limit,
                                                       .now_ms = [] { return std::uint64_t{7}; }});
    }

    // The id of the approval that waits, once it does.
    std::string waiting_id() {
        // The deadline turns a gate that does not ask into a failed expectation instead of a
        // hanging test.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& line : worker.lines()) {
                // Returns the first request in the output, so it suits tests with a single
                // approval.
                if (line.value("type", "") == "approval.requested") return line["payload"]["approval"]["id"];
            }
            std::this_thread::sleep_for(5ms);  // polling the observable output under a deadline
        }
        return {};
    }

    json resolve(json params) {
        handle_approval_resolve(dz::testing::WorkerFixture::request("approval.resolve", std::move(params)),
                                worker.handles);
        return worker.last_line();
    }
};

TEST_F(RunApprovalGate, TheClientsAnswerReachesTheToolAndBothEventsCarryTheRun) {
    // The gate is built on the test thread and moved into the task. The future's destructor waits
    // for the task, so a test that leaves early without answering or cancelling still blocks until
    // the gate's own limit.
    auto asked = std::async(std::launch::async, [g = gate()] { return (*g)("write_file", "asks", "key-1", "{\"path\":\"a\"}"); });
    const std::string id = waiting_id();
    EXPECT_EQ(id, "apr_7_1");
    const json reply = resolve({{"id", id}, {"decision", "allow_session"}});
    EXPECT_EQ(reply["result"], json({{"choice", "AllowSession"}, {"delivered", true}, {"resolved", true}}));
    // A session-wide allow reaches the tool as 1; a denial is 2 in the tests below.
    EXPECT_EQ(asked.get(), 1);

    // Read after `asked.get()`, when the gate has returned and its second event is written. The
    // filter drops the reply to `approval.resolve`, which shares the output.
    std::vector<json> events;
    for (const auto& line : worker.lines()) {
        if (line.value("kind", "") == "event") events.push_back(line);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["run"], "run_1_1");
    EXPECT_EQ(events[0]["payload"]["revision"], 3);
    EXPECT_EQ(events[0]["payload"]["approval"]["key"], "key-1");
    EXPECT_EQ(events[0]["payload"]["approval"]["args"], "{\"path\":\"a\"}");
    EXPECT_EQ(events[0]["payload"]["approval"]["scope"], "/w/a");
    EXPECT_EQ(events[1]["type"], "approval.resolved");
    EXPECT_EQ(events[1]["payload"]["state"], "running");
    EXPECT_EQ(events[1]["payload"]["revision"], 4);
    // The event carries the choice in lower case, unlike the reply's "AllowSession".
    EXPECT_EQ(events[1]["payload"]["approval"]["decision"], "allowsession");
    EXPECT_EQ(events[1]["payload"]["approval"]["choices"], json({"allow_once", "allow_session", "deny"}));
    // An answered approval leaves no entry behind, which is why a second answer to the same id is
    // accepted but reported as not delivered.
    worker.handles.state->with([&](WorkerSharedState& state) {
        EXPECT_TRUE(state.pending_approvals.empty());
        EXPECT_EQ(state.runs.back()["revision"], 4);
    });
    EXPECT_EQ(resolve({{"id", id}, {"decision", "allow"}})["result"]["delivered"], false);
}

TEST_F(RunApprovalGate, AWaitingRunCarriesWhatItHasDoneSoFar) {
    dz::domain::types::ProgressEvent started;
    started.activity_id = "tools-r1";
    started.message = "run_command: make";
    started.sequence = 4;
    started.phase = dz::domain::types::ProgressPhase::Tool;
    started.status = dz::domain::types::ProgressStatus::Started;
    activities->record(started);
    auto asked = std::async(std::launch::async, [g = gate()] {
        return (*g)("run_command", "asks", "k", R"({"command":"make"})");
    });
    const std::string id = waiting_id();
    json requested;
    for (const auto& line : worker.lines())
        if (line.value("type", "") == "approval.requested") requested = line["payload"];
    // Copied while the gate still waits, so it shows what a client taking a snapshot at that
    // moment would get. Answering first would let the run move on.
    json stored;
    worker.handles.state->with([&](WorkerSharedState& state) { stored = state.runs.back(); });
    resolve({{"id", id}, {"decision", "deny"}});
    // The gate is answered and finished before the ASSERT lines, so an early return there does not
    // wait on it.
    EXPECT_EQ(asked.get(), 2);

    ASSERT_TRUE(requested["activities"].is_array());
    ASSERT_EQ(requested["activities"].size(), 1u);
    EXPECT_EQ(requested["activities"][0]["activityId"], "tools-r1");
    EXPECT_EQ(requested["activityCount"], 1);
    EXPECT_EQ(stored["activities"], requested["activities"]) << "a snapshot shows them too";
}

TEST_F(RunApprovalGate, TheDeadlineAndACancelledTurnDeny) {
    EXPECT_EQ((*gate(10ms))("write_file", "asks", "k", "{}"), 2);
    // The second gate is built with a token that is already cancelled, and must notice it without
    // waiting for an answer.
    cancel.cancel();
    EXPECT_EQ((*gate())("write_file", "asks", "k", "{}"), 2) << "ends at once, not after 120 s";
    // Two calls took the counter from 2 to 6, matching one step for the request and one for the
    // denial in each.
    EXPECT_EQ(revision->load(), 6u);
}

TEST_F(RunApprovalGate, ResolvingNeedsAnIdAndNeverPicksTheOldest) {
    auto asked = std::async(std::launch::async, [g = gate()] { return (*g)("write_file", "asks", "k", "{}"); });
    ASSERT_FALSE(waiting_id().empty());
    // A numeric `operation` is no id either. Both requests must be refused even though exactly one
    // approval is waiting and could be guessed.
    for (const json& params : {json{{"decision", "allow"}}, json{{"operation", 5}, {"decision", "allow"}}}) {
        const json reply = resolve(params);
        EXPECT_EQ(reply["error"]["code"], "INVALID_PARAMS");
        EXPECT_EQ(reply["error"]["message"], "approval.resolve needs the approval id.");
    }
    // The refused requests left the gate waiting, so the token has to end it.
    cancel.cancel();
    EXPECT_EQ(asked.get(), 2);
}

} // namespace
