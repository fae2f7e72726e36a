// ctest-labels: s12
// The files and changes methods over a real workspace folder, the engine's staged edits and
// its receipts.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine_locks.hpp"
#include "ui/worker/files_engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the files, changes and workspace methods through call() and compares their JSON answers
// with what a test put on disk, in git, among the engine's staged edits or in a receipt. stage()
// and add_receipt() write to the same engine that call() then queries, so state has to be in place
// before the call meant to see it. Later steps in a test often build on earlier ones, which makes
// their order part of what is checked.
class FilesRpc : public dz::testing::FilesEngineTest {
protected:
    // Puts an edit in the engine without touching the file on disk, so a test can hold a staged
    // text that differs from it. With deleted set, content is ignored.
    void stage(const std::string& path, std::string content, bool deleted = false) {
        dz::core::EngineLocks::with_vfs(*engine, [&](dz::core::ISessionVfs& vfs) {
            if (deleted)
                vfs.stage_delete(path, std::nullopt);
            else
                vfs.stage_content(path, std::move(content), std::nullopt, 1);
        });
    }
    // Appends, so the receipt added last counts as the newest. The two snapshot ids stay unset
    // unless asked for; the test that reads a turn's diff asks for them.
    void add_receipt(std::vector<dz::domain::FileChangeReceipt> changes, bool with_snapshots = false) {
        dz::domain::TurnReceipt receipt;
        receipt.turnId = "t1";
        receipt.fileChanges = std::move(changes);
        if (with_snapshots) {
            receipt.snapshotBefore = "snap-a";
            receipt.snapshotAfter = "snap-b";
        }
        dz::core::EngineLocks::with_recent_receipts(
            *engine, [&](std::vector<dz::domain::TurnReceipt>& list) { list.push_back(receipt); });
    }
    // Keeps the order of the answer, so comparing with a vector checks the sorting as well as the
    // names.
    static std::vector<std::string> paths_of(const json& listing) {
        std::vector<std::string> paths;
        for (const auto& entry : listing["entries"]) paths.push_back(entry["path"]);
        return paths;
    }
};

TEST_F(FilesRpc, ListingSkipsNoiseAndLinksAndPages) {
    // "target" and "Target" differ only in case, and only the first is noise. The file system
    // under the test must keep them apart, or the two become one folder.
    for (const char* name : {"node_modules/x", ".git/x", "target/x", ".build/x", "Target/x", "src/main.rs", "b.txt"})
        root.write(name, "x");
    root.write(".DS_Store", "x");
    fs::create_symlink("b.txt", root / "link");
    // Folders come before files: "src" precedes "b.txt" although b sorts before s. The link is
    // left out even though it points to a listed file.
    EXPECT_EQ(paths_of(call("files.list")), (std::vector<std::string>{"Target", "src", "b.txt"}));
    // A path with ".." is not resolved to "b"; it gives the root's three entries, as "." and "/"
    // do. A plain missing folder, further down, gives an empty list instead.
    for (const char* path : {".", "/", "a/../b"}) EXPECT_EQ(paths_of(call("files.list", {{"path", path}})).size(), 3u);
    const json src = call("files.list", {{"path", "/src/"}});
    EXPECT_EQ(src["entries"][0], (json{{"path", "src/main.rs"}, {"name", "main.rs"}, {"directory", false},
                                       {"symlink", false}, {"type", "file"}}));
    // The query is trimmed, ignores case and is matched against the path from the workspace root,
    // since "SRC/MA" spans the folder and the file name.
    EXPECT_EQ(paths_of(call("files.list", {{"path", "src"}, {"query", " SRC/MA "}})),
              (std::vector<std::string>{"src/main.rs"}));
    // A missing folder is an empty answer that echoes the offset. Comparing the whole object also
    // pins that no nextOffset or matched key appears here.
    EXPECT_EQ(call("files.list", {{"path", "nope"}, {"offset", 7}}),
              (json{{"entries", json::array()}, {"total", 0}, {"offset", 7}, {"more", false}}));

    for (int k = 0; k < 250; ++k) root.write("many/f" + std::to_string(1000 + k), "");
    // 250 files from offset 200 leave 50, so nextOffset is 200 + 50 = 250, which equals matched,
    // and more is false.
    const json page = call("files.list", {{"path", "many"}, {"offset", 200}});
    EXPECT_EQ(page["entries"].size(), 50u);
    EXPECT_EQ(page["more"], false);
    EXPECT_EQ(page["nextOffset"], 250);
    EXPECT_EQ(page["matched"], 250);
    // An offset beyond the end is returned as given, 300 and not 250, unlike files.read, which
    // pulls it back to the file's size.
    const json past = call("files.list", {{"path", "many"}, {"offset", 300}});
    EXPECT_TRUE(past["entries"].empty());
    EXPECT_EQ(past["nextOffset"], 300);
    EXPECT_EQ(past["scanLimited"], false);
}

