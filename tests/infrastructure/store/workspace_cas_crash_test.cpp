// ctest-labels: s09
// A restore or a capture stopped at each durable step, as a crash would leave it, and the
// recovery that the next opening of the store runs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "plumbing/sha256.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;

namespace {

enum class Operation { Undo, FullRestore };

struct CrashPoint {
    std::string step;
    int occurrence;
    bool after_commit; // the new tree is expected from this point on
};

// The plans of both operations overwrite two files (one executable), empty a folder by a
// deletion, write into a new folder and replace a folder by a file. That gives four backups
// and four publish renames.
const std::vector<CrashPoint> kApplyCrashPoints = {
    {"apply:persisted:Staged", 1, false}, {"apply:persisted:BackedUp", 1, false},   {"apply:backup", 1, false},
    {"apply:backup", 4, false},           {"apply:persisted:Publishing", 1, false}, {"apply:publish", 1, false},
    {"apply:publish", 4, false},          {"apply:persisted:Committed", 1, true},   {"apply:backups-deleted", 1, true},
};

// A workspace before a turn (`pre`), the turn's changes (`post`), with both captured.
struct TurnScene {
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    std::string pre;
    std::string post;
    Tree pre_tree;
    Tree post_tree;

    explicit TurnScene(const CasPlaces& places = {}) : ws(places) {
        ws.write("a.txt", "alpha\n", 0644);
        ws.write("run.sh", "#!/bin/sh\necho old\n", 0755);
        ws.write("gone/f.txt", "deleted by the turn\n");
        ws.write("d", "d was a file\n");
        ws.write("keep.txt", "outside the plan\n");
        ws.write("node_modules/x.js", "never captured\n");
        pre = store.capture_snapshot("pre-turn", 4).value();
        pre_tree = ws.tree();

        ws.write("a.txt", "ALPHA\n");
        // The turn leaves it non-executable: the bits follow the content whichever way it goes.
        ws.write("run.sh", "#!/bin/sh\necho new\n", 0644);
        ws.write("solo/only.txt", "created by the turn\n");
        ws.remove("gone");
        ws.remove("d");
        ws.write("d/inner.txt", "folder made by the turn\n");
        post = store.capture_snapshot("post-turn", 4).value();
        post_tree = ws.tree();
    }

    void run(Operation op) {
        auto r = op == Operation::Undo ? store.undo_turn_changes(pre, post, false) : store.restore_full_snapshot(pre);
        (void)r;
    }

    // No restore temporary in the workspace, no journal or journal temporary in the store.
    void expect_clean() const {
        EXPECT_FALSE(has_name_containing(ws.root(), ".vaveviv-cas-tmp-"));
        EXPECT_FALSE(fs::exists(store.cas_root() / ".restore.staging.json"));
        EXPECT_FALSE(has_name_containing(store.cas_root(), ".restore.staging.tmp."));
    }

