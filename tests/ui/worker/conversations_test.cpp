// ctest-labels: s10
// Conversations over an in-memory engine: creating, selecting, deleting, and the session and
// prompt-cache key that travel with each.
#include <gtest/gtest.h>

#include "core/engine_locks.hpp"
#include "ui/worker/conversation_methods.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using nlohmann::json;

class Conversations : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    // Returns the newest output line straight after dispatch without waiting for tasks, so it
    // suits methods that answer before dispatch returns.
    json call(const std::string& method, json params) {
        dispatch_worker_request(request(method, std::move(params)), handles);
        return last_line();
    }
    // Copies the messages while the session lock is held, because the range from
    // `active_messages()` refers to data the engine may change once the lock is gone.
    std::vector<ChatMessage> session_messages() {
        return dz::core::EngineLocks::with_session(*engine, [](dz::core::SessionStore& session) {
            auto messages = session.active_messages();
            return std::vector<ChatMessage>(messages.begin(), messages.end());
        });
    }
    // A copy, so assertions do not hold the state's lock and a later call cannot change what was
    // captured.
    WorkerSharedState state() { return handles.state->copy(); }
};

// Selecting does three things for an unknown id: it saves the session being left, lists a new
// conversation with a numbered title, and starts a session holding nothing but the system prompt.
TEST_F(Conversations, SelectingAnUnknownIdCreatesItWithAFreshSession) {
    dz::core::EngineLocks::with_session(*engine, [](dz::core::SessionStore& s) {
        s.add_message(ChatMessage::make(ChatRole::User, "hi"));
    });
    EXPECT_EQ(dz::plumbing::json::to_compact(call("conversation.select", {{"id", "c2"}})),
              R"({"id":"r","kind":"response","result":{"conversation":"c2","id":"c2"},"v":1})");
    const auto now = state();
    ASSERT_EQ(now.conversations.size(), 2u);
    EXPECT_EQ(now.conversations[1].at("title"), "Session 2");
    EXPECT_TRUE(now.conversations[1].at("createdAt").is_number_float());
    const auto messages = session_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].role, ChatRole::System);
    EXPECT_EQ(messages[0].content, engine->config_snapshot().system_prompt);
    // The default conversation's session was saved on the way out.
    ASSERT_TRUE(now.conversation_sessions.contains("default-conv"));
    EXPECT_EQ(now.conversation_sessions.at("default-conv").back().content, "hi");
}

TEST_F(Conversations, SwitchingAwayAndBackRestoresMessagesAndCacheKey) {
    dz::core::EngineLocks::with_session(*engine, [](dz::core::SessionStore& s) {
        s.add_message(ChatMessage::make(ChatRole::User, "one"));
    });
    // Key and messages are taken before the switch, since afterwards the engine holds those of the
    // new conversation. `conversation.create` also selects what it creates, which is why the key
    // differs right after it.
    const std::string first_key = engine->session_cache_key();
    const auto before = session_messages();
    call("conversation.create", {{"id", "other"}, {"title", "Other"}});
    EXPECT_EQ(state().conversations[1].at("title"), "Other");
    EXPECT_NE(engine->session_cache_key(), first_key);
    call("conversation.select", {{"id", "default-conv"}});
    // Comparing whole messages shows that the saved session comes back unchanged, including the
    // system message.
    EXPECT_EQ(session_messages(), before);
    EXPECT_EQ(engine->session_cache_key(), first_key);
    EXPECT_EQ(state().current_conversation, "default-conv");
}

TEST_F(Conversations, CreateWithoutAUsableIdMakesAConvId) {
    // The second case shows that a present but non-text `id` does not fall through to
    // `conversation`: the reply must not be "c3". An empty `id` counts as unusable too.
    for (const json& params : {json::object(), json{{"id", 5}, {"conversation", "c3"}}, json{{"id", ""}}}) {
        const auto reply = call("conversation.create", params);
        const std::string id = reply.at("result").at("id");
        EXPECT_TRUE(id.starts_with("conv-")) << params.dump() << id;
        EXPECT_EQ(reply.at("result").at("conversation"), id);
    }
}

// The id survives but the content does not. The reply names `default-conv` again, "old" is gone,
// and no saved session remains under that id, so a later select cannot bring the message back.
TEST_F(Conversations, DeletingTheOnlyConversationRecreatesItFresh) {
    dz::core::EngineLocks::with_session(*engine, [](dz::core::SessionStore& s) {
        s.add_message(ChatMessage::make(ChatRole::User, "old"));
    });
    EXPECT_EQ(call("conversation.delete", {{"id", "default-conv"}}).at("result"),
              (json{{"conversation", "default-conv"}, {"id", "default-conv"}}));
    const auto messages = session_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].role, ChatRole::System);
    EXPECT_FALSE(state().conversation_sessions.contains("default-conv"));
}

// The list is `default-conv`, `c2`, `c3`, with `c3` current. Deleting `c2` still moves to the
// first entry and not back to `c3`. The second delete matches nothing, so two conversations stay.
TEST_F(Conversations, DeletingMovesToTheFirstListedConversation) {
    call("conversation.select", {{"id", "c2"}});
    call("conversation.select", {{"id", "c3"}});
    EXPECT_EQ(call("conversation.delete", {{"id", "c2"}}).at("result").at("id"), "default-conv");
    // A numeric id removes nothing; "conversation" is not read when "id" is present.
    EXPECT_EQ(call("conversation.delete", {{"id", 7}, {"conversation", "c3"}}).at("result").at("id"), "default-conv");
    EXPECT_EQ(state().conversations.size(), 2u);
}

TEST_F(Conversations, RefusedWhileATurnIsActive) {
    // Raised by hand to stand for an accepted turn. The counter alone must refuse the switch, even
    // though the turn gate is free.
    handles.pending_turns->fetch_add(1);
    const auto before = state();
    EXPECT_EQ(call("conversation.select", {{"id", "c2"}}).at("error"),
              (json{{"code", "TURN_IN_PROGRESS"}, {"message", "Cannot switch conversations while a turn is active."}}));
    EXPECT_EQ(call("conversation.delete", {{"id", "default-conv"}}).at("error").at("message"),
              "Cannot delete conversations while a turn is active.");
    // Lowered again so that the held gate is the sole reason for the next refusal. `holder` has to
    // stay in scope until then, as dropping it would free the gate.
    handles.pending_turns->fetch_sub(1);
    auto holder = TurnGate::try_acquire_shared(handles.turn_gate);
    EXPECT_EQ(call("conversation.create", json::object()).at("error").at("code"), "TURN_IN_PROGRESS");
    // A refusal must leave no trace: neither a new entry nor a changed current conversation.
    EXPECT_EQ(state().conversations, before.conversations);
    EXPECT_EQ(state().current_conversation, "default-conv");
}

} // namespace
