// ctest-labels: s12
// The read-only git probes against real repositories.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/git_rpc/git_inspect.hpp"
#include "ui/git_rpc/git_repo_fixture.hpp"

namespace {

using namespace dz::ui::git_rpc;
using nlohmann::json;

// Fixture for the probe tests. Its folder starts without a repository, so each test that needs one
// calls init_repo() first.
class GitInspect : public dz::testing::GitRepoTest {};

TEST(GitSafeRelPath, Table) {
    // The NUL case passes a length of 3, since the literal alone would end at the NUL and test
    // plain "a". "..b" passes while "a/.." does not, so the check has to compare whole path
    // components, not look for two dots.
    const std::pair<std::string, bool> cases[] = {
        {"", false},       {"/etc/passwd", false}, {"a/../b", false}, {"..", false},
        {"a/..", false},   {std::string("a\0b", 3), false},           {"..b", true},
        {"./a.txt", true}, {"src/main.rs", true},
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_rel_path(path), safe) << path;
}

TEST_F(GitInspect, PlainFolderHasNoRepositoryAndFallsBack) {
    EXPECT_FALSE(is_git_repository(root.path()));
    // The branch probe answers "main" even here, so its result is no proof that a repository
    // exists.
    EXPECT_EQ(read_git_branch_direct_or_cli(root.path()), "main");
    EXPECT_FALSE(inspect_git_status_consolidated(root.path()));
    EXPECT_FALSE(git_remote_sync_state(root.path()));
    EXPECT_TRUE(list_git_status_entries(root.path()).entries.empty());
}

TEST_F(GitInspect, BranchComesFromTheHeadFileElseGit) {
    init_repo();
    EXPECT_TRUE(is_git_repository(root.path()));
    // No ref or commit exists for this branch. The answer "feature/x" shows that the text after
    // refs/heads/ is kept whole, slash included.
    root.write(".git/HEAD", "ref: refs/heads/feature/x\n");
    EXPECT_EQ(read_git_branch_direct_or_cli(root.path()), "feature/x");
    root.write(".git/HEAD", "ref: refs/heads/\n");
    // git itself cannot read this HEAD either: every step fails and the answer is "main".
    EXPECT_EQ(read_git_branch_direct_or_cli(root.path()), "main");
}

TEST_F(GitInspect, ConsolidatedStatusListsEveryKind) {
    init_repo();
    root.write("tracked.txt", "one\n");
    root.write("gone.txt", "bye\n");
    commit_all("base");
    root.write("tracked.txt", "two\n");
    root.write("dir/new file.txt", "x\n");
    root.write("staged.txt", "s\n");
    git({"add", "staged.txt"});
    // git rm deletes the file and stages the deletion in one step, so no add follows.
    git({"rm", "-q", "gone.txt"});
    const auto status = inspect_git_status_consolidated(root.path());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->branch, "main");
    EXPECT_FALSE(status->has_remote);
    EXPECT_FALSE(status->limited);
    // Keyed by path, the checks don't depend on the order of the entries. A missing path yields a
    // null value, which fails the comparison.
    std::map<std::string, json> by_path;
    for (const auto& entry : status->entries) by_path[entry["path"]] = entry;
    EXPECT_EQ(by_path["tracked.txt"], (json{{"path", "tracked.txt"}, {"name", "tracked.txt"}, {"status", "modified"},
                                            {"staged", false}, {"unstaged", true}, {"untracked", false}}));
    // By default git status folds a new folder into one "dir/" line, so the probe must ask for
    // single files.
    EXPECT_EQ(by_path["dir/new file.txt"]["name"], "new file.txt");
    EXPECT_EQ(by_path["dir/new file.txt"]["status"], "untracked");
    EXPECT_EQ(by_path["staged.txt"]["status"], "added");
    EXPECT_EQ(by_path["gone.txt"]["status"], "deleted");

    // Adding a remote just records the address, so nothing has to exist at that path.
    git({"remote", "add", "origin", (home / "r.git").string()});
    EXPECT_TRUE(inspect_git_status_consolidated(root.path())->has_remote);
    EXPECT_TRUE(git_remote_sync_state(root.path()));
}

TEST_F(GitInspect, PorcelainV1ListingForTheMessageGenerator) {
    init_repo();
    root.write("old.txt", "content\n");
    commit_all("base");
    // The content is unchanged, so git pairs the two names as a rename and lists one entry under
    // the new name.
    git({"mv", "old.txt", "new.txt"});
    root.write("fresh.txt", "f\n");
    const auto listing = list_git_status_entries(root.path());
    ASSERT_EQ(listing.entries.size(), 2u);
    // Positions matter here: git prints tracked changes before untracked files, so "new.txt"
    // precedes "fresh.txt" against alphabetical order.
    EXPECT_EQ(listing.entries[0], (json{{"path", "new.txt"}, {"name", "new.txt"}, {"status", "renamed"},
                                        {"staged", true}, {"unstaged", false}, {"untracked", false}}));
    EXPECT_EQ(listing.entries[1], (json{{"path", "fresh.txt"}, {"name", "fresh.txt"}, {"status", "untracked"},
                                        {"staged", false}, {"unstaged", true}, {"untracked", true}}));
}

} // namespace
