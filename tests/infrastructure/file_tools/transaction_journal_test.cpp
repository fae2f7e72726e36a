// ctest-labels: s07
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/file_tools/transaction_journal.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/sha256.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::infrastructure::RollbackReport;
using dz::infrastructure::SharedJournal;
using dz::infrastructure::TransactionJournal;
using dz::testing::TempDir;
using Strings = std::vector<std::string>;

// Fixture for the journal tests: each test gets a fresh journal, a clock it sets by hand and its
// own temp folder. The tests call record() before they change a file, because the journal takes
// the prior content from disk at that moment; recording after the write would save the new content
// as the old one.
class JournalTest : public ::testing::Test {
protected:
    // The lambda reads clock_ms_ when it is called, so assigning the member changes the next
    // timestamp. The journal is declared first, so clock_ms_ is not yet initialized while the
    // journal is constructed.
    TransactionJournal journal_{[this] { return clock_ms_; }};
    std::uint64_t clock_ms_ = 1'700'000'000'123;
    TempDir dir_;

    std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
};

TEST_F(JournalTest, IdsCountFromOneAndCarryTheClock) {
    EXPECT_EQ(journal_.record("write_file", dir_ / "a"), "tx_1_1700000000123");
    clock_ms_ = 5;
    EXPECT_EQ(journal_.record("write_file", dir_ / "b"), "tx_2_5");
    EXPECT_EQ(journal_.transactions().back().timestamp, 5u);
    // A group number comes from the same counter.
    EXPECT_EQ(journal_.next_group(), 3u);
    // The id is tx_, the counter, then the clock. next_group() used up 3, so this record gets 4
    // and group numbers never equal a transaction number.
    EXPECT_EQ(journal_.record("write_file", dir_ / "c"), "tx_4_5");
}

TEST_F(JournalTest, TurnIdDefaultsToTurnZeroAndFollowsBeginTurn) {
    journal_.record("write_file", dir_ / "a");
    journal_.begin_turn(7);
    journal_.record("write_file", dir_ / "b");
    EXPECT_EQ(journal_.transactions()[0].turn_id, "turn_0");
    EXPECT_EQ(journal_.transactions()[1].turn_id, "turn_7");
    EXPECT_EQ(journal_.current_turn_id(), "turn_7");
}

TEST_F(JournalTest, ThreeWritesInATurnRollBackToTheFirstContent) {
    dir_.write("f.txt", "v0");
    journal_.begin_turn(1);
    // The three records hold v0, v1 and v2. Undoing them newest first writes v2, then v1, then v0,
    // so the file ends at its content from before the turn; the opposite order would leave v2.
    for (const char* next : {"v1", "v2", "v3"}) {
        journal_.record("write_file", dir_ / "f.txt");
        dir_.write("f.txt", next);
    }
    // Without an argument the current turn is rolled back, here turn_1.
    const RollbackReport report = journal_.rollback_turn();
    EXPECT_EQ(report.rolledBackCount, 3u);
    EXPECT_TRUE(report.errors.empty());
    // Parentheses, not braces: this is three equal entries, one per transaction, although they
    // name the same file.
    EXPECT_EQ(report.restoredPaths, Strings(3, "[Restored] " + path("f.txt")));
    EXPECT_EQ(dir_.read("f.txt"), "v0");
    EXPECT_EQ(journal_.transaction_count(), 0u);
}

TEST_F(JournalTest, CreatedFilesAreDeletedAlsoWhenAlreadyGone) {
    journal_.record("write_file", dir_ / "new.txt");
    dir_.write("new.txt", "x");
    // Recorded but never written, so the rollback finds nothing to delete. It still reports the
    // path as deleted and not as an error.
    journal_.record("write_file", dir_ / "never.txt");
    const RollbackReport report = journal_.rollback_turn("turn_0");
    EXPECT_EQ(report.restoredPaths, (Strings{"[Deleted] " + path("never.txt"), "[Deleted] " + path("new.txt")}));
    EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
}

TEST_F(JournalTest, FilesOverEightMebibytesAreJournaledWithoutContent) {
    const std::string big(9 * 1024 * 1024, 'z');
    dir_.write("big.bin", big);
    journal_.record("write_file", dir_ / "big.bin");
    EXPECT_FALSE(journal_.transactions().back().prior_content);
    // Missing content alone does not mean the file was new. With created false, the rollback must
    // report an error; treating this record as a creation would delete the user's file.
    EXPECT_FALSE(journal_.transactions().back().created);
    dir_.write("big.bin", "small");
    const RollbackReport report = journal_.rollback_last();
    EXPECT_EQ(report.errors, Strings{"Cannot restore " + path("big.bin") + ": prior content was not recorded"});
    // The transaction is counted and consumed even though nothing was restored, so the count can
    // be above zero while errors is not empty.
    EXPECT_EQ(report.rolledBackCount, 1u);
    EXPECT_EQ(dir_.read("big.bin"), "small");
}

