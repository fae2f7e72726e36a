// ctest-labels: s04
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine_locks.hpp"
#include "core/turn_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace dz::domain::types;
using dz::core::TurnOutput;
using dz::core::TurnRequest;
using dz::testing::EventLog;
using dz::testing::FakeLlmProvider;
using dz::testing::FakeToolBatchRunner;
using dz::testing::TurnHarness;
using nlohmann::json;

// Sets the input and leaves the other fields at TurnRequest's defaults. Tests then assign what
// they exercise (progress, cancel, defer_probe, authority and so on) before run_turn, so a default
// that changes in TurnRequest changes the premise of many tests here.
TurnRequest request(std::string input) {
    TurnRequest r;
    r.input = std::move(input);
    return r;
}

// The script lists the model's results in the order the rounds ask for them. The pointer is shared
// so that a test can hand the provider to an engine and still read calls() and requests() after
// the turn. The default name is not neutral: a provider named "scripted" leaves the built-in gate
// runner uncalled, as a gate test below expects.
std::shared_ptr<FakeLlmProvider> provider(std::vector<FakeLlmProvider::Result> script,
                                          std::string name = "openai") {
    return std::make_shared<FakeLlmProvider>(std::move(name), std::move(script));
}

// Copies the messages while with_session holds access to the store. The copy lets callers index,
// compare and keep the result after that access ends and while later turns add to the session.
std::vector<ChatMessage> session_of(dz::core::AgentEngine& engine) {
    return dz::core::EngineLocks::with_session(engine, [](dz::core::SessionStore& s) {
        return std::vector<ChatMessage>(s.active_messages().begin(), s.active_messages().end());
    });
}

// Keeps the matching events in their logged order, so an index into the result is a step in that
// activity's life. An id nobody reported gives an empty vector, which is why callers assert the
// size before they index.
std::vector<ProgressEvent> with_id(const std::vector<ProgressEvent>& events, std::string_view id) {
    std::vector<ProgressEvent> out;
    for (const auto& e : events) {
        if (e.activity_id == id) out.push_back(e);
    }
    return out;
}

// ---------------------------------------------------------------- a tool turn

TEST(TurnFlow, ToolRoundThenAnswerReportsEveryStepAndWritesOneReceipt) {
    TurnHarness h;
    auto p = provider(
        {TurnHarness::tool_answer({TurnHarness::call("c1", "view_file", {{"path", "README.md"}})}),
         FakeLlmProvider::answer("Done.")});
    // Stands in for the real tool. The object returned here travels into the tool message of the
    // second request, where the test finds it again as the "output" value.
    h.tools->handlers["view_file"] = [](const ToolCall& c, const json& a) {
        return FakeToolBatchRunner::succeeded(c, a, {{"content", "# readme"}});
    };
    auto engine = h.turn_engine(p);
    EventLog log;
    auto req = request("look at the readme");
    req.progress = log.listener();
    const auto out = engine->run_turn(req);

    EXPECT_EQ(out.response, "Done.");
    EXPECT_EQ(out.outcome, ExecutionOutcome::Completed);
    EXPECT_EQ(out.frame_index, 1u);
    EXPECT_FALSE(out.safe_to_retry);
    ASSERT_EQ(out.tool_results.size(), 1u);

    // One row per expected event, in order. The phase and status are compared in each row, the
    // message where it is given.
    struct Expected {
        std::string id;
        ProgressPhase phase;
        ProgressStatus status;
        std::string message;  // empty: not checked
    };
    // The whole turn in event order: the turn opens, round 0 asks the model, its tool batch runs,
    // round 1 asks again, the turn closes. The r number in an id is the round counted from zero.
    // The batch (tools-r0) encloses its call (tools-r0-call1), and the batch's progress event
    // follows the end of the call. The second request has no planning event before it connects,
    // unlike the first.
    const std::vector<Expected> expected = {
        {"turn-1", ProgressPhase::Planning, ProgressStatus::Started,
         "Preparing context and starting agent turn"},
        {"provider-r0-a1", ProgressPhase::Planning, ProgressStatus::InProgress,
         ""}, // how long it waits
        {"provider-r0-a1", ProgressPhase::Connecting, ProgressStatus::Started, ""},
        // The answer ends the request's activity.
        {"provider-r0-a1", ProgressPhase::Thinking, ProgressStatus::Completed,
         "Received model response"},
        {"tools-r0", ProgressPhase::Tool, ProgressStatus::Started, "view_file: README.md"},
        // The call is an activity of its own while it runs.
        {"tools-r0-call1", ProgressPhase::Tool, ProgressStatus::Started, "view_file: README.md"},
        {"tools-r0-call1", ProgressPhase::Tool, ProgressStatus::Completed, "view_file: README.md"},
        {"tools-r0", ProgressPhase::Tool, ProgressStatus::InProgress, "view_file (done)"},
        {"tools-r0", ProgressPhase::Tool, ProgressStatus::Completed, ""},
        {"provider-r1-a1", ProgressPhase::Connecting, ProgressStatus::Started, ""},
        {"provider-r1-a1", ProgressPhase::Thinking, ProgressStatus::Completed, ""},
        {"turn-1", ProgressPhase::Completed, ProgressStatus::Completed, "Turn completed"},
    };
    const auto events = log.events();
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Sequence numbers start at 1 and have no gaps: the event at index 0 carries 1, the one at
        // index 11 carries 12. A lost or doubled report would show up here as well as in the size
        // check.
        EXPECT_EQ(events[i].sequence, i + 1) << i;
        EXPECT_EQ(events[i].activity_id, expected[i].id) << i;
        EXPECT_EQ(events[i].phase, expected[i].phase) << i;
        EXPECT_EQ(events[i].status, expected[i].status) << i;
        if (!expected[i].message.empty()) {
            EXPECT_EQ(events[i].message, expected[i].message) << i;
        }
    }
    ASSERT_TRUE(events[0].metadata);
    // The opening event announces the round limit as its step total: 32 under the harness
    // configuration, and 1 in the test that sets max_rounds to 0.
    EXPECT_EQ(events[0].metadata->total_steps, 32u);
    EXPECT_EQ(events[0].metadata->source, "engine");

    // The receipt handed back with the output and the one written to the store must be equal in
    // all their fields, and a turn of two rounds writes a single receipt, not one per round.
    ASSERT_EQ(h.store->receipts.size(), 1u);
    const auto& receipt = h.store->receipts[0];
    EXPECT_EQ(receipt.schema, "vaveviv.receipt/v1");
    EXPECT_EQ(receipt.outcome, "completed");
    EXPECT_EQ(receipt.toolsRun, 1u);
    EXPECT_EQ(receipt.turnId, "turn-1");
    ASSERT_TRUE(out.receipt);
    EXPECT_EQ(*out.receipt, receipt);

    // The second request shows what the model gets to read of the tool round. Its last message
    // must answer the call by id: "c1" was given by the model in the first answer and comes back
    // unchanged.
    const auto requests = p->requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& second = requests[1].messages;
    ASSERT_GE(second.size(), 2u);
    const auto& tool_message = second.back();
    EXPECT_EQ(tool_message.role, ChatRole::Tool);
    EXPECT_EQ(tool_message.tool_call_id, "c1");
    // Compared as text, so key order and spacing count: "output" stands before "success" and there
    // are no blanks between tokens.
    EXPECT_EQ(tool_message.content, R"({"output":{"content":"# readme"},"success":true})");
}

// ---------------------------------------------------------------- the memory shortcut

TEST(TurnEntry, RememberSavesAFactWithoutAModel) {
    TurnHarness h;
    auto p = provider({FakeLlmProvider::answer("model")});
    auto engine = h.turn_engine(p);
    // Sizes are compared with this starting point rather than with zero, so the test does not
    // depend on what a fresh session already holds.
    const auto before = session_of(*engine).size();

    const auto first = engine->run_turn(request("  remember: deploy on fridays  "));
    EXPECT_EQ(first.response, "Saved to ZIVI-MEMORY/1 (fact_1700000000000): deploy on fridays");
    EXPECT_EQ(first.outcome, ExecutionOutcome::Completed);
    // The prompt is reported exactly as typed, with its outer blanks, while the saved fact in the
    // response above has been trimmed. The two must not be derived from the same trimmed string.
    EXPECT_EQ(first.composed_prompt, "  remember: deploy on fridays  ");
    EXPECT_FALSE(first.receipt);

    // Same injected millisecond: the second fact gets its own key.
    const auto second = engine->run_turn(request("Remember:   tests run on ci  "));
    EXPECT_EQ(second.response, "Saved to ZIVI-MEMORY/1 (fact_1700000000000_2): tests run on ci");

    // Neither turn may touch the model, the session or the receipts. The scripted answer "model"
    // exists so that a wrong call would be counted here and show up in the responses.
    EXPECT_EQ(p->calls(), 0u);
    EXPECT_EQ(session_of(*engine).size(), before);
    EXPECT_TRUE(h.store->receipts.empty());
    // The memory store is read under its own mutex. The lock is taken after both turns have
    // returned and is held to the end of the test, so no further turn may be run below it.
    std::lock_guard lock(engine->memory()->mutex);
    EXPECT_TRUE(engine->memory()->store.has_memory("fact_1700000000000"));
    EXPECT_TRUE(engine->memory()->store.has_memory("fact_1700000000000_2"));
}

