// ctest-labels: s09
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/unique_fd.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;

namespace {

using Lines = std::vector<std::string>;

using dz::testing::error_of;


// Each test gets a fresh workspace and store. The order of the members matters: the store opens on
// the folder of ws, so ws has to be built first and destroyed last.
class CasRestoreFixture : public ::testing::Test {
protected:
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed
    // capture marks the test as failed but lets it run on.
    std::string capture(std::string_view label, std::uint64_t turn) {
        auto id = store.capture_snapshot(label, turn);
        EXPECT_TRUE(id) << id.error().rendered();
        return id.value_or("");
    }
    // Counts the manifests found on disk, so safety snapshots taken by an undo or restore are
    // included. The tests use this to show that a refused or empty operation stored none.
    std::size_t snapshot_count() const { return load_manifests_with_paths(store.cas_root()).size(); }
    // Returns a copy of the first manifest with this label, since the loaded list is gone once the
    // function returns.
    std::optional<dz::domain::types::CasSnapshotManifest> snapshot_labelled(std::string_view label) const {
        for (auto& m : load_manifests_with_paths(store.cas_root())) {
            if (m.label == label) return *m.body().value();
        }
        return std::nullopt;
    }
    // True when neither a temporary file in the workspace nor the staging record in the store is
    // left. It is checked after successes, refusals and roll backs alike.
    bool clean() const {
        return !has_name_containing(ws.root(), ".vaveviv-cas-tmp-") &&
               !fs::exists(store.cas_root() / ".restore.staging.json");
    }
};

TEST_F(CasRestoreFixture, UndoOfATurnThatChangedNothingIsEmpty) {
    ws.write("a.txt", "a");
    const std::string pre = capture("pre-turn", 1);
    const std::string post = capture("post-turn", 1);
    auto lines = store.undo_turn_changes(pre, post, false);
    ASSERT_TRUE(lines) << lines.error().rendered();
    EXPECT_TRUE(lines->empty());
    // Still the two captures made above: an undo with nothing to do takes no safety snapshot.
    EXPECT_EQ(snapshot_count(), 2u);
}

TEST_F(CasRestoreFixture, UndoPutsBackWhatTheTurnChanged) {
    ws.write("modified.txt", "before");
    ws.write("deleted.txt", "was here");
    ws.write("other.txt", "untouched");
    const std::string pre = capture("pre-turn", 3);
    ws.write("modified.txt", "after");
    ws.remove("deleted.txt");
    // The folder is new as well, so the undo has to remove it along with the file. The check that
    // "created" is gone covers this.
    ws.write("created/new.txt", "new");
    const std::string post = capture("post-turn", 3);
    const Tree turned = ws.tree();

    auto lines = store.undo_turn_changes(pre, post, false);
    ASSERT_TRUE(lines) << lines.error().rendered();
    // Removals are listed first, then the restored files by path. other.txt is not mentioned
    // because the turn left it alone.
    EXPECT_EQ(*lines, (Lines{"[Removed] created/new.txt", "[Restored] deleted.txt", "[Restored] modified.txt"}));
    EXPECT_EQ(ws.read("modified.txt"), "before");
    EXPECT_EQ(ws.read("deleted.txt"), "was here");
    EXPECT_FALSE(ws.exists("created"));
    EXPECT_EQ(ws.read("other.txt"), "untouched");
    EXPECT_TRUE(clean());

    // Before it changes anything, the undo captures the live state under a label built from the id
    // of the post-turn snapshot. The undone state can be looked up by that label.
    const auto safety = snapshot_labelled("pre-undo:" + post);
    ASSERT_TRUE(safety);
    // The safety snapshot carries the number of the turn being undone, here 3.
    EXPECT_EQ(safety->turn_number, 3u);
    // Compares with the tree as it was just before the undo, so the snapshot must hold the turn's
    // content and not the restored one.
    for (const auto& [rel, file] : turned) EXPECT_EQ(safety->files.at(rel).sha256, sha(file.content)) << rel;
}

// Sixty files put back in one folder are made durable together, not each by a flush of its own.
TEST_F(CasRestoreFixture, UndoMakesTheFilesItPutsBackDurableTogether) {
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) ws.write(fmt::format("dir/f{:02}.txt", i), fmt::format("before {}", i));
    const std::string pre = capture("pre-turn", 1);
    for (int i = 0; i < kFiles; ++i) ws.write(fmt::format("dir/f{:02}.txt", i), fmt::format("after {}", i));
    const std::string post = capture("post-turn", 1);
    // Passing false makes this a counter only: synchronisations still succeed. It is created after
    // both captures, so their synchronisations are not counted.
    ScopedCasSyncFault syncs(false);
    auto lines = store.undo_turn_changes(pre, post, false);
    ASSERT_TRUE(lines) << lines.error().rendered();
    EXPECT_EQ(lines->size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ws.read(fmt::format("dir/f{:02}.txt", i)), fmt::format("before {}", i));
    EXPECT_TRUE(clean());
    // One flush for each file would come to at least 60, while the limit is 30. The bound leaves
    // room for a fixed number of flushes without tying the test to an exact figure.
    EXPECT_LT(syncs.count(), static_cast<std::uint64_t>(kFiles / 2));
}

