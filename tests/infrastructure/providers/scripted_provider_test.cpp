// ctest-labels: s03
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/providers/scripted_provider.hpp"
#include "plumbing/ascii_text.hpp"

using namespace std::chrono_literals;
using dz::domain::types::CancellationToken;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ProgressEvent;
using dz::domain::types::ProviderError;
using dz::domain::types::ProviderRequest;
using dz::infrastructure::ScriptedProvider;
using dz::infrastructure::ScriptedReply;

namespace {

// Builds a request with one user message and the given number of tool messages. Their texts are
// out0, out1 and so on, with ids c0, c1, so a test can tell which ones the provider recorded.
ProviderRequest request_with_tools(int tool_messages) {
    ProviderRequest request;
    request.model = "m";
    request.messages.push_back(ChatMessage::make(ChatRole::User, "go"));
    for (int i = 0; i < tool_messages; ++i) {
        ChatMessage tool = ChatMessage::make(ChatRole::Tool, "out" + std::to_string(i));
        tool.tool_call_id = "c" + std::to_string(i);
        request.messages.push_back(tool);
    }
    return request;
}

// One reply is queued and two requests are made, so the second shows what an empty queue answers
// and both appear in the records.
TEST(ScriptedProvider, AnswersInOrderThenSaysTheQueueIsExhausted) {
    ScriptedProvider provider({dz::infrastructure::scripted_tool_call("c1", "read_file", {{"path", "a.txt"}}, "reading")});
    EXPECT_EQ(provider.name(), "scripted");
    EXPECT_TRUE(dz::plumbing::equals_ignore_ascii_case(provider.name(), "SCRIPTED"));

    auto first = provider.complete(request_with_tools(0), std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->content, "reading");
    ASSERT_EQ(first->tool_calls.size(), 1u);
    EXPECT_EQ(first->tool_calls[0].id, "c1");
    EXPECT_EQ(first->tool_calls[0].type, "function");
    EXPECT_EQ(first->tool_calls[0].name, "read_file");
    // The argument object is stored as compact JSON text, the form a real tool call carries.
    EXPECT_EQ(first->tool_calls[0].arguments, R"({"path":"a.txt"})");
    EXPECT_EQ(first->usage, std::nullopt);

    auto second = provider.complete(request_with_tools(1), std::nullopt);
    ASSERT_TRUE(second);
    // An empty queue gives an ordinary answer with this text, not an error, so a loop driven by
    // the provider ends normally.
    EXPECT_EQ(second->content, "Scripted provider queue exhausted.");
    EXPECT_TRUE(second->tool_calls.empty());

    EXPECT_EQ(provider.request_count(), 2u);
    // One entry per request, counting the tool messages it carried: none in the first, one in the
    // second.
    EXPECT_EQ(provider.tool_reply_count_by_request(), (std::vector<std::size_t>{0, 1}));
    const auto tools = provider.tool_messages_by_request();
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_TRUE(tools[0].empty());
    ASSERT_EQ(tools[1].size(), 1u);
    EXPECT_EQ(tools[1][0].content, "out0");
}

// The script sets only text and status; retryable follows from the status, true for 503 and false
// for 400.
TEST(ScriptedProvider, HttpErrorsAreRetryableByStatus) {
    ScriptedProvider provider({ScriptedReply{ScriptedReply::HttpError{"busy", 503}},
                               ScriptedReply{ScriptedReply::HttpError{"bad", 400}}});
    auto busy = provider.complete(request_with_tools(0), std::nullopt);
    ASSERT_FALSE(busy);
    const auto* http = busy.error().as<ProviderError::Http>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status, 503);
    EXPECT_EQ(http->message, "busy");
    EXPECT_TRUE(http->retryable);
    EXPECT_EQ(http->retry_after_ms, std::nullopt);
    auto bad = provider.complete(request_with_tools(0), std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().as<ProviderError::Http>()->retryable);
}

// A request is recorded even if its token is already cancelled, but the queued reply stays for the
// next request.
TEST(ScriptedProvider, CancelledTokenIsRecordedButConsumesNoReply) {
    ScriptedProvider provider({ScriptedReply{ScriptedReply::Response{{}, "kept"}}});
    CancellationToken token;
    token.cancel();
    auto cancelled = provider.complete(request_with_tools(0), token);
    ASSERT_FALSE(cancelled);
    EXPECT_NE(cancelled.error().as<ProviderError::Cancelled>(), nullptr);
    EXPECT_EQ(provider.request_count(), 1u);
    // Had the cancelled call taken the reply, this one would get the text for an exhausted queue.
    auto next = provider.complete(request_with_tools(0), std::nullopt);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->content, "kept");
}

TEST(ScriptedProvider, StallEndsByCancellationOrByItsLimit) {
    // Two stalls, one for each way out. The 20 ms is how long a stall lasts when nothing cancels
    // it.
    ScriptedProvider provider({ScriptedReply{ScriptedReply::Stall{}}, ScriptedReply{ScriptedReply::Stall{}}}, 20ms);
    CancellationToken token;
    // A stall blocks its caller, so it runs on another thread. The lambda holds references to the
    // provider and token, which outlive it because get() below waits for the result.
    auto pending = std::async(std::launch::async, [&] { return provider.complete(request_with_tools(0), token); });
    // Cancelling before the provider has recorded the request would repeat the cancelled-token
    // case above and leave the first stall in the queue.
    ASSERT_TRUE(provider.wait_for_requests(1, 10s));
    token.cancel();
    auto stalled = pending.get();
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().as<ProviderError::Cancelled>(), nullptr);

    // Without a token only the limit can end this stall, and the error is Timeout instead of
    // Cancelled.
    auto timed_out = provider.complete(request_with_tools(0), std::nullopt);
    ASSERT_FALSE(timed_out);
    EXPECT_NE(timed_out.error().as<ProviderError::Timeout>(), nullptr);
}

// The provider takes a listener but sends it no events; the queued reply comes back as it would
// from complete.
TEST(ScriptedProvider, ProgressCallDeliversNothingAndAnswersLikeComplete) {
    ScriptedProvider provider({ScriptedReply{ScriptedReply::Response{{}, "same"}}});
    int events = 0;
    auto result = provider.complete_with_progress(request_with_tools(0), std::nullopt,
                                                  dz::domain::types::make_progress_listener([&](ProgressEvent) { ++events; }));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->content, "same");
    EXPECT_EQ(events, 0);
}

} // namespace