TEST_F(JournalTest, KeepsTheNewest512Transactions) {
    for (int i = 0; i < 600; ++i) journal_.record("write_file", dir_ / ("f" + std::to_string(i)));
    EXPECT_EQ(journal_.transaction_count(), 512u);
    // 600 records less the 512 kept means f0 to f87 were dropped, which leaves f88 as the oldest.
    EXPECT_EQ(journal_.transactions().front().path, dir_ / "f88");
    // rfind with position 0 is a prefix test. Dropping old records does not renumber the later
    // ones.
    EXPECT_EQ(journal_.transactions().back().transaction_id.rfind("tx_600_", 0), 0u);
}

TEST_F(JournalTest, KeepsPriorContentWithinSixtyFourMebibytes) {
    const std::string eight(8 * 1024 * 1024, 'e');
    dir_.write("e.bin", eight);
    // Nine records of 8 MiB would hold 72 MiB, so the oldest is dropped and exactly 64 MiB stays.
    // Both limits are inclusive: a file of exactly 8 MiB is still held, and so is a total of
    // exactly 64 MiB.
    for (int i = 0; i < 9; ++i) journal_.record("write_file", dir_ / "e.bin");
    EXPECT_EQ(journal_.transaction_count(), 8u);
    EXPECT_EQ(journal_.held_bytes(), 64ull * 1024 * 1024);
    // Content-free records make no room.
    journal_.record("write_file", dir_ / "missing");
    EXPECT_EQ(journal_.transaction_count(), 9u);
}

TEST_F(JournalTest, RollbackLastTakesTheWholeGroup) {
    dir_.write("a", "a0");
    dir_.write("b", "b0");
    const std::uint64_t group = journal_.next_group();
    journal_.record("move_file", dir_ / "a", group);
    // Sits between the two grouped records without a group of its own, so the rollback has to
    // select by group number and not by a run of neighbours.
    journal_.record("write_file", dir_ / "unrelated");
    journal_.record("move_file", dir_ / "b", group);
    dir_.write("a", "a1");
    dir_.write("b", "b1");
    // The newest record is b's, and its group pulls in a's as well. They are undone newest first,
    // b before a.
    const RollbackReport report = journal_.rollback_last();
    EXPECT_EQ(report.rolledBackCount, 2u);
    EXPECT_EQ(report.restoredPaths, (Strings{"[Restored] " + path("b"), "[Restored] " + path("a")}));
    EXPECT_EQ(dir_.read("a"), "a0");
    ASSERT_EQ(journal_.transaction_count(), 1u);
    EXPECT_EQ(journal_.transactions()[0].path, dir_ / "unrelated");
}

TEST_F(JournalTest, EmptyJournalAndUnknownTurnReportTheirTexts) {
    const RollbackReport last = journal_.rollback_last();
    EXPECT_EQ(last.errors, Strings{"No transactions in journal to rollback"});
    EXPECT_EQ(last.rolledBackCount, 0u);
    const RollbackReport turn = journal_.rollback_turn("turn_9");
    EXPECT_EQ(turn.errors, Strings{"No transactions found for turn 'turn_9'"});
    EXPECT_EQ(turn.rolledBackCount, 0u);
    EXPECT_EQ(dz::plumbing::json::to_compact(dz::domain::types::rollback_summary_to_value(turn)), R"({"errors":["No transactions found for turn 'turn_9'"],"restoredPaths":[],"rolledBackCount":0})");
}

TEST_F(JournalTest, DiscardsForgetWithoutTouchingFiles) {
    dir_.write("f", "before");
    journal_.begin_turn(2);
    const std::string first = journal_.record("write_file", dir_ / "f");
    journal_.record("write_file", dir_ / "f");
    dir_.write("f", "after");
    // An unknown id is ignored.
    journal_.discard_tx("tx_999_0");
    EXPECT_EQ(journal_.transaction_count(), 2u);
    journal_.discard_tx(first);
    EXPECT_EQ(journal_.transaction_count(), 1u);
    journal_.discard_turn("turn_2");
    EXPECT_EQ(journal_.transaction_count(), 0u);
    // Discarding also gives back the bytes counted for prior content; otherwise the size limit
    // would drop later records too early.
    EXPECT_EQ(journal_.held_bytes(), 0u);
    EXPECT_EQ(dir_.read("f"), "after");
    EXPECT_EQ(journal_.rollback_turn("turn_2").errors, Strings{"No transactions found for turn 'turn_2'"});
}

