// ctest-labels: s04
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/session_store.hpp"
#include "core/snapshot_messages.hpp"
#include "support/fakes/in_memory_session_vfs.hpp"

namespace snapshot_messages_tests {

using dz::core::SessionStore;
using dz::core::SnapshotMessages;
using dz::domain::MemoryStore;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::testing::InMemorySessionVfs;

// Messages with fixed times, so that two lists made apart compare equal.
std::vector<ChatMessage> numbered(std::size_t count, const std::string& tag = "m") {
    std::vector<ChatMessage> out;
    for (std::size_t i = 0; i < count; ++i) {
        ChatMessage message;
        message.role = i % 2 == 0 ? ChatRole::User : ChatRole::Assistant;
        message.content = tag + std::to_string(i);
        message.timestamp = 1000 + i;
        out.push_back(std::move(message));
    }
    return out;
}

// Each row: the earlier list, the later one, and which places of the later one hold the very
// message the earlier list holds.
TEST(SnapshotMessages, HoldsTheMessagesAsGivenAndSharesWhatIsUnchanged) {
    struct Row {
        const char* what;
        std::vector<ChatMessage> before;
        std::vector<ChatMessage> now;
        std::vector<bool> shared;
    };
    const auto changed_at = [](std::vector<ChatMessage> messages, std::size_t at) {
        messages[at].content += " (changed)";
        return messages;
    };
    std::vector<Row> rows;
    rows.push_back({"from nothing", {}, numbered(3), {false, false, false}});
    rows.push_back({"one appended", numbered(3), numbered(4), {true, true, true, false}});
    rows.push_back(
        {"one changed", numbered(4), changed_at(numbered(4), 2), {true, true, false, true}});
    rows.push_back({"cut back", numbered(4), numbered(2), {true, true}});
    rows.push_back({"all replaced", numbered(2), numbered(2, "x"), {false, false}});
    {
        std::vector<bool> shared(130, true);
        shared[129] = false;
        rows.push_back({"past two blocks", numbered(129), numbered(130), shared});
    }
    {
        std::vector<bool> shared(130, true);
        shared[70] = false;
        rows.push_back(
            {"changed in a middle block", numbered(130), changed_at(numbered(130), 70), shared});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const SnapshotMessages before = SnapshotMessages::share(row.before, SnapshotMessages{});
        const SnapshotMessages now = SnapshotMessages::share(row.now, before);
        EXPECT_EQ(before.to_vector(), row.before);
        EXPECT_EQ(now.to_vector(), row.now);
        ASSERT_EQ(now.size(), row.now.size());
        for (std::size_t i = 0; i < row.now.size(); ++i) {
            const bool same = i < before.size() && &now[i] == &before[i];
            EXPECT_EQ(same, row.shared[i]) << i;
        }
        EXPECT_EQ(now == SnapshotMessages::share(row.now, SnapshotMessages{}), true);
        EXPECT_EQ(now == before, row.before == row.now);
    }
}

// Save points of a growing conversation hold each message once, and a rewind to an early one
// gives back exactly its messages while the later ones keep theirs.
TEST(SnapshotMessages, SavePointsOfAGrowingConversationShareItsMessagesAndRewindToTheirOwn) {
    SessionStore store = SessionStore::with_system_prompt("/ws", "You are a test agent.");
    InMemorySessionVfs vfs;
    MemoryStore memory;
    std::vector<dz::core::SessionSnapshot> points;
    for (int turn = 0; turn < 100; ++turn) {
        store.add_message(ChatMessage::make(ChatRole::User, "question " + std::to_string(turn)));
        points.push_back(store.create_snapshot(vfs, memory));
        store.add_message(ChatMessage::make(ChatRole::Assistant, "answer " + std::to_string(turn)));
        points.push_back(store.create_snapshot(vfs, memory));
    }
    const auto& last = points.back();
    for (const auto& point : points) {
        for (std::size_t i = 0; i < point.transcript.size(); ++i) {
            ASSERT_EQ(&point.transcript[i], &last.transcript[i]) << point.id << " " << i;
        }
    }
    const dz::core::SessionSnapshot early = points[10];
    store.rewind_to_snapshot(early, vfs, memory);
    ASSERT_EQ(store.transcript().size(), early.transcript.size());
    EXPECT_EQ(std::vector<ChatMessage>(store.transcript().begin(), store.transcript().end()),
              early.transcript.to_vector());
    EXPECT_EQ(store.transcript().back().content, "question 5");
    EXPECT_EQ(last.transcript[last.transcript.size() - 1].content, "answer 99");
    // After the rewind the conversation goes another way: the new save point shares what it
    // kept of the early one and holds its own new message.
    store.add_message(ChatMessage::make(ChatRole::Assistant, "another answer"));
    const auto after = store.create_snapshot(vfs, memory);
    EXPECT_EQ(&after.transcript[0], &early.transcript[0]);
    EXPECT_EQ(after.transcript[after.transcript.size() - 1].content, "another answer");
    EXPECT_EQ(points[11].transcript[early.transcript.size()].content, "answer 5");
}

} // namespace snapshot_messages_tests
