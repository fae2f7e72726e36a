// ctest-labels: s09
// The repository's refs recorded beside each snapshot and put back by an undo or a restore,
// against real git in a temporary repository with git's configuration isolated: every way a
// turn can move, drop or make a ref, a ref the user moved after the turn, and a ref whose
// object git no longer has.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "infrastructure/store/workspace_git_refs.hpp"
#include "infrastructure/store/workspace_git_refs_memo.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;

namespace {

using dz::testing::error_of;

std::string shell_quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

// Runs git as a child of the test, standard error kept apart.
GitRefsRun run_git_in(const fs::path& workspace, const std::vector<std::string>& arguments) {
    std::string line = "cd " + shell_quoted(workspace.string()) + " && git";
    for (const auto& word : arguments) line += " " + shell_quoted(word);
    line += " 2>/dev/null";
    GitRefsRun run;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.ran = WIFEXITED(status);
    run.exit_code = run.ran ? WEXITSTATUS(status) : -1;
    return run;
}

class GitRefsFixture : public ::testing::Test {
protected:
    GitRefsFixture() : store(WorkspaceSnapshotCas::open(ws.root())) {
        env.set("GIT_CONFIG_NOSYSTEM", "1");
        env.set("GIT_CONFIG_GLOBAL", "/dev/null");
        store.record_git_refs_with(run_git_in);
        shell("git init -q -b main && git config user.email t@example.com && git config user.name T && "
              "printf 'one\\n' > a.txt && git add a.txt && git commit -q -m first && git tag v1 && "
              "git tag -a -m annotated v2 && printf 'two\\n' > a.txt && git commit -q -am second && "
              "git checkout -q -b b && printf 'b\\n' > b.txt && git add b.txt && git commit -q -m on-b && "
              "git checkout -q main && printf 'older\\n' > a.txt && git stash -q && "
              "printf 'newer\\n' > a.txt && git stash -q");
    }