TEST_F(FilesRpc, ReadDefaultsPagingAndLimits) {
    root.write("README.md", "readme");
    root.write("other.txt", "a\xC3\xA9");
    EXPECT_EQ(call("files.read")["text"], "readme");
    // id is used only when path is absent. A path of the wrong type still counts as given, so this
    // reads the default README.md and not other.txt.
    EXPECT_EQ(call("files.read", {{"path", 5}, {"id", "other.txt"}})["text"], "readme");
    EXPECT_EQ(call("files.read", {{"id", "other.txt"}})["text"], "a\xC3\xA9");
    // The file is three bytes: "a" and a two-byte letter. Offset 2 falls inside that letter and
    // moves back to 1, and even a limit of 0 yields one whole character, so nextOffset is 3 and a
    // reader paging through still advances.
    const json one = call("files.read", {{"path", "other.txt"}, {"offset", 2}, {"limit", 0}});
    EXPECT_EQ(one["text"], "\xC3\xA9");
    EXPECT_EQ(one["offset"], 1);
    EXPECT_EQ(one["nextOffset"], 3);
    const json past = call("files.read", {{"path", "other.txt"}, {"offset", 99}});
    EXPECT_EQ(past["text"], "");
    EXPECT_EQ(past["offset"], 3);
    EXPECT_EQ(past["nextOffset"], 3);
    // The revision belongs to the whole file, not to the page, so pages read at different offsets
    // can be matched to one another.
    EXPECT_EQ(past["revision"], one["revision"]);
    EXPECT_EQ(call("files.read", {{"path", "../x"}}),
              (json{{"text", ""}, {"revision", "rev-blocked"}, {"offset", 0}, {"nextOffset", 0}, {"size", 0},
                    {"more", false}}));
    // One byte over 16 MiB is answered with size 0 and no error. Cut to exactly 16 MiB the file is
    // read, so the limit itself is allowed.
    root.write("big.bin", std::string(16 * 1024 * 1024 + 1, 'a'));
    const json big = call("files.read", {{"path", "big.bin"}});
    EXPECT_EQ(big["size"], 0);
    EXPECT_EQ(big["revision"], "rev-e3b0c44298fc");
    ::truncate((root / "big.bin").c_str(), 16 * 1024 * 1024);
    // size is that of the whole file even though limit asks for a single byte of text.
    EXPECT_EQ(call("files.read", {{"path", "big.bin"}, {"limit", 1}})["size"], 16 * 1024 * 1024);
}

TEST_F(FilesRpc, ChangesWithoutGitListStagedEditsElseTheNewestReceipt) {
    // The receipt comes first, while nothing is staged, because staged edits replace it in the
    // listing.
    add_receipt({{"a.txt", "added", 3, 0, "00000000"}, {"b.txt", "modified", 1, 2, "11111111"}});
    json changes = call("changes.list");
    EXPECT_EQ(changes["isGitRepo"], false);
    EXPECT_EQ(changes["branch"], "unversioned");
    ASSERT_EQ(changes["entries"].size(), 2u);
    // A receipt's "added" file is reported as untracked and unstaged.
    EXPECT_EQ(changes["entries"][0], (json{{"path", "a.txt"}, {"name", "a.txt"}, {"status", "added"},
                                           {"staged", false}, {"unstaged", true}, {"untracked", true},
                                           {"addedLines", 3}, {"removedLines", 0}}));
    stage("dir/c.txt", "new");
    stage("gone.txt", "", true);
    changes = call("changes.list");
    // Two entries, not four: the staged edits are listed instead of the receipt's files, not
    // merged with them.
    ASSERT_EQ(changes["entries"].size(), 2u);
    EXPECT_EQ(changes["entries"][0]["name"], "c.txt");
    EXPECT_EQ(changes["entries"][1]["status"], "deleted");
    EXPECT_EQ(changes["entries"][1]["staged"], true);
}

