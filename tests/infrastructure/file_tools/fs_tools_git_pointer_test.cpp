// ctest-labels: s07
// The file tools never write a ".git" file or a "commondir" that sends git to a folder outside
// the workspace, whichever tool writes it; pointers that stay inside (a submodule's ".git"
// file, a worktree's commondir) are written as any file.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/file_tools/fs_tools_fixture.hpp"
#include "infrastructure/file_tools/fs_tools_internal.hpp"
#include "infrastructure/git_guard/git_pointer_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace gp = dz::infrastructure::git_pointer_files;
using dz::testing::FsToolsFixture;
using nlohmann::json;

// Sets up a workspace with a .git folder, two folders outside it and a link that leads out, so
// that a pointer can leave by an absolute path, a relative path, a link or a similar name.
class FsGitPointers : public FsToolsFixture {
protected:
    void SetUp() override {
        fs::create_directories(tmp().path() / "outside");
        // A sibling whose name begins with the workspace's: outside, whatever the spelling shares.
        fs::create_directories(sibling());
        write(".git/HEAD", "ref: refs/heads/main\n");
        // The link's own path lies inside the workspace and only its target is outside, so
        // "../out-link" written in .git/commondir escapes only once the link is resolved.
        fs::create_directory_symlink(tmp().path() / "outside", root() / "out-link");
    }
    std::string outside() const { return (tmp().path() / "outside").string(); }
    // For a root "/t/ws" this gives "/t/ws-sibling". Comparing the two as plain text prefixes
    // would take it for a path inside the workspace.
    std::string sibling() const { return root().string() + "-sibling"; }

    // Requires an error whose text starts with the refusal and names a place outside the
    // workspace. The fatal check leaves only this helper, so the calling test goes on to its next
    // checks.
    void expect_refused(const dz::infrastructure::FileToolOutcome& outcome, const std::string& label) {
        ASSERT_FALSE(outcome) << label << ": " << outcome->dump();
        EXPECT_EQ(outcome.error().message.rfind("Refusing to write '", 0), 0u) << label << ": " << outcome.error().message;
        EXPECT_NE(outcome.error().message.find("', outside the workspace"), std::string::npos)
            << label << ": " << outcome.error().message;
    }
};

// Checks the parsing alone, on paths that need not exist. A relative target is joined to the
// folder of the pointer file and left unnormalised, so "../elsewhere" in /ws/.git gives
// "/ws/../elsewhere"; an absolute target stands as it is.
TEST(GitPointerFiles, ReadsTheFolderAFileSendsGitTo) {
    const fs::path ws = "/ws";
    EXPECT_EQ(gp::pointed_folder(ws / ".git", "gitdir: ../elsewhere\n"), fs::path("/ws/../elsewhere"));
    // The file name matches in any letter case, the space after "gitdir:" is optional, and the
    // target ends at the line break, with the carriage return dropped.
    EXPECT_EQ(gp::pointed_folder(ws / "sub/.GIT", "gitdir:/abs\r\nmore"), fs::path("/abs"));
    // A commondir has no "gitdir:" prefix: its first line is the path itself, relative to the
    // folder that holds the file.
    EXPECT_EQ(gp::pointed_folder(ws / ".git/commondir", "../store\n"), fs::path("/ws/.git/../store"));
    EXPECT_EQ(gp::pointed_folder(ws / ".git/worktrees/x/commondir", "/main/.git"), fs::path("/main/.git"));
    // Without the prefix, or with nothing but blanks behind it, there is no target and the result
    // is empty.
    EXPECT_FALSE(gp::pointed_folder(ws / ".git", "not a pointer\n"));
    EXPECT_FALSE(gp::pointed_folder(ws / ".git", "gitdir:   \n"));
    EXPECT_FALSE(gp::pointed_folder(ws / ".git/commondir", "\n"));
    // The whole name has to match; beginning with ".git" is not enough.
    EXPECT_FALSE(gp::pointed_folder(ws / ".gitmodules", "gitdir: /abs\n"));
    EXPECT_FALSE(gp::pointed_folder(ws / "notes.txt", "/abs\n"));
}