// Files put back in sixty folders: the folders too are made durable together.
TEST_F(CasRestoreFixture, UndoMakesTheFoldersItChangesDurableTogether) {
    constexpr int kFolders = 60;
    for (int i = 0; i < kFolders; ++i) ws.write(fmt::format("d{:02}/f.txt", i), fmt::format("before {}", i));
    const std::string pre = capture("pre-turn", 1);
    for (int i = 0; i < kFolders; ++i) ws.write(fmt::format("d{:02}/f.txt", i), fmt::format("after {}", i));
    // Gives d00 both a file to put back and a file to remove, so one folder is changed in two
    // ways. It also accounts for the extra line: 60 restored and 1 removed make 61.
    ws.write("d00/new.txt", "created by the turn");
    const std::string post = capture("post-turn", 1);
    ScopedCasSyncFault syncs(false);
    auto lines = store.undo_turn_changes(pre, post, false);
    ASSERT_TRUE(lines) << lines.error().rendered();
    EXPECT_EQ(lines->size(), static_cast<std::size_t>(kFolders + 1));
    for (int i = 0; i < kFolders; ++i) EXPECT_EQ(ws.read(fmt::format("d{:02}/f.txt", i)), fmt::format("before {}", i));
    EXPECT_FALSE(ws.exists("d00/new.txt"));
    EXPECT_TRUE(clean());
    // Here each file has a folder of its own, so a flush for each changed folder would already
    // reach 60, twice the limit of 30.
    EXPECT_LT(syncs.count(), static_cast<std::uint64_t>(kFolders / 2));
}

TEST_F(CasRestoreFixture, UndoRefusesExternalChangesUnlessForced) {
    ws.write("m.txt", "before");
    ws.write("d.txt", "to delete");
    const std::string pre = capture("pre-turn", 1);
    ws.write("m.txt", "turn");
    ws.write("c.txt", "created by the turn");
    ws.remove("d.txt");
    const std::string post = capture("post-turn", 1);

    // Each edit is paired with a step that takes it back, so every case starts from the state the
    // turn left.
    struct Case {
        std::function<void()> edit;
        std::function<void()> undo_edit;
        std::string message;
    };
    // The turn modified m.txt, created c.txt and deleted d.txt. The cases are an edit after the
    // turn, a deletion, a file created again, and a link in place of a file.
    const Case cases[] = {
        {[&] { ws.write("m.txt", "user"); }, [&] { ws.write("m.txt", "turn"); },
         fmt::format("WouldBlock: 'm.txt' was modified after the turn completed. Use `/undo --force` or `/restore {}` "
                     "to overwrite external edits.",
                     pre)},
        {[&] { ws.remove("c.txt"); }, [&] { ws.write("c.txt", "created by the turn"); },
         "WouldBlock: 'c.txt' was deleted externally after the turn modified it. Use `/undo --force` to restore "
         "anyway."},
        {[&] { ws.write("d.txt", "back"); }, [&] { ws.remove("d.txt"); },
         "WouldBlock: 'd.txt' was re-created externally after the turn deleted it. Use `/undo --force` to overwrite."},
        {[&] {
             ws.remove("m.txt");
             fs::create_symlink("c.txt", ws.root() / "m.txt");
         },
         [&] {
             // The link is removed first so that the write makes a plain file again and does not
             // go through the link into c.txt.
             ws.remove("m.txt");
             ws.write("m.txt", "turn");
         },
         "WouldBlock: 'm.txt' is or traverses a symlink; refusing CAS undo."},
    };
    for (const Case& c : cases) {
        c.edit();
        const Tree edited = ws.tree();
        EXPECT_EQ(error_of(store.undo_turn_changes(pre, post, false)), c.message);
        // A refusal comes before any change: the tree is the same, and the count shows that no
        // safety snapshot was taken either.
        EXPECT_EQ(ws.tree(), edited);
        EXPECT_EQ(snapshot_count(), 2u);
        c.undo_edit();
    }

    // Two outside edits at once, each of which was refused above. c.txt, which the undo would
    // remove, is already gone, and the forced undo has to accept that.
    ws.write("m.txt", "user");
    ws.remove("c.txt");
    auto forced = store.undo_turn_changes(pre, post, true);
    ASSERT_TRUE(forced) << forced.error().rendered();
    EXPECT_EQ(ws.read("m.txt"), "before");
    EXPECT_EQ(ws.read("d.txt"), "to delete");
    EXPECT_FALSE(ws.exists("c.txt"));
    // The overwritten edit is kept in the safety snapshot.
    const auto safety = snapshot_labelled("pre-undo:" + post);
    ASSERT_TRUE(safety);
    // The hash must be that of "user" and not "turn": the snapshot is taken from the live files
    // and not copied from the post-turn one.
    EXPECT_EQ(safety->files.at("m.txt").sha256, sha("user"));
}

