// ctest-labels: s07
// apply_unified_diff, delete_file and move_file, with their journal records and undo.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/file_tools/fs_tools.hpp"
#include "infrastructure/file_tools/fs_tools_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using dz::infrastructure::fs_tools::collect_delete_targets;
using dz::testing::FsToolsFixture;
using nlohmann::json;

// Adds what the patch, delete and move tests share: a view of how journal records are grouped, and
// a way to pass multi-line text as a JSON argument.
class FsPatchTools : public FsToolsFixture {
protected:
    // Collects the distinct group ids of all records. A size of one means that every record has
    // the same id, or that none has an id, in which case the single element is nullopt.
    std::set<std::optional<std::uint64_t>> groups() {
        std::set<std::optional<std::uint64_t>> out;
        for (const auto& tx : journal().lock()->transactions()) out.insert(tx.group);
        return out;
    }
    // Dumping through the JSON library escapes the line breaks and quotes in a diff, which the
    // dispatcher's JSON text could not hold raw.
    static std::string args_with(const char* key, const std::string& text) { return json{{key, text}}.dump(); }
};

// ---------------------------------------------------------------------------------------
// apply_unified_diff

TEST_F(FsPatchTools, PatchReportsPartialFailureInsideASuccessfulResult) {
    // The first file can be created and the second cannot be read, so the patch is applied in
    // part.
    const std::string diff =
        "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,1 @@\n+fresh\n"
        "--- a/missing.txt\n+++ b/missing.txt\n@@ -1,1 +1,1 @@\n-a\n+b\n";
    auto outcome = run("apply_unified_diff", args_with("diff", diff));
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The outcome holds a value because one file was changed, and success is false because another
    // failed. A caller has to look at both.
    EXPECT_EQ((*outcome)["success"], false);
    // Braces around one string build a one-element array in this JSON library, so the comparison
    // is with ["new.txt"].
    EXPECT_EQ((*outcome)["modifiedFiles"], json{"new.txt"});
    EXPECT_EQ((*outcome)["relativePath"], "new.txt");
    ASSERT_EQ((*outcome)["errors"].size(), 1u);
    // Finding the text at position 0 checks the beginning only; the path and the system's reason
    // follow it.
    EXPECT_EQ((*outcome)["errors"][0].get<std::string>().rfind("Failed to read 'missing.txt': Failed to stat '", 0), 0u);
    EXPECT_EQ((*outcome)["linesAdded"], 1);
    EXPECT_EQ(read("new.txt"), "fresh\n");
    // Only the file that was written has a record.
    EXPECT_EQ(journal_count(), 1u);
}

// When no file can be changed the result is an error, with the reasons joined by "; " in patch
// order. The first hunk looks for a line that a.txt lacks. The second path loses its "a/" prefix,
// becomes "../out.txt" and is refused as outside the workspace.
TEST_F(FsPatchTools, PatchWhoseEveryFileFailsIsAnError) {
    write("a.txt", "real\n");
    const std::string diff =
        "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-absent\n+x\n"
        "--- a/../out.txt\n+++ b/../out.txt\n@@ -1 +1 @@\n-y\n+z\n";
    auto outcome = run("apply_unified_diff", args_with("diff", diff));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message,
              "Patch mismatch in 'a.txt': Hunk #1 failed to match in target file; Access denied: path '../out.txt' "
              "escapes workspace root '" +
                  root().string() + "'");
    EXPECT_EQ(journal_count(), 0u);
}