TEST_F(FsGitPointers, EveryWritingToolRefusesAPointerOutsideTheWorkspace) {
    // Both pointers start out inside the workspace, so each edit below would turn a permitted file
    // into an escaping one. The text of notes.txt does no harm under that name and becomes a
    // pointer only when the file is moved onto .git/commondir.
    write("sub/.git", "gitdir: ../.git/modules/sub\n");
    write(".git/commondir", ".\n");
    write("notes.txt", outside() + "\n");
    // Seen from sub/, the first ".." reaches the workspace and the second the temporary folder, so
    // this leads to the outside folder.
    const std::string escaping = "gitdir: ../../outside\n";
    const std::string diff_adding = "--- /dev/null\n+++ b/.git/worktrees/w/commondir\n@@ -0,0 +1 @@\n+" + outside() + "\n";
    const std::string diff_updating = "--- a/sub/.git\n+++ b/sub/.git\n@@ -1 +1 @@\n-gitdir: ../.git/modules/sub\n+" + escaping;
    struct Row {
        std::string label;
        std::string tool;
        json arguments;
    };
    // Each row reaches the same refusal through another tool or another spelling. The editing
    // tools receive only a fragment, so the check has to look at the text the file would have
    // after the edit: replacing "." in .git/commondir, for example, leaves the outside path as its
    // whole target.
    const std::vector<Row> rows = {
        {"absolute commondir", "write_file", {{"path", ".git/commondir"}, {"content", outside() + "\n"}}},
        {"relative commondir", "write_file", {{"path", ".git/commondir"}, {"content", "../../outside"}}},
        {"commondir through a link", "write_file", {{"path", ".git/commondir"}, {"content", "../out-link\n"}}},
        {"a new .git file", "write_file", {{"path", "plain/.git"}, {"content", "gitdir: " + outside()}}},
        {"a sibling named like the workspace", "write_file", {{"path", ".git/commondir"}, {"content", sibling() + "\n"}}},
        {"a sibling named like the workspace, relative", "write_file",
         {{"path", "plain/.git"}, {"content", "gitdir: ../../" + fs::path(sibling()).filename().string() + "/gd\n"}}},
        {"replace", "replace_file_content",
         {{"path", "sub/.git"}, {"target", "../.git/modules/sub"}, {"replacement", "../../outside"}}},
        {"multi replace", "multi_replace_file_content",
         {{"path", ".git/commondir"}, {"chunks", json::array({{{"target", "."}, {"replacement", outside()}}})}}},
        {"anchored edit", "edit_file_anchored",
         {{"path", "sub/.git"}, {"line", 1}, {"expectedAnchor", dz::infrastructure::fs_tools::detail::line_anchor("gitdir: ../.git/modules/sub")},
          {"replacement", escaping}}},
        {"move", "move_file", {{"source", "notes.txt"}, {"target", ".git/commondir"}}},
    };
    // The rows share one workspace, so each must leave both pointer files unchanged, create no
    // plain/.git and keep the source of the refused move. A write that slipped through would also
    // alter the start of the rows after it.
    for (const auto& row : rows) {
        const std::string before_sub = read("sub/.git");
        const std::string before_common = read(".git/commondir");
        expect_refused(run(row.tool, row.arguments.dump()), row.label);
        EXPECT_EQ(read("sub/.git"), before_sub) << row.label;
        EXPECT_EQ(read(".git/commondir"), before_common) << row.label;
        EXPECT_FALSE(fs::exists(root() / "plain/.git")) << row.label;
        EXPECT_TRUE(fs::exists(root() / "notes.txt")) << row.label;
    }
    EXPECT_EQ(journal_count(), 0u) << "nothing refused is recorded";

    // A patch reports the refused files among its errors and writes none of them.
    for (const std::string& diff : {diff_adding, diff_updating}) {
        // Each diff touches one file. With that file refused nothing is applied, so the whole call
        // is an error.
        const auto patched = run("apply_unified_diff", json{{"diff", diff}}.dump());
        ASSERT_FALSE(patched) << patched->dump();
        EXPECT_NE(patched.error().message.find("outside the workspace"), std::string::npos) << patched.error().message;
    }
    EXPECT_FALSE(fs::exists(root() / ".git/worktrees/w/commondir"));
    EXPECT_EQ(read("sub/.git"), "gitdir: ../.git/modules/sub\n");

    // A regex replace skips the file it would turn into such a pointer and says so.
    const auto replaced = run("batch_replace_regex", json{{"target", "^\\.$"}, {"replacement", outside()}, {"path", ".git"}}.dump());
    // Here the call itself returns a result and success turns false, unlike the patch above. The
    // pattern matches the lone "." in .git/commondir, which the replacement would turn into the
    // outside path.
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ((*replaced)["success"], false) << replaced->dump();
    EXPECT_EQ(read(".git/commondir"), ".\n");
}

// The counterpart of the refusals: relative and absolute targets below the root are both accepted,
// and the folder they name does not have to exist, as with .git/store's neighbour "store" here.
TEST_F(FsGitPointers, PointersThatStayInsideAreOrdinaryWrites) {
    EXPECT_TRUE(run("write_file", json{{"path", "sub/.git"}, {"content", "gitdir: ../.git/modules/sub\n"}}.dump()));
    EXPECT_TRUE(run("write_file", json{{"path", ".git/commondir"}, {"content", "../store\n"}}.dump()));
    EXPECT_TRUE(run("write_file", json{{"path", ".git/commondir"}, {"content", (root() / "store").string()}}.dump()));
    // Not a pointer: a ".git" file without "gitdir:", and any other name.
    EXPECT_TRUE(run("write_file", json{{"path", "other/.git"}, {"content", outside()}}.dump()));
    EXPECT_TRUE(run("write_file", json{{"path", "docs/commondir.md"}, {"content", outside()}}.dump()));
    EXPECT_TRUE(run("write_file", json{{"path", "notes.txt"}, {"content", "gitdir: " + outside()}}.dump()));
}

} // namespace