TEST_F(CasRestoreFixture, UndoRefusesAPathUnderALinkedFolder) {
    ws.write("dir/f.txt", "one");
    const std::string pre = capture("pre-turn", 1);
    ws.write("dir/f.txt", "two");
    const std::string post = capture("post-turn", 1);
    // After the rename, dir/f.txt still reads "two" through the link, exactly what the post-turn
    // snapshot holds. A comparison of content would find no difference, so the refusal has to come
    // from looking at the folders of the path.
    fs::rename(ws.root() / "dir", ws.root() / "real");
    fs::create_directory_symlink("real", ws.root() / "dir");
    EXPECT_EQ(error_of(store.undo_turn_changes(pre, post, false)),
              "WouldBlock: 'dir/f.txt' is or traverses a symlink; refusing CAS undo.");
}

TEST_F(CasRestoreFixture, MissingSnapshotsAreNamed) {
    const std::string s = capture("pre-turn", 1);
    EXPECT_EQ(error_of(store.undo_turn_changes("x1", s, false)), "Pre-turn snapshot 'x1' not found");
    // The first id is a real snapshot here, so the error can only concern the second. Undo names
    // the two roles apart, while a full restore has just one snapshot to name.
    EXPECT_EQ(error_of(store.undo_turn_changes(s, "x2", false)), "Post-turn snapshot 'x2' not found");
    EXPECT_EQ(error_of(store.restore_full_snapshot("x3")), "Snapshot 'x3' not found");
}

TEST_F(CasRestoreFixture, FullRestoreKeepsFilesThatWereNeverCaptured) {
    ws.write("a.txt", "a1");
    const std::string s = capture("pre-turn", 1);
    ws.write("a.txt", "a2");
    ws.write("b.txt", "new");
    ws.write("node_modules/m.js", "ignored");
    ws.write(".env", "SECRET=1");
    // One byte over the largest size the store takes for a single file, so the snapshot cannot
    // hold this file. Removing it as "not in the snapshot" would lose it for good.
    ws.write("huge.bin", std::string(kMaxSingleBlobBytes + 1, 'h'));
    auto lines = store.restore_full_snapshot(s);
    ASSERT_TRUE(lines) << lines.error().rendered();
    // b.txt is absent from the snapshot but can be captured, so it is removed. The three files
    // that a capture leaves out are not listed. The removal comes first although a.txt sorts
    // before b.txt.
    EXPECT_EQ(*lines, (Lines{"[Removed] b.txt", "[Restored] a.txt"}));
    EXPECT_EQ(ws.read("a.txt"), "a1");
    EXPECT_TRUE(ws.exists("node_modules/m.js"));
    EXPECT_TRUE(ws.exists(".env"));
    EXPECT_TRUE(ws.exists("huge.bin"));
    const auto safety = snapshot_labelled("pre-restore:" + s);
    ASSERT_TRUE(safety);
    // The removed file is in the safety snapshot, so its content can still be had from the store.
    EXPECT_EQ(safety->files.at("b.txt").sha256, sha("new"));
    EXPECT_TRUE(clean());
}

TEST_F(CasRestoreFixture, RestoreOfTheLiveStateChangesNothing) {
    ws.write("a.txt", "a");
    const std::string s = capture("pre-turn", 1);
    auto lines = store.restore_full_snapshot(s);
    ASSERT_TRUE(lines) << lines.error().rendered();
    EXPECT_TRUE(lines->empty());
    // Only the capture above is there: a restore that finds nothing to change takes no safety
    // snapshot.
    EXPECT_EQ(snapshot_count(), 1u);
}

