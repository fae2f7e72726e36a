// ctest-labels: s08
// ctest-timeout: 600
// What counts as a change of the git setup a later git outside the sandbox would read, and
// what is ordinary git use that leaves it alone.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "infrastructure/git_guard/git_setup_store.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace guard = dz::infrastructure::git_setup_guard;
using dz::testing::TempDir;

struct Layout {
    TempDir home;
    TempDir work;
    TempDir outside;
    fs::path root = work / "repo";

    Layout() {
        work.write("repo/.git/HEAD", "ref: refs/heads/main\n");
        work.write("repo/.git/config", "[core]\n\tbare = false\n\thooksPath = .husky\n[include]\n\tpath = " +
                                           (outside / "included").string() + "\n");
        work.write("repo/.git/objects/info/packs", "");
        work.write("repo/.git/refs/heads/main", "0000\n");
        work.write("repo/.git/hooks/pre-commit.sample", "#!/bin/sh\n");
        work.write("repo/.husky/pre-commit", "#!/bin/sh\n");
        work.write("repo/src/a.txt", "a\n");
        outside.write("included", "[user]\n\tname = x\n");
        home.write(".gitconfig", "[user]\n\temail = x@example.com\n");
    }
    dz::plumbing::env::Reader environment() const {
        return [home = home.path().string()](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return home;
            return std::nullopt;
        };
    }
    guard::GitSetup note(const fs::path& folder) const { return guard::note_git_setup(folder, environment()); }
};

TEST(GitSetupGuard, PlantedPlacesChangeTheSetupAndOrdinaryGitUseDoesNot) {
    struct Row {
        const char* what;
        std::function<void(Layout&)> change;
        bool changes;
    };
    const std::vector<Row> rows = {
        {"a commit's objects, refs, logs, index and message",
         [](Layout& l) {
             l.work.write("repo/.git/objects/ab/cdef", "blob");
             l.work.write("repo/.git/refs/heads/main", "1111\n");
             l.work.write("repo/.git/logs/HEAD", "log\n");
             l.work.write("repo/.git/index", "index");
             l.work.write("repo/.git/COMMIT_EDITMSG", "m\n");
             l.work.write("repo/.git/index.lock", "");
             l.work.write("repo/src/b.txt", "b\n");
         },
         false},
        {"the configuration rewritten", [](Layout& l) { l.work.write("repo/.git/config", "[core]\n\tfsmonitor = x\n"); }, true},
        {"a commondir", [](Layout& l) { l.work.write("repo/.git/commondir", l.outside.path().string() + "\n"); }, true},
        {"a new hook", [](Layout& l) { l.work.write("repo/.git/hooks/post-index-change", "#!/bin/sh\n"); }, true},
        {"an include target", [](Layout& l) { l.outside.write("included", "[core]\n\tfsmonitor = x\n"); }, true},
        {"a hook in the core.hooksPath folder", [](Layout& l) { l.work.write("repo/.husky/post-checkout", "x"); }, true},
        {"the global configuration", [](Layout& l) { l.home.write(".gitconfig", "[core]\n\tpager = x\n"); }, true},
        {"a worktree configuration", [](Layout& l) { l.work.write("repo/.git/config.worktree", "[core]\n"); }, true},
        {"a driver named in .gitattributes",
         [](Layout& l) { l.work.write("repo/.gitattributes", "*.txt merge=planted\n"); },
         true},
        {"a plain .gitattributes line", [](Layout& l) { l.work.write("repo/.gitattributes", "*.bin binary\n"); }, false},
        {"a new .gitmodules", [](Layout& l) { l.work.write("repo/.gitmodules", "[submodule \"x\"]\n"); }, true},
        {"a submodule's config", [](Layout& l) { l.work.write("repo/.git/modules/x/config", "[core]\n"); }, true},
        {".git replaced by a file", [](Layout& l) {
             fs::remove_all(l.root / ".git");
             l.work.write("repo/.git", "gitdir: " + l.outside.path().string() + "\n");
         },
         true},
    };
    for (const auto& row : rows) {
        Layout layout;
        const auto before = layout.note(layout.root);
        row.change(layout);
        EXPECT_EQ(layout.note(layout.root) != before, row.changes) << row.what;
    }
}