// Each input misses the shortcut by one trait: all capitals (only "remember:" and "Remember:" are
// seen to work above), nothing but blanks after the colon, and a word between "remember" and the
// colon. Each gets its own harness, so a call count of 1 belongs to that input alone.
TEST(TurnEntry, OtherSpellingsAndBlankFactsAreOrdinaryTurns) {
    for (const char* input : {"REMEMBER: x", "remember:   ", "remember this: x"}) {
        TurnHarness h;
        auto p = provider({FakeLlmProvider::answer("ok")});
        auto engine = h.turn_engine(p);
        const auto out = engine->run_turn(request(input));
        EXPECT_EQ(out.response, "ok") << input;
        EXPECT_EQ(p->calls(), 1u) << input;
    }
}

// ---------------------------------------------------------------- cancellation

TEST(TurnFlow, CancelWhileTheProviderWaitsEndsCancelledWithOneCancelledEvent) {
    TurnHarness h;
    CancellationToken token;
    auto p = provider({std::unexpected(ProviderError{ProviderError::Cancelled{}})});
    // The hook cancels when the provider is called, and the scripted result is the provider's own
    // Cancelled error, so the cancel arrives in the middle of a request. The token is captured by
    // copy and another copy goes into the request: copies of a token share one state, and the test
    // rests on that.
    p->set_hook([token](std::size_t) { token.cancel(); });
    auto engine = h.turn_engine(p);
    EventLog log;
    auto req = request("long job");
    req.cancel = token;
    req.progress = log.listener();
    const auto out = engine->run_turn(req);

    EXPECT_EQ(out.response, "Turn cancelled by user.");
    EXPECT_EQ(out.outcome, ExecutionOutcome::Cancelled);
    // A cancelled turn still leaves a receipt, with the outcome "cancelled", so the end of the
    // turn is recorded as it is for one that completes.
    ASSERT_TRUE(out.receipt);
    EXPECT_EQ(out.receipt->outcome, "cancelled");
    // Counts events where both phase and status say cancelled. In the same pass no event of any
    // activity may read Completed: the interrupted provider request must not be closed as if it
    // had been answered.
    int cancelled = 0;
    for (const auto& e : log.events()) {
        if (e.phase == ProgressPhase::Cancelled && e.status == ProgressStatus::Cancelled)
            ++cancelled;
        EXPECT_NE(e.status, ProgressStatus::Completed) << e.activity_id << " " << e.message;
    }
    EXPECT_EQ(cancelled, 1);
}

TEST(TurnFlow, CancelledBeforeTheFirstRoundCallsNoProvider) {
    TurnHarness h;
    auto p = provider({FakeLlmProvider::answer("never")});
    auto engine = h.turn_engine(p);
    CancellationToken token;
    // Cancelled before run_turn is even called, so the turn must notice it without the provider's
    // help. The prompt is never composed and the model is never asked, yet one receipt is written.
    token.cancel();
    auto req = request("x");
    req.cancel = token;
    const auto out = engine->run_turn(req);
    EXPECT_EQ(out.response, "Turn cancelled by user.");
    EXPECT_EQ(out.outcome, ExecutionOutcome::Cancelled);
    EXPECT_TRUE(out.composed_prompt.empty());
    EXPECT_EQ(p->calls(), 0u);
    EXPECT_EQ(h.store->receipts.size(), 1u);
}