    std::optional<dz::domain::types::CasSnapshotManifest> safety_snapshot() const {
        for (auto& m : load_manifests_with_paths(store.cas_root())) {
            if (m.label.starts_with("pre-undo:") || m.label.starts_with("pre-restore:")) {
                return *m.body().value();
            }
        }
        return std::nullopt;
    }
};

void check_crash_matrix(Operation op, const CasPlaces& places = {}) {
    for (const CrashPoint& point : kApplyCrashPoints) {
        SCOPED_TRACE(fmt::format("{} #{}", point.step, point.occurrence));
        TurnScene scene(places);
        ASSERT_NE(scene.pre_tree, scene.post_tree);
        ASSERT_EQ(run_child_until_step([&] { scene.run(op); }, point.step, point.occurrence), kStoppedAtStep);

        (void)WorkspaceSnapshotCas::open(scene.ws.root());
        const Tree recovered = scene.ws.tree();
        EXPECT_EQ(recovered, point.after_commit ? scene.pre_tree : scene.post_tree);
        scene.expect_clean();
        if (point.after_commit) {
            const auto safety = scene.safety_snapshot();
            ASSERT_TRUE(safety);
            for (const auto& [rel, file] : scene.post_tree) {
                if (rel.starts_with("node_modules/")) continue;
                ASSERT_TRUE(safety->files.contains(rel)) << rel;
                EXPECT_EQ(safety->files.at(rel).sha256, sha(file.content)) << rel;
            }
        }

        // A second recovery finds nothing left to do.
        (void)WorkspaceSnapshotCas::open(scene.ws.root());
        EXPECT_EQ(scene.ws.tree(), recovered);
        scene.expect_clean();
    }
}

TEST(CasCrashRecovery, UndoStoppedAtEveryDurableStep) { check_crash_matrix(Operation::Undo); }

TEST(CasCrashRecovery, FullRestoreStoppedAtEveryDurableStep) { check_crash_matrix(Operation::FullRestore); }

// The store in the private HOME, the workspace on another file system: a rename cannot
// carry a staged file across, so the restore stages in the workspace's hidden folder.
std::optional<CasPlaces> places_on_two_devices() {
    const auto other = folder_on_another_device();
    if (!other) return std::nullopt;
    return CasPlaces{fs::temp_directory_path(), *other};
}

constexpr std::string_view kNoOtherDevice =
    "The system temporary folder and /dev/shm are on one device here; the restore across "
    "devices is not tested.";

TEST(CasCrashRecovery, UndoStoppedAtEveryDurableStepWithTheStoreOnAnotherDevice) {
    const auto places = places_on_two_devices();
    if (!places) GTEST_SKIP() << kNoOtherDevice;
    check_crash_matrix(Operation::Undo, *places);
}

TEST(CasCrashRecovery, FullRestoreStoppedAtEveryDurableStepWithTheStoreOnAnotherDevice) {
    const auto places = places_on_two_devices();
    if (!places) GTEST_SKIP() << kNoOtherDevice;
    check_crash_matrix(Operation::FullRestore, *places);
}

// Killed with everything staged, a restore across devices holds its staged files in the one
// hidden folder of the workspace, never among the user's files; the next opening removes
// them and the folder.
TEST(CasCrashRecovery, ARestoreKilledAfterStagingOnAnotherDeviceKeepsItsFilesInTheHiddenFolder) {
    const auto places = places_on_two_devices();
    if (!places) GTEST_SKIP() << kNoOtherDevice;
    for (const Operation op : {Operation::Undo, Operation::FullRestore}) {
        TurnScene scene(*places);
        ASSERT_EQ(run_child_until_step([&] { scene.run(op); }, "apply:persisted:BackedUp"), kStoppedAtStep);
        const fs::path hidden = scene.ws.root() / ".vaveviv-cas-tmp-staging";
        EXPECT_TRUE(has_name_containing(hidden, ".stg.vaveviv-cas-tmp-"));
        for (const auto& name : list_names(scene.ws.root())) {
            EXPECT_FALSE(name.find(".stg.vaveviv-cas-tmp-") != std::string::npos) << name;
        }
        EXPECT_FALSE(fs::exists(scene.store.cas_root() / "restore-staging"));
        Tree users_files = scene.ws.tree();
        std::erase_if(users_files, [](const auto& file) { return file.first.starts_with(".vaveviv-cas-tmp-staging/"); });
        EXPECT_EQ(users_files, scene.post_tree);

        (void)WorkspaceSnapshotCas::open(scene.ws.root());
        EXPECT_EQ(scene.ws.tree(), scene.post_tree);
        scene.expect_clean();
        EXPECT_FALSE(fs::exists(hidden));
    }
}

// A staged file that no journal names (left by a restore killed before its journal was
// written, or by a journal removed since) belongs to no restore: opening the store removes
// it from both staging places.
TEST(CasCrashRecovery, AnOrphanStagedFileWithNoJournalIsGoneOnceTheStoreOpens) {
    std::vector<CasPlaces> variants{CasPlaces{}};
    if (const auto places = places_on_two_devices()) variants.push_back(*places);
    for (const CasPlaces& places : variants) {
        SCOPED_TRACE(places.workspace_parent.string());
        CasWorkspace ws(places);
        ws.write("a.txt", "kept\n");
        const fs::path cas_root = WorkspaceSnapshotCas::open(ws.root()).cas_root();
        const fs::path store_staging = cas_root / "restore-staging";
        const fs::path hidden = ws.root() / ".vaveviv-cas-tmp-staging";
        fs::create_directories(store_staging);
        fs::create_directories(hidden);
        write_file(store_staging / "x.stg.vaveviv-cas-tmp-1-1", "orphan beside the store\n");
        write_file(hidden / "y.stg.vaveviv-cas-tmp-2-2", "orphan in the workspace\n");
        ASSERT_FALSE(fs::exists(cas_root / ".restore.staging.json"));

        (void)WorkspaceSnapshotCas::open(ws.root());
        EXPECT_EQ(list_names(store_staging), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(hidden));
        EXPECT_EQ(ws.read("a.txt"), "kept\n");
    }
}

TEST(CasCrashRecovery, UninterruptedOperationsReachTheNewTree) {
    for (const Operation op : {Operation::Undo, Operation::FullRestore}) {
        TurnScene scene;
        scene.run(op);
        EXPECT_EQ(scene.ws.tree(), scene.pre_tree);
        scene.expect_clean();
    }
}

// Staged files wait beside the store: a restore killed with everything staged leaves none
// among the user's files, and the next opening clears them from the store as well.
TEST(CasCrashRecovery, ARestoreKilledAfterStagingLeavesNothingInTheWorkspace) {
    for (const Operation op : {Operation::Undo, Operation::FullRestore}) {
        TurnScene scene;
        ASSERT_EQ(run_child_until_step([&] { scene.run(op); }, "apply:persisted:BackedUp"), kStoppedAtStep);
        const fs::path staging = scene.store.cas_root() / "restore-staging";
        EXPECT_FALSE(has_name_containing(scene.ws.root(), ".stg.vaveviv-cas-tmp-"));
        EXPECT_FALSE(has_name_containing(scene.ws.root(), ".vaveviv-cas-tmp-"));
        EXPECT_TRUE(has_name_containing(staging, ".stg.vaveviv-cas-tmp-"));
        EXPECT_EQ(scene.ws.tree(), scene.post_tree);

        (void)WorkspaceSnapshotCas::open(scene.ws.root());
        EXPECT_EQ(scene.ws.tree(), scene.post_tree);
        scene.expect_clean();
        EXPECT_FALSE(has_name_containing(staging, ".vaveviv-cas-tmp-"));
    }
}

TEST(CasCrashRecovery, RecoveryStoppedInItsOwnRollBackIsResumed) {
    for (const std::string step : {"recovery:persisted:RollingBack", "rollback:backup-restored"}) {
        SCOPED_TRACE(step);
        TurnScene scene;
        ASSERT_EQ(run_child_until_step([&] { scene.run(Operation::Undo); }, "apply:publish", 2), kStoppedAtStep);
        ASSERT_EQ(run_child_until_step([&] { (void)WorkspaceSnapshotCas::open(scene.ws.root()); }, step),
                  kStoppedAtStep);
        ASSERT_TRUE(fs::exists(scene.store.cas_root() / ".restore.staging.json"));

        (void)WorkspaceSnapshotCas::open(scene.ws.root());
        EXPECT_EQ(scene.ws.tree(), scene.post_tree);
        scene.expect_clean();
        (void)WorkspaceSnapshotCas::open(scene.ws.root());
        EXPECT_EQ(scene.ws.tree(), scene.post_tree);
    }
}

TEST(CasCrashRecovery, InterruptedCaptureLeavesNoObjectBehind) {
    for (const std::string step : {"capture:staged", "capture:objects-durable", "capture:published"}) {
        SCOPED_TRACE(step);
        CasWorkspace ws;
        ws.write("a.txt", "kept\n");
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        const std::string first = store.capture_snapshot("pre-turn", 1).value();
        ws.write("b.txt", "small new\n");
        ws.write("c.bin", incompressible(200'000, 3));
        ASSERT_EQ(run_child_until_step([&] { (void)store.capture_snapshot("post-turn", 1); }, step), kStoppedAtStep);
        ASSERT_GT(list_names(store.cas_root() / "blobs").size(), 1u);

        WorkspaceSnapshotCas reopened = WorkspaceSnapshotCas::open(ws.root());
        ASSERT_EQ(reopened.snapshots().size(), 1u);
        EXPECT_EQ(reopened.snapshots()[0].id, first);
        EXPECT_EQ(list_names(store.cas_root() / "blobs"), std::vector<std::string>{sha("kept\n")});
        EXPECT_EQ(list_names(store.cas_root() / "manifests").size(), 1u);
    }
}

} // namespace