// Runs once with content that compresses badly and once with content that compresses well.
TEST_F(CasRestoreFixture, DamagedObjectStopsUndoAndRestoreUntilACaptureReplacesIt) {
    for (const bool compressible : {false, true}) {
        const std::string content = sample_content(compressible, 5000);
        ws.write("a.txt", content);
        // Both files have the same content and so share one object, named by its hash. The turn
        // edits only a.txt, which leaves b.txt as a sound source of that content.
        ws.write("b.txt", content);
        const std::string pre = capture("pre-turn", 1);
        ws.write("a.txt", "turn edit");
        const std::string post = capture("post-turn", 1);
        flip_byte_from_end(store.cas_root() / "blobs" / sha(content), 20);

        const Tree edited = ws.tree();
        // The text stops in the middle of the code in brackets, because the exact code for the
        // damage is left open here.
        const std::string prefix =
            fmt::format("CAS blob '{}' invalid/missing for 'a.txt'; aborting restore before workspace mutation (CAS_",
                        sha(content));
        const std::string undo_error = error_of(store.undo_turn_changes(pre, post, false));
        EXPECT_TRUE(undo_error.starts_with(prefix)) << undo_error;
        const std::string restore_error = error_of(store.restore_full_snapshot(pre));
        EXPECT_TRUE(restore_error.starts_with(prefix)) << restore_error;
        // The objects are checked before the workspace is touched, so a.txt still holds the turn's
        // edit after both refusals.
        EXPECT_EQ(ws.tree(), edited);
        EXPECT_TRUE(clean());

        // b.txt still holds the content: capturing it stores a sound object again.
        capture("post-turn", 2);
        auto restored = store.restore_full_snapshot(pre);
        ASSERT_TRUE(restored) << restored.error().rendered();
        EXPECT_EQ(ws.read("a.txt"), content);
        // Clears the workspace for the second round, which writes both files anew with the other
        // kind of content.
        ws.remove("a.txt");
        ws.remove("b.txt");
    }
}

// Of two damaged objects among many files, the one met first in path order is named, and
// nothing staged is left behind.
TEST_F(CasRestoreFixture, TheFirstDamagedObjectInPathOrderStopsAnUndoOfManyFiles) {
    constexpr int kFiles = 120;
    // The number makes each content unique, so every file has an object of its own and damage to
    // one does not reach another.
    const auto before = [](int i) { return fmt::format("before {} {}", i, std::string(200, 'x')); };
    for (int i = 0; i < kFiles; ++i) ws.write(fmt::format("f{:03}.txt", i), before(i));
    const std::string pre = capture("pre-turn", 1);
    for (int i = 0; i < kFiles; ++i) ws.write(fmt::format("f{:03}.txt", i), fmt::format("after {}", i));
    const std::string post = capture("post-turn", 1);
    // The object for file 90 is damaged first, and the error must still name f030.txt. With names
    // padded to three digits, path order equals number order, so this tells path order from the
    // order of the damage.
    for (const int damaged : {90, 30}) flip_byte_from_end(store.cas_root() / "blobs" / sha(before(damaged)), 5);

    const Tree edited = ws.tree();
    const std::string error = error_of(store.undo_turn_changes(pre, post, false));
    EXPECT_TRUE(error.starts_with(fmt::format("CAS blob '{}' invalid/missing for 'f030.txt'", sha(before(30)))))
        << error;
    EXPECT_EQ(ws.tree(), edited);
    EXPECT_TRUE(clean());
}