TEST_F(FilesRpc, ChangesInGitNeverRepeatAPathGitLists) {
    init_repo();
    // x.txt is known twice, to git as an untracked file and to the engine as a staged edit. Git's
    // entry wins, and y.txt, which only the engine has, follows it.
    root.write("x.txt", "disk\n");
    stage("x.txt", "staged\n");
    stage("y.txt", "y\n");
    const json changes = call("changes.list");
    EXPECT_EQ(changes["isGitRepo"], true);
    ASSERT_EQ(changes["entries"].size(), 2u);
    EXPECT_EQ(changes["entries"][0]["untracked"], true);
    EXPECT_EQ(changes["entries"][1]["path"], "y.txt");

    // The old side is the text on disk and the new side the staged text, although git does not
    // track the file.
    EXPECT_EQ(call("changes.read", {{"path", "x.txt"}})["text"],
              "--- a/x.txt\n+++ b/x.txt\n@@ -1,1 +1,1 @@\n-disk\n+staged\n");
    // With no file on disk the old side is empty, hence the range -0,0.
    EXPECT_EQ(call("changes.read", {{"path", "y.txt"}})["text"], "--- a/y.txt\n+++ b/y.txt\n@@ -0,0 +1,1 @@\n+y\n");
    // Staging the text already on disk leaves the two header lines and no hunk.
    stage("x.txt", "disk\n");
    EXPECT_EQ(call("changes.read", {{"path", "x.txt"}})["text"], "--- a/x.txt\n+++ b/x.txt\n");
    const json diff = call("changes.read", {{"path", "x.txt"}});
    EXPECT_TRUE(diff["revision"].get<std::string>().starts_with("diff-"));
}

// Every shape of name git would quote in its plain listing (non-ASCII letters, spaces, a
// double quote, a tab, a backslash), tracked and changed, untracked, and renamed from one such
// name to another: each is listed as the file is named, and its diff reads under that name.
TEST_F(FilesRpc, ChangesInGitNameEveryPathAsTheFileIsNamed) {
    init_repo();
    const std::string modified = "données/résumé final.txt";
    const std::string renamed_from = "ancien nom ü.txt";
    const std::string renamed_to = "nouveau \"nom\" ß.txt";
    const std::string untracked = "tab\tand back\\slash ñ.txt";
    root.write(modified, "one\n");
    root.write(renamed_from, "keep\n");
    commit_all("base");
    root.write(modified, "two\n");
    // git mv records the rename in the index, so one entry is expected under the new name and none
    // under the old.
    git({"mv", renamed_from, renamed_to});
    root.write(untracked, "new\n");

    const json changes = call("changes.list");
    std::map<std::string, std::string> listed;
    for (const auto& entry : changes["entries"]) listed[entry["path"]] = entry["status"];
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {modified, "modified"}, {renamed_to, "renamed"}, {untracked, "untracked"}}));
    const std::string diff = call("changes.read", {{"path", modified}})["text"];
    EXPECT_NE(diff.find("--- a/" + modified), std::string::npos) << diff;
    EXPECT_NE(diff.find("+++ b/" + modified), std::string::npos) << diff;
    EXPECT_NE(diff.find("-one\n+two\n"), std::string::npos) << diff;
}

