// ctest-labels: s24
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterRunner.hpp"
#include "ondevice/OnDeviceTestSupport.hpp"

namespace {

using namespace vaveviv::core;
using namespace std::chrono_literals;
using vaveviv::testing::ScriptedModelClient;
using vaveviv::testing::ScriptedTiming;

constexpr std::string_view kSummaryHint =
    "You have used many steps. Summarize what was done and what remains.";

// The conversion to array_t throws for valid JSON that is not an array, so a broken fixture shows
// up at once and not as a strange decision.
Json::array_t parse(const char* text) { return Json::parse(text).get<Json::array_t>(); }

// view_file is listed first on purpose: tests that expect write_file before it also show that the
// runner reorders the request's tools.
const Json::array_t kTools = parse(R"([
    {"type":"function","function":{"name":"view_file","description":"Read a file.",
        "parameters":{"properties":{"path":{"type":"string"}},"required":["path"]}}},
    {"type":"function","function":{"name":"write_file","description":"Write a file.",
        "parameters":{"properties":{"path":{"type":"string"},"content":{"type":"string"}},
                      "required":["path","content"]}}}])");

// With a single tool, excluding it after a repeated call leaves nothing to route.
const Json::array_t kWriteOnly = parse(R"([
    {"type":"function","function":{"name":"write_file","description":"Write a file.",
        "parameters":{"properties":{"path":{"type":"string"},"content":{"type":"string"}},
                      "required":["path","content"]}}}])");

Json user(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }

// A conversation with a goal and `steps` answered view_file calls; the last result fails when
// asked, and a closing user message ends it when asked.
Json::array_t conversation(int steps, bool lastFails = false, bool endWithUser = false) {
    Json::array_t out{user("make the files")};
    for (int i = 0; i < steps; ++i) {
        // The id ties the assistant's call to the tool message that answers it. It is built from
        // the index, so it is unique within the conversation.
        const auto id = "c" + std::to_string(i);
        out.push_back({{"role", "assistant"},
                       {"tool_calls",
                        {{{"id", id},
                          {"function",
                           {{"name", "view_file"},
                            {"arguments", R"({"path":")" + std::to_string(i) + "\"}"}}}}}}});
        // Only the last step can fail: with three steps, results 0 and 1 are plain text and result
        // 2 starts with "Error:". With zero steps the flag has no effect.
        const bool fails = lastFails && i == steps - 1;
        out.push_back({{"role", "tool"},
                       {"tool_call_id", id},
                       {"content", fails ? "Error: missing" : "text of " + std::to_string(i)}});
    }
    if (endWithUser) out.push_back(user("go on"));
    return out;
}

// Member order matters: client and runner are built from the clock, and runner from the client, so
// these must be declared first and are destroyed last. A fresh fixture is made for each test, so
// scripts and stop requests do not carry over.
struct AgentRunnerTest : ::testing::Test {
    vaveviv::testing::FakeClock clock;
    ScriptedModelClient client{&clock};
    OnDeviceAgentRunner runner{client, clock};
    std::stop_source stop;

    std::expected<AgentDecision, AgentFailure> decide(const Json::array_t& messages,
                                                      const Json::array_t& tools = kTools,
                                                      const std::string& model = "m") {
        return runner.decide(model, messages, tools, stop.get_token());
    }
    // The decision runs on its own thread because it blocks on the fake clock, which the test
    // thread has to advance or interrupt. The messages are moved into the task so that they live
    // as long as it does. The returned future must be waited for before the fixture goes away,
    // since the task uses its members.
    auto decideLater(Json::array_t messages) {
        return std::async(std::launch::async,
                          [this, messages = std::move(messages)] { return decide(messages); });
    }
};

// ASSERT macros return void and can't be used in a function with a result. ADD_FAILURE records the
// failure, and the comma operator then yields an empty answer, so the caller goes on without
// dereferencing a missing value.
AnswerDecision answerOf(const std::expected<AgentDecision, AgentFailure>& decision) {
    if (!decision) return ADD_FAILURE() << "no decision", AnswerDecision{};
    const auto* answer = std::get_if<AnswerDecision>(&*decision);
    if (answer == nullptr) return ADD_FAILURE() << "not an answer", AnswerDecision{};
    return *answer;
}