// A long first snapshot says how far it got, as the turn's planning, and a cancel while it
// runs stops it: the turn ends cancelled, unwarned, the model is never asked and no capture
// after the turn holds the cancel up.
TEST(TurnFlow, CancelDuringTheFirstSnapshotEndsTheTurnBeforeTheModel) {
    TurnHarness h;
    auto p = provider({FakeLlmProvider::answer("never")});
    auto engine = h.turn_engine(p);
    CancellationToken token;
    bool stop_seen = false;
    // Plays a capture that polls its watch. stop() must read false before the cancel and true
    // right after it, which shows that the watch follows the turn's token live instead of a value
    // taken when the capture began.
    h.store->watched_capture = [&](const dz::core::CaptureWatch& watch) -> dz::Result<std::string> {
        EXPECT_FALSE(watch.stop());
        watch.progress(12'000, 20'000);
        token.cancel();
        stop_seen = watch.stop();
        // The error carries the code kCaptureStopped, which tells a capture halted on request from
        // one that broke. The text "stopped" is a marker: the loop below checks that it reaches no
        // event, so the user gets no warning about a capture they cancelled themselves.
        return std::unexpected(dz::Error::coded(std::string(dz::core::kCaptureStopped), "stopped"));
    };
    EventLog log;
    auto req = request("x");
    req.cancel = token;
    req.progress = log.listener();
    const auto out = engine->run_turn(req);

    EXPECT_TRUE(stop_seen);
    // An empty log means that no ordinary capture ran, neither in place of the halted one nor
    // after the turn.
    EXPECT_TRUE(h.store->capture_log().empty());
    EXPECT_EQ(out.outcome, ExecutionOutcome::Cancelled);
    EXPECT_EQ(out.response, "Turn cancelled by user.");
    EXPECT_EQ(p->calls(), 0u);
    std::vector<std::string> reports;
    for (const auto& e : log.events()) {
        EXPECT_EQ(e.message.find("stopped"), std::string::npos) << e.message;
        // Other planning events belong to the turn itself. Those with the scope "snapshot" come
        // from the capture's progress, and metadata is optional, so its presence is tested first.
        if (!e.metadata || e.metadata->scope != "snapshot") continue;
        EXPECT_EQ(e.phase, ProgressPhase::Planning);
        EXPECT_EQ(e.metadata->completed_steps, 12'000u);
        EXPECT_EQ(e.metadata->total_steps, 20'000u);
        reports.push_back(e.message);
    }
    // One progress call gives one report. The counts are written with thousands separators, so
    // 12'000 and 20'000 become "12,000" and "20,000", and the text ends in a single ellipsis
    // character.
    EXPECT_EQ(reports, std::vector<std::string>{"Snapshotting 12,000 of 20,000 files\u2026"});
}

// A capture that had to count the store's objects again says so among the turn's planning,
// with the snapshot's scope; the turn goes on as usual. A store that held no snapshot yet
// counts its objects for the first time: nothing it had noted was distrusted, and nothing
// is said.
TEST(TurnFlow, ARecountOfTheStoreIsReportedAsTheTurnsPlanning) {
    // The pairs are {recounted, held_snapshots}. A report is expected from {true, true} alone:
    // {false, true} has nothing to report, and {true, false} is the first count of a store that
    // holds no snapshot.
    for (const auto& [recounted, held_snapshots] :
         {std::pair{true, true}, std::pair{false, true}, std::pair{true, false}}) {
        const std::string context = std::string(recounted ? "recounted" : "not recounted") +
                                    (held_snapshots ? ", held snapshots" : ", held none");
        TurnHarness h;
        auto p = provider({FakeLlmProvider::answer("done")});
        auto engine = h.turn_engine(p);
        // A manifest put in place before the turn is what makes the store one that already held a
        // snapshot. It must be there before run_turn, since the question is what the store held
        // when the recount happened.
        if (held_snapshots) {
            dz::domain::types::CasSnapshotManifest earlier;
            earlier.id = "snap-0";
            h.store->manifests.push_back(earlier);
        }
        h.store->watched_capture = [&](const dz::core::CaptureWatch& watch) -> dz::Result<std::string> {
            if (recounted) {
                // The callback has to be present in both recounted cases, even when no snapshot
                // was held, so the choice to stay silent is made by the turn and not by the store.
                // The test for null after the expectation turns a missing callback into a plain
                // failure instead of an exception from an empty function.
                EXPECT_TRUE(watch.recounted) << context << ": the store must hear that it was told";
                if (watch.recounted) watch.recounted();
            }
            // Goes on to the fake's normal capture, so the turn gets a snapshot and runs to its
            // answer. A recount is news about the store, not a failure.
            return h.store->capture_snapshot("pre-turn", 1);
        };
        EventLog log;
        auto req = request("x");
        req.progress = log.listener();
        const auto out = engine->run_turn(req);

        EXPECT_EQ(out.outcome, ExecutionOutcome::Completed) << context;
        EXPECT_EQ(p->calls(), 1u) << context;
        std::vector<std::string> reports;
        for (const auto& e : log.events()) {
            if (!e.metadata || e.metadata->scope != "snapshot") continue;
            EXPECT_EQ(e.phase, ProgressPhase::Planning);
            reports.push_back(e.message);
        }
        // Comparing whole vectors checks the count as well as the text: a report made twice fails
        // just as a missing one does.
        const std::vector<std::string> expected =
            recounted && held_snapshots ? std::vector<std::string>{std::string(dz::domain::types::kSnapshotRecountText)}
                                        : std::vector<std::string>{};
        EXPECT_EQ(reports, expected) << context;
    }
}

// ---------------------------------------------------------------- round loop endings

TEST(RoundLoop, RoundLimitOneEndsWithTheToolSummary) {
    TurnHarness h;
    auto cfg = TurnHarness::config();
    // With one round allowed, the tool call uses it up and the model is not asked to sum up. The
    // response is composed from the tool results instead.
    cfg.max_rounds = 1;
    auto p = provider(
        {TurnHarness::tool_answer({TurnHarness::call("c1", "view_file", {{"path", "a"}})})});
    auto engine = h.turn_engine(p, cfg);
    const auto out = engine->run_turn(request("x"));

    EXPECT_EQ(p->calls(), 1u);
    EXPECT_EQ(out.response,
              "Stopped at the round limit (1 rounds). Completed 1 tool action(s) successfully: "
              "view_file.");
    // The summary is stored as the assistant's message right after the tool result, so the next
    // turn starts from a session whose last word is the assistant's and matches what the user
    // read.
    const auto session = session_of(*engine);
    ASSERT_GE(session.size(), 2u);
    EXPECT_EQ(session[session.size() - 2].role, ChatRole::Tool);
    EXPECT_EQ(session.back().role, ChatRole::Assistant);
    EXPECT_EQ(session.back().content, out.response);
}

TEST(RoundLoop, SummaryCountsSuccessesButNamesEveryTool) {
    TurnHarness h;
    auto cfg = TurnHarness::config();
    cfg.max_rounds = 1;
    // The failing tool lowers the count but not the list: of two calls one succeeds, so the text
    // says 1 action and still names grep_search and view_file, in call order. The view_file call
    // has no handler here, and the fake runner counts it as a success.
    h.tools->handlers["grep_search"] = [](const ToolCall& c, const json& a) {
        return FakeToolBatchRunner::failed(c, a, "bad pattern");
    };
    auto p = provider(
        {TurnHarness::tool_answer({TurnHarness::call("c1", "grep_search", {{"query", "("}}),
                                   TurnHarness::call("c2", "view_file", {{"path", "a"}})})});
    const auto out = h.turn_engine(p, cfg)->run_turn(request("x"));
    EXPECT_EQ(out.response, "Stopped at the round limit (1 rounds). Completed 1 tool action(s) "
                            "successfully: grep_search, view_file.");
}

// A turn that ends with an answer inside the limit says nothing about the limit, even when
// the answer is blank and the summary stands in for it.
TEST(RoundLoop, TheLimitIsNamedOnlyWhenItEndedTheTurn) {
    TurnHarness h;
    auto cfg = TurnHarness::config();
    cfg.max_rounds = 2;
    // Round 0 runs a tool and round 1 gives a response with neither text nor calls. That is an
    // answer inside the limit of 2, so the summary stands alone without the "Stopped at the round
    // limit" sentence.
    auto p = provider(
        {TurnHarness::tool_answer({TurnHarness::call("c1", "view_file", {{"path", "a"}})}),
         FakeLlmProvider::Result(ProviderResponse{})});
    const auto out = h.turn_engine(p, cfg)->run_turn(request("x"));
    EXPECT_EQ(p->calls(), 2u);
    EXPECT_EQ(out.response, "Completed 1 tool action(s) successfully: view_file.");

    // The same limit of 2, but both rounds ask for tools, so it is the limit that ends the turn.
    // Both calls are counted, and the tool's name appears once per call, not once per tool.
    auto three = provider(
        {TurnHarness::tool_answer({TurnHarness::call("c1", "view_file", {{"path", "a"}})}),
         TurnHarness::tool_answer({TurnHarness::call("c2", "view_file", {{"path", "b"}})})});
    const auto limited = h.turn_engine(three, cfg)->run_turn(request("x"));
    EXPECT_EQ(limited.response, "Stopped at the round limit (2 rounds). Completed 2 tool "
                                "action(s) successfully: view_file, view_file.");
    // Reaching the round limit is not a failure: the outcome stays Completed and the text is what
    // tells the user that the turn was cut short.
    EXPECT_EQ(limited.outcome, ExecutionOutcome::Completed);
}

// ---------------------------------------------------------------- the latest round

// About 4,000 calls in one answer with about 1.4 MB of results: the next request must carry
// the whole round, each result shortened to fit, not the request before it again.
TEST(RoundLoop, AFourThousandCallRoundReachesTheNextRequestShortened) {
    constexpr int kCalls = 4000;
    TurnHarness h;
    auto cfg = TurnHarness::config();
    cfg.context_window_tokens = 256000;
    // Each result holds 340 characters of content, above this limit of 300, so none of the 4,000
    // passes through whole.
    h.tools->govern_limit = 300;  // every result is spilled and carries its spill id
    h.tools->handlers["write_file"] = [](const ToolCall& c, const json& a) {
        return FakeToolBatchRunner::succeeded(c, a, {{"content", std::string(340, 'w')}});
    };
    std::vector<ToolCall> calls;
    // Ids run from c0 to c3999. Being numbered, they let the check on the next request prove order
    // and completeness, not just the total.
    for (int i = 0; i < kCalls; ++i) {
        calls.push_back(TurnHarness::call("c" + std::to_string(i), "write_file",
                                          {{"path", "f" + std::to_string(i) + ".txt"}, {"content", "x"}}));
    }
    auto p = provider({TurnHarness::tool_answer(calls), FakeLlmProvider::answer("Done.")});
    const auto out = h.turn_engine(p, cfg)->run_turn(request("write the files"));
    EXPECT_EQ(out.outcome, ExecutionOutcome::Completed);
    EXPECT_EQ(out.response, "Done.");

    const auto requests = p->requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& next = requests[1].messages;
    // Rules out the outcome described above, where the round is dropped and the first request goes
    // out a second time.
    ASSERT_NE(next, requests[0].messages);
    std::size_t results = 0;
    std::size_t shortened = 0;
    const ChatMessage* round = nullptr;
    // One pass gathers three facts: the assistant message that carries the calls, the number of
    // results, and how many were shortened. The pointer refers into the local copy of the
    // requests, which lives to the end of the test.
    for (const auto& m : next) {
        if (m.role == ChatRole::Assistant && m.tool_calls) round = &m;
        if (m.role != ChatRole::Tool) continue;
        // The running count is also the number the next id must have. After two results the third
        // must be "c2", so a missing, doubled or swapped result stops the test at the first place
        // where it goes wrong.
        ASSERT_EQ(m.tool_call_id, "c" + std::to_string(results));
        // The marker for omitted bytes must be followed directly by a spill id. Shortening a
        // result may cost its text but not the reference under which the full output was spilled.
        if (m.content.find(" bytes omitted] spillId 'spill_") != std::string::npos) ++shortened;
        ++results;
    }
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(round->tool_calls->size(), static_cast<std::size_t>(kCalls));
    EXPECT_EQ(results, static_cast<std::size_t>(kCalls));
    EXPECT_EQ(shortened, static_cast<std::size_t>(kCalls));
    // The user's instruction has to survive next to the huge round. It is compared by its
    // beginning because a context update may follow it after a blank line.
    EXPECT_EQ(next[1].role, ChatRole::User);
    EXPECT_TRUE(next[1].content.starts_with("write the files"));
}

// When even the shortened round cannot fit, the turn fails and says why; it never resends
// the request before the round.
TEST(RoundLoop, ARoundTooLargeEvenShortenedFailsTheTurn) {
    TurnHarness h;
    // Here the bulk sits in the arguments: 4,000 calls with 200 characters of content each make
    // 800,000 characters before any result is added. The harness's own context window is kept,
    // unlike in the test above, which raises it.
    std::vector<ToolCall> calls;
    for (int i = 0; i < 4000; ++i) {
        calls.push_back(TurnHarness::call("c" + std::to_string(i), "write_file",
                                          {{"path", "f" + std::to_string(i) + ".txt"},
                                           {"content", std::string(200, 'x')}}));
    }
    auto p = provider({TurnHarness::tool_answer(calls), FakeLlmProvider::answer("Done.")});
    const auto out = h.turn_engine(p)->run_turn(request("write the files"));
    // The failure comes before a second request is sent. The scripted "Done." stays unused, and
    // the one counted call is the first round's.
    EXPECT_EQ(p->calls(), 1u);
    EXPECT_EQ(out.outcome, ExecutionOutcome::Failed);
    EXPECT_TRUE(out.response.starts_with("The latest tool round does not fit the context window"))
        << out.response;
}

TEST(RoundLoop, EmptyAnswerIsStoredAndReportedAsNoText) {
    TurnHarness h;
    auto p = provider({FakeLlmProvider::Result(ProviderResponse{})});
    auto engine = h.turn_engine(p);
    const auto out = engine->run_turn(request("x"));
    EXPECT_EQ(out.response, "Turn completed with no text response from model.");
    EXPECT_EQ(out.outcome, ExecutionOutcome::Completed);
    const auto session = session_of(*engine);
    EXPECT_EQ(session.back().role, ChatRole::Assistant);
    EXPECT_EQ(session.back().content, "");
}

TEST(RoundLoop, DeferralIsAskedBetweenRoundsOnly) {
    TurnHarness h;
    auto p =
        provider({TurnHarness::tool_answer({TurnHarness::call("c1", "view_file", {{"path", "a"}})}),
                  FakeLlmProvider::answer("never")});
    auto engine = h.turn_engine(p);
    // Counts how often the probe is asked. The counter is shared because the probe is itself held
    // through a shared pointer to a const function, and the test reads the count after the turn.
    auto asks = std::make_shared<std::atomic<int>>(0);
    auto req = request("x");
    // The entry asks once; the first round does not ask; the second does.
    req.defer_probe =
        std::make_shared<const std::function<bool()>>([asks] { return ++*asks >= 2; });
    // Traced: the entry raises the count to 1, and 1 >= 2 is false, so the turn starts. Round 0
    // runs its tool without asking. Before round 1 the count becomes 2, the probe says yes, and
    // the turn ends after a single provider call.
    const auto out = engine->run_turn(req);

    EXPECT_EQ(asks->load(), 2);
    EXPECT_EQ(p->calls(), 1u);
    EXPECT_EQ(out.outcome, ExecutionOutcome::Deferred);
    EXPECT_EQ(out.response, "Turn deferred between tool rounds.");
    // The session gets a bracketed note, worded apart from the response, to close the tool round
    // that was left without an answer. A turn deferred at this point has done work, so unlike one
    // deferred at the entry it writes a receipt.
    EXPECT_EQ(session_of(*engine).back().content, "[Turn deferred between tool rounds]");
    EXPECT_EQ(h.store->receipts.size(), 1u);
}

TEST(TurnEntry, HostDeferralBeforeTheTurnLeavesNoTrace) {
    TurnHarness h;
    auto p = provider({FakeLlmProvider::answer("never")});
    auto engine = h.turn_engine(p);
    auto req = request("x");
    // Says yes the first time it is asked, which is at the entry. Nothing has been done yet, so
    // there is no provider call and no receipt, and the response gives another reason than a
    // deferral between rounds.
    req.defer_probe = std::make_shared<const std::function<bool()>>([] { return true; });
    const auto out = engine->run_turn(req);
    EXPECT_EQ(out.outcome, ExecutionOutcome::Deferred);
    EXPECT_EQ(out.response, "Turn deferred due to higher-priority host activity.");
    EXPECT_EQ(p->calls(), 0u);
    EXPECT_FALSE(out.receipt);
}

TEST(RoundLoop, ProviderErrorNotesOnlyAfterToolResults) {
    // Both cases below must give this same text, so the place of the failure in the turn does not
    // change what the user reads. What differs is the trace in the session.
    const std::string text =
        "[http_418] HTTP 418: teapot \u2014 Inspect model name (`dovozad-udiza doctor`) and "
        "outbound payload (`/preview-request`).";
    {
        TurnHarness h;
        auto p = provider({FakeLlmProvider::http_error(418, "teapot")});
        auto engine = h.turn_engine(p);
        const auto out = engine->run_turn(request("x"));
        EXPECT_EQ(out.outcome, ExecutionOutcome::Failed);
        EXPECT_EQ(out.response, text);
        // With no tool results to close off, the session ends with the user's own message.
        EXPECT_EQ(session_of(*engine).back().role, ChatRole::User) << "no note in the first round";
    }
    {
        TurnHarness h;
        auto p = provider(
            {TurnHarness::tool_answer({TurnHarness::call("c1", "view_file", {{"path", "a"}})}),
             FakeLlmProvider::http_error(418, "teapot")});
        auto engine = h.turn_engine(p);
        const auto out = engine->run_turn(request("x"));
        EXPECT_EQ(out.response, text);
        // After a tool round the session would end on a tool result that no assistant message
        // follows. The note fills that place.
        EXPECT_EQ(session_of(*engine).back().content, "[Turn halted due to provider error]");
    }
}

TEST(RoundLoop, ProviderErrorResponseIsRedactedAndBounded) {
    TurnHarness h;
    const std::string secret = "sk-proj-abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    // The key stands near the front of the error, ahead of 10,000 filler characters. Cutting the
    // text to its limit would therefore not remove it, so the first expectation tests redaction
    // and the second, 4096 bytes, tests the bound.
    auto p = provider(
        {FakeLlmProvider::http_error(418, "key " + secret + " " + std::string(10000, 'x'))});
    const auto out = h.turn_engine(p)->run_turn(request("x"));
    EXPECT_EQ(out.response.find(secret), std::string::npos);
    EXPECT_LE(out.response.size(), 4096u);
}

// The same HTTP 401 is treated in two ways, depending on whether the turn has already run a tool.
// The failure code tells a caller which of the two happened.
TEST(RoundLoop, RejectedKeyBeforeAnyToolTakesTheInstructionBack) {
    {
        TurnHarness h;
        auto p = provider({FakeLlmProvider::http_error(401, "no")});
        auto engine = h.turn_engine(p);
        // A full copy, not a size: the session must come back message for message, as if the
        // instruction had never been given, so that it can be sent again without appearing twice.
        const auto before = session_of(*engine);
        const auto out = engine->run_turn(request("x"));
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the response begins with this text. What follows the prefix is left open.
        EXPECT_EQ(out.response.rfind(
                      "[llm_auth_rejected_unsent] HTTP 401: Missing or rejected API key.", 0),
                  0u)
            << out.response;
        EXPECT_EQ(out.failure_code, "llm_auth_rejected_unsent") << "the code travels beside the text";
        EXPECT_EQ(session_of(*engine), before) << "the user message is removed";
    }
    {
        TurnHarness h;
        auto p = provider(
            {TurnHarness::tool_answer({TurnHarness::call("c1", "view_file", {{"path", "a"}})}),
             FakeLlmProvider::http_error(401, "no")});
        auto engine = h.turn_engine(p);
        const auto out = engine->run_turn(request("x"));
        // Once a tool has run, the instruction has had effects, so it stays in the session and the
        // code is another one. A note closes the round, as after any other provider error that
        // follows tool results.
        EXPECT_EQ(out.failure_code, "auth_invalid_key");
        const auto session = session_of(*engine);
        EXPECT_EQ(session.back().content, "[Turn halted due to provider error]");
        bool has_user = false;
        for (const auto& m : session)
            has_user = has_user || (m.role == ChatRole::User && m.content.starts_with("x"));
        EXPECT_TRUE(has_user);
    }
}

// ---------------------------------------------------------------- entry

TEST(TurnEntry, RefusedAdmissionStillTakesATurnNumber) {
    TurnHarness h;
    auto p = provider({FakeLlmProvider::answer("ok")});
    auto engine = h.turn_engine(p);
    EventLog log;
    // One byte over the limit: 1048576 bytes are allowed and 1048577 are sent. The size is checked
    // before the prompt is composed, so composed_prompt stays empty and the refusal is the only
    // event.
    auto big = request(std::string(1048577, 'a'));
    big.progress = log.listener();
    const auto refused = engine->run_turn(big);
    EXPECT_EQ(refused.outcome, ExecutionOutcome::Failed);
    EXPECT_EQ(refused.response,
              "RUNTIME_REQUEST_TOO_LARGE: prompt is 1048577 bytes (max 1048576 bytes)");
    EXPECT_TRUE(refused.composed_prompt.empty());
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].status, ProgressStatus::Failed);

    // The same log is used again, so index 1 is the first event of the second turn: the refused
    // turn left exactly one, at index 0.
    auto next = request("hi");
    next.progress = log.listener();
    const auto accepted = engine->run_turn(next);
    // Two counters part ways here. The engine counted the refused turn, so this is frame 2 and its
    // activity is "turn-2". The session never saw the refused turn, so the receipt's turnId is
    // still "turn-1". Code that matches events to receipts must not take the two ids for the same
    // number.
    EXPECT_EQ(accepted.frame_index, 2u);
    EXPECT_EQ(log.events()[1].activity_id, "turn-2");
    ASSERT_TRUE(accepted.receipt);
    EXPECT_EQ(accepted.receipt->frameIndex, 2u);
    EXPECT_EQ(accepted.receipt->turnId, "turn-1") << "named by the session's turn sequence";
}

