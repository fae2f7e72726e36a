// ctest-labels: s12
// The sixteen git methods against real repositories, with a bare repository as the remote.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/git_rpc/git_inspect.hpp"
#include "ui/git_rpc/git_methods_by_name.hpp"
#include "ui/git_rpc/git_ops.hpp"
#include "ui/git_rpc/git_repo_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dz::ui::git_rpc;
using nlohmann::json;

// Fixture that sends requests by method name to the folder in root. Results are then checked with
// plain git commands, so a method's own answer is not the sole evidence.
class GitOps : public dz::testing::GitRepoTest {
protected:
    // EXPECT_TRUE records a failure but lets the test go on, so the null check before the call is
    // still needed. An unknown name yields a null json.
    json call(const std::string& method, const json& params = json::object()) {
        const auto work = dz::testing::git_method_named(method);
        EXPECT_TRUE(work) << method;
        return work ? work(root.path(), params) : json();
    }
    // Names in the index that differ from HEAD, one per line in path order. Empty text means
    // nothing is staged.
    std::string staged_names() { return git({"diff", "--cached", "--name-only"}); }
    void add_bare_remote() {
        // The bare repository lies outside the project folder, so it never shows up there as an
        // untracked file. Being a local path, it lets push and fetch run without a network.
        git({"init", "-q", "--bare", (home / "r.git").string()}, home.path());
        git({"remote", "add", "origin", (home / "r.git").string()});
    }
};

TEST_F(GitOps, OutsideARepository) {
    EXPECT_EQ(call("git.log"), (json{{"commits", json::array()}, {"isGitRepo", false}}));
    // Reading methods answer with an empty result of the usual shape, while changing methods such
    // as git.stage answer ok false. The branch label here is "unversioned", not the "main" that
    // the branch probe falls back to.
    EXPECT_EQ(call("git.branchList"), (json{{"branches", json::array()}, {"current", "unversioned"}}));
    EXPECT_EQ(call("git.stage", {{"all", true}}), (json{{"ok", false}, {"error", "Not a Git repository."}}));
    EXPECT_EQ(call("git.show", {{"hash", "abc"}}),
              (json{{"text", ""}, {"revision", "git-show"}, {"offset", 0}, {"nextOffset", 0}, {"size", 0},
                    {"more", false}}));
}

TEST_F(GitOps, ParameterRefusals) {
    init_repo();
    // The string "true" is not the boolean true, so that request counts as one without a path. "
    // -b" has a leading blank because the target is trimmed before use; what remains starts with a
    // dash, and git would read it as an option.
    const std::pair<std::pair<std::string, json>, std::string> cases[] = {
        {{"git.stage", {{"path", "a/../b"}}}, "Invalid relative path."},
        {{"git.stage", {{"all", "true"}}}, "Invalid relative path."},
        {{"git.unstage", json::object()}, "Invalid relative path."},
        {{"git.discard", {{"path", "/etc/passwd"}}}, "Invalid relative path."},
        {{"git.checkout", {{"target", " -b"}}}, "Invalid branch or commit target."},
        {{"git.checkout", {{"target", 5}}}, "Invalid branch or commit target."},
        {{"git.commit", {{"message", "   "}}}, "Commit message cannot be empty."},
        {{"git.push", json::object()}, "No Git remote configured. Add an origin remote first."},
        {{"git.generateCommitMessage", json::object()}, "No changes to summarize."},
    };
    for (const auto& [request, error] : cases) {
        EXPECT_EQ(call(request.first, request.second), (json{{"ok", false}, {"error", error}})) << request.first;
    }
}