TEST_F(AgentRunnerTest, NoToolsOrNoCatalogueAnswersWithoutRouting) {
    // With no tools the answer plan is returned directly. The client has no script here, and the
    // next line confirms it was not asked.
    EXPECT_TRUE(answerOf(decide(conversation(0), {})).prompt.ends_with("Write your reply."));
    EXPECT_TRUE(client.calls().empty());

    // A tool whose catalogue line alone is longer than the catalogue: nothing can be routed,
    // but the verification gate still runs for a conversation that ends with a good result.
    Json::array_t huge{{{"function", {{"name", std::string(2500, 'n')}}}}};
    // A false verdict lets the decision continue past the gate. The lone "confirm" below then
    // shows that routing was skipped for want of a choice, not because the gate had already ended
    // the decision.
    client.onConfirm(false);
    answerOf(decide(conversation(1), huge));
    EXPECT_EQ(client.operations(), std::vector<std::string>{"confirm"});
}

TEST_F(AgentRunnerTest, AnswerIsTheLastChoiceAtFirstAndTheFirstAfterASteps) {
    client.onChoose("answer");
    answerOf(decide(conversation(0)));
    client.onChoose("answer");
    // The failed last result keeps the verification gate closed, so this conversation goes
    // straight to routing although it has a step.
    answerOf(decide(conversation(1, true)));
    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Where answer stands depends on whether the conversation has steps. With none it comes after
    // the tools; after one step it leads them. The tools keep their own order in both cases.
    EXPECT_EQ(calls[0].options, (std::vector<std::string>{"write_file", "view_file", "answer"}));
    EXPECT_EQ(calls[1].options, (std::vector<std::string>{"answer", "write_file", "view_file"}));
    EXPECT_TRUE(calls[0].instructions.find("Tools:\n- write_file: Write a file.\n- view_file: "
                                           "Read a file.\n- answer: reply to the user in text") !=
                std::string::npos);
}

TEST_F(AgentRunnerTest, VerificationGateAndStepLimit) {
    // The gate asks for a verdict only when there is at least one step, fewer than 24 steps, a
    // last result that did not fail and no user message after it. The last three rows each break
    // one of these conditions, and the 24-step row reaches the limit.
    const struct {
        int steps;
        bool lastFails;
        bool endWithUser;
        bool verifies;
    } cases[] = {{1, false, false, true}, {23, false, false, true}, {24, false, false, false},
                 {3, true, false, false}, {3, false, true, false},  {0, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        // A new client for each row keeps its record of operations separate from the other rows.
        ScriptedModelClient local{&clock};
        OnDeviceAgentRunner localRunner{local, clock};
        // Just the reply that the row should use is scripted. At 24 steps nothing is scripted,
        // because the answer must come without asking the model.
        if (c.verifies) local.onConfirm(true);
        if (c.steps < 24 && !c.verifies) local.onChoose("answer");
        const auto decision =
            localRunner.decide("m", conversation(c.steps, c.lastFails, c.endWithUser), kTools, {});
        const auto answer = answerOf(decision);
        const auto operations = local.operations();
        if (c.verifies) {
            EXPECT_EQ(operations, std::vector<std::string>{"confirm"});
            EXPECT_TRUE(local.calls()[0].prompt.ends_with(
                "Has every part of the goal been completed successfully by the steps above? "
                "Answer true only if each requested item has a successful step; answer false if "
                "anything is still missing or failed."));
            EXPECT_TRUE(local.calls()[0].instructions.ends_with(
                "You are checking progress. Judge only from the goal, the steps so far and the "
                "latest result."));
        } else if (c.steps >= 24) {
            EXPECT_TRUE(operations.empty());
            // At the limit the answer prompt carries the summary hint as its note, so the final
            // reply covers what is done and what is left.
            EXPECT_NE(answer.prompt.find("Note: " + std::string(kSummaryHint)), std::string::npos);
        } else {
            EXPECT_EQ(operations, std::vector<std::string>{"choose"});
        }
    }
    // A false verdict goes on to route, even at 23 steps.
    client.onConfirm(false);
    client.onChoose("answer");
    // Twenty-three is the highest count that still routes; one more step would end in the summary
    // answer.
    answerOf(decide(conversation(23)));
    EXPECT_EQ(client.operations(), (std::vector<std::string>{"confirm", "choose"}));
}

TEST_F(AgentRunnerTest, RoutingResultMustBeExactlyAChoice) {
    // The reply is compared as it is, without trimming or case folding. The third value is a
    // plausible tool name that was not among the choices.
    for (const char* action : {"answer ", "Answer", "delete_file"}) {
        ScriptedModelClient local{&clock};
        OnDeviceAgentRunner localRunner{local, clock};
        local.onChoose(action);
        const auto decision = localRunner.decide("m", conversation(0), kTools, {});
        ASSERT_FALSE(decision) << action;
        EXPECT_EQ(decision.error(), AgentFailure(OnDeviceAgentError::adapterUnavailable(
                                        "router returned an unknown action")));
    }
}

TEST_F(AgentRunnerTest, ToolCallWithCheckedArguments) {
    client.onChoose("write_file");
    // The extra key is not in the tool's schema and gets dropped. The empty content is kept, since
    // an empty file is a valid value for it.
    client.onFill(Json{{"path", "a.txt"}, {"content", ""}, {"extra", 1}});
    const auto decision = decide({user("make a.txt")});
    ASSERT_TRUE(decision);
    const auto* call = std::get_if<ToolCallDecision>(&*decision);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->name, "write_file");
    // JSON objects keep their keys sorted, so content is printed before path whatever order the
    // model used.
    EXPECT_EQ(compactJson(call->arguments), R"({"content":"","path":"a.txt"})");
    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].tool, "write_file");
    // The fill call gets the same prompt as the routing call, closing line included; what sets it
    // apart is its instructions and the tool.
    EXPECT_EQ(calls[1].prompt, "Goal:\nmake a.txt\n\nDecide the next action.");
}

