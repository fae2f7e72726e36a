// ctest-labels: s09
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/types/runtime.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_codec.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/sha256.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;
using dz::domain::types::CasSnapshotManifest;

namespace {

constexpr std::uint64_t kTestBudget = 1024 * 1024;

using dz::testing::error_of;

std::vector<std::string> manifest_files(const WorkspaceSnapshotCas& store) {
    std::vector<std::string> out;
    for (const auto& name : list_names(store.cas_root() / "manifests")) out.push_back(name);
    return out;
}

std::set<std::string> blob_names(const WorkspaceSnapshotCas& store) {
    const auto names = list_names(store.cas_root() / "blobs");
    return {names.begin(), names.end()};
}

// Every object in `blobs` is named by a listed snapshot.
bool only_referenced_objects(const WorkspaceSnapshotCas& store) {
    std::set<std::string> referenced;
    for (const auto& m : load_manifests_with_paths(store.cas_root())) {
        for (const auto& [rel, e] : m.body().value()->files) referenced.insert(e.sha256);
    }
    for (const auto& name : blob_names(store)) {
        if (!referenced.contains(name)) return false;
    }
    return true;
}

CasSnapshotManifest latest(const WorkspaceSnapshotCas& store) { return store.snapshots().back(); }

TEST(CasCaptureIds, RepeatedCapturesOfOneTurnCountUp) {
    CasWorkspace ws;
    ws.write("a.txt", "a");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    const std::string first = *store.capture_snapshot("pre-turn", 7);
    const std::string digest = sha(dz::domain::types::file_map_compact_text(latest(store).files)).substr(0, 8);
    EXPECT_EQ(first, "snap_7_" + digest);
    EXPECT_EQ(*store.capture_snapshot("pre-turn", 7), first + "_1");
    EXPECT_EQ(*store.capture_snapshot("post-turn", 7), first + "_2");
    EXPECT_EQ(store.snapshots().size(), 3u);
    EXPECT_EQ(blob_names(store).size(), 1u);
}

TEST(CasCaptureIds, EmptyWorkspaceHashesTheEmptyObject) {
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    EXPECT_EQ(*store.capture_snapshot("pre-turn", 0), "snap_0_" + sha("{}").substr(0, 8));
    EXPECT_TRUE(latest(store).files.empty());
    const auto names = manifest_files(store);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with("_snap_0_" + sha("{}").substr(0, 8) + ".json")) << names[0];
}

TEST(CasCaptureFilter, SizeLimitIgnoredFoldersAndSecrets) {
    CasWorkspace ws;
    ws.write("exact.bin", std::string(kMaxSingleBlobBytes, 'e'));
    ws.write("over.bin", std::string(kMaxSingleBlobBytes + 1, 'o'));
    for (const char* rel : {".git/HEAD", "node_modules/x/index.js", ".vaveviv/state", ".build/out",
                            ".stg.vaveviv-cas-tmp-1-2-3", "dir.vaveviv-cas-tmp-x/file", ".env", ".ssh/id_rsa",
                            "build/out.o", "src/.github/keep.yml", "src/main.c", ".env.example"}) {
        ws.write(rel, "x");
    }
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    std::vector<std::string> paths;
    for (const auto& [rel, e] : latest(store).files) paths.push_back(rel);
    EXPECT_EQ(paths, (std::vector<std::string>{".env.example", "exact.bin", "src/.github/keep.yml", "src/main.c"}));
}

TEST(CasCaptureFilter, DirectoryNamesAndSensitivePaths) {
    for (const char* name : {".git", "dist", "build", ".next", ".venv", "target", "__pycache__", "node_modules",
                             ".vaveviv", ".build", ".zevovadi", ".daz-state", "x.vaveviv-cas-tmp-y"}) {
        EXPECT_TRUE(capture_dir_is_skipped(name)) << name;
    }
    for (const char* name : {".github", "Build", "builds", "src", ".vaveviv2"}) {
        EXPECT_FALSE(capture_dir_is_skipped(name)) << name;
    }
    EXPECT_TRUE(capture_file_is_sensitive(".env.local"));
    EXPECT_FALSE(capture_file_is_sensitive("src/env.rs"));
}

TEST(CasCaptureNeed, LargeFilesNeedRoomForBothTemporaries) {
    EXPECT_EQ(capture_worst_case_need(65'536), 65'596u);
    EXPECT_EQ(capture_worst_case_need(65'537), 65'597u + 65'597u + 65u + 64u);
    EXPECT_EQ(capture_worst_case_need(UINT64_MAX), UINT64_MAX);
}

TEST(CasCaptureLimits, MoreFilesThanTheLimitTakesNoSnapshot) {
    CasWorkspace ws;
    for (int i = 0; i < 3; ++i) ws.write(fmt::format("f{}.txt", i), fmt::format("{}", i));
    CasStoreLimits limits;
    limits.max_capture_files = 3;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open_with_limits(ws.root(), limits);
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    EXPECT_EQ(latest(store).files.size(), 3u);

    ws.write("f3.txt", "3");
    EXPECT_EQ(error_of(store.capture_snapshot("pre-turn", 2)),
              "CAS_WORKSPACE_TOO_LARGE: more than 3 files to capture; snapshot not taken");
    EXPECT_EQ(manifest_files(store).size(), 1u);
    EXPECT_EQ(blob_names(store).size(), 3u);
    auto diff = store.diff_between(latest(store).id, std::nullopt);
    EXPECT_EQ(error_of(diff), "CAS_WORKSPACE_TOO_LARGE: more than 3 files to capture; snapshot not taken");
}

TEST(CasCaptureLimits, TwentyFiveThousandFilesAreTheRealLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the optimised build only";
#endif
    CasWorkspace ws;
    for (int d = 0; d < 100; ++d) {
        fs::create_directories(ws.root() / fmt::format("d{:03}", d));
        for (int i = 0; i < 250; ++i) write_file(ws.root() / fmt::format("d{:03}/f{:03}.txt", d, i), "same");
    }
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    EXPECT_EQ(latest(store).files.size(), 25'000u);
    write_file(ws.root() / "one-more.txt", "same");
    EXPECT_EQ(error_of(store.capture_snapshot("pre-turn", 2)),
              "CAS_WORKSPACE_TOO_LARGE: more than 25000 files to capture; snapshot not taken");
    EXPECT_EQ(manifest_files(store).size(), 1u);
}

TEST(CasCaptureMutation, FileTurnedIntoALinkFailsAndAVanishedFileIsSkipped) {
    CasWorkspace ws;
    ws.write("a.txt", "a");
    ws.write("b.txt", "b");
    ws.write("c.txt", "c");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    {
        bool done = false;
        ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
            if (step == "capture:ingested" && !done) {
                done = true;
                fs::remove(ws.root() / "b.txt");
                fs::remove(ws.root() / "c.txt");
                fs::create_symlink("a.txt", ws.root() / "c.txt");
            }
            return {};
        });
        EXPECT_EQ(error_of(store.capture_snapshot("pre-turn", 1)),
                  "CAS_SOURCE_MUTATED: 'c.txt' became a symlink during capture");
    }
    EXPECT_TRUE(manifest_files(store).empty());
    EXPECT_TRUE(blob_names(store).empty());

    ws.write("b.txt", "b");
    fs::remove(ws.root() / "c.txt");
    ws.write("c.txt", "c");
    bool done = false;
    ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
        if (step == "capture:ingested" && !done) {
            done = true;
            fs::remove(ws.root() / "b.txt");
        }
        return {};
    });
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    EXPECT_EQ(latest(store).files.size(), 2u);
    EXPECT_FALSE(latest(store).files.contains("b.txt"));
}

TEST(CasCaptureMutation, FileChangedWhileReadFails) {
    CasWorkspace ws;
    ws.write("a.txt", "original");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    ScopedCasIngestSourceHook hook([&] { write_file(ws.root() / "a.txt", "changed while read!"); });
    const std::string error = error_of(store.capture_snapshot("pre-turn", 1));
    EXPECT_TRUE(error.starts_with("CAS_SOURCE_MUTATED: ")) << error;
    EXPECT_TRUE(manifest_files(store).empty());
}

TEST(CasCaptureRetention, FortyOneCapturesKeepForty) {
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    for (int i = 0; i < 41; ++i) {
        ws.write("a.txt", fmt::format("version {}", i));
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", static_cast<std::uint64_t>(i))), "ok");
    }
    EXPECT_EQ(store.snapshots().size(), 40u);
    EXPECT_EQ(manifest_files(store).size(), 40u);
    EXPECT_EQ(store.snapshots().front().turn_number, 1u);
    EXPECT_FALSE(blob_names(store).contains(sha("version 0")));
    EXPECT_TRUE(only_referenced_objects(store));
}

