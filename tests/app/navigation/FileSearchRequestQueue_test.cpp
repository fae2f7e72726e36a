// ctest-labels: s20
// The omnibar's file-search queue: one search in flight, the newest query waiting, stale
// answers dropped.
#include <gtest/gtest.h>

#include "VavevivCodeCore/navigation/FileSearchRequestQueue.hpp"

namespace {

using vaveviv::core::BridgeError;
using vaveviv::core::Completion;
using vaveviv::core::FileSearchRequestQueue;
using vaveviv::core::Json;
using vaveviv::core::RequestResult;

// A search operation that keeps every call and answers when the test says so.
struct ScriptedSearch {
    // The completion is stored without being run, so the search counts as in flight until the test
    // answers it.
    struct Call {
        std::string query;
        bool refresh = false;
        Completion completion;
    };
    std::vector<Call> calls;
    std::vector<RequestResult> delivered;
    std::shared_ptr<FileSearchRequestQueue> queue;

    ScriptedSearch() {
        // Both callbacks capture this, so a ScriptedSearch must stay where it was built: a copy
        // would share the queue while its calls were still recorded in the first object.
        queue = FileSearchRequestQueue::create(
            [this](const std::string& q, bool refresh, Completion done) {
                calls.push_back({q, refresh, std::move(done)});
            });
        queue->onResult = [this](RequestResult r) { delivered.push_back(std::move(r)); };
    }
    // at() throws when the queue has not sent that call, so a wrong index fails the test.
    // Answering can also make the queue send its waiting query before this returns, which adds to
    // calls.
    void answer(std::size_t call, std::string tag) {
        calls.at(call).completion(Json{{"tag", std::move(tag)}});
    }
    // A result that holds no value reads as "failure", so the order and the kind of deliveries can
    // be compared as one vector.
    std::vector<std::string> deliveredTags() const {
        std::vector<std::string> tags;
        for (const auto& r : delivered)
            tags.push_back(r ? (*r)["tag"].get<std::string>() : "failure");
        return tags;
    }
};

TEST(FileSearchRequestQueue, ThreeSubmitsWhileOneRunsSendOnlyTheLast) {
    ScriptedSearch s;
    s.queue->submit("a", false);
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_TRUE(s.queue->running());
    s.queue->submit("ab", false);
    s.queue->submit("abc", false);
    s.queue->submit("abcd", false);
    EXPECT_EQ(s.calls.size(), 1u) << "nothing more goes out while one is in flight";
    // This answer does two things: it is dropped because a newer query waits, and it frees the
    // queue, which sends "abcd" at once. "ab" and "abc" were replaced while waiting and are never
    // sent.
    s.answer(0, "for a");
    EXPECT_TRUE(s.delivered.empty()) << "the stale answer is dropped";
    ASSERT_EQ(s.calls.size(), 2u);
    EXPECT_EQ(s.calls[1].query, "abcd");
    s.answer(1, "for abcd");
    EXPECT_EQ(s.deliveredTags(), std::vector<std::string>{"for abcd"});
    EXPECT_FALSE(s.queue->running());
    EXPECT_EQ(s.calls.size(), 2u);
}

// The rescan was asked for with "b", which never goes out. Its flag moves to "c", although "c" was
// submitted with false; otherwise the requested rescan would be lost.
TEST(FileSearchRequestQueue, ARescanIsCarriedToTheQueryThatReplacesIt) {
    ScriptedSearch s;
    s.queue->submit("a", false);
    s.queue->submit("b", true);
    s.queue->submit("c", false);
    s.answer(0, "x");
    ASSERT_EQ(s.calls.size(), 2u);
    EXPECT_EQ(s.calls[1].query, "c");
    EXPECT_TRUE(s.calls[1].refresh);
    // The queue must be idle again before "d" is submitted, or "d" would only wait and there would
    // be no third call to inspect.
    s.answer(1, "y");
    s.queue->submit("d", false);
    ASSERT_EQ(s.calls.size(), 3u);
    EXPECT_FALSE(s.calls[2].refresh) << "a flag that went out is not carried further";
}

TEST(FileSearchRequestQueue, CancelAndCloseDropTheAnswerInFlight) {
    for (const bool close : {false, true}) {
        ScriptedSearch s;
        s.queue->submit("a", false);
        close ? s.queue->close() : s.queue->cancel();
        s.answer(0, "late");
        EXPECT_TRUE(s.delivered.empty()) << close;
        EXPECT_EQ(s.calls.size(), 1u) << "nothing else is sent";
        // Here the two ways part: a cancelled queue takes new queries and sends "b", a closed one
        // stays closed.
        s.queue->submit("b", false);
        EXPECT_EQ(s.calls.size(), close ? 1u : 2u) << "a closed queue accepts nothing";
    }
}

TEST(FileSearchRequestQueue, AFailureOfTheCurrentQueryIsDeliveredLikeAResult) {
    ScriptedSearch s;
    s.queue->submit("a", false);
    // No newer query waits, so the failure belongs to the current one and reaches the same
    // onResult as an answer would.
    s.calls[0].completion(std::unexpected(BridgeError{"gone"}));
    EXPECT_EQ(s.deliveredTags(), std::vector<std::string>{"failure"});
}

// The search answers before it returns, so everything happens within one submit: "first" is sent,
// "second" is queued from inside, the answer to "first" is dropped as stale, then "second" is sent
// and its answer delivered.
TEST(FileSearchRequestQueue, ACompletionInsideTheSearchIsHandled) {
    std::vector<std::string> sent;
    std::vector<RequestResult> delivered;
    std::shared_ptr<FileSearchRequestQueue> queue;
    // The lambda uses the queue variable by reference. It is already assigned when the search
    // first runs, because the search is started by submit and not by create.
    queue = FileSearchRequestQueue::create([&](const std::string& q, bool, Completion done) {
        sent.push_back(q);
        // Queued from inside: it waits for this search to end.
        if (q == "first") queue->submit("second", false);
        done(Json{{"query", q}});
    });
    queue->onResult = [&](RequestResult r) { delivered.push_back(std::move(r)); };
    queue->submit("first", false);
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(delivered.size(), 1u) << "the first answer was stale by then";
    EXPECT_EQ((*delivered[0])["query"], "second");
    EXPECT_FALSE(queue->running());
}

TEST(FileSearchRequestQueue, AnAnswerAfterTheQueueIsGoneDoesNothing) {
    Completion kept;
    {
        // The block's end releases the test's only pointer to the queue while the completion lives
        // on outside. The completion must neither keep the queue alive to deliver nor touch it
        // once it is gone.
        auto queue = FileSearchRequestQueue::create(
            [&](const std::string&, bool, Completion done) { kept = std::move(done); });
        queue->onResult = [](RequestResult) { FAIL() << "delivered after the queue was gone"; };
        queue->submit("a", false);
    }
    // Makes sure the search really started; without a stored completion the call below would test
    // nothing.
    ASSERT_TRUE(kept);
    kept(Json::object());
}

} // namespace
