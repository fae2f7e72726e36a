// ctest-labels: s04
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/session_store.hpp"
#include "support/fakes/in_memory_session_vfs.hpp"

namespace {

using dz::core::CompactionPolicy;
using dz::core::SessionCompactor;
using dz::core::SessionStore;
using dz::domain::MemoryStore;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::VfsDiskBaseline;
using dz::testing::InMemorySessionVfs;

constexpr std::size_t kMebibyte = 1024 * 1024;

// The prompt becomes the store's first message, so the counts below are one higher than the turns
// alone would give.
SessionStore fresh_store() { return SessionStore::with_system_prompt("/ws", "You are a test agent."); }

// Adds two messages a turn. Numbering starts at 0 on each call, so a second call repeats the texts
// of the first.
void add_turns(SessionStore& store, int turns) {
    for (int i = 0; i < turns; ++i) {
        store.add_message(ChatMessage::make(ChatRole::User, "question " + std::to_string(i)));
        store.add_message(ChatMessage::make(ChatRole::Assistant, "answer " + std::to_string(i)));
    }
}

TEST(SessionStoreTest, StartsWithOneSystemMessage) {
    const SessionStore store = fresh_store();
    ASSERT_EQ(store.active_messages().size(), 1u);
    ASSERT_EQ(store.transcript().size(), 1u);
    EXPECT_EQ(store.active_messages()[0].role, ChatRole::System);
    EXPECT_EQ(store.active_messages()[0].content, "You are a test agent.");
    // The message goes into both lists. They stay equal until a compaction shortens the active
    // one.
    EXPECT_EQ(store.transcript()[0], store.active_messages()[0]);
    EXPECT_EQ(store.frame(), 0u);
    EXPECT_EQ(store.context_epoch(), 0u);
    EXPECT_EQ(store.name(), "default");
    EXPECT_EQ(store.workspace_root(), "/ws");
    // 21 bytes: six words.
    EXPECT_EQ(store.arena().used_words(), 6u);
}

TEST(SessionStoreTest, AddMessageAccountsTextAndReturnsTheStoredMessage) {
    SessionStore store("/ws");
    ChatMessage& stored = store.add_message(ChatMessage::make(ChatRole::User, "hello"));
    // The returned reference is the element in the active list, not the argument, so a caller can
    // go on changing the stored message through it.
    EXPECT_EQ(&stored, &store.active_messages().back());
    // The arena counts words of four bytes, rounded up: 5 bytes take 2 words.
    EXPECT_EQ(store.arena().used_words(), 2u);
    store.add_message(ChatMessage::make(ChatRole::Assistant, ""));
    // Empty text takes no words, yet the message itself is stored in both lists.
    EXPECT_EQ(store.arena().used_words(), 2u);
    EXPECT_EQ(store.transcript().size(), 2u);
}

TEST(SessionStoreTest, ClearEmptiesBothListsAndRaisesTheEpoch) {
    SessionStore store = fresh_store();
    add_turns(store, 2);
    store.clear();
    // The system message goes too; a cleared store has no prompt until one is added again.
    EXPECT_TRUE(store.active_messages().empty());
    EXPECT_TRUE(store.transcript().empty());
    EXPECT_EQ(store.context_epoch(), 1u);
    EXPECT_EQ(store.arena().used_words(), 0u);
    EXPECT_EQ(store.arena().reset_count(), 1u);
}

TEST(SessionStoreTest, TruncatingZeroStillResetsTheArena) {
    SessionStore store = fresh_store();
    add_turns(store, 2);
    const auto words = store.arena().used_words();
    // The argument is the number of messages to remove from the end, not the number to keep. Even
    // 0 resets the arena and counts the remaining texts again, which is why the words come out
    // equal while reset_count rises.
    store.truncate_active_messages(0);
    EXPECT_EQ(store.active_messages().size(), 5u);
    EXPECT_EQ(store.transcript().size(), 5u);
    EXPECT_EQ(store.arena().reset_count(), 1u);
    EXPECT_EQ(store.arena().used_words(), words);
    // Truncation does not raise the epoch, unlike clearing, compacting or rewinding.
    EXPECT_EQ(store.context_epoch(), 0u);
}

TEST(SessionStoreTest, TruncatingDropsTheNewestMessages) {
    SessionStore store = fresh_store();
    add_turns(store, 2);
    store.truncate_active_messages(2);
    ASSERT_EQ(store.active_messages().size(), 3u);
    // Five messages less two leave the system message and the first turn.
    EXPECT_EQ(store.active_messages().back().content, "answer 0");
    EXPECT_EQ(store.transcript().size(), 3u);
    EXPECT_EQ(store.context_epoch(), 0u);
}

TEST(SessionStoreTest, TruncatingEverythingThenAddingStartsOver) {
    SessionStore store = fresh_store();
    add_turns(store, 1);
    // A count above the three messages present empties the lists and does not underflow.
    store.truncate_active_messages(10);
    EXPECT_TRUE(store.active_messages().empty());
    EXPECT_TRUE(store.transcript().empty());
    EXPECT_EQ(store.arena().used_words(), 0u);
    store.add_message(ChatMessage::make(ChatRole::User, "again"));
    EXPECT_EQ(store.active_messages().size(), 1u);
    EXPECT_EQ(store.transcript().size(), 1u);
}

TEST(SessionStoreTest, TruncatingAfterCompactionKeepsTheLongerTranscriptConsistent) {
    SessionStore store = fresh_store();
    add_turns(store, 6);
    CompactionPolicy policy;
    policy.force = true;
    ASSERT_TRUE(store.compact_session(SessionCompactor{}, policy).compacted);
    // Compaction shortens only the active list, so from here on the two lists differ in length and
    // cannot be cut to a common size.
    const std::size_t transcript = store.transcript().size();
    store.truncate_active_messages(3);
    // The same number comes off the end of each list, which keeps their newest messages in step.
    EXPECT_EQ(store.transcript().size(), transcript - 3);
}

TEST(SessionStoreTest, AMessageLargerThanTheSlabIsKeptUnaccounted) {
    SessionStore store("/ws");
    // One byte more than the arena's whole capacity of 16 MiB.
    store.add_message(ChatMessage::make(ChatRole::Tool, std::string(16 * kMebibyte + 1, 'x')));
    EXPECT_EQ(store.active_messages().size(), 1u);
    // Accounting is allowed to fail: the message stays in the store and only its words are missing
    // from the count.
    EXPECT_EQ(store.arena().used_words(), 0u);
}

TEST(SessionStoreTest, AccountingStopsNearTheLimitAndRecoversAfterCompaction) {
    SessionStore store = fresh_store();
    const auto system_words = store.arena().used_words();
    for (int i = 0; i < 15; ++i) {
        store.add_message(ChatMessage::make(ChatRole::User, "q" + std::to_string(i)));
        // Fifteen of these fill almost 15 MiB, which leaves about 1 MiB: room for a short text but
        // not for the 2 MiB result that follows.
        store.add_message(ChatMessage::make(ChatRole::Assistant, std::string(kMebibyte - 8, 'a')));
    }
    const auto before = store.arena().used_words();
    EXPECT_GT(before, system_words);
    store.add_message(ChatMessage::make(ChatRole::User, "big one"));
    store.add_message(ChatMessage::make(ChatRole::Tool, std::string(2 * kMebibyte, 't')));
    const auto after_big = store.arena().used_words();
    // "big one" is 7 bytes, so 2 words. The count skips the long message without stopping the
    // short one before it.
    EXPECT_EQ(after_big, before + 2);  // "big one" fit, the 2 MiB message did not
    // The system message, 15 turns and the last two messages; the one that was not accounted is
    // among them.
    EXPECT_EQ(store.active_messages().size(), 1u + 30u + 2u);

    CompactionPolicy policy;
    policy.force = true;
    // The last turn is "big one" and the 2 MiB result, so the fifteen long answers are what gets
    // covered.
    policy.keep_recent_turns = 1;
    const auto report = store.compact_session(SessionCompactor{}, policy);
    ASSERT_TRUE(report.compacted);
    // The store takes the new list out of the report. After this call the messages must be read
    // from the store, not from the report.
    EXPECT_TRUE(report.messages.empty());
    EXPECT_EQ(store.context_epoch(), 1u);
    EXPECT_LT(store.arena().used_bytes(), 3 * kMebibyte);
    // More than 2 MiB shows that the result rejected earlier is now accounted. The arena was reset
    // and the new active list counted from the start, with the old answers gone.
    EXPECT_GT(store.arena().used_bytes(), 2 * kMebibyte);
    EXPECT_EQ(store.arena().reset_count(), 1u);
    // The transcript still has all 33 messages; the covered ones left only the active list.
    EXPECT_EQ(store.transcript().size(), 33u);
}

TEST(SessionStoreTest, CompactionThatChangesNothingLeavesTheStoreAlone) {
    SessionStore store = fresh_store();
    add_turns(store, 2);
    const auto report = store.compact_session(SessionCompactor{}, CompactionPolicy{});
    EXPECT_FALSE(report.compacted);
    // The epoch and the arena change only when a compaction takes effect, so a call that finds
    // nothing due costs no reset.
    EXPECT_EQ(store.context_epoch(), 0u);
    EXPECT_EQ(store.active_messages().size(), 5u);
    EXPECT_EQ(store.arena().reset_count(), 0u);
}

TEST(SessionStoreTest, RepeatedCompactionStaysConsistentWithTheTranscript) {
    SessionStore store = fresh_store();
    add_turns(store, 6);
    CompactionPolicy policy;
    policy.force = true;
    const auto first = store.compact_session(SessionCompactor{}, policy);
    add_turns(store, 1);
    const auto second = store.compact_session(SessionCompactor{}, policy);
    // A fresh compactor over the same lists, without the store's references, agrees.
    const auto again = SessionCompactor{}.compact(store.transcript(), policy, store.transcript());
    // The store keeps references between compactions. If the first compaction left them out of
    // line with the transcript, the second id would differ from the one computed afresh.
    EXPECT_EQ(second.checkpoint_id, again.checkpoint_id);
    // The added turn moves the split forward, so the second checkpoint covers more messages and
    // gets another id.
    EXPECT_NE(first.checkpoint_id, second.checkpoint_id);
}

TEST(SessionStoreSnapshot, CapturesListsFrameVfsAndMemories) {
    SessionStore store = fresh_store();
    add_turns(store, 1);
    store.advance_frame();
    InMemorySessionVfs vfs;
    // The untidy path is deliberate: staging must store it as "src/main.rs", which the check below
    // finds.
    vfs.stage_write("./src//main.rs", "fn main() {}", VfsDiskBaseline::from_bytes("old"));
    vfs.stage_delete("gone.txt", VfsDiskBaseline::from_bytes(std::nullopt));
    MemoryStore memory;
    // "b" is saved before "a", so the check on the first key proves that memories come out in key
    // order and not in order of saving.
    memory.save_memory("b", "2", "c");
    memory.save_memory("a", "1", "c");

    const auto snapshot = store.create_snapshot(vfs, memory);
    // The frame number is part of the id, which is why the frame is advanced before the snapshot.
    EXPECT_TRUE(snapshot.id.starts_with("snapshot-frame-1-"));
    EXPECT_EQ(snapshot.frame, 1u);
    EXPECT_EQ(snapshot.frame, store.frame());
    EXPECT_EQ(snapshot.active_messages.size(), 3u);
    EXPECT_EQ(snapshot.transcript.size(), 3u);
    ASSERT_EQ(snapshot.staged_files.size(), 2u);
    // "gone.txt" comes before "src/main.rs" in path order, although it was staged later.
    EXPECT_EQ(snapshot.staged_files[1].path, "src/main.rs");
    ASSERT_EQ(snapshot.memories.size(), 2u);
    EXPECT_EQ(snapshot.memories[0].key, "a");
    EXPECT_EQ(snapshot.arena_capacity_bytes, 16 * kMebibyte);
    EXPECT_EQ(snapshot.arena_used_words, store.arena().used_words());
    // Used bytes are whole words of 4, so they can exceed the length of the texts.
    EXPECT_EQ(snapshot.arena_used_bytes, snapshot.arena_used_words * 4);
    EXPECT_EQ(snapshot.arena_resets, 0u);
    EXPECT_GE(snapshot.created_at_ms, 1u);
}

TEST(SessionStoreSnapshot, RewindWithoutChangesRestoresEverythingAndRaisesTheEpoch) {
    SessionStore store = fresh_store();
    add_turns(store, 2);
    store.advance_frame();
    InMemorySessionVfs vfs;
    vfs.stage_write("src/lib.rs", "pub fn f() {}", VfsDiskBaseline::from_bytes("old"));
    vfs.stage_delete("README.md", VfsDiskBaseline::from_bytes("readme"));
    MemoryStore memory;
    memory.save_memory("deploy", "fridays", "fact");

    const auto snapshot = store.create_snapshot(vfs, memory);
    const auto staged = vfs.export_staged();
    const auto memories = memory.search_memories("");
    // Real copies are needed, as the rewind replaces the contents of the store's own lists.
    const std::vector<ChatMessage> active(store.active_messages().begin(), store.active_messages().end());
    const std::vector<ChatMessage> transcript(store.transcript().begin(), store.transcript().end());

    store.rewind_to_snapshot(snapshot, vfs, memory);
    EXPECT_EQ(std::vector<ChatMessage>(store.active_messages().begin(), store.active_messages().end()), active);
    EXPECT_EQ(std::vector<ChatMessage>(store.transcript().begin(), store.transcript().end()), transcript);
    EXPECT_EQ(store.frame(), 1u);
    // The epoch is not restored with the rest. It goes up even when the rewind changes nothing, so
    // the context before and after can be told apart.
    EXPECT_EQ(store.context_epoch(), 1u);
    EXPECT_EQ(memory.search_memories(""), memories);

    const auto restaged = vfs.export_staged();
    ASSERT_EQ(restaged.size(), staged.size());
    for (std::size_t i = 0; i < staged.size(); ++i) {
        EXPECT_EQ(restaged[i].path, staged[i].path);
        EXPECT_EQ(restaged[i].content, staged[i].content);
        EXPECT_EQ(restaged[i].isDeleted, staged[i].isDeleted);
        // The baseline must come back with the content; a restaged file without it would lose the
        // disk state it was staged against.
        EXPECT_EQ(restaged[i].diskBaseline, staged[i].diskBaseline);
    }
}

TEST(SessionStoreSnapshot, RewindUndoesLaterChanges) {
    SessionStore store = fresh_store();
    add_turns(store, 1);
    InMemorySessionVfs vfs;
    MemoryStore memory;
    memory.save_memory("keep", "1", "c");
    // Taken at frame 0 with nothing staged, so the rewind below has to remove things and not only
    // put them back.
    const auto snapshot = store.create_snapshot(vfs, memory);

    store.advance_frame();
    add_turns(store, 3);
    vfs.stage_write("new.txt", "x");
    memory.save_memory("later", "2", "c");
    store.rewind_to_snapshot(snapshot, vfs, memory);

    EXPECT_EQ(store.active_messages().size(), 3u);
    EXPECT_EQ(store.transcript().size(), 3u);
    EXPECT_EQ(store.frame(), 0u);
    // A rewind replaces the staged files and the memories with those of the snapshot. Merging
    // would leave "new.txt" and "later" behind.
    EXPECT_TRUE(vfs.export_staged().empty());
    EXPECT_EQ(memory.size(), 1u);
    // The arena is counted again from the restored messages, so the words of the three dropped
    // turns do not linger.
    EXPECT_EQ(store.arena().used_words(), snapshot.arena_used_words);
}

} // namespace