TEST(CasCaptureRetention, PinnedOldestIsKeptAndTheNextOldestGoes) {
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    std::string oldest;
    for (int i = 0; i < 40; ++i) {
        ws.write("a.txt", fmt::format("version {}", i));
        auto id = store.capture_snapshot("pre-turn", static_cast<std::uint64_t>(i));
        if (i == 0) oldest = *id;
    }
    ws.write("a.txt", "version 40");
    auto guard = acquire_cas_lock(store.cas_root());
    ASSERT_TRUE(guard);
    ASSERT_EQ(error_of(store.capture_snapshot_locked_with_pins("pre-turn", 40, {}, {oldest}, true)), "ok");
    const auto snaps = store.snapshots();
    ASSERT_EQ(snaps.size(), 40u);
    EXPECT_EQ(snaps[0].id, oldest);
    EXPECT_EQ(snaps[1].turn_number, 2u);
}

TEST(CasCaptureObjects, DamagedObjectIsReplacedByTheFreshCopy) {
    CasWorkspace ws;
    const std::string content(5000, 'z');
    ws.write("a.txt", content);
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    const fs::path object = store.cas_root() / "blobs" / sha(content);
    flip_byte_from_end(object, 3);
    ASSERT_FALSE(verify_blob_streaming(object, sha(content), content.size()));
    // Written again with the same content, so the capture reads it instead of trusting its
    // unchanged identity.
    ws.write("a.txt", content);
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 2)), "ok");
    EXPECT_TRUE(verify_blob_streaming(object, sha(content), content.size()));
}