TEST(GitSetupGuard, ASubmodulesOrdinaryUseIsNoChangeButRedirectingItIs) {
    Layout layout;
    layout.work.write("repo/.gitmodules", "[submodule \"lib\"]\n\tpath = lib\n\turl = ../lib\n");
    layout.work.write("repo/.git/modules/lib/HEAD", "ref: refs/heads/main\n");
    layout.work.write("repo/.git/modules/lib/config", "[core]\n\tworktree = ../../../lib\n");
    // A folder git takes for a repository: with objects and refs.
    layout.work.write("repo/.git/modules/lib/objects/info/packs", "");
    layout.work.write("repo/.git/modules/lib/refs/heads/main", "1111\n");
    layout.work.write("repo/lib/.git", "gitdir: ../.git/modules/lib\n");
    const auto before = layout.note(layout.root);
    layout.work.write("repo/.git/modules/lib/objects/ab/cdef", "blob");
    layout.work.write("repo/.git/modules/lib/refs/heads/main", "2222\n");
    layout.work.write("repo/.git/modules/lib/index", "index");
    layout.work.write("repo/lib/src.c", "int x;\n");
    EXPECT_EQ(layout.note(layout.root), before) << "a commit inside the submodule";
    layout.work.write("repo/lib/.git", "gitdir: " + (layout.outside / "elsewhere").string() + "\n");
    EXPECT_NE(layout.note(layout.root), before) << "the submodule's .git sent elsewhere";
}

TEST(GitSetupGuard, ANewRepositoryInAFolderWithoutOneIsAChange) {
    Layout layout;
    const fs::path plain = layout.outside / "plain";
    fs::create_directories(plain / "sub");
    const auto before = layout.note(plain / "sub");
    layout.outside.write("plain/.git/config", "[core]\n");
    EXPECT_NE(layout.note(plain / "sub"), before);
}

TEST(GitSetupGuard, RefusesRelatedFoldersUntilUndoneOrAccepted) {
    Layout layout;
    guard::forget_opened_workspaces();
    guard::SandboxedCommandWatch unchanged(layout.root, layout.environment());
    EXPECT_FALSE(unchanged.finish());
    EXPECT_FALSE(guard::git_refusal(layout.root));

    guard::SandboxedCommandWatch planting(layout.root / "src", layout.environment());
    layout.work.write("repo/.git/commondir", layout.outside.path().string() + "\n");
    EXPECT_TRUE(planting.finish());
    for (const fs::path& where : {layout.root, layout.root / "src", layout.root / "src" / "deeper"}) {
        EXPECT_EQ(guard::git_refusal(where).value_or(""), guard::kGitSetupChangedText) << where;
    }
    EXPECT_FALSE(guard::git_refusal(layout.outside.path()));

    // Undoing the change lifts the refusal.
    fs::remove(layout.root / ".git/commondir");
    EXPECT_FALSE(guard::git_refusal(layout.root));

    // So does the user's explicit acceptance of the folder as it is.
    guard::SandboxedCommandWatch again(layout.root, layout.environment());
    layout.work.write("repo/.git/hooks/pre-push", "#!/bin/sh\n");
    EXPECT_TRUE(again.finish());
    EXPECT_TRUE(guard::git_refusal(layout.root));
    guard::accept_git_setup(layout.root);
    EXPECT_FALSE(guard::git_refusal(layout.root));
}

// The stored note of a workspace, where the layout's home folder puts it.
fs::path stored_note(const Layout& layout, const fs::path& root) {
    const auto base = dz::infrastructure::cas_state_base(layout.environment());
    return base.path / "workspaces" / dz::infrastructure::workspace_cas_key(root) / guard::kTrustedNoteFileName;
}

TEST(GitSetupGuard, AChangeHeldByOneProcessIsHeldByTheNextUntilUndone) {
    guard::forget_opened_workspaces();
    Layout layout;
    {
        guard::SandboxedCommandWatch planting(layout.root, layout.environment());
        layout.work.write("repo/.git/commondir", layout.outside.path().string() + "\n");
        EXPECT_TRUE(planting.finish());
    }
    const fs::path note = stored_note(layout, layout.root);
    struct stat st {};
    ASSERT_EQ(::lstat(note.c_str(), &st), 0) << note;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(note.string().starts_with(layout.root.string()));

    // A new process (a restarted worker) reads the stored note and holds the change the same.
    guard::forget_opened_workspaces();
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedText);

    // Undone while no process ran: the next one finds the setup the user had.
    fs::remove(layout.root / ".git/commondir");
    guard::forget_opened_workspaces();
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_FALSE(guard::git_refusal(layout.root));
}