// A merge that stopped on a conflict: the unmerged file is a conflict of its own, listed once
// (neither staged nor as a plain change), and the answer says a merge is in progress until it is
// concluded, also after the last conflict was resolved.
TEST_F(FilesRpc, AnUnmergedFileIsAConflictWhileTheMergeIsInProgress) {
    init_repo();
    root.write("README.md", "base\n");
    root.write("notes/shopping list.txt", "one\n");
    commit_all("base");
    git({"checkout", "-q", "-b", "side"});
    root.write("README.md", "side\n");
    root.write("notes/shopping list.txt", "side\n");
    commit_all("side");
    // The branch made by init_repo() has to be called main for this checkout to work.
    git({"checkout", "-q", "main"});
    root.write("README.md", "main\n");
    root.write("notes/shopping list.txt", "main\n");
    commit_all("main");
    EXPECT_EQ(call("changes.list")["merging"], false);
    // Run directly instead of through git(), because the result is needed: this merge has to fail
    // for the test to mean anything.
    const auto merge = dz::ui::git_rpc::run_git(root.path(), {"merge", "-q", "side"});
    ASSERT_FALSE(merge.succeeded()) << "the merge stops on the conflicts";

    // Asks again on every use, so each expectation sees the repository as the latest git command
    // left it. The tuple holds status, staged and unstaged.
    const auto listed = [&] {
        std::map<std::string, std::tuple<std::string, bool, bool>> out;
        const json changes = call("changes.list");
        for (const auto& entry : changes["entries"])
            out[entry["path"]] = {entry["status"], entry["staged"], entry["unstaged"]};
        return std::pair{changes["merging"], out};
    };
    using Listed = std::map<std::string, std::tuple<std::string, bool, bool>>;
    EXPECT_EQ(listed(), std::pair(json(true), Listed{{"README.md", {"conflicted", false, true}},
                                                     {"notes/shopping list.txt",
                                                      {"conflicted", false, true}}}));
    root.write("README.md", "resolved\n");
    // Adding the file ends its conflict alone: it becomes a staged change while the other stays
    // conflicted.
    git({"add", "README.md"});
    EXPECT_EQ(listed(), std::pair(json(true), Listed{{"README.md", {"modified", true, false}},
                                                     {"notes/shopping list.txt",
                                                      {"conflicted", false, true}}}));
    root.write("notes/shopping list.txt", "resolved\n");
    git({"add", "-A"});
    EXPECT_EQ(listed().first, true) << "resolved, not yet concluded";
    // --no-edit takes the prepared merge message, so no editor opens and blocks the test.
    git({"commit", "-q", "--no-edit"});
    EXPECT_EQ(listed(), std::pair(json(false), Listed{}));
}

TEST_F(FilesRpc, ChangesReadFallsBackToTheNewestTurnsDiff) {
    harness.store->unified_diff = "--- a/a.txt\n+++ b/a.txt\n+a\n--- a/b.txt\n+++ b/b.txt\n+b\n";
    add_receipt({{"a.txt", "modified", 1, 0, "1"}}, true);
    EXPECT_EQ(call("changes.read")["text"], harness.store->unified_diff);
    // The file's part is cut out of the turn's diff by its headers, without the final newline. The
    // receipt names only a.txt, yet b.txt is found.
    EXPECT_EQ(call("changes.read", {{"path", "b.txt"}})["text"], "--- a/b.txt\n+++ b/b.txt\n+b");
    // Asking for the staged side turns the fallback off, so the same path gives no text.
    EXPECT_EQ(call("changes.read", {{"path", "b.txt"}, {"staged", true}})["text"], "");
}

TEST_F(FilesRpc, WorkspaceBranchFromTheHeadFile) {
    // The case without a HEAD file must stay first, since a file written by one case is still
    // there for the next. Only refs/heads/ is removed, so "feature/x" keeps its slash; a bare
    // commit id is cut to 12 characters, and a shorter one is kept whole.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "unversioned"},
        {"ref: refs/heads/feature/x\n", "branch:feature/x"},
        {"0123456789abcdef0123456789abcdef01234567\n", "detached:0123456789ab"},
        {"", "branch:main"},
        {"abcdef12", "detached:abcdef12"},
    };
    for (const auto& [head, branch] : cases) {
        if (head) root.write(".git/HEAD", *head);
        EXPECT_EQ(call("workspace.branch"), (json{{"branch", branch}}));
    }
}

} // namespace