    void shell(const std::string& command) {
        const std::string line = "cd " + shell_quoted(ws.root().string()) + " && (" + command + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    GitRefsRecord refs() const {
        auto record = read_git_refs(ws.root(), run_git_in);
        EXPECT_TRUE(record);
        return record.value_or(GitRefsRecord{});
    }
    std::string capture(std::uint64_t turn) {
        auto id = store.capture_snapshot("turn", turn);
        EXPECT_TRUE(id) << id.error().rendered();
        return id.value_or("");
    }

    dz::testing::ScopedEnv env;
    CasWorkspace ws;
    WorkspaceSnapshotCas store;
};

TEST_F(GitRefsFixture, TheRecordReadsBackAsWritten) {
    const GitRefsRecord record = refs();
    ASSERT_EQ(record.stash.size(), 2u);
    EXPECT_EQ(record.refs.at("HEAD"), "ref: refs/heads/main");
    EXPECT_TRUE(record.refs.contains("refs/tags/v2"));
    EXPECT_EQ(record.stash[0].message, "WIP on main: " + record.refs.at("refs/heads/main").substr(0, 7) + " second");
    // The index's tree travels in a file of its own: the record's text stays as an older
    // build reads it, and a saved record loads back whole.
    ASSERT_TRUE(record.index_tree);
    EXPECT_EQ(*record.index_tree + "\n", run_git_in(ws.root(), {"write-tree"}).out);
    GitRefsRecord without_index = record;
    without_index.index_tree.reset();
    EXPECT_EQ(parse_git_refs_record(git_refs_record_text(record)), without_index);
    fs::create_directories(store.cas_root());
    save_git_refs_record(store.cas_root(), "snap_1_abc", record);
    EXPECT_EQ(load_git_refs_record(store.cas_root(), "snap_1_abc"), record);
    sweep_git_refs_records(store.cas_root(), {});
    EXPECT_FALSE(load_git_refs_record(store.cas_root(), "snap_1_abc"));
    EXPECT_TRUE(list_names(store.cas_root() / std::string(kCasGitIndexDirName)).empty());
    for (const std::string damaged : {"", "git-refs 2\n", "git-refs 1\nref x\n", "git-refs 1\nbranch a b\n",
                                      "git-refs 1\nref a b"}) {
        EXPECT_FALSE(parse_git_refs_record(damaged)) << damaged;
    }
}

// A capture takes the refs from its memo while the files git reads them from are as noted,
// and asks git again after any change to them, by git or by another writer in place: each
// time it gives what git gives.
TEST_F(GitRefsFixture, TheMemoStandsUntilAnyRefChanges) {
    std::size_t git_runs = 0;
    const GitRefsRunner counted = [&](const fs::path& workspace, const std::vector<std::string>& arguments) {
        ++git_runs;
        return run_git_in(workspace, arguments);
    };
    const std::vector<std::string> changes = {
        "printf 'three\\n' > a.txt && git commit -q -am third",
        // The same size in place: only the file's times show it.
        "c=$(git rev-parse HEAD~1) && printf '%s\\n' \"$c\" > .git/refs/heads/main",
        "git branch made",
        "git checkout -q made",
        "git branch -D b",
        "git tag v3",
        "git checkout -q --detach HEAD",
        "git stash drop -q",
        "printf 'x\\n' > a.txt && git stash -q",
        "git pack-refs --all",
        "git update-ref refs/remotes/origin/main HEAD",
    };
    GitRefsMemo memo;
    for (const std::string& change : changes) {
        // Until the note of the refs' files can be trusted, every read asks git.
        ASSERT_TRUE(dz::testing::wait_until([&] {
            const std::size_t before = git_runs;
            EXPECT_EQ(read_git_refs_memoized(ws.root(), counted, memo), refs()) << change;
            return git_runs == before;
        })) << change;
        shell(change);
        const std::size_t before = git_runs;
        EXPECT_EQ(read_git_refs_memoized(ws.root(), counted, memo), refs()) << change;
        EXPECT_GT(git_runs, before) << change;
    }
    // A ref that is a link (its target may change without it), and a repository named
    // through git's variables, are always read by git.
    // Each is read past the time a note of it could first be trusted.
    const auto always_asked = [&](const std::string& context) {
        const std::int64_t step = cas_timestamp_granularity_ns(ws.root());
        const std::int64_t changed_at = cas_wall_clock_ns();
        (void)read_git_refs_memoized(ws.root(), counted, memo);
        ASSERT_TRUE(dz::testing::wait_until([&] { return cas_wall_clock_ns() > changed_at + 2 * step; }));
        for (int read = 0; read < 2; ++read) {
            const std::size_t before = git_runs;
            EXPECT_EQ(read_git_refs_memoized(ws.root(), counted, memo), refs()) << context;
            EXPECT_GT(git_runs, before) << context;
        }
    };
    shell("ln -s remotes/origin/main .git/refs/linked");
    always_asked("a link");
    shell("rm .git/refs/linked");
    env.set("GIT_DIR", (ws.root() / ".git").string());
    always_asked("GIT_DIR");
}

// The memo follows the repository the workspace is in, whatever its shape: a workspace deep
// inside an enclosing repository, a repository created in the workspace later, and a linked
// work tree whose refs git reads from two git folders, changed from the main work tree.
TEST_F(GitRefsFixture, TheMemoFollowsTheRepositoryTheWorkspaceIsIn) {
    std::size_t git_runs = 0;
    const GitRefsRunner counted = [&](const fs::path& workspace, const std::vector<std::string>& arguments) {
        ++git_runs;
        return run_git_in(workspace, arguments);
    };
    GitRefsMemo memo;
    const auto settles_then_asks_after = [&](const fs::path& workspace, const std::string& change) {
        ASSERT_TRUE(dz::testing::wait_until([&] {
            const std::size_t before = git_runs;
            EXPECT_EQ(read_git_refs_memoized(workspace, counted, memo), read_git_refs(workspace, run_git_in))
                << change;
            return git_runs == before;
        })) << change;
        shell(change);
        const std::size_t before = git_runs;
        EXPECT_EQ(read_git_refs_memoized(workspace, counted, memo), read_git_refs(workspace, run_git_in)) << change;
        EXPECT_GT(git_runs, before) << change;
    };
    const fs::path inner = ws.root() / "inner" / "deep";
    fs::create_directories(inner);
    settles_then_asks_after(inner, "git branch from-enclosing");
    settles_then_asks_after(inner, "cd inner && git init -q -b nested && git -c user.email=t@example.com "
                                   "-c user.name=T commit -q --allow-empty -m nested");
    settles_then_asks_after(inner, "cd inner && git branch nested-two");

    const dz::testing::TempDir outside;
    const fs::path linked = fs::weakly_canonical(outside.path()) / "linked";
    shell("git worktree add -q " + shell_quoted(linked.string()) + " b");
    settles_then_asks_after(linked, "git branch made-in-main");
    settles_then_asks_after(linked, "cd " + shell_quoted(linked.string()) + " && git checkout -q --detach HEAD");
}

// Whatever the turn did to the refs, the undo leaves them exactly as they were before it, and
// names each one it put back.
TEST_F(GitRefsFixture, AnUndoPutsBackEveryRefTheTurnChanged) {
    struct Row {
        std::string turn;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"git stash clear", {"[Restored ref] refs/stash"}},
        {"git stash drop stash@{1}", {"[Restored ref] refs/stash"}},
        {"git stash pop", {"[Restored] a.txt", "[Restored ref] refs/stash"}},
        {"git branch -D b", {"[Restored ref] refs/heads/b"}},
        {"git tag -d v1 v2", {"[Restored ref] refs/tags/v1", "[Restored ref] refs/tags/v2"}},
        {"git commit -q --allow-empty -m agent", {"[Restored ref] refs/heads/main"}},
        {"git reset -q --soft HEAD~1", {"[Restored ref] refs/heads/main"}},
        {"git checkout -q -b agent && git commit -q --allow-empty -m agent",
         {"[Restored ref] HEAD", "[Removed ref] refs/heads/agent"}},
        {"git checkout -q --detach", {"[Restored ref] HEAD"}},
        {"git branch made && git tag made", {"[Removed ref] refs/heads/made", "[Removed ref] refs/tags/made"}},
        {"git stash clear; git branch -D b; git update-ref -d refs/tags/v1",
         {"[Restored ref] refs/heads/b", "[Restored ref] refs/tags/v1", "[Restored ref] refs/stash"}},
    };
    std::uint64_t turn = 1;
    for (const Row& row : rows) {
        const GitRefsRecord before = refs();
        const std::string pre = capture(turn);
        shell(row.turn);
        ASSERT_NE(refs(), before) << row.turn;
        const std::string post = capture(turn++);
        auto undone = store.undo_turn_changes(pre, post, false);
        ASSERT_TRUE(undone) << row.turn << ": " << undone.error().rendered();
        EXPECT_EQ(*undone, row.lines) << row.turn;
        EXPECT_EQ(refs(), before) << row.turn;
    }
}

// A ref the user moved after the turn is theirs: the undo leaves it and says so, and puts back
// the rest.
TEST_F(GitRefsFixture, ARefMovedAfterTheTurnIsLeftAsTheUserMovedIt) {
    const GitRefsRecord before = refs();
    const std::string pre = capture(1);
    shell("git branch -D b && git stash clear");
    const std::string post = capture(1);
    shell("git branch b HEAD~1 && printf 'mine\\n' > a.txt && git stash -q");
    const GitRefsRecord users = refs();

    auto undone = store.undo_turn_changes(pre, post, false);
    ASSERT_TRUE(undone) << undone.error().rendered();
    EXPECT_EQ(*undone, (std::vector<std::string>{"[Ref not restored] refs/heads/b: it changed after the turn",
                                                 "[Restored ref] refs/stash"}));
    const GitRefsRecord now = refs();
    EXPECT_EQ(now.refs.at("refs/heads/b"), users.refs.at("refs/heads/b"));
    // The user's own stash stays on top of the two the turn dropped.
    ASSERT_EQ(now.stash.size(), 3u);
    EXPECT_EQ(now.stash[0], users.stash[0]);
    EXPECT_EQ(std::vector(now.stash.begin() + 1, now.stash.end()), before.stash);
}

// The turn drops one stash entry and the user drops the other after it: the undo brings back
// only the one the turn dropped.
TEST_F(GitRefsFixture, AStashEntryIsRebuiltOnlyWhenTheTurnDroppedIt) {
    const GitRefsRecord before = refs();
    ASSERT_EQ(before.stash.size(), 2u);
    const std::string pre = capture(1);
    shell("git stash drop -q 'stash@{1}'");
    const std::string post = capture(1);
    shell("git stash drop -q");
    ASSERT_TRUE(refs().stash.empty());

    auto undone = store.undo_turn_changes(pre, post, false);
    ASSERT_TRUE(undone) << undone.error().rendered();
    EXPECT_EQ(*undone, (std::vector<std::string>{"[Restored ref] refs/stash"}));
    EXPECT_EQ(refs().stash, std::vector<GitStashEntry>{before.stash[1]});
}

// Past what can be put back: once git pruned a dropped branch's commit there is nothing to
// point the branch at, and the undo says so instead of making a ref to a missing object.
TEST_F(GitRefsFixture, ARefWhoseObjectGitPrunedIsReportedAndLeft) {
    const GitRefsRecord before = refs();
    const std::string pre = capture(1);
    shell("git stash clear && git branch -D b && git reflog expire --expire=now --all && git gc -q --prune=now");
    const std::string post = capture(1);
    auto undone = store.undo_turn_changes(pre, post, false);
    ASSERT_TRUE(undone) << undone.error().rendered();
    EXPECT_EQ(*undone, (std::vector<std::string>{
                           "[Ref not restored] refs/heads/b: its object is no longer in the repository",
                           "[Ref not restored] refs/stash: 2 entries' objects are no longer in the repository"}));
    EXPECT_FALSE(refs().refs.contains("refs/heads/b"));
}

// A restore of a whole snapshot puts back every ref it records; refs and stash entries made
// since stay.
TEST_F(GitRefsFixture, ARestorePutsBackTheSnapshotsRefsAndKeepsLaterOnes) {
    const GitRefsRecord before = refs();
    const std::string snapshot = capture(1);
    shell("git branch -D b && git stash drop -q && git branch later && printf 'mine\\n' > a.txt && git stash -q");
    capture(2);
    const GitRefsRecord changed = refs();

    auto restored = store.restore_full_snapshot(snapshot);
    ASSERT_TRUE(restored) << restored.error().rendered();
    EXPECT_EQ(*restored, (std::vector<std::string>{"[Restored ref] refs/heads/b", "[Restored ref] refs/stash"}));
    const GitRefsRecord now = refs();
    EXPECT_EQ(now.refs.at("refs/heads/b"), before.refs.at("refs/heads/b"));
    EXPECT_TRUE(now.refs.contains("refs/heads/later"));
    ASSERT_EQ(now.stash.size(), 3u);
    EXPECT_EQ(now.stash[0], changed.stash[0]);
    EXPECT_EQ(std::vector(now.stash.begin() + 1, now.stash.end()), before.stash);
}

// A store without a runner records nothing, and a record of a snapshot that retention
// dropped goes with it.
TEST_F(GitRefsFixture, RecordsFollowTheirSnapshots) {
    const std::string first = capture(1);
    EXPECT_TRUE(load_git_refs_record(store.cas_root(), first));
    for (std::uint64_t turn = 2; turn <= kCasSnapshotLimit + 1; ++turn) capture(turn);
    EXPECT_FALSE(load_git_refs_record(store.cas_root(), first));
    EXPECT_EQ(list_names(store.cas_root() / std::string(kCasGitRefsDirName)).size(), store.snapshots().size());

    WorkspaceSnapshotCas plain = WorkspaceSnapshotCas::open(ws.root());
    auto id = plain.capture_snapshot("turn", 99);
    ASSERT_TRUE(id);
    EXPECT_FALSE(load_git_refs_record(plain.cas_root(), *id));
}

} // namespace