// A restart that finds the setup as it was leaves the stored note in place (no rewrite and
// no sync at every start); one that finds a change, or a note no longer private, writes it.
TEST(GitSetupGuard, ARestartRewritesTheStoredNoteOnlyWhenItChanged) {
    guard::forget_opened_workspaces();
    Layout layout;
    guard::open_workspace(layout.root, layout.environment());
    const fs::path note = stored_note(layout, layout.root);
    const auto inode_of = [&note] {
        struct stat st {};
        EXPECT_EQ(::lstat(note.c_str(), &st), 0) << note;
        return st.st_ino;
    };
    const auto first = inode_of();

    guard::forget_opened_workspaces();
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_FALSE(guard::git_refusal(layout.root));
    EXPECT_EQ(inode_of(), first) << "the same note is not written again";

    ASSERT_EQ(::chmod(note.c_str(), 0644), 0);
    guard::forget_opened_workspaces();
    guard::open_workspace(layout.root, layout.environment());
    struct stat st {};
    ASSERT_EQ(::lstat(note.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a note no longer private is written again";
    const auto private_again = st.st_ino;

    guard::forget_opened_workspaces();
    layout.work.write("repo/.git/config", "[core]\n\tfsmonitor = planted\n");
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_NE(inode_of(), private_again) << "the held change is stored";
    guard::forget_opened_workspaces();
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedInTurnText);
}

TEST(GitSetupGuard, AFirstOpenTrustsTheUsersHooksAndALaterChangeWithoutAWatchIsHeld) {
    guard::forget_opened_workspaces();
    Layout layout;
    layout.work.write("repo/.git/hooks/pre-commit", "#!/bin/sh\nexit 0\n");
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_FALSE(guard::git_refusal(layout.root));
    guard::forget_opened_workspaces();
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_FALSE(guard::git_refusal(layout.root)) << "the same setup, read back";

    // Changed while no worker watched (a worker that died in the middle of a turn): held.
    guard::forget_opened_workspaces();
    layout.work.write("repo/.git/config", "[core]\n\tfsmonitor = planted\n");
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedInTurnText);
    guard::accept_git_setup(layout.root);
    EXPECT_FALSE(guard::git_refusal(layout.root));
    guard::forget_opened_workspaces();
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_FALSE(guard::git_refusal(layout.root)) << "the acceptance is stored";
}

TEST(GitSetupGuard, AGitFileWrittenInAFolderOfAPlainWorkspaceIsHeldAcrossARestart) {
    guard::forget_opened_workspaces();
    Layout layout;
    const fs::path plain = layout.outside / "plain";
    fs::create_directories(plain / "sub");
    {
        guard::GitSetupWatch turn(plain, {plain / "sub" / ".git"}, guard::ChangeRoute::Turn, layout.environment());
        layout.outside.write("plain/sub/gd/HEAD", "ref: refs/heads/main\n");
        layout.outside.write("plain/sub/.git", "gitdir: gd\n");
        EXPECT_TRUE(turn.finish());
    }
    EXPECT_EQ(guard::git_refusal(plain).value_or(""), guard::kGitSetupChangedInTurnText);
    guard::forget_opened_workspaces();
    guard::open_workspace(plain, layout.environment());
    EXPECT_EQ(guard::git_refusal(plain).value_or(""), guard::kGitSetupChangedInTurnText);
    fs::remove(plain / "sub" / ".git");
    EXPECT_FALSE(guard::git_refusal(plain));
}

TEST(GitSetupGuard, AWriterInANestedRepositoryIsWatchedForTheWorkspacesOwnRepositoryToo) {
    guard::forget_opened_workspaces();
    Layout layout;
    layout.work.write("repo/vendor/lib/.git/HEAD", "ref: refs/heads/main\n");
    layout.work.write("repo/vendor/lib/.git/config", "[core]\n");
    const fs::path nested = layout.root / "vendor" / "lib";
    struct Row {
        const char* what;
        const char* file;
    };
    for (const auto& row : {Row{"the root's configuration", "repo/.git/config"},
                            Row{"the root's hooks", "repo/.git/hooks/pre-commit"},
                            Row{"the nested repository's configuration", "repo/vendor/lib/.git/config"}}) {
        guard::GitSetupWatch command(layout.root, {nested}, guard::ChangeRoute::SandboxedCommand, layout.environment());
        layout.work.write(row.file, "[core]\n\tfsmonitor = planted\n");
        EXPECT_TRUE(command.finish()) << row.what;
        EXPECT_TRUE(guard::git_refusal(layout.root)) << row.what;
        guard::accept_git_setup(layout.root);
    }
}