TEST_F(AgentRunnerTest, ArgumentsFailingTwiceGiveAnAnswerNamingTheProblem) {
    client.onChoose("write_file");
    // Both replies lack path. The first leads to another fill for the same tool, and the second
    // ends the attempts with an answer, giving three calls: choose, fill, fill.
    client.onFill(Json{{"content", "x"}});
    client.onFill(Json{{"content", "x"}});
    const auto answer = answerOf(decide({user("make a.txt")}));
    EXPECT_NE(answer.prompt.find("Note: The write_file tool could not be called (missing required "
                                 "argument 'path'). Explain what is needed."),
              std::string::npos);
    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 3u);
    // The first fill carries no complaint. The retry names the problem found in the reply before
    // it, so the model knows what to correct.
    EXPECT_EQ(calls[1].instructions.find("Your previous attempt was invalid"), std::string::npos);
    EXPECT_TRUE(calls[2].instructions.ends_with(
        "Your previous attempt was invalid: missing required argument 'path'. Fix it."));
}

TEST_F(AgentRunnerTest, RepeatedCallsAreExcludedThenAnswered) {
    // Steps: view_file(path=0) and view_file(path=1); a new user message follows.
    client.onChoose("view_file");
    // This matches the second step, view_file(path=1), so the call is refused as a repeat and
    // routing starts again without view_file.
    client.onFill(Json{{"path", "1"}});
    client.onChoose("write_file");
    client.onFill(Json{{"path", "b"}, {"content", "x"}});
    // The closing user message keeps the gate closed, so no verdict has to be scripted ahead of
    // the routing replies.
    auto decision = decide(conversation(2, false, true));
    ASSERT_TRUE(decision);
    EXPECT_EQ(std::get<ToolCallDecision>(*decision).name, "write_file");
    auto calls = client.calls();
    ASSERT_EQ(calls.size(), 4u);
    // Since steps exist, answer comes first. The repeated tool is missing from the choices and, as
    // checked next, from the catalogue text, so the model is not shown a tool it can't pick.
    EXPECT_EQ(calls[2].options, (std::vector<std::string>{"answer", "write_file"}));
    EXPECT_EQ(calls[2].instructions.find("- view_file"), std::string::npos);
    // The note quotes the earlier call and its result, so the model can use what is already known
    // instead of asking for it again.
    const std::string note = "Note: You already ran view_file(path=1) \u2192 text of 1. Do not "
                             "repeat it. Choose a different action, or answer if the task is "
                             "complete.";
    EXPECT_NE(calls[2].prompt.find(note), std::string::npos);
    EXPECT_EQ(calls[3].prompt.find("Note:"), std::string::npos); // the fill never sees the hint

    // Two repeats end in an answer that carries the second note; with one tool left and
    // excluded, nothing can be routed and the answer carries the first.
    Json::array_t both = conversation(1, false, false);
    both.push_back(
        {{"role", "assistant"},
         {"tool_calls",
          {{{"id", "w"},
            {"function",
             {{"name", "write_file"}, {"arguments", R"({"path":"b","content":"x"})"}}}}}}});
    both.push_back({{"role", "tool"}, {"tool_call_id", "w"}, {"content", "Error: disk full"}});
    ScriptedModelClient twice{&clock};
    OnDeviceAgentRunner twiceRunner{twice, clock};
    twice.onChoose("view_file");
    twice.onFill(Json{{"path", "0"}});
    twice.onChoose("write_file");
    // The keys are in another order than in the recorded arguments, yet this counts as the same
    // call, because the arguments are compared as parsed JSON and not as text. A failed call
    // counts as already run too.
    twice.onFill(Json{{"content", "x"}, {"path", "b"}});
    const auto answer = answerOf(twiceRunner.decide("m", both, kTools, {}));
    // The note for a write shows the length of the content, not the content itself, which keeps
    // large files out of the prompt.
    EXPECT_NE(answer.prompt.find("Note: You already ran write_file(content=<1 chars>, path=b) "
                                 "\u2192 Error: disk full. Do not repeat it."),
              std::string::npos);
    // The second repeat ends the decision without a third choose. The answer carries the note
    // about write_file because that was the latest repeat.
    EXPECT_EQ(twice.operations(), (std::vector<std::string>{"choose", "fill", "choose", "fill"}));

    ScriptedModelClient single{&clock};
    OnDeviceAgentRunner singleRunner{single, clock};
    single.onChoose("write_file");
    single.onFill(Json{{"content", "x"}, {"path", "b"}});
    const auto only = answerOf(singleRunner.decide("m", both, kWriteOnly, {}));
    EXPECT_NE(only.prompt.find("Note: You already ran write_file("), std::string::npos);
    // After the first repeat no tool is left, so there is no second choose and the answer is given
    // with the note at hand.
    EXPECT_EQ(single.operations(), (std::vector<std::string>{"choose", "fill"}));
}