class ModelSwitchingSlash : public dz::core::ISlashCommandHandler {
public:
    // Returning nullopt means that the input is not a command for this handler; a string is the
    // turn's whole response. The handler changes the engine it is given while the turn is still
    // running, which is what the test below depends on.
    std::optional<std::string> handle_slash_command(dz::core::AgentEngine& engine,
                                                    std::string_view input) const override {
        if (!input.starts_with("/model")) return std::nullopt;
        engine.provider_switcher().set_model("gpt-switched");
        return "Model set to gpt-switched";
    }
};

TEST(TurnEntry, SlashCommandReportsTheModelItChose) {
    TurnHarness h;
    // Put into the harness before turn_engine builds the engine from it.
    h.slash = std::make_shared<ModelSwitchingSlash>();
    auto p = provider({FakeLlmProvider::answer("ok")});
    auto engine = h.turn_engine(p);
    EventLog log;
    auto req = request("/model gpt-switched");
    req.progress = log.listener();
    const auto out = engine->run_turn(req);
    EXPECT_TRUE(out.is_slash_command);
    // The output must read the active model after the handler has run. Read at the start of the
    // turn, it would name the model that was just replaced.
    EXPECT_EQ(out.active_model, "gpt-switched");
    EXPECT_EQ(out.response, "Model set to gpt-switched");
    EXPECT_EQ(out.composed_prompt, "/model gpt-switched");
    EXPECT_FALSE(out.receipt);
    // A command is answered without the model: no provider call, no receipt, and one event in
    // place of the usual start and end.
    EXPECT_EQ(p->calls(), 0u);
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].message, "Slash command executed");
}