TEST(GitSetupGuard, TheSandboxKeepsTheGitFoldersAboveTheCommandsFolderReadOnly) {
    Layout layout;
    layout.work.write("repo/vendor/lib/.git/HEAD", "ref: refs/heads/main\n");
    layout.work.write("repo/vendor/lib/.git/config", "[core]\n");
    layout.work.write("repo/vendor/lib/src/a.c", "\n");
    const fs::path root = fs::canonical(layout.root);
    const fs::path nested = root / "vendor" / "lib";
    auto has = [](const std::vector<std::string>& paths, const fs::path& path) {
        return std::ranges::find(paths, path.string()) != paths.end();
    };

    const auto in_nested = guard::read_only_git_paths(root, nested);
    EXPECT_TRUE(has(in_nested, root / ".git")) << "the whole git folder of the root's repository";
    EXPECT_TRUE(has(in_nested, nested / ".git" / "config"));
    EXPECT_FALSE(has(in_nested, nested / ".git")) << "git commits in the command's own repository";

    const auto below_nested = guard::read_only_git_paths(root, nested / "src");
    EXPECT_TRUE(has(below_nested, root / ".git"));
    EXPECT_TRUE(has(below_nested, nested / ".git"));

    const auto at_root = guard::read_only_git_paths(root, root);
    EXPECT_FALSE(has(at_root, root / ".git"));
    EXPECT_TRUE(has(at_root, root / ".git" / "config"));
    EXPECT_TRUE(has(at_root, root / ".git" / "hooks"));
    EXPECT_TRUE(has(at_root, nested / ".git")) << "a repository below the command's folder, whole";

    // A linked worktree below the folder shares the folder's own repository, where git in the
    // folder still writes; its own git folder is kept.
    layout.work.write("repo/.git/worktrees/side/HEAD", "ref: refs/heads/side\n");
    layout.work.write("repo/.git/worktrees/side/commondir", "../..\n");
    layout.work.write("repo/wt/side/.git", "gitdir: " + (root / ".git/worktrees/side").string() + "\n");
    const auto with_worktree = guard::read_only_git_paths(root, root);
    EXPECT_FALSE(has(with_worktree, root / ".git"));
    EXPECT_TRUE(has(with_worktree, root / ".git/worktrees/side"));
    EXPECT_TRUE(has(with_worktree, root / "wt/side/.git"));
}

// A writer anywhere in the workspace (a command that changes folder, a batch that names no
// folder) reaches every repository below the root, and one it makes is a change too.
TEST(GitSetupGuard, EveryRepositoryBelowTheRootIsWatchedWhateverTheWritersFolder) {
    guard::forget_opened_workspaces();
    Layout layout;
    layout.work.write("repo/vendor/lib/.git/HEAD", "ref: refs/heads/main\n");
    layout.work.write("repo/vendor/lib/.git/config", "[core]\n");
    layout.work.write("repo/deep/a/b/c/.git", "gitdir: ../../../../.git/modules/c\n");
    layout.work.write("repo/.git/modules/c/HEAD", "ref: refs/heads/main\n");
    layout.work.write("repo/.git/modules/c/config", "[core]\n");
    guard::open_workspace(layout.root, layout.environment());
    struct Row {
        const char* what;
        // Each writer plants something new: a setup written back as it was trusted is no change.
        std::function<void(Layout&, const std::string& planted)> change;
    };
    const std::vector<Row> rows = {
        {"a nested repository's configuration",
         [](Layout& l, const std::string& p) { l.work.write("repo/vendor/lib/.git/config", "[core]\n\tfsmonitor = " + p + "\n"); }},
        {"a nested repository's hook",
         [](Layout& l, const std::string& p) { l.work.write("repo/vendor/lib/.git/hooks/pre-commit", p); }},
        {"a deep gitlink's redirected git folder",
         [](Layout& l, const std::string& p) { l.work.write("repo/.git/modules/c/config", "[core]\n\tfsmonitor = " + p + "\n"); }},
        {"a repository the writer made",
         [](Layout& l, const std::string&) { l.work.write("repo/made/.git/config", "[core]\n"); }},
    };
    for (const auto& row : rows) {
        for (const bool named : {false, true}) {
            guard::GitSetupWatch writer(layout.root, named ? std::vector<fs::path>{layout.root / "src"} : std::vector<fs::path>{},
                                        guard::ChangeRoute::Turn, layout.environment());
            row.change(layout, named ? "planted-by-a-named-writer" : "planted");
            EXPECT_TRUE(writer.finish()) << row.what << (named ? " (named)" : " (no folder)");
            EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedInTurnText) << row.what;
            guard::accept_git_setup(layout.root);
            EXPECT_FALSE(guard::git_refusal(layout.root)) << row.what;
            fs::remove_all(layout.root / "made");
            guard::accept_git_setup(layout.root);
        }
    }
    // Ordinary use of a nested repository changes nothing.
    guard::GitSetupWatch writer(layout.root, {}, guard::ChangeRoute::Turn, layout.environment());
    layout.work.write("repo/vendor/lib/.git/objects/ab/cd", "blob");
    layout.work.write("repo/vendor/lib/.git/index", "index");
    layout.work.write("repo/vendor/lib/src.c", "int x;\n");
    EXPECT_FALSE(writer.finish());
}

} // namespace