TEST_F(JournalTest, SessionDiffListsChangedFilesRelativeToTheRoot) {
    dir_.write("src/b.txt", "one\n");
    dir_.write("same.txt", "same\n");
    journal_.begin_turn(1);
    journal_.record("write_file", dir_ / "src/b.txt");
    dir_.write("src/b.txt", "two\n");
    journal_.record("write_file", dir_ / "same.txt");
    dir_.write("same.txt", "changed\n");
    dir_.write("same.txt", "same\n");
    journal_.begin_turn(2);
    journal_.record("write_file", dir_ / "a.txt");  // created, then deleted again
    journal_.record("write_file", dir_ / "src/b.txt");
    dir_.write("src/b.txt", "three\n");

    // The diff compares the first recorded content of each file with what is on disk now.
    // src/b.txt therefore goes from one to three with no trace of two, and same.txt drops out
    // because it ended as it began.
    const auto diff = journal_.generate_session_diff(dir_.path());
    EXPECT_EQ(diff["totalFilesChanged"], 2);
    EXPECT_EQ(diff["files"], (nlohmann::json{"a.txt", "src/b.txt"}));
    // a.txt was absent before and is absent now, yet it is listed: it gets the two header lines
    // and no hunk.
    EXPECT_EQ(diff["unifiedDiff"],
              "--- a/a.txt\n+++ b/a.txt\n\n--- a/src/b.txt\n+++ b/src/b.txt\n@@ -1,1 +1,1 @@\n-one\n+three\n");

    const auto turn_two = journal_.generate_session_diff(dir_.path(), "turn_2");
    EXPECT_EQ(turn_two["files"], (nlohmann::json{"a.txt", "src/b.txt"}));
    // Limited to turn_2, the baseline is the content at that turn's first record, so the old line
    // is two and not one.
    EXPECT_NE(turn_two["unifiedDiff"].get<std::string>().find("-two\n+three"), std::string::npos);
    // A turn without records gives an empty diff, whereas rollback_turn reports an error for it.
    EXPECT_EQ(journal_.generate_session_diff(dir_.path(), "turn_5")["totalFilesChanged"], 0);
}

// The receipt entries a turn without a pre-turn snapshot takes its file changes from.
TEST_F(JournalTest, SessionDiffGivesAReceiptEntryPerChangedFile) {
    dir_.write("kept.txt", "one\ntwo\n");
    dir_.write("gone.txt", "x\n");
    journal_.begin_turn(4);
    journal_.record("write_file", dir_ / "kept.txt");
    dir_.write("kept.txt", "one\nthree\nfour\n");
    journal_.record("write_file", dir_ / "new.txt");
    dir_.write("new.txt", "fresh\n");
    journal_.record("delete_file", dir_ / "gone.txt");
    fs::remove(dir_ / "gone.txt");
    journal_.record("write_file", dir_ / "brief.txt");  // made and removed within the turn

    const auto changes = journal_.generate_session_diff(dir_.path(), "turn_4")["changes"];
    const auto entry = [](const char* path, const char* kind, int added, int removed, std::string hash) {
        return nlohmann::json{{"path", path},         {"kind", kind},           {"linesAdded", added},
                              {"linesRemoved", removed}, {"afterHash", std::move(hash)}};
    };
    // Entries are sorted by path. In kept.txt the line two gives way to three and four, hence 2
    // added and 1 removed. The hash is the first 8 hex digits of the SHA-256 of the current
    // content, or eight zeros for a deleted file. brief.txt has no entry, as it exists neither
    // before nor after.
    EXPECT_EQ(changes, (nlohmann::json{entry("gone.txt", "deleted", 0, 1, "00000000"),
                                       entry("kept.txt", "modified", 2, 1,
                                             dz::plumbing::sha256_hex("one\nthree\nfour\n").substr(0, 8)),
                                       entry("new.txt", "added", 1, 0,
                                             dz::plumbing::sha256_hex("fresh\n").substr(0, 8))}))
        << changes.dump(2);
}

TEST_F(JournalTest, SessionDiffLabelsOutsideTheRootStayWhole) {
    // The path is not below the diff's root, so it cannot be made relative and keeps its absolute
    // form.
    journal_.record("write_file", "/nonexistent-dz-root/x.txt");
    const auto diff = journal_.generate_session_diff(dir_.path());
    EXPECT_EQ(diff["files"], (nlohmann::json{"/nonexistent-dz-root/x.txt"}));
}

TEST(SharedJournalAccess, HoldsTheMutexForOneOperation) {
    SharedJournal shared;
    {
        auto access = shared.lock();
        access->begin_turn(3);
        // Released by hand before the scope ends, so the destructor then runs on an access that no
        // longer holds the mutex.
        access.unlock();
    }
    // This lock can only be taken if the first one was released. The temporary holds it until the
    // end of the statement.
    EXPECT_EQ(shared.lock()->current_turn_id(), "turn_3");
}

} // namespace