TEST(TurnEntry, ContextUpdateIsSentOnlyWhenItChanged) {
    TurnHarness h;
    auto p = provider({FakeLlmProvider::answer("ok")});
    auto engine = h.turn_engine(p);
    // Reads the session afresh when called and keeps the user messages' full text, including any
    // context that was added behind the instruction.
    auto user_messages = [&] {
        std::vector<std::string> out;
        for (const auto& m : session_of(*engine)) {
            if (m.role == ChatRole::User) out.push_back(m.content);
        }
        return out;
    };
    engine->run_turn(request("one"));
    engine->run_turn(request("two"));
    {
        std::lock_guard lock(engine->memory()->mutex);
        engine->memory()->store.save_memory("lang", "rust", "fact");
    }
    engine->run_turn(request("three"));
    const auto users = user_messages();
    ASSERT_EQ(users.size(), 3u);
    // A context update follows the instruction after a blank line. The first turn has one because
    // nothing was sent before; the second is exactly "two" because nothing changed in between; the
    // third has one again because the new memory changed the context.
    EXPECT_TRUE(users[0].starts_with("one\n\n")) << users[0];
    EXPECT_EQ(users[1], "two");
    EXPECT_TRUE(users[2].starts_with("three\n\n")) << users[2];
    EXPECT_NE(users[2].find("ZIVI-MEMORY/1"), std::string::npos);
}

TEST(TurnEntry, RoundLimitZeroRunsOneRound) {
    TurnHarness h;
    auto cfg = TurnHarness::config();
    // Zero means neither "no rounds" nor "no limit": it is raised to 1. The model is asked once,
    // and the opening event announces a total of 1 step.
    cfg.max_rounds = 0;
    auto p = provider(
        {TurnHarness::tool_answer({TurnHarness::call("c1", "view_file", {{"path", "a"}})})});
    EventLog log;
    auto req = request("x");
    req.progress = log.listener();
    h.turn_engine(p, cfg)->run_turn(req);
    EXPECT_EQ(p->calls(), 1u);
    ASSERT_TRUE(log.events()[0].metadata);
    EXPECT_EQ(log.events()[0].metadata->total_steps, 1u);
}

// The posture in the receipt comes from the first of three sources that has one: the turn's own
// request, then the engine's setting, then a fallback chosen by authority.
TEST(TurnEntry, PostureFallsBackByAuthority) {
    struct Case {
        std::optional<std::uint8_t> authority;
        std::string posture;
    };
    // The fallback by authority, with neither of the other two set: none and 1 give auto_review, 2
    // gives accept_edits, 3 and 4 give ask. Each row gets a fresh engine, so no setting carries
    // over.
    for (const auto& c : {Case{std::nullopt, "auto_review"}, Case{1, "auto_review"},
                          Case{2, "accept_edits"}, Case{3, "ask"}, Case{4, "ask"}}) {
        TurnHarness h;
        auto engine = h.turn_engine(provider({FakeLlmProvider::answer("ok")}));
        auto req = request("x");
        req.authority = c.authority;
        const auto out = engine->run_turn(req);
        ASSERT_TRUE(out.receipt);
        EXPECT_EQ(out.receipt->posture, c.posture);
    }
    TurnHarness h;
    auto engine = h.turn_engine(provider({FakeLlmProvider::answer("ok")}));
    // Authority 4 alone would give "ask", so "plan" shows that the engine's posture was used. The
    // same request then gets a posture of its own, and "full_access" shows that it outranks both.
    engine->set_posture(ExecutionPosture::Plan);
    auto req = request("x");
    req.authority = 4;
    EXPECT_EQ(engine->run_turn(req).receipt->posture, "plan")
        << "the engine's posture wins over the fallback";
    req.posture = ExecutionPosture::FullAccess;
    EXPECT_EQ(engine->run_turn(req).receipt->posture, "full_access")
        << "the turn's own posture wins";
}

TEST(TurnEntry, GivenSnapshotIsUsedAndAnEmptyOneIsCaptured) {
    TurnHarness h;
    auto engine = h.turn_engine(provider({FakeLlmProvider::answer("ok")}));
    auto req = request("x");
    // A snapshot supplied by the caller replaces the capture before the turn. The capture after
    // the turn still runs, which makes a count of 1.
    req.snapshot_before = "snap-given";
    EXPECT_EQ(engine->run_turn(req).receipt->snapshotBefore, "snap-given");
    const int captures_after_first = h.store->captures.load();
    EXPECT_EQ(captures_after_first, 1) << "only the post-turn capture";

    // An empty id is a value that is present but names no snapshot, so it is treated as not given.
    // This turn captures before and after, raising the count from 1 to 3, and the receipt names
    // the captured snapshot instead of the empty text.
    req.snapshot_before = "";
    const auto out = engine->run_turn(req);
    EXPECT_EQ(h.store->captures.load(), captures_after_first + 2);
    ASSERT_TRUE(out.receipt->snapshotBefore);
    EXPECT_NE(*out.receipt->snapshotBefore, "");
}

// ---------------------------------------------------------------- tool batch

TEST(ToolBatch, LabelsAndStepEvents) {
    TurnHarness h;
    // The three calls cover the ways a label is formed: a path, a command, and no usable detail.
    // In c2 the path is the number 7 and not text, so the label falls back to the bare tool name,
    // and its query is not used in place of the path.
    auto p = provider({TurnHarness::tool_answer(
                           {TurnHarness::call("c1", "read_file", {{"path", "src/a.rs"}}),
                            TurnHarness::call("c2", "grep_search", {{"path", 7}, {"query", "x"}}),
                            TurnHarness::call("c3", "run_command", {{"command", "ls"}})}),
                       FakeLlmProvider::answer("ok")});
    EventLog log;
    auto req = request("x");
    req.progress = log.listener();
    h.turn_engine(p)->run_turn(req);
    const auto batch = with_id(log.events(), "tools-r0");
    // A batch of n calls reports n + 2 events: one start, one for each call that ended, one
    // completion. Here that is 3 + 2 = 5.
    ASSERT_EQ(batch.size(), 5u);
    EXPECT_EQ(batch[0].message, "read_file: src/a.rs; grep_search; run_command: ls");
    ASSERT_TRUE(batch[0].metadata);
    EXPECT_EQ(batch[0].metadata->total_steps, 3u);
    EXPECT_EQ(batch[0].metadata->source, "scheduler");
    // The index doubles as the expected count of finished calls: batch[1] reports 1 done, batch[3]
    // reports 3. The start comes from the source "scheduler" and these from "meow_scheduler", so a
    // listener that filters by source has to know both.
    for (std::uint64_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(batch[i].status, ProgressStatus::InProgress);
        EXPECT_EQ(batch[i].metadata->completed_steps, i);
        EXPECT_EQ(batch[i].metadata->source, "meow_scheduler");
    }
    EXPECT_EQ(batch[4].status, ProgressStatus::Completed);

    // Every call is an activity of its own, named for what it does, from its start to its end.
    const struct {
        const char* id;
        const char* message;
        const char* tool;
    } calls[] = {
        {"tools-r0-call1", "read_file: src/a.rs", "view_file"}, // by the tool's own name
        {"tools-r0-call2", "grep_search", "grep_search"},
        {"tools-r0-call3", "Running: ls", "run_command"},
    };
    for (const auto& call : calls) {
        // The three columns are not derived from each other. The message keeps the name the model
        // used ("read_file") or a phrase such as "Running: ls", while item_type holds the name the
        // tool goes by, "view_file" for the first row.
        const auto own = with_id(log.events(), call.id);
        ASSERT_EQ(own.size(), 2u) << call.id;
        EXPECT_EQ(own[0].status, ProgressStatus::Started) << call.id;
        EXPECT_EQ(own[1].status, ProgressStatus::Completed) << call.id;
        for (const auto& event : own) {
            EXPECT_EQ(event.message, call.message);
            ASSERT_TRUE(event.metadata);
            EXPECT_EQ(event.metadata->item_type, call.tool);
            EXPECT_EQ(event.metadata->scope, "step");
        }
        // batch[1] is the first report that a call has ended. Each call's start must come before
        // it, so all three are shown as running from the beginning, not one after the other.
        EXPECT_LT(own[0].sequence, batch[1].sequence) << "started before any call ended";
    }
}