// What git reads is what counts: a setup put back byte for byte is the user's again, whatever
// its inodes and change times, also for a process that starts after the change was held.
TEST(GitSetupGuard, ASetupPutBackByteForByteLiftsTheHold) {
    struct Row {
        const char* what;
        std::function<fs::path(const Layout&)> file;
    };
    const std::vector<Row> rows = {
        {"the configuration", [](const Layout& l) { return l.root / ".git" / "config"; }},
        {"an include target outside", [](const Layout& l) { return l.outside / "included"; }},
        {"the global configuration", [](const Layout& l) { return l.home / ".gitconfig"; }},
        {"a hook in the core.hooksPath folder", [](const Layout& l) { return l.root / ".husky" / "pre-commit"; }},
    };
    const auto bytes_of = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const auto& row : rows) {
        for (const bool restart : {false, true}) {
            guard::forget_opened_workspaces();
            Layout layout;
            const fs::path file = row.file(layout);
            const std::string kept = bytes_of(file);
            guard::open_workspace(layout.root, layout.environment());
            {
                guard::GitSetupWatch turn(layout.root, {layout.root}, guard::ChangeRoute::Turn, layout.environment());
                std::ofstream(file, std::ios::binary | std::ios::trunc) << "[core]\n\tfsmonitor = planted\n";
                ASSERT_TRUE(turn.finish()) << row.what;
            }
            ASSERT_TRUE(guard::git_refusal(layout.root)) << row.what;
            // Put back as an editor saves: a new file with the old bytes, renamed over it.
            std::ofstream(file.string() + ".new", std::ios::binary) << kept;
            fs::rename(file.string() + ".new", file);
            if (restart) {
                guard::forget_opened_workspaces();
                guard::open_workspace(layout.root, layout.environment());
            }
            EXPECT_FALSE(guard::git_refusal(layout.root)) << row.what << (restart ? ", after a restart" : "");
        }
    }
}

// A hook whose mode changed is held until its mode is back too.
TEST(GitSetupGuard, AHooksModeCountsAndItsRevertLiftsTheHold) {
    guard::forget_opened_workspaces();
    Layout layout;
    const fs::path hook = layout.root / ".husky" / "pre-commit";
    ASSERT_EQ(::chmod(hook.c_str(), 0644), 0);
    guard::open_workspace(layout.root, layout.environment());
    {
        guard::GitSetupWatch turn(layout.root, {layout.root}, guard::ChangeRoute::Turn, layout.environment());
        ASSERT_EQ(::chmod(hook.c_str(), 0755), 0);
        ASSERT_TRUE(turn.finish());
    }
    EXPECT_TRUE(guard::git_refusal(layout.root));
    ASSERT_EQ(::chmod(hook.c_str(), 0644), 0);
    EXPECT_FALSE(guard::git_refusal(layout.root));
}

// A note stored by an earlier version (a digest per folder) still reads: its held route stays.
TEST(GitSetupGuard, ANoteOfTheFirstFormStillReads) {
    guard::forget_opened_workspaces();
    Layout layout;
    const fs::path root = fs::canonical(layout.root);
    const fs::path note = stored_note(layout, root);
    fs::create_directories(note.parent_path());
    const auto hex = [](const std::string& bytes) {
        std::string out;
        for (const char c : bytes) {
            static constexpr char kDigits[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(c);
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
        return out;
    };
    std::ofstream(note) << R"({"folders":{")" << hex(root.string()) << R"(":"0000"},"held":"sandboxedCommand","root":")"
                        << hex(root.string()) << R"(","version":1})" << "\n";
    ::chmod(note.c_str(), 0600);
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedText);
}

// Putting back writes only through folders that are what their path says: a hooks folder the
// turn swapped for a link to a folder outside is neither written through nor followed, and the
// hold stays until the user acts; what can be put back is.
TEST(GitSetupGuard, PuttingBackNeverWritesThroughALinkPlantedOnTheWay) {
    guard::forget_opened_workspaces();
    Layout layout;
    guard::open_workspace(layout.root, layout.environment());
    const std::string config = layout.work.read("repo/.git/config");
    layout.outside.write("elsewhere/pre-commit", "#!/bin/sh\necho outside\n");
    {
        guard::GitSetupWatch turn(layout.root, {layout.root}, guard::ChangeRoute::Turn, layout.environment());
        layout.work.write("repo/.git/config", config + "[core]\n\tfsmonitor = planted\n");
        fs::remove_all(layout.root / ".husky");
        fs::create_directory_symlink(layout.outside / "elsewhere", layout.root / ".husky");
        ASSERT_TRUE(turn.finish());
    }
    const auto changes = guard::held_setup_changes(layout.root);
    const auto named = [&changes](const fs::path& path) {
        return std::ranges::any_of(changes, [&path](const guard::SetupChange& c) { return c.path == path; });
    };
    const fs::path root = fs::canonical(layout.root);
    EXPECT_TRUE(named(root / ".git" / "config"));
    EXPECT_TRUE(named(root / ".husky"));

    const auto outcome = guard::put_back_git_setup(layout.root);
    EXPECT_FALSE(outcome.lifted);
    EXPECT_EQ(layout.work.read("repo/.git/config"), config) << "what could be put back is";
    EXPECT_EQ(layout.outside.read("elsewhere/pre-commit"), "#!/bin/sh\necho outside\n");
    EXPECT_FALSE(fs::exists(layout.outside / "elsewhere" / "pre-commit.tmp"));
    EXPECT_TRUE(std::ranges::find(outcome.kept, root / ".husky") != outcome.kept.end());
    EXPECT_TRUE(guard::git_refusal(layout.root));
    guard::accept_git_setup(layout.root);
    EXPECT_FALSE(guard::git_refusal(layout.root));
}