TEST_F(AgentRunnerTest, ContextOverflowWalksTheScaleLadder) {
    // Two overflows are followed by a good reply. Each overflow makes the runner try again with a
    // smaller prompt, so the reply belongs to the third and last size.
    client.failNext("choose", OnDeviceAgentError::contextOverflow());
    client.failNext("choose", OnDeviceAgentError::contextOverflow());
    client.onChoose("answer");
    answerOf(decide(conversation(0)));
    EXPECT_EQ(client.calls().size(), 3u);

    ScriptedModelClient always{&clock};
    OnDeviceAgentRunner alwaysRunner{always, clock};
    for (int i = 0; i < 3; ++i) always.failNext("choose", OnDeviceAgentError::contextOverflow());
    const auto decision = alwaysRunner.decide("m", conversation(0), kTools, {});
    ASSERT_FALSE(decision);
    // When the third size overflows too, the error itself is returned; there is no fallback to an
    // answer.
    EXPECT_EQ(decision.error(), AgentFailure(OnDeviceAgentError::contextOverflow()));
    EXPECT_EQ(always.calls().size(), 3u);
}

TEST_F(AgentRunnerTest, OtherFailuresEndTheDecisionUnchanged) {
    // The failures cover both error types a model call can report here, so the check holds for
    // generation errors as well as for the runner's own.
    const AgentFailure failures[] = {
        GenError::of(GenError::Kind::guardrailViolation),
        OnDeviceAgentError::adapterUnavailable("model gone"),
        OnDeviceAgentError::timedOut(),
    };
    for (const auto& failure : failures) {
        ScriptedModelClient local{&clock};
        OnDeviceAgentRunner localRunner{local, clock};
        local.failNext("choose", failure);
        const auto decision = localRunner.decide("m", conversation(0), kTools, {});
        ASSERT_FALSE(decision);
        EXPECT_EQ(decision.error(), failure);
        EXPECT_EQ(local.calls().size(), 1u); // no retry at a smaller scale
    }
}

TEST_F(AgentRunnerTest, AModelCallPastItsLimitTimesOutWithoutRetry) {
    // The reply would arrive after 61 seconds of fake time, one second past the limit for a call.
    client.onChoose("answer", ScriptedTiming{0s, 61s});
    auto pending = decideLater(conversation(0));
    // The clock may be advanced only once both sleeps are registered. If it moved earlier, their
    // deadlines would be counted from the later time, nothing would wake them and get() would
    // block.
    ASSERT_TRUE(clock.waitForSleeps(2)); // the model call and its timer
    // Sixty seconds reach the timer but not the reply at 61, so the order of the two is fixed.
    clock.advance(60s);
    const auto decision = pending.get();
    ASSERT_FALSE(decision);
    EXPECT_EQ(decision.error(), AgentFailure(OnDeviceAgentError::timedOut()));
    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].stopped); // the losing call was stopped and had ended
}