// A capture failing before its manifest is in place, whether the new objects could not be
// made durable or the manifest could not be committed, leaves no manifest and no object of
// its own; the next capture stores them.
TEST(CasCaptureObjects, FailedObjectSyncOrManifestCommitLeavesNoManifestAndNoLooseObject) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> fault;
        std::string error_start;
        // More new files than are synchronised each: the whole file system is, and its
        // failure stops the capture too.
        std::size_t more_files = 0;
    };
    const Case cases[] = {
        {"objects not durable", [] { return std::make_shared<ScopedCasSyncFault>(); },
         "CAS_STAGE_SYNC_FAILED: Input/output error (os error 5)"},
        {"objects not durable by one sync of the file system", [] { return std::make_shared<ScopedCasSyncFault>(); },
         "CAS_STAGE_SYNC_FAILED: Input/output error (os error 5)", 12},
        {"manifest not committed",
         [] { return std::make_shared<dz::plumbing::ScopedAtomicWriteFault>(dz::plumbing::AtomicWriteStep::Rename); },
         "CAS manifest commit failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CasWorkspace ws;
        ws.write("a.txt", "kept");
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
        ws.write("b.txt", "new content");
        ws.write("c.txt", std::string(100'000, 'c'));
        ws.write("d.bin", incompressible(100'000, 5));
        for (std::size_t i = 0; i < c.more_files; ++i) ws.write(fmt::format("more{}.txt", i), fmt::format("more {}", i));
        {
            const auto fault = c.fault();
            const std::string error = error_of(store.capture_snapshot("pre-turn", 2));
            EXPECT_TRUE(error.starts_with(c.error_start)) << error;
        }
        EXPECT_EQ(manifest_files(store).size(), 1u);
        EXPECT_EQ(list_names(store.cas_root() / "blobs"), std::vector<std::string>{sha("kept")});
        EXPECT_EQ(store.snapshots().size(), 1u);
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 2)), "ok");
        EXPECT_EQ(blob_names(store).size(), 4u + c.more_files);
    }
}

// The new objects of a capture, small and streamed alike, become durable together: a tree of
// many new files costs the syncs of a tree of a few. A few new objects (a one-file turn) are
// synchronised each, never the whole file system, which would also write out whatever other
// programs left dirty there.
TEST(CasCaptureObjects, NewObjectsBecomeDurableTogetherWhateverTheirNumber) {
    struct Row {
        int files;
        std::uint64_t file_system_syncs;
    };
    std::vector<std::uint64_t> syncs;
    for (const Row row : {Row{1, 0}, Row{2, 0}, Row{8, 0}, Row{9, 1}, Row{40, 1}, Row{160, 1}}) {
        SCOPED_TRACE(row.files);
        CasWorkspace ws;
        for (int i = 0; i < row.files; ++i) {
            ws.write(fmt::format("d{}/f{}.txt", i % 7, i),
                     i % 20 == 1 ? incompressible(100'000, static_cast<std::uint64_t>(i)) : fmt::format("file {}\n", i));
        }
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        ScopedCasSyncFault counter(false);
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
        EXPECT_EQ(counter.file_system_count(), row.file_system_syncs);
        syncs.push_back(counter.count());
        EXPECT_EQ(blob_names(store).size(), static_cast<std::size_t>(row.files));
    }
    // One sync per object up to the few; past them, as many syncs whatever the number.
    EXPECT_EQ(syncs[1], syncs[0] + 1);
    EXPECT_EQ(syncs[3], syncs[4]);
    EXPECT_EQ(syncs[5], syncs[4]);
    EXPECT_LE(syncs[5], syncs[2]);
}

// ---- Budget ------------------------------------------------------------------------------

class CasBudgetFixture : public ::testing::Test {
protected:
    WorkspaceSnapshotCas open_store() {
        CasStoreLimits limits;
        limits.cas_budget_bytes = kTestBudget;
        return WorkspaceSnapshotCas::open_with_limits(ws.root(), limits);
    }
    // Three incompressible files of `each` bytes.
    void write_three(std::size_t each, std::uint64_t seed) {
        for (std::uint64_t i = 0; i < 3; ++i) ws.write(fmt::format("f{}.bin", i), incompressible(each, seed * 10 + i));
    }
    CasWorkspace ws;
};

TEST_F(CasBudgetFixture, NewContentEvictsTheOnlySnapshotAndAnUnchangedTreeFits) {
    WorkspaceSnapshotCas store = open_store();
    write_three(200'000, 1);
    const std::string a = *store.capture_snapshot("pre-turn", 1);
    write_three(200'000, 2);
    auto b = store.capture_snapshot("pre-turn", 2);
    ASSERT_TRUE(b) << b.error().rendered();
    ASSERT_EQ(store.snapshots().size(), 1u);
    EXPECT_EQ(store.snapshots()[0].id, *b);
    EXPECT_TRUE(only_referenced_objects(store));
    EXPECT_EQ(blob_names(store).size(), 3u);

    auto c = store.capture_snapshot("post-turn", 2);
    ASSERT_TRUE(c) << c.error().rendered();
    EXPECT_EQ(store.snapshots().size(), 2u);

    write_three(400'000, 3);
    const std::string error = error_of(store.capture_snapshot("pre-turn", 3));
    EXPECT_TRUE(error.starts_with("CAS_BUDGET_EXCEEDED: incoming snapshot requires ")) << error;
    const auto left = load_manifests_with_paths(store.cas_root());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, *b);
    EXPECT_TRUE(only_referenced_objects(store));
}

// A store at its budget evicts for an after-turn capture: the oldest snapshot goes before
// any the two newest turns' undos need, and both turns then undo, newest first.
TEST_F(CasBudgetFixture, TheNewestTwoTurnsStillUndoAtTheBudget) {
    WorkspaceSnapshotCas store = open_store();
    ws.write("old.bin", incompressible(300'000, 7));
    ASSERT_EQ(error_of(store.capture_snapshot("session", 0)), "ok");
    ws.remove("old.bin");
    std::vector<std::string> contents;
    std::vector<std::pair<std::string, std::string>> turns;
    contents.push_back(incompressible(200'000, 1));
    ws.write("big.bin", contents.back());
    for (std::uint64_t turn = 1; turn <= 2; ++turn) {
        const auto before = store.capture_snapshot("pre-turn", turn);
        ASSERT_TRUE(before) << before.error().rendered();
        contents.push_back(incompressible(200'000, turn + 1));
        ws.write("big.bin", contents.back());
        const auto after = store.capture_snapshot("post-turn", turn);
        ASSERT_TRUE(after) << after.error().rendered();
        //OLD1
        turns.emplace_back(*before, *after);
    }
    // The budget had to give: the last capture evicted something.
    ASSERT_LT(store.snapshots().size(), 5u);
    for (std::size_t back = 0; back < turns.size(); ++back) {
        const auto& [before, after] = turns[turns.size() - 1 - back];
        const auto undone = store.undo_turn_changes(before, after, false);
        ASSERT_TRUE(undone) << back << ": " << undone.error().rendered();
        EXPECT_EQ(ws.read("big.bin"), contents[contents.size() - 2 - back]) << back;
    }
}

// When nothing else can go, a snapshot a newest turn's undo needs goes too, and the capture
// says which, once.
TEST_F(CasBudgetFixture, EvictingASnapshotANewestTurnNeedsIsToldOnce) {
    WorkspaceSnapshotCas store = open_store();
    ws.write("a.bin", incompressible(400'000, 1));
    const auto before = store.capture_snapshot("pre-turn", 1);
    ASSERT_TRUE(before) << before.error().rendered();
    EXPECT_EQ(store.take_capture_warnings(), std::vector<std::string>{});
    ws.write("a.bin", incompressible(400'000, 2));
    ASSERT_EQ(error_of(store.capture_snapshot("post-turn", 1)), "ok");
    ASSERT_EQ(store.snapshots().size(), 1u);
    const auto warnings = store.take_capture_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("'" + *before + "'"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("can no longer be undone"), std::string::npos) << warnings[0];
    EXPECT_EQ(store.take_capture_warnings(), std::vector<std::string>{});
}

TEST_F(CasBudgetFixture, UnchangedTreeAtTheBudgetEvictsNothing) {
    WorkspaceSnapshotCas store = open_store();
    write_three(200'000, 1);
    ws.write("f3.bin", incompressible(200'000, 99));
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    // 800 KB stored: every file of the next capture is under pressure and found stored.
    ASSERT_GT(committed_cas_bytes_locked(store.cas_root()) + capture_worst_case_need(200'000), kTestBudget);
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 2)), "ok");
    EXPECT_EQ(store.snapshots().size(), 2u);
    EXPECT_EQ(blob_names(store).size(), 4u);
}

TEST_F(CasBudgetFixture, DamagedObjectUnderPressureIsStoredAnew) {
    WorkspaceSnapshotCas store = open_store();
    ws.write("old.bin", incompressible(400'000, 1));
    const std::string kept = incompressible(300'000, 2);
    ws.write("small.bin", kept);
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    ws.remove("old.bin");
    ASSERT_GT(committed_cas_bytes_locked(store.cas_root()) + capture_worst_case_need(kept.size()), kTestBudget);
    const fs::path object = store.cas_root() / "blobs" / sha(kept);
    flip_byte_from_end(object, 3);
    ASSERT_FALSE(verify_blob_streaming(object, sha(kept), kept.size()));
    ws.write("small.bin", kept); // read again, not trusted by its identity

    // Under pressure the unchanged file must not be recorded against the damaged copy: its
    // replacement needs room, which the old snapshot gives up.
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 2)), "ok");
    EXPECT_TRUE(verify_blob_streaming(object, sha(kept), kept.size()));
    ASSERT_EQ(store.snapshots().size(), 1u);
    EXPECT_EQ(latest(store).files.at("small.bin").sha256, sha(kept));
    EXPECT_TRUE(only_referenced_objects(store));
}

TEST_F(CasBudgetFixture, PinnedOnlySnapshotLeavesTheLedgerToRefuse) {
    WorkspaceSnapshotCas store = open_store();
    write_three(200'000, 1);
    const std::string a = *store.capture_snapshot("pre-turn", 1);
    write_three(200'000, 2);
    auto guard = acquire_cas_lock(store.cas_root());
    const std::string error = error_of(store.capture_snapshot_locked_with_pins("safety", 2, {}, {a}, false));
    EXPECT_TRUE(error.starts_with("CAS_BUDGET_EXCEEDED: ")) << error;
    ASSERT_EQ(store.snapshots().size(), 1u);
    EXPECT_EQ(store.snapshots()[0].id, a);
    EXPECT_TRUE(only_referenced_objects(store));
}

TEST_F(CasBudgetFixture, SameNewContentTwiceIsCountedOnce) {
    WorkspaceSnapshotCas store = open_store();
    ws.write("old.bin", incompressible(300'000, 1));
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    ws.remove("old.bin");
    const std::string same = incompressible(400'000, 2);
    ws.write("x1.bin", same);
    ws.write("x2.bin", same);
    auto id = store.capture_snapshot("pre-turn", 2);
    ASSERT_TRUE(id) << id.error().rendered();
    EXPECT_EQ(store.snapshots().size(), 1u);
    EXPECT_EQ(blob_names(store).size(), 1u);
}

TEST_F(CasBudgetFixture, RemainingFileTurnedIntoALinkIsSkippedByThePassThenRefused) {
    WorkspaceSnapshotCas store = open_store();
    ws.write("a.txt", "small");
    ws.write("b.bin", incompressible(300'000, 1));
    ws.write("c.bin", incompressible(300'000, 2));
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    ws.write("b.bin", incompressible(300'000, 3));
    ws.write("c.bin", incompressible(300'000, 4));
    bool done = false;
    ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
        if (step == "capture:ingested" && !done) {
            done = true;
            fs::remove(ws.root() / "c.bin");
            fs::create_symlink("a.txt", ws.root() / "c.bin");
        }
        return {};
    });
    EXPECT_EQ(error_of(store.capture_snapshot("pre-turn", 2)),
              "CAS_SOURCE_MUTATED: 'c.bin' became a symlink during capture");
}

} // namespace

namespace {

// The numbers of the memo left for the next process, after its header: the folder's inode,
// change times and size, the objects' count and bytes, when they were listed, and so on.
std::vector<std::int64_t> saved_memo_fields(const WorkspaceSnapshotCas& store) {
    std::ifstream in(store.cas_root() / std::string(kCasObjectsMemoFileName));
    std::string header, version;
    std::int64_t field = 0;
    std::vector<std::int64_t> fields;
    in >> header >> version;
    while (in >> field) fields.push_back(field);
    return fields;
}

// The count and bytes the memo left for the next process holds, and those of the objects as
// they are.
std::pair<std::size_t, std::uint64_t> saved_objects_memo(const WorkspaceSnapshotCas& store) {
    const std::vector<std::int64_t> fields = saved_memo_fields(store);
    if (fields.size() < 11) return {0, 0};
    return {static_cast<std::size_t>(fields[6]), static_cast<std::uint64_t>(fields[7])};
}

// Whether the memo left for the next process lists the objects as known from more than the
// folder's timestamp step after the folder last changed: only then does the next capture take
// the listing without reading the folder's names again.
bool saved_listing_settled(const WorkspaceSnapshotCas& store) {
    const std::vector<std::int64_t> fields = saved_memo_fields(store);
    if (fields.size() < 11) return false;
    const std::int64_t last_change =
        std::max(fields[1] * 1'000'000'000 + fields[2], fields[3] * 1'000'000'000 + fields[4]);
    return fields[8] > last_change + cas_timestamp_granularity_ns(store.cas_root() / "blobs");
}

std::pair<std::size_t, std::uint64_t> objects_as_they_are(const WorkspaceSnapshotCas& store) {
    std::pair<std::size_t, std::uint64_t> out{0, 0};
    for (const auto& name : blob_names(store)) {
        ++out.first;
        out.second += fs::file_size(store.cas_root() / "blobs" / name);
    }
    return out;
}

} // namespace

TEST(CasCaptureObjects, TheMemoLeftForTheNextProcessCountsTheObjectsAsTheyAre) {
    CasWorkspace ws;
    const std::string content(5000, 'z');
    ws.write("a.txt", "a");
    ws.write("b.txt", content);
    // What became of the file of the objects' names beside the memo.
    enum class Names { Written, Kept };
    struct Step {
        const char* name;
        std::function<void()> change;
        bool memo_left;
        Names names = Names::Written;
    };
    const fs::path object = [&] {
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        return store.cas_root() / "blobs" / sha(content);
    }();
    const std::vector<Step> steps = {
        {"first capture, every object new", [] {}, true},
        {"unchanged tree", [] {}, true, Names::Kept},
        {"one new file", [&] { ws.write("c.txt", "new content"); }, true},
        {"one file changed", [&] { ws.write("a.txt", "changed"); }, true},
        // A replaced damaged object may have been counted with any size: none is left.
        {"damaged object replaced",
         [&] {
             fs::resize_file(object, 10);
             ws.write("b.txt", content);
         },
         false},
        {"counted again", [] {}, true},
        {"unchanged again", [] {}, true, Names::Kept},
    };
    std::uint64_t turn = 1;
    std::optional<FileIdentity> names_before;
    for (const Step& step : steps) {
        step.change();
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", turn++)), "ok") << step.name;
        const fs::path file = store.cas_root() / std::string(kCasObjectsMemoFileName);
        ASSERT_EQ(fs::exists(file), step.memo_left) << step.name;
        if (step.memo_left) {
            EXPECT_EQ(saved_objects_memo(store), objects_as_they_are(store)) << step.name;
            // Even right after the capture changed the folder of objects.
            EXPECT_TRUE(saved_listing_settled(store)) << step.name;
            // The memo names the names file by its digest; a capture that changed no object
            // leaves that file as it was.
            const fs::path names = store.cas_root() / std::string(kObjectNamesFileName);
            EXPECT_TRUE(read_file(file).ends_with(" " + sha(read_file(names)) + "\n")) << step.name;
            struct stat st {};
            ASSERT_EQ(::lstat(names.c_str(), &st), 0) << step.name;
            const FileIdentity now = file_identity_of(st);
            if (step.names == Names::Kept) {
                EXPECT_EQ(names_before, now) << step.name;
            } else {
                EXPECT_NE(names_before, now) << step.name;
            }
            names_before = now;
        }
    }
}

// At the retention limit the capture that evicts the oldest snapshot may name the very file
// map that one named (the tree went back to it): the map and its objects stay, and the counts
// stay those of the snapshots, process after process.
TEST(CasCaptureObjects, AtTheRetentionLimitASnapshotOfTheOldestTreeKeepsItsMapAndObjects) {
    CasWorkspace ws;
    ws.write("a.txt", "first");
    std::string oldest;
    for (std::uint64_t turn = 1; turn <= kCasSnapshotLimit; ++turn) {
        if (turn > 1) ws.write("a.txt", fmt::format("turn {}", turn));
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        auto id = store.capture_snapshot("pre-turn", 1);
        ASSERT_TRUE(id) << turn;
        if (turn == 1) oldest = *id;
    }
    ws.write("a.txt", "first");
    for (int process = 0; process < 2; ++process) {
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        auto id = store.capture_snapshot("pre-turn", 1);
        ASSERT_TRUE(id) << process;
        // Named after its turn and its map, as the evicted snapshot was.
        EXPECT_TRUE(id->starts_with(oldest)) << *id;
        std::set<std::string> referenced;
        std::size_t manifests = 0;
        for (const auto& m : load_manifests_with_paths(store.cas_root())) {
            ++manifests;
            for (const auto& [rel, e] : m.body().value()->files) referenced.insert(e.sha256);
        }
        EXPECT_EQ(manifests, kCasSnapshotLimit) << process;
        EXPECT_TRUE(referenced.contains(dz::plumbing::sha256_hex("first"))) << process;
        EXPECT_EQ(blob_names(store), referenced) << process;
        EXPECT_EQ(saved_objects_memo(store), objects_as_they_are(store)) << process;
        // Nothing had to be counted again: the counts followed the eviction.
        EXPECT_EQ(store.objects_recounts(), 0u) << process;
        ws.write("a.txt", "first");
    }
}

// A capture at the retention limit that holds a snapshot pinned (as a restore's safety
// capture does) evicts the oldest only once it is published, releasing what that snapshot
// named from the counts: the store keeps exactly what its snapshots name, the counts left for
// the next process are those of the snapshots, and nothing is counted again.
TEST(CasCaptureObjects, TheEvictionAfterPublishingAtTheLimitReleasesFromTheCounts) {
    CasWorkspace ws;
    ws.write("kept.txt", "kept");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    for (std::uint64_t turn = 1; turn <= kCasSnapshotLimit; ++turn) {
        ws.write("turn.txt", fmt::format("turn {}", turn));
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", turn)), "ok") << turn;
    }
    ASSERT_EQ(store.snapshots().size(), kCasSnapshotLimit);
    const std::size_t recounts = store.objects_recounts();
    const std::string oldest = store.snapshots().front().id;
    const std::string pinned = store.snapshots()[kCasSnapshotLimit / 2].id;
    ws.write("turn.txt", "pinned capture");
    {
        auto guard = acquire_cas_lock(store.cas_root());
        ASSERT_TRUE(guard);
        const auto id = store.capture_snapshot_locked_with_pins("safety", 99, {}, {pinned}, false);
        ASSERT_TRUE(id) << id.error().rendered();
    }
    const auto kept = store.snapshots();
    ASSERT_EQ(kept.size(), kCasSnapshotLimit);
    EXPECT_TRUE(std::ranges::none_of(kept, [&](const auto& s) { return s.id == oldest; }));
    EXPECT_FALSE(blob_names(store).contains(sha("turn 1")));
    EXPECT_TRUE(only_referenced_objects(store));
    EXPECT_EQ(saved_objects_memo(store), objects_as_they_are(store));
    EXPECT_EQ(store.objects_recounts(), recounts) << "the eviction examined every object again";

    // A new process takes the counts as they were left and evicts by them.
    WorkspaceSnapshotCas next = WorkspaceSnapshotCas::open(ws.root());
    ws.write("turn.txt", "next process");
    ASSERT_EQ(error_of(next.capture_snapshot("pre-turn", 100)), "ok");
    EXPECT_EQ(next.objects_recounts(), 0u);
    EXPECT_TRUE(only_referenced_objects(next));
    EXPECT_EQ(saved_objects_memo(next), objects_as_they_are(next));
}

// A restore or an undo past the retention limit pins the snapshots it puts back and their
// objects; its safety capture still evicts by the counts, the pinned objects counting as
// references: nothing is counted again or collected against every file map, every pinned
// snapshot and object stays, and the next process takes the counts as they were left.
TEST(CasCaptureObjects, ARestorePastTheLimitReleasesFromTheCountsAndKeepsWhatItPins) {
    enum class Kind { Restore, Undo };
    for (const Kind kind : {Kind::Restore, Kind::Undo}) {
        const std::string row = kind == Kind::Restore ? "restore" : "undo";
        SCOPED_TRACE(row);
        CasWorkspace ws;
        ws.write("kept.txt", "kept");
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        for (std::uint64_t turn = 1; turn <= kCasSnapshotLimit; ++turn) {
            ws.write("turn.txt", fmt::format("turn {}", turn));
            ws.write("only.txt", fmt::format("only in turn {}", turn));
            ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", turn)), "ok") << turn;
        }
        ASSERT_EQ(store.snapshots().size(), kCasSnapshotLimit);
        const std::size_t recounts = store.objects_recounts();
        const auto before = store.snapshots();
        // The oldest snapshot is pinned by the restore of it, or the oldest two by the undo of
        // the turn between them: the eviction must take the next one.
        const std::vector<std::string> pinned =
            kind == Kind::Restore ? std::vector<std::string>{before[0].id}
                                  : std::vector<std::string>{before[0].id, before[1].id};
        const std::string evicted = before[pinned.size()].id;
        const auto done = kind == Kind::Restore
                              ? store.restore_full_snapshot(before[0].id)
                              : store.undo_turn_changes(before[0].id, before[1].id, true);
        ASSERT_TRUE(done) << done.error().rendered();
        EXPECT_FALSE(done->empty());
        const auto kept = store.snapshots();
        EXPECT_EQ(kept.size(), kCasSnapshotLimit);
        for (const std::string& id : pinned) {
            EXPECT_TRUE(std::ranges::any_of(kept, [&](const auto& s) { return s.id == id; })) << id;
        }
        EXPECT_TRUE(std::ranges::none_of(kept, [&](const auto& s) { return s.id == evicted; }));
        const std::set<std::string> blobs = blob_names(store);
        for (const std::string& id : pinned) {
            const auto it = std::ranges::find_if(before, [&](const auto& s) { return s.id == id; });
            for (const auto& [rel, e] : it->files) EXPECT_TRUE(blobs.contains(e.sha256)) << rel;
        }
        EXPECT_EQ(ws.read("turn.txt"), "turn 1");
        // What only the evicted snapshot named went, found from the counts.
        EXPECT_FALSE(blobs.contains(sha(fmt::format("only in turn {}", pinned.size() + 1))));
        EXPECT_TRUE(only_referenced_objects(store));
        EXPECT_EQ(saved_objects_memo(store), objects_as_they_are(store));
        EXPECT_EQ(store.objects_recounts(), recounts) << "the restore examined every object again";

        WorkspaceSnapshotCas next = WorkspaceSnapshotCas::open(ws.root());
        ws.write("turn.txt", "next process");
        ASSERT_EQ(error_of(next.capture_snapshot("pre-turn", 100)), "ok");
        EXPECT_EQ(next.objects_recounts(), 0u);
        EXPECT_TRUE(only_referenced_objects(next));
        EXPECT_EQ(saved_objects_memo(next), objects_as_they_are(next));
    }
}

// A pinned object that the eviction releases from the counts and no snapshot names any more
// stays while the pin is held; the listing left behind is then not taken as complete, so the
// next capture without the pin counts again and collects it.
TEST(CasCaptureObjects, AnObjectOnlyAPinKeepsStaysAndIsCollectedOnceThePinIsGone) {
    CasWorkspace ws;
    ws.write("kept.txt", "kept");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    for (std::uint64_t turn = 1; turn <= kCasSnapshotLimit; ++turn) {
        ws.write("turn.txt", fmt::format("turn {}", turn));
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", turn)), "ok") << turn;
    }
    const std::string oldest = store.snapshots().front().id;
    const std::string pinned = sha("turn 1");
    ws.write("turn.txt", "pinned capture");
    {
        auto guard = acquire_cas_lock(store.cas_root());
        ASSERT_TRUE(guard);
        const auto id = store.capture_snapshot_locked_with_pins("safety", 99, {pinned}, {}, false);
        ASSERT_TRUE(id) << id.error().rendered();
    }
    EXPECT_TRUE(
        std::ranges::none_of(store.snapshots(), [&](const auto& s) { return s.id == oldest; }));
    EXPECT_TRUE(blob_names(store).contains(pinned));
    EXPECT_EQ(saved_objects_memo(store), objects_as_they_are(store));

    ws.write("turn.txt", "unpinned capture");
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 100)), "ok");
    EXPECT_FALSE(blob_names(store).contains(pinned));
    EXPECT_TRUE(only_referenced_objects(store));
    EXPECT_EQ(saved_objects_memo(store), objects_as_they_are(store));
}

// Past the retention limit each capture evicts a snapshot: the store keeps exactly the
// objects its snapshots name, and the memo left for the next process counts them as they
// are, through a crash between the eviction and the memo, and damaged counts or memo.
TEST(CasCaptureObjects, PastTheRetentionLimitTheStoreKeepsWhatItsSnapshotsNameAndCountsThem) {
    CasWorkspace ws;
    ws.write("kept.txt", std::string(3000, 'k'));
    ws.write("shared.txt", "shared");
    enum class Upset { None, CrashAfterEviction, DamagedCounts, StaleCounts, MissingCounts, ForeignNames, DamagedMemo };
    const std::map<std::uint64_t, Upset> upsets = {{32, Upset::StaleCounts},        {36, Upset::MissingCounts},
                                                   {40, Upset::ForeignNames},       {44, Upset::CrashAfterEviction},
                                                   {47, Upset::DamagedCounts},      {50, Upset::DamagedMemo}};
    // Counts of an earlier turn, in the form the store writes: valid, but not the memo's.
    std::string earlier_counts;
    bool memo_expected = true;
    // Opened before any memo exists: opening takes the memo away.
    const fs::path root = WorkspaceSnapshotCas::open(ws.root()).cas_root();
    for (std::uint64_t turn = 1; turn <= kCasSnapshotLimit / 2 + 32; ++turn) {
        const auto upset = upsets.contains(turn) ? upsets.at(turn) : Upset::None;
        if (upset == Upset::DamagedCounts) {
            memo_expected = false;
            std::string text = read_file(root / std::string(kCasObjectRefsFileName));
            ASSERT_GT(text.size(), 80u);
            text[text.size() - 2] = text[text.size() - 2] == '1' ? '2' : '1';
            write_file(root / std::string(kCasObjectRefsFileName), text);
        }
        if (turn == 28) earlier_counts = read_file(root / std::string(kCasObjectRefsFileName));
        if (upset == Upset::StaleCounts || upset == Upset::MissingCounts) {
            memo_expected = false;
            fs::remove(root / std::string(kCasObjectRefsFileName));
            if (upset == Upset::StaleCounts) write_file(root / std::string(kCasObjectRefsFileName), earlier_counts);
        }
        if (upset == Upset::ForeignNames) {
            // Another writer's names file of the same length: its names are not the memo's.
            const fs::path names = root / std::string(kObjectNamesFileName);
            std::string text = read_file(names);
            ASSERT_GT(text.size(), 64u);
            text.back() = static_cast<char>(text.back() ^ 1);
            fs::remove(names);
            write_file(names, text);
        }
        if (upset == Upset::DamagedMemo) write_file(root / std::string(kCasObjectsMemoFileName), "objects-memo 4 1 2\n");
        // A turn: one file changed, then a capture of the unchanged tree; every capture is a
        // process of its own.
        ws.write("turn.txt", fmt::format("turn {}", turn));
        for (int capture = 0; capture < 2; ++capture) {
            WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
            const std::string context = fmt::format("turn {} capture {}", turn, capture);
            if (upset == Upset::CrashAfterEviction && capture == 0) {
                ScopedCasStepHook hook([](std::string_view step) -> dz::Result<void> {
                    if (step == "capture:evicted") return std::unexpected(dz::Error::coded("CRASH", "here"));
                    return {};
                });
                EXPECT_EQ(error_of(store.capture_snapshot("pre-turn", turn)), "CRASH: here") << context;
                memo_expected = false;
                continue;
            }
            // The turn's watcher hears of every recount, the opening's among them, and of nothing else.
            std::size_t told = 0;
            dz::core::CaptureWatch watch;
            watch.recounted = [&] { ++told; };
            ASSERT_EQ(error_of(store.capture_snapshot_watched("pre-turn", turn, watch)), "ok") << context;
            EXPECT_EQ(told, store.objects_recounts() > 0 ? 1u : 0u) << context;
            std::set<std::string> referenced;
            std::set<std::string> named_maps;
            for (const auto& m : load_manifests_with_paths(store.cas_root())) {
                for (const auto& [rel, e] : m.body().value()->files) referenced.insert(e.sha256);
                named_maps.insert(cas_file_map_name(m.file_map));
            }
            EXPECT_EQ(blob_names(store), referenced) << context;
            // A file map written by a capture that then failed is not left behind either.
            const auto maps = list_names(store.cas_root() / std::string(kCasFileMapsDirName));
            EXPECT_EQ(std::set<std::string>(maps.begin(), maps.end()), named_maps) << context;
            EXPECT_LE(manifest_files(store).size(), kCasSnapshotLimit) << context;
            const bool memo_left = fs::exists(store.cas_root() / std::string(kCasObjectsMemoFileName));
            // Damaged counts cost one capture a collection against every file map; the one
            // after it counts again.
            if (memo_expected || capture == 1) {
                EXPECT_TRUE(memo_left) << context;
            }
            if (memo_left) {
                EXPECT_EQ(saved_objects_memo(store), objects_as_they_are(store)) << context;
            }
            // What could not be trusted is counted again, and the store says so: damaged counts
            // cost the capture that finds them and the one after it.
            // Names that cannot be trusted cost a reading of the folder's names, not a recount.
            if (upset != Upset::None && upset != Upset::ForeignNames && (capture == 0 || upset != Upset::DamagedMemo)) {
                EXPECT_GT(store.objects_recounts(), 0u) << context;
            }
            memo_expected = true;
        }
    }
}

// Past the retention limit a capture both adds and releases references, and adds or removes
// a few objects: it appends what changed to the counts log and to the names log instead of
// writing the whole counts and names files, and the next process reads both through their
// logs; a tail the memo does not name is ignored, and a log that is not what the memo names
// costs a count (or a reading of the folder's names), never wrong counts. Turn after turn (the log
// folded in now and then, in the counts file's own form) the store keeps exactly what its
// snapshots name.
TEST(CasCaptureObjects, PastTheRetentionLimitACaptureAppendsToTheCountsAndNamesLogs) {
    enum class Upset { None, TornTail, Truncated, Flipped, Removed };
    // Each from this turn on, at the first capture that finds a log.
    std::vector<std::pair<std::uint64_t, Upset>> upsets = {
        {44, Upset::TornTail}, {50, Upset::Truncated}, {58, Upset::Flipped}, {66, Upset::Removed}};
    // The same for the log of the objects' names: names that cannot be trusted cost a reading
    // of the folder's names, never a count.
    std::vector<std::pair<std::uint64_t, Upset>> names_upsets = {
        {45, Upset::TornTail}, {53, Upset::Truncated}, {61, Upset::Flipped}};
    CasWorkspace ws;
    constexpr int kFiles = 2000;
    for (int f = 0; f < kFiles; ++f)
        ws.write(fmt::format("f{:03}.txt", f), fmt::format("file {}", f));
    const fs::path root = WorkspaceSnapshotCas::open(ws.root()).cas_root();
    const fs::path counts = root / std::string(kCasObjectRefsFileName);
    const fs::path log = root / std::string(kCasObjectRefsLogFileName);
    const fs::path names = root / std::string(kObjectNamesFileName);
    const fs::path names_log = root / std::string(kObjectNamesLogFileName);
    std::size_t appended = 0;
    std::size_t names_appended = 0;
    std::size_t folded = 0;
    Upset upset_before = Upset::None;
    for (std::uint64_t turn = 1; turn <= kCasSnapshotLimit + 40; ++turn) {
        Upset upset = Upset::None;
        if (!upsets.empty() && turn >= upsets.front().first && fs::exists(log)) {
            upset = upsets.front().second;
            upsets.erase(upsets.begin());
        }
        const std::string context = fmt::format("turn {}", turn);
        if (!names_upsets.empty() && turn >= names_upsets.front().first && fs::exists(names_log)) {
            std::string text = read_file(names_log);
            const Upset names_upset = names_upsets.front().second;
            names_upsets.erase(names_upsets.begin());
            if (names_upset == Upset::TornTail) text += "names-change 1 ";
            if (names_upset == Upset::Truncated) text.resize(text.size() - 3);
            if (names_upset == Upset::Flipped)
                text[text.size() - 2] = static_cast<char>(text[text.size() - 2] ^ 1);
            fs::remove(names_log);
            write_file(names_log, text);
        }
        if (upset != Upset::None) {
            std::string text = read_file(log);
            if (upset == Upset::TornTail) text += "refs-change -1 ";
            if (upset == Upset::Truncated) text.resize(text.size() - 3);
            if (upset == Upset::Flipped)
                text[text.size() - 2] = static_cast<char>(text[text.size() - 2] ^ 1);
            fs::remove(log);
            if (upset != Upset::Removed) write_file(log, text);
        }
        // Until the limit each turn changes a file; past it, every other turn changes none,
        // and each capture evicts a snapshot of a file map of its own.
        if (turn <= kCasSnapshotLimit || turn % 2 == 0) {
            ws.write(fmt::format("f{:03}.txt", turn % kFiles), fmt::format("turn {}", turn));
        }
        struct stat counts_before {};
        const bool had_counts = ::lstat(counts.c_str(), &counts_before) == 0;
        struct stat names_before {};
        const bool had_names = ::lstat(names.c_str(), &names_before) == 0;
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", turn)), "ok") << context;
        const bool counted_again = store.objects_recounts() > 0;
        // Counts that cannot be trusted cost the capture that finds them a collection against
        // every file map, and the one after it a count.
        if (upset != Upset::None && upset != Upset::TornTail) {
            EXPECT_TRUE(counted_again) << context;
        } else if (turn > 1 && (upset_before == Upset::None || upset_before == Upset::TornTail)) {
            EXPECT_FALSE(counted_again) << context;
        }
        upset_before = upset;
        EXPECT_TRUE(only_referenced_objects(store)) << context;
        std::set<std::string> referenced;
        for (const auto& m : load_manifests_with_paths(store.cas_root())) {
            for (const auto& [rel, e] : m.body().value()->files) referenced.insert(e.sha256);
        }
        EXPECT_EQ(blob_names(store), referenced) << context;
        if (fs::exists(root / std::string(kCasObjectsMemoFileName))) {
            EXPECT_EQ(saved_objects_memo(store), objects_as_they_are(store)) << context;
        }
        if (turn <= kCasSnapshotLimit || counted_again) continue;
        struct stat counts_after {};
        ASSERT_EQ(::lstat(counts.c_str(), &counts_after), 0) << context;
        const std::string memo = read_file(root / std::string(kCasObjectsMemoFileName));
        struct stat names_after {};
        if (had_names && ::lstat(names.c_str(), &names_after) == 0 &&
            file_identity_of(names_before) == file_identity_of(names_after) &&
            memo.find(" names-log ") != std::string::npos) {
            ++names_appended;
            EXPECT_TRUE(fs::exists(names_log)) << context;
        }
        if (had_counts && file_identity_of(counts_before) == file_identity_of(counts_after)) {
            // Not written again: the memo names the log it appended to.
            ++appended;
            EXPECT_NE(memo.find(" log "), std::string::npos) << context;
            EXPECT_TRUE(fs::exists(log)) << context;
        } else {
            // Folded: the counts file in its own form, and a memo without a log, as older
            // builds read them.
            ++folded;
            EXPECT_TRUE(read_file(counts).starts_with("object-refs 2 ")) << context;
            EXPECT_EQ(memo.find(" log "), std::string::npos) << context;
            EXPECT_FALSE(fs::exists(log)) << context;
        }
    }
    EXPECT_TRUE(upsets.empty());
    EXPECT_TRUE(names_upsets.empty());
    EXPECT_GT(names_appended, 20u);
    EXPECT_GT(appended, 20u);
    EXPECT_GT(folded, 0u);
}

// A budget too small for the snapshots evicts at every capture: the counts are carried past
// each eviction, so no later process examines every object again, and the store keeps
// exactly the objects its snapshots name, among them one the new snapshot shares with a
// snapshot evicted for it.
TEST(CasCaptureObjects, EvictionByBudgetKeepsTheCountsAcrossProcesses) {
    // One large file a turn, and many small ones: however many objects an eviction frees,
    // those the new snapshot names again stay.
    struct Row {
        std::size_t files;
        std::size_t size;
    };
    for (const Row row : {Row{1, 250'000}, Row{12, 21'000}}) {
        SCOPED_TRACE(fmt::format("{} files", row.files));
        CasWorkspace ws;
        ws.write("shared.txt", "shared");
        CasStoreLimits limits;
        limits.cas_budget_bytes = kTestBudget;
        std::size_t most_kept = 0;
        for (std::uint64_t turn = 1; turn <= 14; ++turn) {
            // The new snapshot names again what only the snapshot evicted for it named.
            for (std::size_t f = 0; f < row.files; ++f) {
                ws.write(fmt::format("fresh{}.bin", f), incompressible(row.size, 1000 * (f + 1) + turn));
                ws.write(fmt::format("previous{}.bin", f), incompressible(row.size, 1000 * (f + 1) + turn - 1));
            }
            WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open_with_limits(ws.root(), limits);
            const std::string context = fmt::format("turn {}", turn);
            ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", turn)), "ok") << context;
            std::set<std::string> referenced;
            for (const auto& m : load_manifests_with_paths(store.cas_root())) {
                for (const auto& [rel, e] : m.body().value()->files) referenced.insert(e.sha256);
            }
            EXPECT_EQ(blob_names(store), referenced) << context;
            EXPECT_EQ(saved_objects_memo(store), objects_as_they_are(store)) << context;
            if (turn > 1) {
                EXPECT_EQ(store.objects_recounts(), 0u) << context;
            }
            most_kept = std::max(most_kept, store.snapshots().size());
            if (turn >= 4) {
                EXPECT_LT(store.snapshots().size(), turn) << context;
            }
        }
        EXPECT_GE(most_kept, 2u);
    }
}

// A second writer (another process's store over the same folder) evicts the snapshot this
// store published last and still holds the file map of: restoring it is refused and changes
// nothing, and this store's next capture keeps exactly what its snapshots name.
TEST(CasCaptureObjects, ASnapshotAnotherWriterEvictedIsRefusedAndChangesNothing) {
    CasWorkspace ws;
    CasStoreLimits limits;
    limits.cas_budget_bytes = kTestBudget;
    WorkspaceSnapshotCas mine = WorkspaceSnapshotCas::open_with_limits(ws.root(), limits);
    // The oldest snapshot is the one eviction keeps longest; the second is the one to lose.
    ws.write("data.bin", incompressible(250'000, 1));
    ASSERT_EQ(error_of(mine.capture_snapshot("pre-turn", 1)), "ok");
    ws.write("data.bin", incompressible(250'000, 2));
    const auto first = mine.capture_snapshot("pre-turn", 2);
    ASSERT_TRUE(first) << first.error().rendered();
    ASSERT_EQ(mine.snapshots().size(), 2u);
    {
        WorkspaceSnapshotCas other = WorkspaceSnapshotCas::open_with_limits(ws.root(), limits);
        for (std::uint64_t turn = 3; turn <= 9; ++turn) {
            ws.write("data.bin", incompressible(250'000, turn));
            ASSERT_EQ(error_of(other.capture_snapshot("pre-turn", turn)), "ok") << turn;
        }
        const auto kept = other.snapshots();
        ASSERT_TRUE(std::ranges::none_of(kept, [&](const auto& s) { return s.id == *first; }));
    }
    // This store still lists it from before, but says it holds no files any more.
    ASSERT_TRUE(std::ranges::any_of(mine.snapshots(), [&](const auto& s) { return s.id == *first; }));
    EXPECT_EQ(mine.snapshot_file_count(*first), std::nullopt);
    const std::string now = ws.read("data.bin");
    const auto restored = mine.restore_full_snapshot(*first);
    EXPECT_FALSE(restored);
    EXPECT_EQ(ws.read("data.bin"), now);
    ws.write("data.bin", "after");
    ASSERT_EQ(error_of(mine.capture_snapshot("pre-turn", 10)), "ok");
    EXPECT_TRUE(only_referenced_objects(mine));
    EXPECT_TRUE(std::ranges::none_of(mine.snapshots(), [&](const auto& s) { return s.id == *first; }));
}

// ---- File maps kept apart ----------------------------------------------------------------

namespace {

std::vector<std::string> file_map_files(const WorkspaceSnapshotCas& store) {
    return list_names(store.cas_root() / std::string(kCasFileMapsDirName));
}

std::uintmax_t largest_manifest_file(const WorkspaceSnapshotCas& store) {
    std::uintmax_t largest = 0;
    for (const auto& name : manifest_files(store)) {
        largest = std::max(largest, fs::file_size(store.cas_root() / "manifests" / name));
    }
    return largest;
}

} // namespace

TEST(CasFileMaps, SnapshotsOfAnUnchangedTreeShareOneFileMapAndEachRestoresIt) {
    CasWorkspace ws;
    for (int i = 0; i < 200; ++i) ws.write(fmt::format("src/f{:03}.txt", i), fmt::format("content {}", i));
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    const auto first = store.capture_snapshot("post-turn", 1);
    const auto second = store.capture_snapshot("pre-turn", 2);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    ASSERT_EQ(file_map_files(store).size(), 1u);
    // Two hundred files would take kilobytes; the manifests only name the map.
    EXPECT_LT(largest_manifest_file(store), 512u);

    ws.write("src/f007.txt", "changed");
    ASSERT_TRUE(store.capture_snapshot("post-turn", 2));
    EXPECT_EQ(file_map_files(store).size(), 2u);

    const auto before = store.restore_full_snapshot(*second);
    ASSERT_TRUE(before) << before.error().rendered();
    EXPECT_EQ(ws.read("src/f007.txt"), "content 7");
    const auto snapshots = store.snapshots();
    ASSERT_GE(snapshots.size(), 3u);
    EXPECT_EQ(snapshots[0].files, snapshots[1].files);
    EXPECT_EQ(snapshots[0].files.size(), 200u);
    EXPECT_TRUE(only_referenced_objects(store));
}

// Eviction takes the snapshots from the second oldest upward: the first of two snapshots of
// one tree goes while the second still needs their file map, which stays until that one goes.
// Files changed moments ago are read by every capture until they settle. Read again, they
// may still hold what the process's last snapshot has, and that snapshot's file map stands for
// the new one; whatever differs, first, in the middle or last, is recorded as it is now.
TEST(CasFileMaps, FilesReadAgainKeepOrEndTheSameMapAsTheirContentSays) {
    struct Row {
        const char* name;
        std::function<void(const CasWorkspace&)> change;
        bool same_map;
    };
    const std::vector<Row> rows = {
        {"nothing changed", [](const CasWorkspace&) {}, true},
        {"one changed, same size", [](const CasWorkspace& ws) { ws.write("m/f1.txt", "M 1"); }, false},
        {"one changed size", [](const CasWorkspace& ws) { ws.write("m/f1.txt", "grown"); }, false},
        {"one removed", [](const CasWorkspace& ws) { ws.remove("m/f1.txt"); }, false},
        {"the first changed", [](const CasWorkspace& ws) { ws.write("a/f0.txt", "other"); }, false},
        {"one added", [](const CasWorkspace& ws) { ws.write("m/new.txt", "new"); }, false},
        {"the last removed", [](const CasWorkspace& ws) { ws.remove("z/f2.txt"); }, false},
        {"one added last", [](const CasWorkspace& ws) { ws.write("z/z.txt", "new"); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CasWorkspace ws;
        for (const char* dir : {"a", "m", "z"}) {
            for (int i = 0; i < 3; ++i) ws.write(fmt::format("{}/f{}.txt", dir, i), fmt::format("{} {}", dir, i));
        }
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
        row.change(ws);
        ASSERT_EQ(error_of(store.capture_snapshot("post-turn", 1)), "ok");
        dz::domain::types::CasFileMap expected;
        for (const auto& [rel, file] : ws.tree()) {
            expected.emplace(rel, dz::domain::types::CasFileEntry{sha(file.content), file.content.size(), file.mode & 0777});
        }
        const auto manifests = load_manifests_with_paths(store.cas_root());
        ASSERT_EQ(manifests.size(), 2u);
        EXPECT_EQ(manifests.back().body().value()->files, expected);
        EXPECT_EQ(manifests.back().file_map == manifests.front().file_map, row.same_map);
        EXPECT_TRUE(only_referenced_objects(store));
        // What this process holds of the new snapshot is what another one reads.
        EXPECT_EQ(store.snapshots().back().files, expected);
    }
}

TEST(CasFileMaps, AFileMapStaysWhileASnapshotNamesItAndGoesWithTheLast) {
    CasWorkspace ws;
    ws.write("a.txt", "kept tree");
    ws.write("b.txt", "base");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    ASSERT_EQ(error_of(store.capture_snapshot("oldest", 0)), "ok");
    ws.write("b.txt", "shared");
    const auto shared_first = store.capture_snapshot("post-turn", 1);
    const auto shared_second = store.capture_snapshot("pre-turn", 2);
    ASSERT_TRUE(shared_first && shared_second);
    ASSERT_EQ(file_map_files(store).size(), 2u);
    std::uint64_t turn = 3;
    // Thirty-eight more snapshots fill the store; the thirty-ninth evicts the first shared one.
    for (int i = 0; i < 39; ++i) {
        ws.write("b.txt", fmt::format("version {}", i));
        ASSERT_EQ(error_of(store.capture_snapshot("post-turn", turn++)), "ok");
    }
    auto ids = [&] {
        std::set<std::string> out;
        for (const auto& m : store.snapshots()) out.insert(m.id);
        return out;
    };
    ASSERT_FALSE(ids().contains(*shared_first));
    ASSERT_TRUE(ids().contains(*shared_second));
    EXPECT_EQ(file_map_files(store).size(), 40u); // the oldest's, the shared one, 38 others
    const auto restored = store.restore_full_snapshot(*shared_second);
    ASSERT_TRUE(restored) << restored.error().rendered();
    EXPECT_EQ(ws.read("b.txt"), "shared");
    EXPECT_TRUE(only_referenced_objects(store));

    // The restore's safety snapshot and one more capture evict the second shared snapshot.
    ws.write("b.txt", "last");
    ASSERT_EQ(error_of(store.capture_snapshot("post-turn", turn++)), "ok");
    ASSERT_FALSE(ids().contains(*shared_second));
    EXPECT_FALSE(blob_names(store).contains(sha("shared")));
    const auto maps_now = file_map_files(store);
    EXPECT_EQ(maps_now.size(), store.snapshots().size() - 1); // the restored tree's map is shared
    EXPECT_TRUE(only_referenced_objects(store));
}

// A store whose manifests hold their file maps, as written before file maps were kept apart:
// its snapshots list, diff and restore, and the next capture of the same tree still writes
// its own file map once.
TEST(CasFileMaps, ManifestsHoldingTheirFileMapStillRead) {
    CasWorkspace ws;
    ws.write("a.txt", "one");
    ws.write("dir/b.txt", "two");
    std::string id;
    fs::path cas_root;
    {
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        id = store.capture_snapshot("pre-turn", 1).value();
        cas_root = store.cas_root();
        const CasSnapshotManifest whole = store.snapshots().back();
        const auto names = manifest_files(store);
        ASSERT_EQ(names.size(), 1u);
        write_file(cas_root / "manifests" / names[0], dz::domain::types::manifest_to_compact(whole));
        fs::remove_all(cas_root / std::string(kCasFileMapsDirName));
        fs::remove(cas_root / std::string(kCasManifestIndexFileName));
    }
    ws.write("a.txt", "changed");
    ws.remove("dir/b.txt");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    ASSERT_EQ(store.snapshots().size(), 1u);
    EXPECT_EQ(store.snapshot_file_count(id), 2u);
    const auto diff = store.diff_between(id, std::nullopt);
    ASSERT_TRUE(diff) << diff.error().rendered();
    const auto restored = store.restore_full_snapshot(id);
    ASSERT_TRUE(restored) << restored.error().rendered();
    EXPECT_EQ(ws.read("a.txt"), "one");
    EXPECT_EQ(ws.read("dir/b.txt"), "two");
    ASSERT_TRUE(store.capture_snapshot("post-turn", 2));
    EXPECT_EQ(file_map_files(store).size(), 2u); // the safety snapshot's and the restored tree's
    EXPECT_EQ(WorkspaceSnapshotCas::open(ws.root()).snapshots().size(), 3u);
    EXPECT_TRUE(only_referenced_objects(store));
}

// A file map that lost its content hides the snapshots naming it, as a damaged manifest hides
// its own, and the store goes on: the next capture of the same tree writes the map again.
TEST(CasFileMaps, ADamagedFileMapHidesItsSnapshotsLikeADamagedManifest) {
    CasWorkspace ws;
    ws.write("a.txt", "one");
    fs::path map;
    {
        // A process that read the map holds its true content; a new one reads the damage.
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
        const auto maps = file_map_files(store);
        ASSERT_EQ(maps.size(), 1u);
        map = store.cas_root() / std::string(kCasFileMapsDirName) / maps[0];
        fs::remove(store.cas_root() / std::string(kCasManifestIndexFileName));
    }
    const std::string good = read_file(map);
    std::string text = good;
    text[text.size() / 2] = text[text.size() / 2] == 'a' ? 'b' : 'a';
    fs::remove(map);
    write_file(map, text);
    WorkspaceSnapshotCas reopened = WorkspaceSnapshotCas::open(ws.root());
    EXPECT_TRUE(reopened.snapshots().empty());
    const auto id = reopened.capture_snapshot("post-turn", 1);
    ASSERT_TRUE(id) << id.error().rendered();
    EXPECT_EQ(read_file(map), good);
    EXPECT_EQ(reopened.snapshot_file_count(*id), 1u);
    // With its map sound again, the hidden snapshot is listed again.
    EXPECT_EQ(WorkspaceSnapshotCas::open(ws.root()).snapshots().size(), 2u);
}

// ---- A watched capture ----------------------------------------------------------------------

namespace {

// Follows a capture from the test's side: every report heard, and a stop that another thread
// fires once the first report arrived, the capture waiting in that report until it is fired.
struct StoppedFromOutside {
    dz::domain::types::CancellationToken first_report;
    dz::domain::types::CancellationToken stop;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;

    dz::core::CaptureWatch watch(bool stop_at_first) {
        dz::core::CaptureWatch w;
        w.quiet_for = std::chrono::milliseconds(0);
        w.report_every = std::chrono::milliseconds(0);
        w.progress = [this, stop_at_first](std::uint64_t done, std::uint64_t total) {
            reports.emplace_back(done, total);
            if (!stop_at_first) return;
            first_report.cancel();
            EXPECT_TRUE(stop.wait_for(std::chrono::seconds(30)));
        };
        w.stop = [this] { return stop.is_cancelled(); };
        return w;
    }
};

} // namespace

TEST(CasCaptureWatch, ReportsFilesDoneOfTheTotalUpToEveryFile) {
    CasWorkspace ws;
    constexpr std::uint64_t kFiles = 300;
    for (std::uint64_t i = 0; i < kFiles; ++i) ws.write(fmt::format("d{}/f{}.txt", i % 9, i), fmt::format("{}\n", i));
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    StoppedFromOutside follower;
    ASSERT_EQ(error_of(store.capture_snapshot_watched("pre-turn", 1, follower.watch(false))), "ok");
    ASSERT_GE(follower.reports.size(), 2u);
    for (std::size_t i = 0; i < follower.reports.size(); ++i) {
        EXPECT_EQ(follower.reports[i].second, kFiles);
        if (i > 0) {
            EXPECT_LT(follower.reports[i - 1].first, follower.reports[i].first);
        }
    }
    EXPECT_EQ(follower.reports.back().first, kFiles);
    EXPECT_EQ(store.snapshots().size(), 1u);
}

// A stop fired from another thread ends the capture with nothing published and nothing left
// that a snapshot does not name; the store opens again and the next capture is whole. Both a
// first capture and one of a tree that changed since the last.
TEST(CasCaptureWatch, AStopFromAnotherThreadPublishesNothingAndTheNextCaptureSucceeds) {
    for (const bool earlier_snapshot : {false, true}) {
        SCOPED_TRACE(earlier_snapshot);
        CasWorkspace ws;
        constexpr int kFiles = 600;
        const auto write_tree = [&](int round) {
            for (int i = 0; i < kFiles; ++i) {
                ws.write(fmt::format("d{}/f{}.txt", i % 13, i),
                         i % 100 == 7 ? incompressible(70'000, static_cast<std::uint64_t>(i + round))
                                      : fmt::format("file {} of round {}\n", i, round));
            }
        };
        write_tree(0);
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        if (earlier_snapshot) {
            ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
            write_tree(1);
        }
        const auto manifests_before = manifest_files(store);
        const auto objects_before = blob_names(store);
        const std::size_t snapshots_before = store.snapshots().size();

        StoppedFromOutside follower;
        std::thread stopper([&] {
            if (follower.first_report.wait_for(std::chrono::seconds(30))) follower.stop.cancel();
        });
        const std::string error = error_of(store.capture_snapshot_watched("pre-turn", 2, follower.watch(true)));
        follower.first_report.cancel();
        stopper.join();
        EXPECT_TRUE(error.starts_with(std::string(dz::core::kCaptureStopped))) << error;
        ASSERT_EQ(follower.reports.size(), 1u);
        EXPECT_LT(follower.reports.front().first, static_cast<std::uint64_t>(kFiles));
        EXPECT_EQ(manifest_files(store), manifests_before);
        EXPECT_EQ(blob_names(store), objects_before);
        EXPECT_EQ(store.snapshots().size(), snapshots_before);

        WorkspaceSnapshotCas reopened = WorkspaceSnapshotCas::open(ws.root());
        EXPECT_EQ(reopened.snapshots().size(), snapshots_before);
        ASSERT_EQ(error_of(reopened.capture_snapshot("pre-turn", 2)), "ok");
        EXPECT_EQ(reopened.snapshots().size(), snapshots_before + 1);
        EXPECT_EQ(reopened.snapshot_file_count(latest(reopened).id), std::optional<std::size_t>(kFiles));
        EXPECT_TRUE(only_referenced_objects(reopened));
    }
}

// The store holds no kept snapshot's file map between operations (only the last two it
// published): an older one is read from its file when needed. A map damaged by then loses
// nothing: the diff and the restore refuse, the workspace and the objects stay, and once the
// map reads true again the snapshot restores.
TEST(CasFileMaps, AnOlderFileMapIsReadAgainWhenNeededAndRefusedWhileDamaged) {
    CasWorkspace ws;
    ws.write("a.txt", "first");
    ws.write("b.txt", "kept");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    const auto first = store.capture_snapshot("pre-turn", 1);
    ASSERT_TRUE(first) << first.error().rendered();
    for (const char* later : {"second", "third"}) {
        ws.write("a.txt", later);
        ASSERT_EQ(error_of(store.capture_snapshot("post-turn", 1)), "ok");
    }
    fs::path map;
    for (const auto& name : file_map_files(store)) {
        const fs::path path = store.cas_root() / std::string(kCasFileMapsDirName) / name;
        if (read_file(path).find(sha("first")) != std::string::npos) map = path;
    }
    ASSERT_FALSE(map.empty());
    const auto diff = store.diff_between(*first, std::nullopt);
    ASSERT_TRUE(diff) << diff.error().rendered();
    EXPECT_EQ(diff->changes.size(), 1u);

    const std::string good = read_file(map);
    // Damage that leaves no well-formed map, and damage that leaves one naming another stored
    // object, which only the map's digest tells apart.
    std::string not_a_map = good;
    not_a_map[not_a_map.find(sha("first"))] ^= 1;
    std::string another_object = good;
    another_object.replace(another_object.find(sha("first")), sha("first").size(), sha("kept"));
    for (const std::string& damaged : {not_a_map, another_object}) {
        fs::remove(map);
        write_file(map, damaged);
        EXPECT_TRUE(error_of(store.diff_between(*first, std::nullopt)).starts_with("CAS_MANIFEST_UNREADABLE: "));
        EXPECT_NE(error_of(store.restore_full_snapshot(*first)), "ok");
        EXPECT_EQ(ws.read("a.txt"), "third");
        EXPECT_TRUE(blob_names(store).contains(sha("first")));
    }

    fs::remove(map);
    write_file(map, good);
    const auto restored = store.restore_full_snapshot(*first);
    ASSERT_TRUE(restored) << restored.error().rendered();
    EXPECT_EQ(ws.read("a.txt"), "first");
    EXPECT_EQ(ws.read("b.txt"), "kept");
    EXPECT_TRUE(only_referenced_objects(store));
}

// ---- Limits of the process ---------------------------------------------------------------

// Under a file-size limit (`ulimit -f`) smaller than a file's object, the engine (which
// ignores SIGXFSZ, as the child does here) gets a capture that fails with the reason and
// leaves nothing of it in the store; without the limit the next capture stores everything.
TEST(CasCaptureLimits, AFileSizeLimitFailsTheCaptureClearlyAndLeavesNothing) {
    CasWorkspace ws;
    ws.write("small.txt", "small");
    ws.write("large.bin", incompressible(300'000, 5));
    const fs::path answer = ws.home() / "answer.txt";
    const fs::path store_root = WorkspaceSnapshotCas::open(ws.root()).cas_root();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100'000, 100'000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
        const auto captured = store.capture_snapshot("pre-turn", 1);
        const std::string text = captured ? "captured" : captured.error().code + "|" + captured.error().rendered();
        write_file(answer, text);
        ::_exit(captured ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    const std::string text = read_file(answer);
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_TRUE(text.starts_with("CAS_FILE_SIZE_LIMIT|")) << text;
    EXPECT_NE(text.find("large.bin"), std::string::npos) << text;
    EXPECT_NE(text.find("file-size limit"), std::string::npos) << text;
    for (const auto& folder : {store_root, store_root / "blobs", store_root / "manifests", store_root / "filemaps"}) {
        for (const auto& name : list_names(folder)) {
            EXPECT_EQ(name.find("tmp"), std::string::npos) << folder << "/" << name;
        }
    }
    EXPECT_TRUE(list_names(store_root / "manifests").empty());
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    ASSERT_EQ(error_of(store.capture_snapshot("pre-turn", 2)), "ok");
    EXPECT_EQ(store.snapshot_file_count(store.snapshots().back().id), std::optional<std::size_t>(2));
}