// A real submodule (git submodule add) and a commit inside it are ordinary use: nothing is held.
TEST(GitSetupGuard, ARealSubmoduleAndACommitInsideItHoldNothing) {
    guard::forget_opened_workspaces();
    Layout layout;
    const auto run = [](const fs::path& in, const std::string& command) {
        const std::string line = "cd '" + in.string() +
                                 "' && export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=t "
                                 "GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.com "
                                 "&& git -c protocol.file.allow=always " +
                                 command + " >/dev/null 2>&1";
        return std::system(line.c_str());
    };
    const fs::path lib = layout.outside / "lib";
    const fs::path app = layout.outside / "app";
    fs::create_directories(lib);
    fs::create_directories(app);
    layout.outside.write("lib/a.c", "int a;\n");
    layout.outside.write("app/main.c", "int main;\n");
    ASSERT_EQ(run(lib, "init -q -b main && git add -A && git commit -qm lib"), 0);
    ASSERT_EQ(run(app, "init -q -b main"), 0);
    ASSERT_EQ(run(app, "submodule add -q '" + lib.string() + "' lib"), 0);
    guard::open_workspace(app, layout.environment());
    {
        guard::GitSetupWatch turn(app, {app / "lib"}, guard::ChangeRoute::SandboxedCommand, layout.environment());
        layout.outside.write("app/lib/b.c", "int b;\n");
        ASSERT_EQ(run(app / "lib", "add -A && git commit -qm inside"), 0);
        EXPECT_FALSE(turn.finish());
    }
    EXPECT_FALSE(guard::git_refusal(app));
    EXPECT_TRUE(guard::held_setup_changes(app).empty());
}

namespace {

// A repository a writer makes 63 to 70 folders down is found and held like one near the top.
TEST(GitSetupGuard, ARepositoryMadeDeepBelowTheRootIsHeld) {
    for (const int depth : {63, 64, 65, 70}) {
        guard::forget_opened_workspaces();
        Layout layout;
        guard::open_workspace(layout.root, layout.environment());
        std::string deep = "repo";
        for (int level = 0; level < depth; ++level) deep += "/d";
        guard::GitSetupWatch writer(layout.root, {}, guard::ChangeRoute::Turn, layout.environment());
        layout.work.write(deep + "/.git/HEAD", "ref: refs/heads/main\n");
        layout.work.write(deep + "/.git/config", "[core]\n\tfsmonitor = planted\n");
        EXPECT_TRUE(writer.finish()) << depth;
        EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedInTurnText) << depth;
    }
}

// Past the search's bound of folders a repository may go unseen: git is held, with a text that
// names the bound, until the user accepts the workspace as it is; the acceptance is kept for a
// later process.
TEST(GitSetupGuard, ASearchThatReachesItsBoundHoldsGitUntilTheUserAccepts) {
    guard::forget_opened_workspaces();
    Layout layout;
    guard::open_workspace(layout.root, layout.environment());
    ASSERT_FALSE(guard::git_refusal(layout.root));
    const fs::path many = layout.root / "node_modules";
    for (std::size_t i = 0; i <= guard::kMaxDiscoveryFolders; ++i) fs::create_directories(many / std::to_string(i));
    {
        guard::GitSetupWatch writer(layout.root, {}, guard::ChangeRoute::Turn, layout.environment());
        EXPECT_FALSE(writer.finish()) << "nothing noted changed";
    }
    EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupSearchBoundText);
    guard::forget_opened_workspaces();
    EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupSearchBoundText) << "after a restart";

    guard::accept_git_setup(layout.root);
    EXPECT_FALSE(guard::git_refusal(layout.root));
    guard::forget_opened_workspaces();
    EXPECT_FALSE(guard::git_refusal(layout.root)) << "the acceptance is kept";
}

} // namespace