// The git folder is found from the `.git` entries upward, in each shape git accepts, and an
// entry that leads nowhere lets the search go on above it, as git's own discovery does.
TEST(GitFolderDiscovery, EveryShapeOfDotGitLeadsWhereGitGoes) {
    const dz::testing::TempDir temp;
    const fs::path root = fs::weakly_canonical(temp.path());
    const fs::path real_git = root / "elsewhere" / "repo.git";
    fs::create_directories(real_git);
    const auto file = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    };
    fs::create_directories(root / "plain" / ".git");
    fs::create_directories(root / "plain" / "src" / "deep");
    file(root / "relative" / ".git", "gitdir: ../elsewhere/repo.git\n");
    file(root / "absolute" / ".git", "gitdir: " + real_git.string() + "\n");
    fs::create_directories(root / "linked");
    fs::create_directory_symlink(real_git, root / "linked" / ".git");
    // A dangling link below a real repository: git goes on to the one above.
    fs::create_directories(root / "plain" / "sub");
    fs::create_symlink(root / "nowhere", root / "plain" / "sub" / ".git");
    struct Case {
        fs::path folder;
        std::optional<fs::path> git_folder;
    };
    const std::vector<Case> cases = {
        {root / "plain", root / "plain" / ".git"},
        {root / "plain" / "src" / "deep", root / "plain" / ".git"},
        {root / "relative", real_git},
        {root / "absolute", real_git},
        {root / "linked", real_git},
        {root / "plain" / "sub", root / "plain" / ".git"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(discovered_git_folder(c.folder), c.git_folder) << c.folder;
    }
}