TEST_F(AgentRunnerTest, TheDecisionDeadlineHoldsAcrossTheLadder) {
    // Each reply moves the fake clock by 59 seconds, so no single call is over its limit, but the
    // three together take 177 seconds. The first fill lacks path, which causes the second; that
    // one overflows, and the spent time wins over a try at a smaller size.
    client.onChoose("write_file", ScriptedTiming{59s, {}});
    client.onFill(Json{{"content", "x"}}, ScriptedTiming{59s, {}});
    client.failNext("fill", OnDeviceAgentError::contextOverflow(), ScriptedTiming{59s, {}});
    const auto decision = decide({user("write")});
    ASSERT_FALSE(decision);
    EXPECT_EQ(decision.error(), AgentFailure(OnDeviceAgentError::timedOut()));
    EXPECT_EQ(client.operations(), (std::vector<std::string>{"choose", "fill", "fill"}));
}

TEST_F(AgentRunnerTest, DeadlineLimitsAreParameters) {
    // The third argument limits one model call and the fourth the whole decision. The replies take
    // 59 and 42 seconds, each under 60, but their sum of 101 is over 100.
    OnDeviceAgentRunner quick{client, clock, 60s, 100s};
    client.onChoose("write_file", ScriptedTiming{59s, {}});
    client.onFill(Json{{"content", "x"}}, ScriptedTiming{42s, {}});
    const auto decision = quick.decide("m", {user("write")}, kTools, {});
    ASSERT_FALSE(decision);
    EXPECT_EQ(decision.error(), AgentFailure(OnDeviceAgentError::timedOut()));
}

TEST_F(AgentRunnerTest, CancellationReachesTheWaitingModelCall) {
    // The test never advances the clock, so only the stop request can end this wait.
    client.onChoose("answer", ScriptedTiming{0s, 3600s});
    auto pending = decideLater(conversation(0));
    // Waiting for both sleeps makes sure the model call is under way, so the request interrupts it
    // and is not noticed before the call starts.
    ASSERT_TRUE(clock.waitForSleeps(2));
    stop.request_stop();
    const auto decision = pending.get();
    ASSERT_FALSE(decision);
    EXPECT_EQ(decision.error(), AgentFailure(Cancellation{}));
    EXPECT_TRUE(client.calls().at(0).stopped);

    // Already cancelled: no model call at all.
    ScriptedModelClient idle{&clock};
    OnDeviceAgentRunner idleRunner{idle, clock};
    // A stop source can't be reset, so the token from the first half is still cancelled here.
    EXPECT_EQ(idleRunner.decide("m", conversation(0), kTools, stop.get_token()).error(),
              AgentFailure(Cancellation{}));
    EXPECT_TRUE(idle.calls().empty());
}

TEST_F(AgentRunnerTest, PersonaAndRulesReachTheAnswer) {
    client.onChoose("answer");
    Json::array_t messages{{{"role", "system"}, {"content", "Be terse."}}, user("hi")};
    // The system message becomes the operating rules and is not taken for the goal, which comes
    // from the user message. With no steps there is no verdict to script.
    const auto answer = answerOf(decide(messages, kTools, "apple-playground-fast"));
    EXPECT_TRUE(answer.instructions.starts_with(
        "You are a concise assistant working in the user's workspace through tools.\n\n"
        "Operating rules:\nBe terse.\n\nReply to the user now"));
    EXPECT_EQ(answer.prompt, "Goal:\nhi\n\nWrite your reply.");
}

} // namespace

namespace {

TEST(SteadyClock, SleepEndsAtItsDeadlineOrWhenStopped) {
    // This uses the real clock, so neither check may really wait: the first deadline has passed,
    // and the second sleep has a token that is already stopped. The result tells the two endings
    // apart, true for a deadline and false for a stop.
    const vaveviv::core::SteadyClock clock;
    EXPECT_TRUE(clock.sleepUntil(clock.now() - 1s, {}));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(clock.sleepUntil(clock.now() + 3600s, stopped.get_token()));
}

} // namespace