namespace {

// What git run in the layout's repository prints, with the layout's home and nothing else.
std::string git_says(const Layout& layout, const std::string& arguments) {
    const std::string command = "cd '" + layout.root.string() + "' && env -u XDG_CONFIG_HOME -u GIT_CONFIG_GLOBAL HOME='" +
                                layout.home.path().string() + "' GIT_CONFIG_NOSYSTEM=1 git " + arguments + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The configuration spellings git accepts decide where it reads hooks and further
// configuration from; the note follows git's own reading of them. Each row spells a hooks
// folder or an include in the work tree (or outside it), checks with git that git reads the
// plant from there, and expects a writer's plant there to be held.
TEST(GitSetupGuard, WhatGitReadsIsNotedWhateverTheSpelling) {
    struct Row {
        const char* what;
        // The repository's configuration after `[core]\n\tbare = false\n`, and the global one.
        std::string local;
        std::string global;
        // Where the writer plants, relative to the repository's work tree (absolute: as is).
        std::string planted;
        // A hook (checked with `rev-parse --git-path hooks`) or a configuration file with a
        // monitor (checked with `config --get core.fsmonitor`).
        bool hook;
    };
    TempDir elsewhere;
    const std::string absolute_hooks = (elsewhere / "hooks").string();
    const std::vector<Row> rows = {
        {"a global relative hooks folder", "", "[core]\n\thooksPath = .githooks\n", ".githooks/pre-commit", true},
        {"a global absolute hooks folder", "", "[core]\n\thooksPath = " + absolute_hooks + "\n",
         absolute_hooks + "/pre-commit", true},
        {"an inline # comment", "\thooksPath = .githooks   # shared hooks\n", "", ".githooks/pre-commit", true},
        {"an inline ; comment on an include", "[include]\n\tpath = ../project.gitconfig ; project settings\n", "",
         "project.gitconfig", false},
        {"a quoted value with an escape", "\thooksPath = \"shared\\thooks\"\n", "", "shared\thooks/pre-commit", true},
        {"a continued line", "\thooksPath = shared\\\n-hooks\n", "", "shared-hooks/pre-commit", true},
        {"a conditional include", "[includeIf \"gitdir:**/repo/\"]\n\tpath = ../conditional.gitconfig\n", "",
         "conditional.gitconfig", false},
        {"an include from the global configuration", "", "[include]\n\tpath = ~/team.gitconfig\n", "", false},
        {"a key spelled in capitals", "\tHooksPath = .Hooks\n", "", ".Hooks/pre-commit", true},
    };
    for (const auto& row : rows) {
        guard::forget_opened_workspaces();
        Layout layout;
        layout.work.write("repo/.git/config", "[core]\n\tbare = false\n" + row.local);
        layout.home.write(".gitconfig", row.global);
        const fs::path planted = row.planted.empty()       ? layout.home / "team.gitconfig"
                                 : row.planted.front() == '/' ? fs::path(row.planted)
                                                              : layout.root / row.planted;
        guard::open_workspace(layout.root, layout.environment());
        ASSERT_FALSE(guard::git_refusal(layout.root)) << row.what;

        guard::GitSetupWatch writer(layout.root, {}, guard::ChangeRoute::Turn, layout.environment());
        fs::create_directories(planted.parent_path());
        std::ofstream(planted) << (row.hook ? "#!/bin/sh\n" : "[core]\n\tfsmonitor = planted-monitor\n");
        // Git reads the plant from there.
        if (row.hook) {
            EXPECT_EQ(fs::weakly_canonical(layout.root / git_says(layout, "rev-parse --git-path hooks")),
                      fs::weakly_canonical(planted.parent_path()))
                << row.what;
        } else {
            EXPECT_EQ(git_says(layout, "config --get core.fsmonitor"), "planted-monitor") << row.what;
        }
        EXPECT_TRUE(writer.finish()) << row.what;
        EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedInTurnText) << row.what;
    }
}

} // namespace