// A call the user is asked about says so while the question waits; "Running" (timed from the
// answer) begins only when it is allowed, and a denied call never reads as running again.
TEST(ToolBatch, ACallAskedAboutWaitsForTheReviewAndRunsOnlyOnceAllowed) {
    // Answer 0 allows the call and 2 denies it. An allowed call has four events: start, waiting,
    // running again, completed. A denied one has three, as there is no second start; its last
    // "Running" text belongs to the failed end event and not to a new run.
    const struct {
        std::uint8_t answer;
        std::vector<std::string> messages;
        ProgressStatus last;
    } rows[] = {
        {0,
         {"Running: python3 slow.py", "Waiting for your review: python3 slow.py",
          "Running: python3 slow.py", "Running: python3 slow.py"},
         ProgressStatus::Completed},
        {2,
         {"Running: python3 slow.py", "Waiting for your review: python3 slow.py",
          "Running: python3 slow.py"},
         ProgressStatus::Failed},
    };
    for (const auto& row : rows) {
        TurnHarness h;
        auto p = provider(
            {TurnHarness::tool_answer(
                 {TurnHarness::call("c1", "read_file", {{"path", "a.txt"}}),
                  TurnHarness::call("c2", "run_command", {{"command", "python3 slow.py"}})}),
             FakeLlmProvider::answer("ok")});
        auto engine = h.turn_engine(p);
        EventLog log;
        std::vector<std::string> shown_while_asked;
        h.tools->handlers["run_command"] = [&](const ToolCall& c, const json& a) {
            // What the registry's dispatch does for a call its posture does not allow outright.
            const auto gate = engine->tool_registry()->approval_gate();
            EXPECT_TRUE(gate && *gate);
            const auto answer =
                gate && *gate ? (*gate)("run_command", "asks", "run_command:python3", a.dump()) : 2;
            return answer == 2 ? FakeToolBatchRunner::failed(c, a, "denied")
                               : FakeToolBatchRunner::succeeded(c, a, json::object());
        };
        auto req = request("x");
        req.progress = log.listener();
        // The gate looks at the log at the moment the question is put. The event that says the
        // call is waiting must already be there, because a listener told only after the answer
        // would show "Running" for the whole wait.
        req.approval_gate = make_turn_approval_gate(
            [&](const std::string&, const std::string&, const std::string&, const std::string&) {
                for (const auto& event : with_id(log.events(), "tools-r0-call2"))
                    shown_while_asked.push_back(event.message);
                return row.answer;
            });
        engine->run_turn(req);

        EXPECT_EQ(shown_while_asked.back(), "Waiting for your review: python3 slow.py")
            << int(row.answer);
        const auto own = with_id(log.events(), "tools-r0-call2");
        std::vector<std::string> messages;
        for (const auto& event : own) messages.push_back(event.message);
        EXPECT_EQ(messages, row.messages) << int(row.answer);
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own.back().status, row.last) << int(row.answer);
        // Only the call that was asked about changes its text. The other call of the same batch
        // keeps its label from start to end.
        for (const auto& event : with_id(log.events(), "tools-r0-call1"))
            EXPECT_EQ(event.message, "read_file: a.txt") << "the call nobody was asked about";
        EXPECT_EQ(engine->tool_registry()->approval_gate(), nullptr)
            << "the turn's gate is gone with the turn";
    }
}

TEST(ToolBatch, ResultObjectsAsTheModelSeesThem) {
    TurnHarness h;
    // The limit separates the outputs. As compact JSON the write_file output has 36 characters and
    // stays whole; the one from "big" has 111 and is spilled.
    h.tools->govern_limit = 40;
    h.tools->handlers["write_file"] = [](const ToolCall& c, const json& a) {
        return FakeToolBatchRunner::succeeded(c, a, {{"diff", "+x"}, {"relativePath", "a.txt"}});
    };
    h.tools->handlers["notes"] = [](const ToolCall& c, const json& a) {
        return FakeToolBatchRunner::succeeded(c, a, {{"diff", "+y"}});
    };
    h.tools->handlers["broken"] = [](const ToolCall& c, const json& a) {
        return FakeToolBatchRunner::failed(c, a, std::nullopt);
    };
    h.tools->handlers["big"] = [](const ToolCall& c, const json& a) {
        return FakeToolBatchRunner::succeeded(c, a, {{"text", std::string(100, 'z')}});
    };
    auto p = provider(
        {TurnHarness::tool_answer({TurnHarness::call("c1", "write_file", {{"path", "a.txt"}}),
                                   TurnHarness::call("c2", "notes", json::object()),
                                   TurnHarness::call("c3", "broken", json::object()),
                                   TurnHarness::call("c4", "big", json::object())}),
         FakeLlmProvider::answer("ok")});
    auto engine = h.turn_engine(p);
    const auto out = engine->run_turn(request("x"));

    std::vector<std::string> tool_contents;
    for (const auto& m : session_of(*engine)) {
        if (m.role == ChatRole::Tool) tool_contents.push_back(m.content);
    }
    ASSERT_EQ(tool_contents.size(), 4u);
    // The diff is taken out of what the model reads for write_file. The "notes" output below keeps
    // its diff, so the removal goes by the tool and not by the key.
    EXPECT_EQ(tool_contents[0], R"({"output":{"relativePath":"a.txt"},"success":true})");
    EXPECT_EQ(tool_contents[1], R"({"output":{"diff":"+y"},"success":true})");
    // A governed output is text; only text that opens an object or array is read back as JSON.
    EXPECT_EQ(tool_contents[2],
              R"({"error":"Tool execution failed","output":"null","success":false})");
    const auto spilled = json::parse(tool_contents[3]);
    // The three earlier outputs stayed under the limit, so this is the first spill and carries the
    // number 1.
    EXPECT_EQ(spilled["spillId"], "spill_1");
    ASSERT_TRUE(spilled["output"].is_string())
        << "a spilled output stays text even when it starts with {";
    EXPECT_TRUE(spilled["output"].get<std::string>().starts_with("{"));
    ASSERT_EQ(out.tool_results.size(), 4u);
    // The flag in the turn's results agrees with what the model saw: set for the spilled output,
    // clear for one that fitted.
    EXPECT_TRUE(out.tool_results[3].output_limited);
    EXPECT_FALSE(out.tool_results[0].output_limited);
}

TEST(ToolBatch, UseSkillOutputIsRedactedText) {
    TurnHarness h;
    h.tools->handlers["use_skill"] = [](const ToolCall& c, const json& a) {
        return FakeToolBatchRunner::succeeded(
            c, a, "Use token Bearer abcdefghijklmnopqrstuvwxyz123456 to deploy");
    };
    auto p = provider(
        {TurnHarness::tool_answer({TurnHarness::call("c1", "use_skill", {{"name", "deploy"}})}),
         FakeLlmProvider::answer("ok")});
    auto engine = h.turn_engine(p);
    engine->run_turn(request("x"));
    for (const auto& m : session_of(*engine)) {
        if (m.role != ChatRole::Tool) continue;
        const auto result = json::parse(m.content);
        const auto text = result["output"].get<std::string>();
        // Two checks, because the token's absence alone would also hold if the whole output had
        // been dropped. The marker shows that the text is still there with the token replaced
        // inside it.
        EXPECT_EQ(text.find("abcdefghijklmnopqrstuvwxyz123456"), std::string::npos) << text;
        EXPECT_NE(text.find("[REDACTED:bearer_token]"), std::string::npos) << text;
    }
}

// Tool output is read back with the engine's own reader: text that is not one complete JSON
// value within its nesting limit stays text.
TEST(ToolBatch, ToolOutputTextIsReadBackStrictly) {
    // Pairs the text a tool returned with the value the model should find under "output".
    struct Row {
        std::string text;
        json output;
    };
    // The first two rows are complete JSON and come back as an object and an array. The third has
    // text after its object, so it stays a string. The fourth is balanced and well formed but 200
    // levels deep, over the nesting limit, so it stays a string too. json(text) here wraps the
    // text as a JSON string and does not parse it.
    const std::vector<Row> rows = {
        {R"({"a":1})", json{{"a", 1}}},
        {R"([1, "x"])", json::array({1, "x"})},
        {R"({"a":1} trailing)", json(R"({"a":1} trailing)")},
        {std::string(200, '[') + std::string(200, ']'), json(std::string(200, '[') + std::string(200, ']'))},
    };
    for (const auto& row : rows) {
        TurnHarness h;
        h.tools->handlers["use_skill"] = [&](const ToolCall& c, const json& a) {
            return FakeToolBatchRunner::succeeded(c, a, row.text);
        };
        auto p = provider({TurnHarness::tool_answer({TurnHarness::call("c1", "use_skill", {{"name", "x"}})}),
                           FakeLlmProvider::answer("ok")});
        auto engine = h.turn_engine(p);
        engine->run_turn(request("x"));
        // Left empty until a tool message is found, so a round that stored no result fails on the
        // assertion and is not mistaken for one whose output was null.
        std::optional<json> seen;
        for (const auto& m : session_of(*engine)) {
            if (m.role == ChatRole::Tool) seen = json::parse(m.content)["output"];
        }
        ASSERT_TRUE(seen.has_value()) << row.text;
        EXPECT_EQ(*seen, row.output) << row.text;
    }
}