TEST_F(GitOps, StageAllWinsOverABadPathAndPathspecMagicIsLiteral) {
    init_repo();
    root.write("x", "x\n");
    root.write("y", "y\n");
    // As pathspec magic this would mean "all but x" and stage y. Taken literally it names a file
    // that doesn't exist, so the call fails and the index stays empty.
    EXPECT_EQ(call("git.stage", {{"path", ":(exclude)x"}})["ok"], false);
    EXPECT_EQ(staged_names(), "");
    // With all set, the path is not consulted, so even "../nope" causes no refusal.
    EXPECT_EQ(call("git.stage", {{"all", true}, {"path", "../nope"}})["ok"], true);
    EXPECT_EQ(staged_names(), "x\ny\n");
    commit_all("base");
    root.write("x", "changed\n");
    EXPECT_EQ(call("git.stage", {{"path", "x"}})["ok"], true);
    // Unstaging puts the index entry back to the committed version and leaves the edit in the
    // file. The discard below then has a purely unstaged change to undo.
    EXPECT_EQ(call("git.unstage", {{"path", "x"}})["ok"], true);
    EXPECT_EQ(staged_names(), "");
    EXPECT_EQ(call("git.discard", {{"path", "x"}})["ok"], true);
    EXPECT_EQ(root.read("x"), "x\n");
}

TEST_F(GitOps, CheckoutOfAFileNameKeepsTheChange) {
    init_repo();
    root.write("README.md", "hello\n");
    commit_all("first");
    root.write("README.md", "hello\nx");
    // Plain "git checkout README.md" would take the name as a path and restore the committed text,
    // losing the added "x". The method must treat the target as a branch or commit and fail
    // instead.
    EXPECT_EQ(call("git.checkout", {{"target", "README.md"}}),
              (json{{"ok", false}, {"error", "fatal: invalid reference: README.md"}}));
    EXPECT_EQ(root.read("README.md"), "hello\nx");
    // The blanks around the name are trimmed, so the new branch is "feature". The uncommitted edit
    // does not block creating it.
    EXPECT_EQ(call("git.checkout", {{"target", " feature "}, {"create", true}})["ok"], true);
    EXPECT_EQ(read_git_branch_direct_or_cli(root.path()), "feature");
    EXPECT_EQ(call("git.branchList"), (json{{"branches", {"feature", "main"}}, {"current", "feature"}}));
}