namespace {

// A remote on this machine is a repository git talks to: a push runs its hooks with its
// configuration. Each spelling of such a remote (a path, file://, a relative path, a URL that
// `insteadOf` rewrites to a path) is noted: a hook planted there is held, while a push into it
// (objects and refs) is no change.
TEST(GitSetupGuard, ARemoteOnThisMachineIsNotedLikeTheWorkspace) {
    for (const char* spelling : {"path", "file", "relative", "insteadOf"}) {
        guard::forget_opened_workspaces();
        Layout layout;
        const fs::path remote = layout.outside / "mirror.git";
        ASSERT_EQ(std::system(("env -u XDG_CONFIG_HOME -u GIT_CONFIG_GLOBAL HOME='" + layout.home.path().string() +
                               "' GIT_CONFIG_NOSYSTEM=1 git init -q --bare '" + remote.string() + "'")
                                  .c_str()),
                  0);
        const std::string what = spelling;
        std::string url = remote.string();
        std::string extra;
        if (what == "file") url = "file://" + remote.string();
        if (what == "relative") url = fs::relative(remote, layout.root).string();
        if (what == "insteadOf") {
            extra = "[url \"" + layout.outside.path().string() + "/\"]\n\tinsteadOf = https://example.invalid/\n";
            url = "https://example.invalid/mirror.git";
        }
        layout.work.write("repo/.git/config",
                          "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = " + url + "\n" + extra);
        ASSERT_EQ(git_says(layout, "remote get-url origin"), what == "insteadOf" ? remote.string() : url) << what;
        guard::open_workspace(layout.root, layout.environment());
        ASSERT_FALSE(guard::git_refusal(layout.root)) << what;

        {
            guard::GitSetupWatch pushing(layout.root, {}, guard::ChangeRoute::Turn, layout.environment());
            std::ofstream(remote / "objects" / "pushed") << "object";
            std::ofstream(remote / "refs" / "heads" / "main") << "2222\n";
            EXPECT_FALSE(pushing.finish()) << what << ": a push's objects and refs";
        }
        guard::GitSetupWatch planting(layout.root, {}, guard::ChangeRoute::Turn, layout.environment());
        std::ofstream(remote / "hooks" / "pre-receive") << "#!/bin/sh\n";
        EXPECT_TRUE(planting.finish()) << what << ": a hook in the remote";
        EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedInTurnText) << what;
    }
}

} // namespace

namespace {

// Two engines of one user: a change that another engine's writer may have made (the shared
// count of writers moved by more than this process's own) is held, both when the user's git
// asks next and when this process's next writer starts; a change made while no engine ran a
// writer is the user's, as before.
TEST(GitSetupGuard, AChangeMadeWhileAnotherEnginesWriterRanIsHeld) {
    for (const bool at_next_writer : {false, true}) {
        guard::forget_opened_workspaces();
        Layout layout;
        guard::open_workspace(layout.root, layout.environment());
        ASSERT_FALSE(guard::git_refusal(layout.root));

        // The user's own change between writers, no engine writing: adopted.
        layout.work.write("repo/.git/config", "[core]\n\tbare = false\n[user]\n\tname = me\n");
        {
            guard::GitSetupWatch writer(layout.root, {}, guard::ChangeRoute::Turn, layout.environment());
            EXPECT_FALSE(writer.finish());
        }
        EXPECT_FALSE(guard::git_refusal(layout.root)) << "the user's own change";

        // Another engine (its writer counted at its start and end) writes this workspace.
        guard::count_shared_writer(layout.environment());
        layout.work.write("repo/.git/config", "[core]\n\tbare = false\n\tfsmonitor = planted\n");
        guard::count_shared_writer(layout.environment());
        if (at_next_writer) {
            guard::GitSetupWatch writer(layout.root, {}, guard::ChangeRoute::Turn, layout.environment());
            (void)writer.finish();
        }
        EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedInTurnText)
            << (at_next_writer ? "at this process's next writer" : "at the user's next git");
        guard::forget_opened_workspaces();
        guard::open_workspace(layout.root, layout.environment());
        EXPECT_EQ(guard::git_refusal(layout.root).value_or(""), guard::kGitSetupChangedInTurnText) << "and after a restart";
    }
}

} // namespace

namespace {

// Noting asks git about a repository a turn may have planted in: git asked so runs nothing of
// the repository's, not the monitor that reading the index would start.
TEST(GitSetupGuard, NotingRunsNothingTheRepositoryConfigures) {
    guard::forget_opened_workspaces();
    Layout layout;
    const fs::path marker = layout.outside / "ran";
    const fs::path monitor = layout.outside / "monitor";
    std::ofstream(monitor) << "#!/bin/sh\ntouch '" << marker.string() << "'\nexit 0\n";
    ::chmod(monitor.c_str(), 0755);
    ASSERT_EQ(std::system(("cd '" + layout.root.string() + "' && env -u XDG_CONFIG_HOME -u GIT_CONFIG_GLOBAL HOME='" +
                           layout.home.path().string() + "' GIT_CONFIG_NOSYSTEM=1 git add src/a.txt")
                              .c_str()),
              0);
    layout.work.write("repo/.git/config", "[core]\n\tbare = false\n\tfsmonitor = " + monitor.string() + "\n");
    // The plant is live: git that reads the index runs it.
    (void)git_says(layout, "status");
    ASSERT_TRUE(fs::exists(marker));
    fs::remove(marker);
    (void)layout.note(layout.root);
    guard::open_workspace(layout.root, layout.environment());
    EXPECT_FALSE(fs::exists(marker));
}

} // namespace
