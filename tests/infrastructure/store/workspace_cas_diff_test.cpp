// ctest-labels: s09
#include <filesystem>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "plumbing/sha256.hpp"
#include "support/error_of.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;
using dz::domain::FileChangeReceipt;

namespace {

using dz::testing::error_of;


// Each test gets its own workspace with a store opened on it. The store's initializer calls
// ws.root(), and members are built in declaration order, so ws has to stay declared above store.
class CasDiffFixture : public ::testing::Test {
protected:
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());

    // Returns the new snapshot's id. A failed capture is recorded as a test failure and yields an
    // empty id, so the test runs on; ASSERT_TRUE can't be used here because it needs a function
    // returning void.
    std::string capture(std::uint64_t turn) {
        auto id = store.capture_snapshot("t", turn);
        EXPECT_TRUE(id) << id.error().rendered();
        return id.value_or("");
    }
};

TEST_F(CasDiffFixture, UnknownIdsAreNamedBaseFirst) {
    const std::string s = capture(1);
    // Both ids are unknown here, so the message shows which one is looked up first. The next call
    // has a valid base, which lets the error for the target through.
    EXPECT_EQ(error_of(store.diff_between("nope", std::string_view("also-nope"))), "Snapshot 'nope' not found");
    EXPECT_EQ(error_of(store.diff_between(s, std::string_view("also-nope"))), "Target snapshot 'also-nope' not found");
}

TEST_F(CasDiffFixture, SnapshotAgainstItselfHasNoChanges) {
    ws.write("a.txt", "a\n");
    const std::string s = capture(1);
    auto diff = store.diff_between(s, std::string_view(s));
    ASSERT_TRUE(diff) << diff.error().rendered();
    EXPECT_TRUE(diff->changes.empty());
    EXPECT_EQ(diff->unified_diff, "");
}

// Snapshots of one content share a file map and compare as unchanged without reading it;
// content that changed and changed back compares equal to where it began, from this store
// and from another process's opening of it, while the change in between still shows.
TEST_F(CasDiffFixture, SnapshotsOfOneContentHaveNoChangesAndAChangeBetweenStillShows) {
    ws.write("a.txt", "a\n");
    const std::string first = capture(1);
    const std::string same = capture(2);
    ws.write("a.txt", "b\n");
    const std::string changed = capture(3);
    ws.write("a.txt", "a\n");
    const std::string back = capture(4);
    WorkspaceSnapshotCas reopened = WorkspaceSnapshotCas::open(ws.root());
    for (WorkspaceSnapshotCas* reader : {&store, &reopened}) {
        for (const auto& [base, target, changes] :
             {std::tuple{first, same, 0U}, {first, back, 0U}, {first, changed, 1U}, {changed, back, 1U}}) {
            auto diff = reader->diff_between(base, std::string_view(target));
            ASSERT_TRUE(diff) << diff.error().rendered();
            EXPECT_EQ(diff->changes.size(), changes) << base << " -> " << target;
            // The text and the change list must agree: the diff is empty exactly when no change is
            // listed.
            EXPECT_EQ(diff->unified_diff.empty(), changes == 0) << base << " -> " << target;
        }
    }
}

TEST_F(CasDiffFixture, AddedDeletedAndModifiedBetweenSnapshots) {
    ws.write("gone.txt", "old\n");
    ws.write("mod.txt", "one\ntwo\n");
    const std::string before = capture(1);
    ws.remove("gone.txt");
    ws.write("mod.txt", "one\nTWO\nthree\n");
    ws.write("new.txt", "fresh\n");
    const std::string after = capture(2);
    auto diff = store.diff_between(before, std::string_view(after));
    ASSERT_TRUE(diff) << diff.error().rendered();
    // The numbers are lines added, then lines removed. In mod.txt "two" gives way to "TWO" and
    // "three", hence 2 and 1. The last field is the first eight hex digits of the new content's
    // hash, or eight zeros for a deleted file. The comparison is ordered, so the receipts must
    // come sorted by path as well.
    const std::vector<FileChangeReceipt> want = {
        {"gone.txt", "deleted", 0, 1, "00000000"},
        {"mod.txt", "modified", 2, 1, sha("one\nTWO\nthree\n").substr(0, 8)},
        {"new.txt", "added", 1, 0, sha("fresh\n").substr(0, 8)},
    };
    EXPECT_EQ(diff->changes, want);
    EXPECT_TRUE(diff->unified_diff.starts_with("--- a/gone.txt\n+++ b/gone.txt\n")) << diff->unified_diff;
    EXPECT_NE(diff->unified_diff.find("\n--- a/mod.txt\n+++ b/mod.txt\n"), std::string::npos);
    EXPECT_NE(diff->unified_diff.find("+three"), std::string::npos);
}

TEST_F(CasDiffFixture, LiveWorkspaceLeavesOutOversizedFilesAndReplacesInvalidText) {
    // Exactly at the limit the file is still captured. The write after the capture makes it one
    // byte too long, so the live side leaves it out and the diff reports it as deleted although it
    // is still on disk.
    ws.write("big.bin", std::string(kMaxSingleBlobBytes, 'b'));
    ws.write("bytes.txt", "ok\n");
    const std::string s = capture(1);
    ws.write("big.bin", std::string(kMaxSingleBlobBytes + 1, 'b'));
    ws.write("bytes.txt", "bad \xff byte\n");
    // With no target id the snapshot is compared with the files now in the workspace.
    auto diff = store.diff_between(s, std::nullopt);
    ASSERT_TRUE(diff) << diff.error().rendered();
    ASSERT_EQ(diff->changes.size(), 2u);
    EXPECT_EQ(diff->changes[0].path, "big.bin");
    EXPECT_EQ(diff->changes[0].kind, "deleted");
    EXPECT_EQ(diff->changes[1].path, "bytes.txt");
    EXPECT_EQ(diff->changes[1].kind, "modified");
    // The byte 0xFF is never valid UTF-8 and appears in the diff as U+FFFD, encoded as EF BF BD.
    EXPECT_NE(diff->unified_diff.find("+bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST_F(CasDiffFixture, DamagedObjectFailsTheDiffWithTheDecoderText) {
    for (const bool compressible : {false, true}) {
        const std::string content = sample_content(compressible, 4000);
        ws.write("f.txt", content);
        const std::string s = capture(1);
        // The live file has to differ from the snapshot, so that the diff needs the old content
        // and reads the damaged object.
        ws.write("f.txt", "changed\n");
        // An object's file is named by the hash of the original content, for both kinds of sample.
        flip_byte_from_end(store.cas_root() / "blobs" / sha(content), 10);
        const std::string error = error_of(store.diff_between(s, std::nullopt));
        EXPECT_TRUE(error.starts_with("CAS_")) << error;
        // A damaged object must not be reported as a missing one.
        EXPECT_EQ(error.find("not found"), std::string::npos) << error;
    }
}

} // namespace