// A small file system of the test's own: mounted (as root) on a fresh folder, unmounted
// afterwards. Where the machine does not allow it, `mounted()` is false.
class SmallTmpfs {
public:
    explicit SmallTmpfs(std::string_view size) {
        const std::string options = fmt::format("size={},mode=0700", size);
        mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        // The unmount runs in the destructor's body, before folder_ is destroyed, so the folder is
        // no longer a mount point by then. MNT_DETACH lets it succeed even if something on it is
        // still open.
        if (mounted_) (void)::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const fs::path& path() const { return folder_.path(); }

private:
    dz::testing::TempDir folder_;
    bool mounted_ = false;
};

// Writes to `path` until the file system holds no more.
void fill_up(const fs::path& path) {
    const dz::plumbing::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // A failed ASSERT leaves only this helper and not the test that called it.
    ASSERT_TRUE(fd);
    const std::string chunk(64 * 1024, 'x');
    for (;;) {
        const ssize_t wrote = ::write(fd.get(), chunk.data(), chunk.size());
        // A short write counts as progress and the loop goes on. It ends only when a write stores
        // nothing, and the reason must then be a full disk.
        if (wrote > 0) continue;
        ASSERT_EQ(errno, ENOSPC);
        break;
    }
    // The last blocks a smaller write still finds.
    while (::write(fd.get(), chunk.data(), 512) > 0) {}
}

// With no room left to stage the restored files, undo and restore are refused before the
// workspace changes, by a code of their own and a text that names the free space and where,
// never by blaming a sound object; and they leave nothing staged behind.
TEST(CasRestoreOnAFullDisk, IsRefusedForWantOfSpaceAndChangesNothing) {
    // Not a fixture test, because workspace and store both have to live on the small disk. The
    // disk is declared first and so is unmounted last, after the store and workspace are gone.
    SmallTmpfs disk("4m");
    if (!disk.mounted())
        GTEST_SKIP() << "Mounting a tmpfs is not allowed here (it needs root); the full-disk restore is not tested.";
    CasWorkspace ws(CasPlaces{disk.path(), disk.path()});
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    // The data cannot be compressed, so its size on disk is predictable: 600,000 bytes in the
    // workspace and as much again for each of the two stored versions, about 1.8 MB of the 4 MB.
    ws.write("f10.bin", incompressible(600'000, 1));
    ws.write("keep.txt", "kept\n");
    const auto pre = store.capture_snapshot("pre-turn", 1);
    ASSERT_TRUE(pre) << pre.error().rendered();
    ws.write("f10.bin", incompressible(600'000, 2));
    ws.write("new.txt", "made by the turn\n");
    const auto post = store.capture_snapshot("post-turn", 1);
    ASSERT_TRUE(post) << post.error().rendered();
    const Tree edited = ws.tree();
    // Done only after both captures, which need space themselves. From here on there is no room
    // for a staged copy of the old f10.bin.
    fill_up(disk.path() / "filler");

    // The second round can use the same workspace and the same full disk because the first must
    // leave both as they were.
    for (const bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo" : "full restore");
        const auto done = undo ? store.undo_turn_changes(*pre, *post, false) : store.restore_full_snapshot(*pre);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, "RESTORE_NO_SPACE") << done.error().rendered();
        const std::string& text = done.error().message;
        EXPECT_TRUE(text.starts_with("Not enough free space to restore: ")) << text;
        EXPECT_TRUE(text.ends_with(" free on " + store.cas_root().string() + ".")) << text;
        EXPECT_EQ(text.find("CAS blob"), std::string::npos) << text;
        EXPECT_EQ(ws.tree(), edited);
        EXPECT_FALSE(has_name_containing(ws.root(), ".vaveviv-cas-tmp-"));
        // Staged files may also lie in a folder of the store, so that is searched in addition to
        // the workspace.
        EXPECT_FALSE(has_name_containing(store.cas_root() / "restore-staging", ".vaveviv-cas-tmp-"));
        EXPECT_FALSE(fs::exists(store.cas_root() / ".restore.staging.json"));
    }

    // Once there is room again, the same restore goes through.
    fs::remove(disk.path() / "filler");
    const auto restored = store.restore_full_snapshot(*pre);
    ASSERT_TRUE(restored) << restored.error().rendered();
    // The generator gives the same bytes for the same size and seed, so the expected content can
    // be made again here instead of being kept.
    EXPECT_EQ(ws.read("f10.bin"), incompressible(600'000, 1));
    EXPECT_FALSE(ws.exists("new.txt"));
}

TEST_F(CasRestoreFixture, FailedSafetySnapshotStopsWhatWouldLoseWork) {
    ws.write("m.txt", "before");
    const std::string pre = capture("pre-turn", 1);
    ws.write("m.txt", "turn");
    const std::string post = capture("post-turn", 1);
    // The hook stays in place to the end of the test, so every capture from here on fails at its
    // start. The pre and post snapshots were taken before it.
    ScopedCasStepHook failing([](std::string_view step) -> dz::Result<void> {
        if (step == "capture:start") return std::unexpected(dz::Error::text("injected capture failure"));
        return {};
    });

    ws.write("m.txt", "user edit");
    const Tree edited = ws.tree();
    // Forcing would overwrite "user edit", which no snapshot holds, so without a safety snapshot
    // even a forced undo has to stop.
    EXPECT_EQ(error_of(store.undo_turn_changes(pre, post, true)),
              "CAS_SAFETY_SNAPSHOT_FAILED: injected capture failure; nothing was changed");
    EXPECT_EQ(ws.tree(), edited);

    ws.write("m.txt", "turn");
    // No snapshot holds this file and a full restore would remove it. That makes the failed safety
    // snapshot fatal for the restore, although m.txt is back to the turn's content.
    ws.write("new.txt", "only copy");
    const Tree with_new = ws.tree();
    EXPECT_EQ(error_of(store.restore_full_snapshot(pre)),
              "CAS_SAFETY_SNAPSHOT_FAILED: injected capture failure; nothing was changed");
    EXPECT_EQ(ws.tree(), with_new);
    EXPECT_TRUE(clean());

    // A plain undo overwrites only what the turn wrote, which the store keeps.
    ws.remove("new.txt");
    // The same failing capture does not stop this one: m.txt holds "turn", which the post-turn
    // snapshot can give back, so nothing would be lost.
    auto undone = store.undo_turn_changes(pre, post, false);
    ASSERT_TRUE(undone) << undone.error().rendered();
    EXPECT_EQ(ws.read("m.txt"), "before");
}

TEST_F(CasRestoreFixture, SafetyCaptureNeverEvictsWhatTheRestorePins) {
    CasStoreLimits limits;
    // The four contents of 250,000 bytes come to 1,000,000 against a budget of 1,048,576. The
    // first three go in with the captures below, and the fourth comes with the safety snapshot,
    // which is expected to push an older snapshot out.
    limits.cas_budget_bytes = 1024 * 1024;
    WorkspaceSnapshotCas small = WorkspaceSnapshotCas::open_with_limits(ws.root(), limits);
    ws.write("w.bin", incompressible(250'000, 1));
    const std::string u = *small.capture_snapshot("old", 1);
    ws.remove("w.bin");
    ws.write("a.bin", incompressible(250'000, 2));
    const std::string s = *small.capture_snapshot("pre-turn", 2);
    ws.write("a.bin", incompressible(250'000, 3));
    const std::string t = *small.capture_snapshot("post-turn", 2);
    // Not captured here, so its content first enters the store through the safety snapshot, in the
    // middle of the restore that needs the object of the old a.bin.
    ws.write("b.bin", incompressible(250'000, 4));

    auto lines = small.restore_full_snapshot(s);
    ASSERT_TRUE(lines) << lines.error().rendered();
    EXPECT_EQ(ws.read("a.bin"), incompressible(250'000, 2));
    EXPECT_FALSE(ws.exists("b.bin"));
    std::vector<std::string> left;
    for (const auto& m : load_manifests_with_paths(small.cas_root())) left.push_back(m.id);
    // Snapshot s is being restored while room is made, so it must survive even though it is older
    // than t.
    EXPECT_NE(std::find(left.begin(), left.end(), s), left.end());
    // The oldest goes first: the newest turn's snapshots are what its undo needs.
    EXPECT_EQ(std::find(left.begin(), left.end(), u), left.end());
    EXPECT_NE(std::find(left.begin(), left.end(), t), left.end());
    // With u gone and s and t kept, the third is the safety snapshot the restore took.
    ASSERT_EQ(left.size(), 3u);
}

// A file saved (or removed) at any point between the last look before the backups and its own
// publish is the user's: it stays as saved, the undo stops and puts back what it changed, and
// says so.
TEST_F(CasRestoreFixture, AFileSavedDuringTheUndoIsKeptAndTheUndoStops) {
    ws.write("m1.txt", "m1 before");
    ws.write("m2.txt", "m2 before");
    ws.write("d.txt", "deleted by the turn");
    const std::string pre = capture("pre-turn", 1);
    ws.write("m1.txt", "m1 turn");
    ws.write("m2.txt", "m2 turn");
    ws.remove("d.txt");
    ws.write("c.txt", "created by the turn");
    const std::string post = capture("post-turn", 1);

    // Entries in order: c.txt (removed), d.txt (written anew), m1.txt, m2.txt (replaced);
    // backups are made for c.txt, m1.txt and m2.txt in that order.
    struct Case {
        std::string step;
        int occurrence;
        std::string rel;
        UserSave how;
    };
    const Case cases[] = {
        {"apply:persisted:BackedUp", 1, "m1.txt", UserSave::InPlace},
        {"apply:persisted:BackedUp", 1, "m1.txt", UserSave::SameSizeSameTime},
        {"apply:persisted:BackedUp", 1, "d.txt", UserSave::Create},
        {"apply:backup", 1, "m1.txt", UserSave::RenameOver},
        {"apply:backup", 2, "m1.txt", UserSave::InPlace},
        {"apply:backup", 2, "m1.txt", UserSave::SameSizeSameTime},
        {"apply:backup", 2, "m1.txt", UserSave::RenameOver},
        {"apply:persisted:Publishing", 1, "m2.txt", UserSave::InPlace},
        {"apply:publish", 1, "m1.txt", UserSave::RenameOver},
        {"apply:publish", 2, "m2.txt", UserSave::InPlace},
        {"apply:publish", 2, "m2.txt", UserSave::RenameOver},
        {"apply:backup", 2, "m2.txt", UserSave::Remove},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} #{} {}", c.step, c.occurrence, c.rel));
        // "m1 TURN" has the same 7 bytes in length as "m1 turn", so with the time kept as well,
        // neither size nor modification time gives the save away.
        const std::string saved = c.how == UserSave::SameSizeSameTime ? "m1 TURN" : "saved by the user";
        // Taken before the undo: everything must end up as the turn left it, except the one file
        // the user saved. For d.txt the index adds an entry, as the turn had deleted it.
        Tree expected = ws.tree();
        expected[c.rel].content = saved;
        if (c.how == UserSave::Create) expected[c.rel].mode = 0644;
        if (c.how == UserSave::Remove) expected.erase(c.rel);
        int seen = 0;
        ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
            // The counter moves only on the wanted step, so the save happens exactly once. The
            // hook reports success each time, which means the undo can stop only because it
            // noticed the file.
            if (step == c.step && ++seen == c.occurrence) save_like_a_user(ws.root() / c.rel, c.how, saved);
            return {};
        });
        EXPECT_EQ(error_of(store.undo_turn_changes(pre, post, false)),
                  fmt::format("WouldBlock: '{}' changed while the undo was putting it back; the undo stopped, kept "
                              "that file as it is and put back every file it had changed.",
                              c.rel));
        // Makes sure the save took place at all. If a step were renamed or came up less often, the
        // case would otherwise test nothing.
        EXPECT_EQ(seen >= c.occurrence, true);
        Tree now = ws.tree();
        // The mode of a newly created file depends on the umask, so it is set to the same value on
        // both sides and only the content is compared.
        if (c.how == UserSave::Create) now[c.rel].mode = 0644;
        EXPECT_EQ(now, expected);
        EXPECT_TRUE(clean());
        // Back to the turn's state for the next case.
        if (ws.exists(c.rel)) ws.remove(c.rel);
        if (c.rel != "d.txt") ws.write(c.rel, c.rel == "m1.txt" ? "m1 turn" : "m2 turn");
    }
}

// A file with two names, both put back: a save into either name that keeps its size and its
// modification time (as `cp -p` or `touch -r` do) is seen at every step, by undo and by a full
// restore alike, although backing up one name changes the status of both. The save is kept
// under both names and the undo stops.
TEST_F(CasRestoreFixture, ASaveIntoAFileWithTwoNamesThatKeepsSizeAndTimeStopsTheUndo) {
    ws.write("h1.txt", "linked before\n");
    ASSERT_TRUE(fs::exists(ws.root() / "h1.txt"));
    fs::create_hard_link(ws.root() / "h1.txt", ws.root() / "h2.txt");
    ws.write("other.txt", "untouched");
    const std::string pre = capture("pre-turn", 1);
    ws.write("h1.txt", "linked turn!\n");
    // Confirms that the write went into the existing file and left the two names linked. A write
    // that replaced h1.txt would split them, and the cases below would lose their point.
    ASSERT_EQ(ws.read("h2.txt"), "linked turn!\n");
    const std::string post = capture("post-turn", 1);

    struct Case {
        std::string step;
        int occurrence;
        std::string saved_into;
        std::string named;
        // An extra sentence expected at the end of the message, present only where the save
        // reached a file that had already been moved aside as a backup.
        std::string also = {};
    };
    // Backups are made for h1.txt, then h2.txt; then h1.txt is replaced, then h2.txt. Once
    // h1.txt was replaced, its backup is the file saved through h2.txt.
    const Case cases[] = {
        {"apply:persisted:BackedUp", 1, "h1.txt", "h1.txt"},
        {"apply:backup", 1, "h2.txt", "h2.txt"},
        {"apply:persisted:Publishing", 1, "h1.txt", "h1.txt"},
        {"apply:publish", 1, "h2.txt", "h2.txt",
         " 'h1.txt' was written while the undo ran: it is back in place with those writes."},
    };
    // Undo and full restore run the same cases and must answer with the same text, which says
    // "undo" in both.
    for (const bool full : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} {} #{} into {}", full ? "restore" : "undo", c.step,
                                     c.occurrence, c.saved_into));
            int seen = 0;
            ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
                if (step == c.step && ++seen == c.occurrence) {
                    // Both texts are 13 bytes long and the time is kept, so size and modification
                    // time match what was captured.
                    save_like_a_user(ws.root() / c.saved_into, UserSave::SameSizeSameTime,
                                     "LINKED TURN!\n");
                }
                return {};
            });
            const auto answer =
                full ? store.restore_full_snapshot(pre) : store.undo_turn_changes(pre, post, false);
            EXPECT_EQ(
                error_of(answer),
                fmt::format("WouldBlock: '{}' changed while the undo was putting it back; the undo "
                            "stopped, "
                            "kept that file as it is and put back every file it had changed.{}",
                            c.named, c.also));
            EXPECT_EQ(ws.read("h1.txt"), "LINKED TURN!\n");
            EXPECT_EQ(ws.read("h2.txt"), "LINKED TURN!\n");
            // Equal content is not enough: two separate copies would pass the checks above. A
            // count of 2 shows that the roll back brought back the one file with both its names.
            EXPECT_EQ(fs::hard_link_count(ws.root() / "h1.txt"), 2u);
            EXPECT_TRUE(clean());
            // Back to the turn's state, the two names one file again.
            ws.write("h1.txt", "linked turn!\n");
            ASSERT_EQ(ws.read("h2.txt"), "linked turn!\n");
        }
    }
}

// A synchronisation that fails once the files are staged stops the undo before it renames
// anything; one that fails once publishing began (sixty folders, made durable together) rolls
// it back. The roll back cannot make itself durable either and keeps its journal; an edit of
// a file it put back, of the same size, then neither jams the next capture nor is lost.
TEST_F(CasRestoreFixture, AFailedSynchronisationStopsOrRollsBackTheUndo) {
    constexpr int kFolders = 60;
    // The two spaces after "after" are deliberate: "before 15", "after  15" and the later "edited
    // 15" are all 9 bytes long, so size alone cannot tell the three states apart.
    for (int i = 0; i < kFolders; ++i) ws.write(fmt::format("d{:02}/f.txt", i), fmt::format("before {:02}", i));
    const std::string pre = capture("pre-turn", 1);
    for (int i = 0; i < kFolders; ++i) ws.write(fmt::format("d{:02}/f.txt", i), fmt::format("after  {:02}", i));
    const std::string post = capture("post-turn", 1);
    const Tree turned = ws.tree();

    // Synchronisations begin to fail when the named step is reported, and go on failing until the
    // fault is released.
    struct Case {
        std::string fail_after;
        std::string error_start;
    };
    const Case cases[] = {
        {"apply:persisted:Staged",
         "CAS_RESTORE_WRITE_FAILED: Could not stage the files for the restore; the workspace was not changed (temp "
         "sync failed"},
        {"apply:persisted:Publishing", "CAS_CONFINEMENT_SYNCDIR_FAILED: root: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_after);
        // Held by pointer and declared outside the block because the fault starts in the middle of
        // the undo, from within the hook, and has to last through the roll back.
        std::unique_ptr<ScopedCasSyncFault> fault;
        int renames = 0;
        {
            ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
                if (step == c.fail_after) fault = std::make_unique<ScopedCasSyncFault>();
                // Counts only in the first case, where no file may be moved aside. In the second,
                // backups are made before the failure and are expected, so the counter stays at 0.
                if (step == "apply:backup" && c.fail_after == "apply:persisted:Staged") ++renames;
                return {};
            });
            const std::string answer = error_of(store.undo_turn_changes(pre, post, false));
            EXPECT_TRUE(answer.starts_with(c.error_start)) << answer;
        }
        EXPECT_EQ(renames, 0);
        EXPECT_EQ(ws.tree(), turned);
        // Synchronisations work again from here, so the capture below can finish what the roll
        // back could not. The hook is already gone, so nothing sets the fault again.
        fault.reset();

        // d15/f.txt is one of the files the undo had to put back. The edit has the same length as
        // the old content, so whatever the capture does with the leftover journal, it must tell
        // the edit by more than size.
        ws.write("d15/f.txt", "edited 15");
        // error_of gives "ok" for a result without an error, so this expects the capture to
        // succeed.
        EXPECT_EQ(error_of(store.capture_snapshot("after the failed undo", 2)), "ok");
        EXPECT_EQ(ws.read("d15/f.txt"), "edited 15");
        // After the second case this also shows that the capture dealt with the journal the roll
        // back had kept.
        EXPECT_TRUE(clean());
        // Back to the turn's content, so the next case again starts from the tree saved in turned.
        ws.write("d15/f.txt", "after  15");
    }
}

} // namespace