// Two updates and one addition in a single patch have to become one undo step.
TEST_F(FsPatchTools, PatchOfThreeFilesSharesOneGroupAndUndoesTogether) {
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    const std::string patch =
        "*** Begin Patch\n"
        "*** Update File: a.txt\n@@\n-a\n+A\n"
        "*** Update File: b.txt\n@@\n-b\n+B\n"
        "*** Add File: c.txt\n+c\n"
        "*** End Patch\n";
    auto outcome = run("apply_unified_diff", args_with("diff", patch));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ((*outcome)["success"], true);
    EXPECT_EQ((*outcome)["modifiedFiles"], (json{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ((*outcome)["errors"], json::array());
    // Added are A, B and c, removed are a and b.
    EXPECT_EQ((*outcome)["linesAdded"], 3);
    EXPECT_EQ((*outcome)["linesRemoved"], 2);
    const std::string diff = (*outcome)["diff"];
    // The diffs of the files are joined with a blank line between them, and the header of the
    // added file names a/c.txt, not /dev/null.
    EXPECT_NE(diff.find("+++ b/b.txt\n@@ -1,1 +1,1 @@\n-b\n+B\n\n--- a/c.txt"), std::string::npos) << diff;

    const auto g = groups();
    ASSERT_EQ(g.size(), 1u);
    // One shared id is not enough here: records without a group would also give a set of one.
    EXPECT_TRUE(g.begin()->has_value());
    // rollback_last takes back the whole group, so a single call restores both updates and deletes
    // the added file.
    EXPECT_EQ(journal().lock()->rollback_last().rolledBackCount, 3u);
    EXPECT_EQ(read("a.txt"), "a\n");
    EXPECT_EQ(read("b.txt"), "b\n");
    EXPECT_FALSE(fs::exists(root() / "c.txt"));
}

// An "Add File" operation on an existing path replaces its content and is not refused. A patch of
// one file has nothing to tie together, so its record carries no group.
TEST_F(FsPatchTools, SingleFilePatchHasNoGroupAndAddOverwrites) {
    write("x.txt", "old\n");
    auto outcome = run("apply_unified_diff", args_with("diff", "*** Add File: x.txt\n+new\n"));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(read("x.txt"), "new\n");
    EXPECT_EQ((*outcome)["linesRemoved"], 0);  // diffed against the empty text
    EXPECT_EQ(groups(), (std::set<std::optional<std::uint64_t>>{std::nullopt}));
}

TEST_F(FsPatchTools, PatchDeletesFilesAndDropsTheRecordOfAFailedDelete) {
    write("gone.txt", "bye\n");
    // A folder under a file's name makes the second deletion fail after the first has a valid
    // target.
    fs::create_directories(root() / "dir.txt");
    const std::string diff =
        "--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-bye\n"
        "--- a/dir.txt\n+++ /dev/null\n";
    auto outcome = run("apply_unified_diff", args_with("diff", diff));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(fs::exists(root() / "gone.txt"));
    EXPECT_EQ((*outcome)["linesRemoved"], 1);
    ASSERT_EQ((*outcome)["errors"].size(), 1u);
    EXPECT_EQ((*outcome)["errors"][0].get<std::string>().rfind("Failed to delete 'dir.txt': ", 0), 0u);
    // The failed deletion must not stay in the journal, or a later undo would act on a path that
    // was never removed.
    ASSERT_EQ(journal_count(), 1u);
    EXPECT_EQ(journal().lock()->transactions()[0].path, root() / "gone.txt");
}

TEST_F(FsPatchTools, PatchWithoutOperationsIsRefused) {
    // The text contains no header of either patch format, so there is nothing to apply and the
    // call fails, where an empty success would hide the mistake.
    auto outcome = run("apply_unified_diff", args_with("diff", "just words\n"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "No valid Unified Diff or V4A patch operations found");
}

// ---------------------------------------------------------------------------------------
// delete_file

TEST_F(FsPatchTools, DeletingTheRootIsRefused) {
    // All three spellings come down to the root itself. No folder "sub" exists in this test, so
    // "sub/.." has to be recognised without it.
    for (const char* raw : {".", "", "sub/.."}) {
        auto outcome = run("delete_file", args_with("path", raw));
        ASSERT_FALSE(outcome) << raw;
        EXPECT_EQ(outcome.error().message, "Access denied: cannot delete workspace root directory");
    }
}

TEST_F(FsPatchTools, DeletingAMissingPathNamesTheConfinedPath) {
    // The leading blank is trimmed before the path is joined to the root, as the message shows.
    auto outcome = run("delete_file", args_with("path", " nope/x.txt"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "File '" + (root() / "nope/x.txt").string() + "' does not exist");
}

TEST_F(FsPatchTools, DeletingAFileReportsItsDiffAndCanBeUndone) {
    write("f.txt", "one\ntwo\n");
    auto outcome = run("delete_file", args_with("path", "f.txt"));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ((*outcome)["linesRemoved"], 2);
    EXPECT_EQ((*outcome)["relativePath"], "f.txt");
    EXPECT_FALSE(fs::exists(root() / "f.txt"));
    // The report gives one line for each path, made of what was done and the absolute path.
    EXPECT_EQ(journal().lock()->rollback_last().restoredPaths,
              std::vector<std::string>{"[Restored] " + (root() / "f.txt").string()});
    EXPECT_EQ(read("f.txt"), "one\ntwo\n");
}

// The path is resolved before anything is removed, so the deletion acts on real.txt, and the
// result names that file and not the alias.
TEST_F(FsPatchTools, DeletingALinkActsOnItsTargetInsideTheWorkspace) {
    write("real.txt", "x");
    fs::create_symlink(root() / "real.txt", root() / "alias.txt");
    auto outcome = run("delete_file", args_with("path", "alias.txt"));
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)["path"], (root() / "real.txt").string());
    EXPECT_FALSE(fs::exists(root() / "real.txt"));
}

TEST_F(FsPatchTools, TwentyFileFolderDeleteIsUndoneAsOneChange) {
    // The remainder by three spreads the files over tree/0, tree/1 and tree/2, so undo has to
    // recreate nested folders as well as files.
    for (int i = 0; i < 20; ++i) write("tree/" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", std::to_string(i));
    auto outcome = run("delete_file", args_with("path", "tree"));
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The result of a folder deletion is compared whole: it has no diff and no line counts, unlike
    // that of a single file.
    EXPECT_EQ(*outcome, (json{{"success", true}, {"path", (root() / "tree").string()}}));
    EXPECT_FALSE(fs::exists(root() / "tree"));
    // There is one record for each file and none for the folders.
    EXPECT_EQ(journal_count(), 20u);

    const auto report = journal().lock()->rollback_last();
    // A single rollback takes back all twenty records, which therefore act as one change.
    EXPECT_EQ(report.rolledBackCount, 20u);
    EXPECT_TRUE(report.errors.empty());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(read("tree/" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt"), std::to_string(i));
    }
}

TEST_F(FsPatchTools, FolderDeleteRemovesLinksWithoutFollowingThem) {
    tmp().write("outside/keep.txt", "keep");
    write("tree/a.txt", "a");
    // The link sits in the deleted tree but leads outside the workspace. Following it would remove
    // keep.txt, so only the link itself may go.
    fs::create_directory_symlink(tmp().path() / "outside", root() / "tree/link");
    auto outcome = run("delete_file", args_with("path", "tree"));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(fs::exists(root() / "tree"));
    EXPECT_EQ(tmp().read("outside/keep.txt"), "keep");
}

TEST_F(FsPatchTools, FolderDeleteBeyondTheJournalIsRefusedWithNothingRemoved) {
    // 513 is one more than the limit of 512.
    for (int i = 0; i < 513; ++i) write("many/f" + std::to_string(i), "");
    auto outcome = run("delete_file", args_with("path", "many"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Refusing recursive delete exceeding 512 journaled files");
    // All files are still there, so the count has to be settled before the first removal. The
    // default-constructed iterator marks the end of the listing.
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "many"), fs::directory_iterator()), 513);
    EXPECT_EQ(journal_count(), 0u);
}

TEST_F(FsPatchTools, FolderDeleteBeyondTheJournalsContentIsRefused) {
    // Nine files of 8 MiB: each is journaled with content, together more than 64 MiB.
    const std::string eight(8 * 1024 * 1024, 'x');
    for (int i = 0; i < 9; ++i) write("big/f" + std::to_string(i), eight);
    // A file over 8 MiB is journaled without content and does not count.
    write("big/huge", eight + "x");
    auto outcome = run("delete_file", args_with("path", "big"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Refusing recursive delete exceeding 64 MiB of journaled content");
    // As with the count, the refusal comes before anything is removed.
    EXPECT_TRUE(fs::exists(root() / "big/f0"));
}

TEST_F(FsPatchTools, CollectionLimitsCountAndDepth) {
    for (int i = 0; i < 3; ++i) write("c/f" + std::to_string(i), "");
    std::vector<fs::path> targets;
    // The third argument is the depth to start from and the fourth the number of files allowed.
    // Three files pass a limit of 3, so the limit is inclusive.
    EXPECT_TRUE(collect_delete_targets(root() / "c", targets, 0, 3));
    EXPECT_EQ(targets.size(), 3u);
    // The list is emptied before each further call, so every collection starts from nothing.
    targets.clear();
    auto over = collect_delete_targets(root() / "c", targets, 0, 2);
    ASSERT_FALSE(over);
    // The message names the limit that was passed in, here 2, and not a fixed number.
    EXPECT_EQ(over.error().message, "Refusing recursive delete exceeding 2 journaled files");

    std::string deep = "d";
    // Below "d", which counts as depth 0, this adds 32 nested folders. The walk accepts the
    // deepest at depth 32, and the extra "/n" written further down makes 33, which is refused.
    for (int i = 0; i < 32; ++i) deep += "/n";
    write(deep + "/leaf", "");
    targets.clear();
    EXPECT_TRUE(collect_delete_targets(root() / "d", targets, 0, 1500));
    write(deep + "/n/leaf", "");
    targets.clear();
    auto too_deep = collect_delete_targets(root() / "d", targets, 0, 1500);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "Directory nesting exceeds safe delete journaling depth");

    write("file-not-folder", "");
    // A regular file cannot be listed as a folder, which gives a read failure on any system. The
    // message has the path, then the system's reason.
    auto unreadable = collect_delete_targets(root() / "file-not-folder", targets, 0, 1500);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message.rfind("Failed reading directory '" + (root() / "file-not-folder").string() + "': ", 0),
              0u);
}

// ---------------------------------------------------------------------------------------
// move_file

TEST_F(FsPatchTools, MoveCreatesTheTargetFolderAndIsUndoneTogether) {
    // The target's folders do not exist yet, so the move has to create them.
    write("a.txt", "content");
    auto outcome = run("move_file", R"({"source":"a.txt","target":"new/dir/b.txt"})");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(*outcome, (json{{"success", true},
                              {"source", (root() / "a.txt").string()},
                              {"target", (root() / "new/dir/b.txt").string()}}));
    EXPECT_EQ(read("new/dir/b.txt"), "content");
    // A move makes two records, one for the source and one for the target.
    ASSERT_EQ(journal_count(), 2u);

    const auto report = journal().lock()->rollback_last();
    EXPECT_EQ(report.rolledBackCount, 2u);
    EXPECT_TRUE(report.errors.empty());
    // The order matters to the reader of the report: the copy at the target is deleted first, then
    // the source is restored.
    EXPECT_EQ(report.restoredPaths, (std::vector<std::string>{"[Deleted] " + (root() / "new/dir/b.txt").string(),
                                                         "[Restored] " + (root() / "a.txt").string()}));
    EXPECT_EQ(read("a.txt"), "content");
    EXPECT_FALSE(fs::exists(root() / "new/dir/b.txt"));
}

TEST_F(FsPatchTools, UndoingAMoveOfAFileTooLargeToJournalBringsItBackWhole) {
    // At 9 MiB the file is above the 8 MiB up to which content is journaled, so undo cannot rely
    // on stored bytes for it.
    std::string big(9 * 1024 * 1024, '\0');
    // The bytes run 0, 131, 11 and so on, and repeat only every 251 positions. As 251 does not
    // divide the usual block sizes, a lost or shifted block changes the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
    write("big.bin", big);
    // The target exists already, so undo has to bring back the overwritten text as well as the
    // moved file.
    write("over.bin", "overwritten");
    ASSERT_TRUE(run("move_file", R"({"source":"big.bin","target":"over.bin"})"));
    EXPECT_FALSE(fs::exists(root() / "big.bin"));

    const auto report = journal().lock()->rollback_last();
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(report.rolledBackCount, 2u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 9 MiB of bytes.
    EXPECT_TRUE(read("big.bin") == big);
    EXPECT_EQ(read("over.bin"), "overwritten");
}

// As with deletion, the link is resolved first: real.txt is moved, and the result reports it as
// the source.
TEST_F(FsPatchTools, MovingALinkMovesTheFileItLeadsTo) {
    write("real.txt", "r");
    fs::create_symlink(root() / "real.txt", root() / "alias.txt");
    auto outcome = run("move_file", R"({"source":"alias.txt","target":"moved.txt"})");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ((*outcome)["source"], (root() / "real.txt").string());
    EXPECT_EQ(read("moved.txt"), "r");
    EXPECT_FALSE(fs::exists(root() / "real.txt"));
}

TEST_F(FsPatchTools, FolderMovesAreRefused) {
    fs::create_directories(root() / "dir");
    auto outcome = run("move_file", R"({"source":"dir","target":"dir2"})");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Refusing move_file on directory '" + (root() / "dir").string() +
                                           "' because directory renames cannot be atomically journaled");
    // The root has a message of its own, although it is a folder too.
    auto root_move = run("move_file", R"({"source":".","target":"x"})");
    ASSERT_FALSE(root_move);
    EXPECT_EQ(root_move.error().message, "Cannot move the workspace root directory");
    EXPECT_EQ(journal_count(), 0u);
}

TEST_F(FsPatchTools, FailedRenameLeavesNoRecord) {
    write("a.txt", "a");
    // A regular file stands where the target's parent folder should be, so the target cannot be
    // put in place.
    write("blocker", "a file where a folder is expected");
    auto outcome = run("move_file", R"({"source":"a.txt","target":"blocker/b.txt"})");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message.rfind("Failed to move '" + (root() / "a.txt").string() + "' -> '" +
                                                (root() / "blocker/b.txt").string() + "': ",
                                            0),
              0u)
        << outcome.error().message;
    // Neither half of the failed move may remain in the journal, since undoing it would touch a
    // file that never moved.
    EXPECT_EQ(journal_count(), 0u);
    EXPECT_EQ(read("a.txt"), "a");
}

TEST_F(FsPatchTools, MoveConfinesBothPaths) {
    write("a.txt", "a");
    // The source is valid and only the target leaves the workspace, so both paths have to be
    // checked before the file is touched.
    auto outcome = run("move_file", R"({"source":"a.txt","target":"../b.txt"})");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Access denied: path '../b.txt' escapes workspace root '" + root().string() + "'");
    EXPECT_EQ(read("a.txt"), "a");
}

} // namespace