TEST(ToolBatch, SpecialistMayNotStartASwarm) {
    TurnHarness h;
    auto parent = h.turn_engine(provider({FakeLlmProvider::answer("parent")}));
    auto p = provider(
        {TurnHarness::tool_answer({TurnHarness::call("c1", "engage_swarm", {{"objective", "x"}}),
                                   TurnHarness::call("c2", "read_file", {{"path", "a"}})}),
         FakeLlmProvider::answer("ok")});
    // The script goes to the parent first and the specialist is built from the parent afterwards,
    // so the order matters: the specialist takes the provider the parent holds at that moment.
    parent->swap_provider_and_config(parent->config_snapshot(), p);
    auto specialist = dz::core::AgentEngine::build_specialist(*parent, parent->config_snapshot());
    const auto out = specialist->run_turn(request("x"));

    ASSERT_EQ(out.tool_results.size(), 2u);
    // Refusing one call does not fail the batch. Results keep the order of the calls, so index 0
    // is the refused swarm and index 1 the read that ran.
    EXPECT_FALSE(out.tool_results[0].success);
    EXPECT_EQ(out.tool_results[0].denial_class, dz::core::kDenialClassRefused);
    EXPECT_EQ(
        out.tool_results[0].error,
        "Recursive swarm delegation ('engage_swarm') is forbidden inside a Diridu specialist.");
    EXPECT_TRUE(out.tool_results[1].success);
    // The refused call is held back before the runner: the one batch it received contains
    // read_file alone.
    const auto batches = h.tools->batches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0].name, "read_file");

    // The model must still find an answer for each id it issued, including the call that was never
    // run, and in the order it asked.
    std::vector<std::string> answered;
    for (const auto& m : session_of(*specialist)) {
        if (m.role == ChatRole::Tool) answered.push_back(*m.tool_call_id);
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"c1", "c2"}));
}

TEST(ToolBatch, AuthorityReachesTheScheduler) {
    TurnHarness h;
    auto p =
        provider({TurnHarness::tool_answer({TurnHarness::call("c1", "view_file", {{"path", "a"}})}),
                  FakeLlmProvider::answer("ok")});
    auto req = request("x");
    req.authority = 3;
    h.turn_engine(p)->run_turn(req);
    // One entry with the value 3: the authority of the request goes to the runner unchanged, once
    // for the single batch.
    EXPECT_EQ(h.tools->authorities(), (std::vector<std::uint8_t>{3}));
}

TEST(ToolBatch, CommandsInTheReceiptAreRedacted) {
    TurnHarness h;
    const std::string token = "abcdefghijklmnopqrstuvwxyz0123456789";
    auto p =
        provider({TurnHarness::tool_answer(
                      {TurnHarness::call("c1", "run_command",
                                         {{"command", "curl -H 'Authorization: Bearer " + token +
                                                          "' https://example.invalid"}})}),
                  FakeLlmProvider::answer("ok")});
    const auto out = h.turn_engine(p)->run_turn(request("x"));
    ASSERT_TRUE(out.receipt);
    ASSERT_EQ(out.receipt->commands.size(), 1u);
    // The receipt is a lasting record, so the command is redacted before it goes in. Again the
    // marker is checked too, since a command left out or blanked would also lack the token.
    EXPECT_EQ(out.receipt->commands[0].command.find(token), std::string::npos);
    EXPECT_NE(out.receipt->commands[0].command.find("[REDACTED:bearer_token]"), std::string::npos);
}

// ---------------------------------------------------------------- CI gate

class GateTest : public ::testing::Test {
protected:
    // The profile gates edits and fails closed, and the scripted receipt fails by default, so a
    // test that wants a pass has to change it. The receipt is filled by position: not passed, exit
    // code 1, 12 ms, 2 blocking, 3 advisory, then the summary. Those numbers return in the
    // messages the tests compare, so a reordered CiGateReceipt would break them.
    void SetUp() override {
        gated = dz::testing::FakeAgentProfileSource::profile("gatekeeper");
        gated.methodologyPath = "/opt/methodology";
        gated.ciGate.enabled = true;
        gated.ciGate.triggerOnDevTasks = true;
        gated.ciGate.failClosed = true;
        gated.ciGate.theme = "strict";
        h.profiles->set_workspace_profiles({gated});
        gate->receipt = CiGateReceipt{
            false, "vaveviv-daz", "", "post-edit", 1, 12, 2, 3, "src/a.rs: missing layer"};
    }

    // Builds an engine on the fixture's profile, whose name must match the one published in SetUp.
    // Without a number, rounds clears the limit in the configuration and leaves it to the engine.
    // Unless told otherwise it also swaps the built-in gate runner for the fixture's scripted one.
    std::shared_ptr<dz::core::AgentEngine>
    engine(std::vector<FakeLlmProvider::Result> script,
           std::optional<std::uint64_t> rounds = std::nullopt, bool replace_runner = true) {
        auto cfg = TurnHarness::config();
        cfg.profile = "gatekeeper";
        cfg.max_rounds = rounds;
        p = provider(std::move(script));
        auto e = h.turn_engine(p, cfg);
        if (replace_runner) e->replace_ci_gate_runner(gate);
        return e;
    }

    // A write is what makes a turn subject to the gate. A turn whose script has no such step never
    // reaches it.
    static FakeLlmProvider::Result edit() {
        return TurnHarness::tool_answer(
            {TurnHarness::call("w", "write_file", {{"path", "a"}, {"content", "b"}})});
    }

    TurnHarness h;
    AgentProfile gated;
    // Shared with the engine, so a test can change the receipt while a turn is running. Its run
    // count goes on across all engines built in one test.
    std::shared_ptr<dz::testing::ScriptedGateRunner> gate =
        std::make_shared<dz::testing::ScriptedGateRunner>();
    // Null until engine() has been called. Each call replaces it, so its requests are those of the
    // latest engine.
    std::shared_ptr<FakeLlmProvider> p;
};

TEST_F(GateTest, FailClosedWithARoundLeftSendsTheFailureBack) {
    // Takes the variable out of the environment for this test, so the checker's path comes from
    // the profile's methodologyPath and the expected text does not depend on the machine.
    dz::testing::ScopedEnv home("DAZ_HOME", std::nullopt);
    auto e =
        engine({edit(), FakeLlmProvider::answer("done"), FakeLlmProvider::answer("still done")});
    EventLog log;
    auto req = request("x");
    req.progress = log.listener();
    // Traced: round 0 edits, round 1 answers "done", the gate fails, and its report goes in as a
    // user message. Round 2 answers "still done" without an edit, so the gate does not run again
    // and its failure stands.
    const auto out = e->run_turn(req);

    EXPECT_EQ(gate->runs(), 1) << "no new edit, no second gate";
    const auto requests = p->requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto& injected = requests[2].messages.back();
    EXPECT_EQ(injected.role, ChatRole::User);
    EXPECT_EQ(
        injected.content,
        "[VAVEVIV-DAZ CI GATE FAILED \u2014 exit=1, blocking=2]\nsrc/a.rs: missing layer\n\n"
        "Fix all blocking Ruzedozev/Dazazod violations above before concluding (always use valid "
        "language comment syntax such as `// [LAYER: ...]` or `# [LAYER: ...]`, and re-run project "
        "tests after editing). To re-verify manually run: `node "
        "\"/opt/methodology/bin/daz-check.mjs\" . --phase post-edit --theme strict --format "
        "compact`.");
    // The answer that the gate rejected stays in the conversation, directly before the report, so
    // the model reads the report as a reply to its own claim.
    EXPECT_EQ(requests[2].messages[requests[2].messages.size() - 2].content, "done");
    EXPECT_EQ(out.outcome, ExecutionOutcome::Failed) << "the failure was never repaired";
    EXPECT_EQ(out.response, "still done");
    ASSERT_TRUE(out.receipt && out.receipt->ciGate);
    EXPECT_FALSE(out.receipt->ciGate->passed);

    // The id carries the round whose answer set the gate off, here round 1. The two events are its
    // start and its end, and the end puts the summary into detail instead of the message.
    const auto gate_events = with_id(log.events(), "ci-gate-r1");
    ASSERT_EQ(gate_events.size(), 2u);
    EXPECT_EQ(gate_events[0].message,
              "Running VAVEVIV-DAZ CI gate (profile=gatekeeper, theme=strict)");
    EXPECT_EQ(gate_events[1].message, "VAVEVIV-DAZ CI gate FAILED: 2 blocking, 3 advisory (12ms)");
    EXPECT_EQ(gate_events[1].detail, "src/a.rs: missing layer");
    EXPECT_EQ(gate_events[1].status, ProgressStatus::Failed);
}

// Blank values, whether spaces or nothing at all, fall back to the profile's path. A value that is
// not blank is used as it stands: " /srv/daz " keeps its outer spaces in the command, so blankness
// is tested without trimming the value that is used.
TEST_F(GateTest, CheckerHomeComesFromDazHomeUnlessBlank) {
    for (const auto& [value, home] :
         std::vector<std::pair<std::optional<std::string>, std::string>>{
             {"   ", "/opt/methodology"}, {"", "/opt/methodology"}, {" /srv/daz ", " /srv/daz "}}) {
        // Has to stay in place until the turn is over, because the command is put together during
        // the turn. It is replaced on the next pass.
        dz::testing::ScopedEnv env("DAZ_HOME", value);
        auto e =
            engine({edit(), FakeLlmProvider::answer("done"), FakeLlmProvider::answer("again")});
        e->run_turn(request("x"));
        const auto requests = p->requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_NE(
            requests[2].messages.back().content.find("`node \"" + home + "/bin/daz-check.mjs\""),
            std::string::npos)
            << "DAZ_HOME=[" << value.value_or("") << "]";
    }
}