TEST_F(GitOps, CommitAutoStagesOnlyWhenNothingIsStaged) {
    init_repo();
    root.write("a.txt", "a\n");
    root.write("b.txt", "b\n");
    git({"add", "a.txt"});
    // autoStage is requested, but a.txt is already staged, so b.txt stays out of the commit. The
    // message is trimmed as well.
    const json answer = call("git.commit", {{"message", "  only a  "}, {"autoStage", true}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_NE(answer["summary"].get<std::string>().find("only a"), std::string::npos);
    EXPECT_EQ(git({"ls-files"}), "a.txt\n");
    // The key is left out when no file was held back, rather than sent as an empty array.
    EXPECT_FALSE(answer.contains("skippedSensitive"));
}

TEST_F(GitOps, AutoStageNeverCommitsAnEnvFile) {
    init_repo();
    root.write(".env", "OPENAI_API_KEY=sk-live\n");
    root.write(".env.example", "OPENAI_API_KEY=\n");
    root.write("a.txt", "a\n");
    // This is the first commit, so there is no HEAD yet that the index could be reset to. The
    // held-back file has to leave the index another way.
    const json answer = call("git.commit", {{"message", "first"}, {"autoStage", true}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["skippedSensitive"], json::array({".env"}));
    EXPECT_EQ(git({"ls-files"}), ".env.example\na.txt\n");
    // With a HEAD the sensitive files (the untracked .env again) are unstaged by a reset.
    root.write("config/.env", "X=1\n");
    root.write("b.txt", "b\n");
    const json second = call("git.commit", {{"message", "second"}, {"autoStage", true}});
    EXPECT_EQ(second["skippedSensitive"], json::array({".env", "config/.env"}));
    // git folds the new folder into "config/" because nothing in it is tracked, whereas
    // skippedSensitive above names the file itself.
    EXPECT_EQ(git({"status", "--porcelain"}), "?? .env\n?? config/\n");
    EXPECT_EQ(git({"ls-files"}), ".env.example\na.txt\nb.txt\n");
}

TEST_F(GitOps, CommitWithPushWithoutRemoteStillCommits) {
    init_repo();
    root.write("a.txt", "a\n");
    // Commit and push are reported apart: ok is false because of the push, and committed tells the
    // caller not to commit again.
    EXPECT_EQ(call("git.commit", {{"message", "m"}, {"autoStage", true}, {"push", true}}),
              (json{{"ok", false}, {"committed", true},
                    {"error", "No Git remote configured. Add an origin remote first."}}));
    EXPECT_EQ(call("git.log")["commits"].size(), 1u);
}

TEST_F(GitOps, PushSetsTheUpstreamOnceAndSyncStopsAtAFailedPull) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    add_bare_remote();
    // The first push finds no upstream and sets it, which the summary says. Later pushes can rely
    // on it.
    EXPECT_EQ(call("git.push"), (json{{"ok", true}, {"summary", "Pushed and set upstream origin/main."}}));
    root.write("a.txt", "b\n");
    const json pushed = call("git.commit", {{"message", "second"}, {"autoStage", true}, {"push", true}});
    EXPECT_EQ(pushed["ok"], true);
    EXPECT_EQ(pushed["pushed"], true);
    EXPECT_EQ(call("git.fetch")["ok"], true);
    EXPECT_EQ(call("git.sync")["ok"], true);
    // A local change in the way of the rebase: the pull fails and nothing is pushed.
    root.write("a.txt", "dirty\n");
    const json synced = call("git.sync");
    EXPECT_EQ(synced["ok"], false);
    // The text comes from git and may differ between its releases, so the test just asks that
    // there is one.
    EXPECT_FALSE(synced["error"].get<std::string>().empty());
}

TEST_F(GitOps, LogShowAndStash) {
    init_repo();
    // A repository without commits differs from a plain folder by isGitRepo alone; the commit list
    // is empty in both.
    EXPECT_EQ(call("git.log"), (json{{"commits", json::array()}, {"isGitRepo", true}}));
    root.write("a.txt", "a\n");
    commit_all("first");
    // The tag is set before the second commit, so it belongs to the older entry, commits[1].
    git({"tag", "v1"});
    root.write("a.txt", "b\n");
    commit_all("second");
    const json log = call("git.log");
    ASSERT_EQ(log["commits"].size(), 2u);
    const json& head = log["commits"][0];
    EXPECT_EQ(head["subject"], "second");
    EXPECT_EQ(head["isHead"], true);
    // HEAD is reported through isHead and does not appear among the refs. Git's own decoration
    // would read "HEAD -> main".
    EXPECT_EQ(head["refs"], json::array({"main"}));
    EXPECT_EQ(head["author"], "Test User");
    EXPECT_EQ(log["commits"][1]["refs"], json::array({"tag: v1"}));
    EXPECT_EQ(log["commits"][1]["isHead"], false);

    const std::string hash = head["hash"];
    // A limit of 0 is raised to 1, so the page holds the "c" of "commit" and nextOffset is 1. An
    // empty page would leave a caller that follows nextOffset at the same place forever.
    const json page = call("git.show", {{"hash", hash}, {"limit", 0}});
    EXPECT_EQ(page["text"], "c");
    EXPECT_EQ(page["nextOffset"], 1);
    EXPECT_TRUE(page["revision"].get<std::string>().starts_with("commit-" + hash + "-"));
    // Text that is not a hash gives the same "git-show" revision as a folder without a repository.
    EXPECT_EQ(call("git.show", {{"hash", "xyz"}})["revision"], "git-show");

    root.write("a.txt", "stashed\n");
    // This file is untracked. A plain git stash would leave it in place, so its absence below
    // shows that untracked files are stashed too.
    root.write("new.txt", "n\n");
    EXPECT_EQ(call("git.stash")["ok"], true);
    EXPECT_FALSE(fs::exists(root / "new.txt"));
    EXPECT_EQ(call("git.stashPop")["ok"], true);
    EXPECT_EQ(root.read("a.txt"), "stashed\n");
}

TEST_F(GitOps, InitRunsOnlyInAPlainFolder) {
    EXPECT_EQ(call("git.init"), (json{{"ok", true}, {"isGitRepo", true}, {"branch", "main"}}));
    // Repeating the request on an existing repository gives the same answer and no error.
    EXPECT_EQ(call("git.init"), (json{{"ok", true}, {"isGitRepo", true}, {"branch", "main"}}));
}

TEST_F(GitOps, GeneratedCommitMessages) {
    // One folder state and the message it should give. The three lists are applied at different
    // moments, before and after a base commit.
    struct Case {
        std::vector<std::string> untracked;
        std::vector<std::string> modified;
        std::vector<std::string> staged_deleted;
        std::string expected;
    };
    // In the third case main.rs comes first and x.rs and y.rs make up "2 more". In the fourth, the
    // deletion of old.rs is named although main.rs changed too, so a removal outranks an update.
    // Several new files still read "feat: update", not "add".
    const Case cases[] = {
        {{"notes.txt"}, {}, {}, "docs: add notes.txt"},
        {{}, {"README.md"}, {}, "docs: update README.md"},
        {{}, {"main.rs", "x.rs", "y.rs"}, {}, "chore: update main.rs and 2 more file(s)"},
        {{}, {"main.rs"}, {"old.rs"}, "chore: remove old.rs"},
        {{"a.rs", "b.rs"}, {}, {}, "feat: update a.rs and 1 more file(s)"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps files of earlier cases out of the summary.
        dz::testing::TempDir folder;
        git({"init", "-q", "-b", "main"}, folder.path());
        for (const auto& name : c.modified) folder.write(name, "1\n");
        for (const auto& name : c.staged_deleted) folder.write(name, "1\n");
        // Files must be committed before they can count as modified or deleted. Without any, the
        // step is skipped because git commit fails when there is nothing to commit.
        if (!c.modified.empty() || !c.staged_deleted.empty()) {
            git({"add", "-A"}, folder.path());
            git({"commit", "-q", "-m", "base"}, folder.path());
        }
        for (const auto& name : c.modified) folder.write(name, "2\n");
        for (const auto& name : c.staged_deleted) git({"rm", "-q", name}, folder.path());
        for (const auto& name : c.untracked) folder.write(name, "n\n");
        EXPECT_EQ(generate_commit_message(folder.path()), (json{{"ok", true}, {"message", c.expected}})) << c.expected;
    }
}

TEST_F(GitOps, DiffOfOnePath) {
    init_repo();
    root.write("t.txt", "one\n");
    commit_all("base");
    root.write("t.txt", "two\n");
    EXPECT_NE(read_git_diff_for_path(root.path(), "t.txt", false).find("+two"), std::string::npos);
    // The last argument selects the staged diff. The edit was never added, so that side is empty.
    EXPECT_EQ(read_git_diff_for_path(root.path(), "t.txt", true), "");
    root.write("new.txt", "a\nb\n");
    // git diff says nothing about untracked files, so the diff is built from the content. "a\nb\n"
    // has two lines, hence an empty old range "-0,0" and the new range "+1,2".
    EXPECT_EQ(read_git_diff_for_path(root.path(), "new.txt", false), "--- a/new.txt\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n");
    EXPECT_EQ(read_git_diff_for_path(root.path(), "new.txt", true), "");
    // A new file of 600,000 bytes gives empty text, so an empty answer does not prove that nothing
    // changed.
    root.write("big.txt", std::string(600000, 'x'));
    EXPECT_EQ(read_git_diff_for_path(root.path(), "big.txt", false), "");
}

} // namespace
