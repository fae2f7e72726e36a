// ctest-labels: s08
// What counts as a change of the git setup a later git outside the sandbox would read, and
// what is ordinary git use that leaves it alone.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/git_setup_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace guard = dz::infrastructure::git_setup_guard;
using dz::testing::TempDir;

// A complete repository is written by hand into temporary folders, so no git program has to run.
// The home, the work tree and the folder outside it are separate, which lets a test change one
// source of git setup and leave the others as they were. A test takes a snapshot with note, makes
// its change, and compares a second snapshot with the first.
struct Layout {
    TempDir home;
    TempDir work;
    TempDir outside;
    // Members are initialised in the order of their declaration, so work must stay above root,
    // which is built from it.
    fs::path root = work / "repo";

    Layout() {
        work.write("repo/.git/HEAD", "ref: refs/heads/main\n");
        // The configuration points at two further places: the hooks folder .husky inside the work
        // tree, and an included file in the outside folder. Rows that touch only those places must
        // count as changes although .git itself stays the same.
        work.write("repo/.git/config", "[core]\n\tbare = false\n\thooksPath = .husky\n[include]\n\tpath = " +
                                           (outside / "included").string() + "\n");
        work.write("repo/.git/objects/info/packs", "");
        work.write("repo/.git/refs/heads/main", "0000\n");
        // Git does not run a hook whose name ends in .sample, so the starting state has a hooks
        // folder without an active hook in it.
        work.write("repo/.git/hooks/pre-commit.sample", "#!/bin/sh\n");
        work.write("repo/.husky/pre-commit", "#!/bin/sh\n");
        work.write("repo/src/a.txt", "a\n");
        outside.write("included", "[user]\n\tname = x\n");
        home.write(".gitconfig", "[user]\n\temail = x@example.com\n");
    }
    // The reader knows HOME and answers nullopt for every other name, so variables of the machine
    // running the test do not reach the guard through it. The path is captured as a string of its
    // own, so the reader holds no reference to the Layout.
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
             // These writes share one row, so the row fails if even one of them counts as a setup
             // change.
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
        {".git replaced by a file", [](Layout& l) {
             // The folder has to go first, since a file cannot be written under a name that a
             // directory still holds.
             fs::remove_all(l.root / ".git");
             l.work.write("repo/.git", "gitdir: " + l.outside.path().string() + "\n");
         },
         true},
    };
    for (const auto& row : rows) {
        // Each row gets a fresh layout, so an earlier row's change cannot make a later row pass.
        Layout layout;
        const auto before = layout.note(layout.root);
        row.change(layout);
        EXPECT_EQ(layout.note(layout.root) != before, row.changes) << row.what;
    }
}

TEST(GitSetupGuard, ANewRepositoryInAFolderWithoutOneIsAChange) {
    Layout layout;
    const fs::path plain = layout.outside / "plain";
    fs::create_directories(plain / "sub");
    // The snapshot is taken of the subfolder while the new .git appears in its parent, so the test
    // passes only if the guard looks in the folders above as well.
    const auto before = layout.note(plain / "sub");
    layout.outside.write("plain/.git/config", "[core]\n");
    EXPECT_NE(layout.note(plain / "sub"), before);
}

TEST(GitSetupGuard, RefusesRelatedFoldersUntilUndoneOrAccepted) {
    Layout layout;
    // A watch is made before the command and finished after it. With nothing changed in between,
    // finish gives false and leaves no refusal behind.
    guard::SandboxedCommandWatch unchanged(layout.root, layout.environment());
    EXPECT_FALSE(unchanged.finish());
    EXPECT_FALSE(guard::git_refusal(layout.root));

    guard::SandboxedCommandWatch planting(layout.root / "src", layout.environment());
    layout.work.write("repo/.git/commondir", layout.outside.path().string() + "\n");
    EXPECT_TRUE(planting.finish());
    // The watch was on src, yet the refusal covers the repository root above it and also a path
    // below it that was never created.
    for (const fs::path& where : {layout.root, layout.root / "src", layout.root / "src" / "deeper"}) {
        // value_or turns a missing refusal into an empty text, so the check fails with a readable
        // difference instead of reading an empty optional.
        EXPECT_EQ(guard::git_refusal(where).value_or(""), guard::kGitSetupChangedText) << where;
    }
    EXPECT_FALSE(guard::git_refusal(layout.outside.path()));

    // Undoing the change lifts the refusal.
    fs::remove(layout.root / ".git/commondir");
    // No call to the guard stands between the removal and this check, so git_refusal has to look
    // at the present state and not just at a stored verdict.
    EXPECT_FALSE(guard::git_refusal(layout.root));

    // So does the user's explicit acceptance of the folder as it is.
    guard::SandboxedCommandWatch again(layout.root, layout.environment());
    layout.work.write("repo/.git/hooks/pre-push", "#!/bin/sh\n");
    EXPECT_TRUE(again.finish());
    EXPECT_TRUE(guard::git_refusal(layout.root));
    // The new hook is still on disk here, so it is the acceptance alone that lifts the refusal.
    guard::accept_git_setup(layout.root);
    EXPECT_FALSE(guard::git_refusal(layout.root));
}

} // namespace