TEST_F(GateTest, FailClosedWithNoRoundLeftEndsFailed) {
    // The limit of 2 is used up by the edit and the answer, so the report cannot go back to the
    // model. It is added to the answer instead, and the turn ends failed.
    auto e = engine({edit(), FakeLlmProvider::answer("done")}, 2);
    EventLog log;
    auto req = request("x");
    req.progress = log.listener();
    const auto out = e->run_turn(req);
    EXPECT_EQ(
        out.response,
        "done\n\n[VAVEVIV-DAZ CI GATE FAILED \u2014 fail_closed=true, blocking=2]\n"
        "src/a.rs: missing layer");
    EXPECT_EQ(out.outcome, ExecutionOutcome::Failed);
    // The session must hold the answer with the report attached, not the bare "done", so that the
    // next turn knows the gate failed.
    EXPECT_EQ(session_of(*e).back().content, out.response);
    const auto last = log.events().back();
    EXPECT_EQ(last.activity_id, "turn-1");
    EXPECT_EQ(last.message, "VAVEVIV-DAZ CI gate failed (fail_closed=true)");
    EXPECT_EQ(last.status, ProgressStatus::Failed);
    EXPECT_EQ(out.receipt->outcome, "failed");
}

// A checker that cannot run is a fact about the machine: the turn ends failed at once, and
// the user and the model read that the checker is missing, not that the code must be fixed.
TEST_F(GateTest, AMissingCheckerIsSaidAsSuchAndEndsTheTurn) {
    gate->receipt = CiGateReceipt{false, "vaveviv-daz", "", "post-edit", 2, 0, 1, 0,
                                  "VAVEVIV-DAZ checker not found: no trusted bin/daz-check.mjs"};
    // This flag, not the exit code or the summary text, tells a checker that could not run from
    // one that found violations. The receipt is otherwise an ordinary failed one with 1 blocking
    // entry.
    gate->receipt.checkerUnavailable = true;
    auto e = engine({edit(), FakeLlmProvider::answer("done"), FakeLlmProvider::answer("unused")});
    EventLog log;
    auto req = request("x");
    req.progress = log.listener();
    const auto out = e->run_turn(req);

    // Two requests although a third answer is scripted and no round limit was set: unlike a real
    // violation, this failure does not go back to the model for another attempt.
    EXPECT_EQ(p->requests().size(), 2u) << "no round asks the model to fix violations";
    EXPECT_EQ(out.outcome, ExecutionOutcome::Failed);
    EXPECT_TRUE(out.response.starts_with("done\n\n[VAVEVIV-DAZ CI GATE COULD NOT RUN \u2014 fail_closed=true]\n"
                                         "VAVEVIV-DAZ checker not found"))
        << out.response;
    EXPECT_NE(out.response.find("This is not a fault in the code"), std::string::npos) << out.response;
    EXPECT_EQ(out.response.find("Fix all blocking"), std::string::npos) << out.response;
    EXPECT_EQ(session_of(*e).back().content, out.response);

    const auto gate_events = with_id(log.events(), "ci-gate-r1");
    ASSERT_EQ(gate_events.size(), 2u);
    EXPECT_EQ(gate_events[1].message,
              "VAVEVIV-DAZ CI gate could not run: VAVEVIV-DAZ checker not found: no trusted bin/daz-check.mjs");
    EXPECT_EQ(log.events().back().message,
              "VAVEVIV-DAZ CI gate could not run (fail_closed=true): VAVEVIV-DAZ checker not found: no trusted "
              "bin/daz-check.mjs");
}

TEST_F(GateTest, RepairedEditsPassTheSecondGate) {
    auto e =
        engine({edit(), FakeLlmProvider::answer("done"), edit(), FakeLlmProvider::answer("fixed")});
    int calls = 0;
    // Counts tool calls across the turn. The first edit leaves the failing receipt in place; the
    // second turns it to passed before the gate runs again. The order is edit, fail, edit, pass,
    // so the gate runs twice, and the later pass clears the earlier failure from the outcome.
    h.tools->before_call = [&](const ToolCall&) {
        if (++calls == 2) gate->receipt.passed = true;  // the second edit repairs the work
    };
    const auto out = e->run_turn(request("x"));
    EXPECT_EQ(gate->runs(), 2);
    EXPECT_EQ(out.outcome, ExecutionOutcome::Completed);
    EXPECT_EQ(out.response, "fixed");
}

TEST_F(GateTest, ReadsAndFailOpenGatesDoNotBlock) {
    {
        // What counts as an edit is decided by the command, not by the tool: run_command with "ls
        // -la" does not start the gate, while "rm a.txt" in the next block does.
        auto e = engine({TurnHarness::tool_answer(
                             {TurnHarness::call("r", "view_file", {{"path", "a"}}),
                              TurnHarness::call("c", "run_command", {{"command", "ls -la"}})}),
                         FakeLlmProvider::answer("read only")});
        EXPECT_EQ(e->run_turn(request("x")).outcome, ExecutionOutcome::Completed);
        EXPECT_EQ(gate->runs(), 0) << "reads and read-only commands are not edits";
    }
    {
        auto e = engine({TurnHarness::tool_answer(
                             {TurnHarness::call("c", "run_command", {{"command", "rm a.txt"}})}),
                         FakeLlmProvider::answer("removed"), FakeLlmProvider::answer("ok")});
        e->run_turn(request("x"));
        // The count is 1 and not a running total only because the block above ran no gate; both
        // blocks share the fixture's runner.
        EXPECT_EQ(gate->runs(), 1) << "a mutating command is an edit";
    }
    {
        // Changing the fixture's copy is not enough. The profile is published again and a new
        // engine is built, so that the turn runs with the open setting.
        gated.ciGate.failClosed = false;
        h.profiles->set_workspace_profiles({gated});
        auto e = engine({edit(), FakeLlmProvider::answer("done")});
        const auto out = e->run_turn(request("x"));
        // The receipt still says failed, but with failClosed off the gate neither changes the
        // outcome nor adds anything to the answer.
        EXPECT_EQ(out.outcome, ExecutionOutcome::Completed);
        EXPECT_EQ(out.response, "done");
    }
}

TEST_F(GateTest, ScriptedProviderSkipsTheBuiltInRunner) {
    auto cfg = TurnHarness::config();
    cfg.profile = "gatekeeper";
    // Built directly because the name is the point. This engine keeps the built-in runner, and the
    // empty list of policies shows that it was never called, although the turn contains an edit
    // and the profile asks for the gate.
    auto scripted = std::make_shared<FakeLlmProvider>(
        "scripted", std::vector{edit(), FakeLlmProvider::answer("done")});
    const auto out = h.turn_engine(scripted, cfg)->run_turn(request("x"));
    EXPECT_EQ(out.outcome, ExecutionOutcome::Completed);
    EXPECT_TRUE(h.ci_runner->policies.empty());
    EXPECT_FALSE(out.receipt->ciGate);
}

TEST_F(GateTest, DefaultProfileGatesOnlyWorkspacesWithTheMarker) {
    class MarkedBuiltins : public dz::testing::FakeAgentProfileSource {
    public:
        std::vector<AgentProfile> builtin_profiles() const override {
            // The qualified call reaches the base class's list; without the qualifier the method
            // would call itself. The first profile is then given a gate that reacts to edits.
            auto all = FakeAgentProfileSource::builtin_profiles();
            all[0].methodology = "vaveviv-daz";
            all[0].ciGate.enabled = true;
            all[0].ciGate.triggerOnDevTasks = true;
            return all;
        }
        // Taken from the overridden list, so the default profile has the same gate settings as the
        // first built-in one. The profile is returned by value, since the list it comes from is a
        // temporary.
        AgentProfile default_profile() const override { return builtin_profiles().front(); }
    };
    // The same edit and the same default profile, with just the workspace marker changed. The
    // runner gets one policy when the marker is there and none when it is not.
    for (const bool marked : {false, true}) {
        TurnHarness t;
        t.profiles = std::make_shared<MarkedBuiltins>();
        t.probe->snapshot.ruzedozev_opt_in = marked;
        auto e = t.turn_engine(provider({edit(), FakeLlmProvider::answer("done")}));
        e->run_turn(request("x"));
        EXPECT_EQ(t.ci_runner->policies.size(), marked ? 1u : 0u) << "marker " << marked;
    }
    TurnHarness t;
    t.profiles = std::make_shared<MarkedBuiltins>();
    auto e = t.turn_engine(provider({edit(), FakeLlmProvider::answer("done")}));
    // Naming a profile sets profile_explicit, and that takes the place of the marker: the probe is
    // left as the harness sets it up, and the gate still runs once.
    ASSERT_TRUE(e->set_profile("ruzedozev-architect"));
    ASSERT_TRUE(e->profile_explicit());
    e->run_turn(request("x"));
    EXPECT_EQ(t.ci_runner->policies.size(), 1u)
        << "chosen on purpose: gated even without the marker";
}

} // namespace
