// ctest-labels: s09
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/vfs/vfs_store.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "infrastructure/restore/workspace_restore_journal.hpp"
#include "plumbing/fnv.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;

namespace {

using dz::testing::error_of;

// Leaves a full restore stopped after its first publish rename, so a journal is pending.
void interrupt_a_restore(const CasWorkspace& ws, WorkspaceSnapshotCas& store, const std::string& snapshot) {
    // The restore runs in a forked copy, so the parent's `store` object keeps its earlier memory
    // while the files on disk are those of a process that died midway.
    const int code = run_child_until_step([&] { (void)store.restore_full_snapshot(snapshot); }, "apply:publish");
    ASSERT_EQ(code, kStoppedAtStep);
    ASSERT_TRUE(fs::exists(store.cas_root() / ".restore.staging.json"));
    (void)ws;
}

TEST(WorkspaceCasKey, IsTheFnvOfTheCanonicalPathPaddedToEightDigits) {
    // The fixed key holds when `/tmp/ws` is missing or is its own canonical path; if it leads
    // elsewhere on this machine, another path would be hashed.
    if (!fs::exists("/tmp/ws") || fs::canonical("/tmp/ws") == "/tmp/ws") {
        EXPECT_EQ(workspace_cas_key("/tmp/ws"), "13f15446");
    }
    dz::testing::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const std::string key = workspace_cas_key(dir / "real");
    EXPECT_EQ(workspace_cas_key(dir / "link"), key);
    EXPECT_EQ(workspace_cas_key((dir / "real").string() + "/"), key);
    // A path that does not exist cannot be resolved, so its key is the hash of the text as given.
    EXPECT_EQ(workspace_cas_key(dir / "missing"), dz::plumbing::fnv1a_32_hex((dir / "missing").string()));

    // Some path hashes below 0x10000000; its key still has eight digits.
    for (int i = 0;; ++i) {
        const std::string path = fmt::format("/nonexistent-dz/{}", i);
        // About one hash in sixteen lies below this bound, so the search ends quickly. Such a
        // value needs at most seven hex digits, and the leading zero shows that the key was
        // padded.
        if (dz::plumbing::fnv1a_32(path) < 0x10000000u) {
            EXPECT_EQ(workspace_cas_key(path).size(), 8u);
            EXPECT_EQ(workspace_cas_key(path)[0], '0');
            break;
        }
    }
}

TEST(WorkspaceCasBase, HomeOrAPerUserFolderInTheTemporaryFolder) {
    const std::string euid = std::to_string(::geteuid());
    // The reader stands in for the environment, so these cases run without touching the process's
    // own variables.
    const auto reader = [](std::optional<std::string> home, std::optional<std::string> tmpdir) {
        return [=](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return home;
            if (name == "TMPDIR") return tmpdir;
            return std::nullopt;
        };
    };
    EXPECT_EQ(cas_state_base(reader("/home/u", "/t")).path, "/home/u/.vaveviv");
    EXPECT_FALSE(cas_state_base(reader("/home/u", "/t")).in_shared_temp);
    // HOME counts as unusable when it is absent, empty or not valid UTF-8; the byte 0xFF cannot
    // occur in UTF-8. All three fall back to TMPDIR, and the user id in the folder name keeps
    // users apart there.
    for (const auto& home :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("/home/\xff")}) {
        const CasStateBase base = cas_state_base(reader(home, "/t"));
        EXPECT_EQ(base.path, fs::path("/t") / ("vaveviv-state-" + euid));
        EXPECT_TRUE(base.in_shared_temp);
    }
    // With neither variable set, the base falls back to `/tmp`.
    EXPECT_EQ(cas_state_base(reader(std::nullopt, std::nullopt)).path, fs::path("/tmp") / ("vaveviv-state-" + euid));
}

TEST(WorkspaceCasBase, WithoutUsableHomeTheStoreIsAPrivateTemporaryFolder) {
    for (const auto& home :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("/home/\xff")}) {
        dz::testing::TempDir tmp;
        dz::testing::TempDir space;
        fs::create_directories(space / "ws");
        dz::testing::ScopedEnv env("HOME", home);
        env.set("TMPDIR", tmp.path().string());
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(space / "ws");
        const fs::path base = tmp / ("vaveviv-state-" + std::to_string(::geteuid()));
        EXPECT_EQ(store.cas_root(), base / "workspaces" / workspace_cas_key(space / "ws"));
        // Each level is checked, not just the innermost: a base folder open to others would let
        // them rename or replace what lies below it, however strict the inner modes are.
        for (const fs::path& p : {base, base / "workspaces", store.cas_root(), store.cas_root() / "blobs",
                                  store.cas_root() / "manifests"}) {
            EXPECT_EQ(entry_mode_of(p), 0700u) << p;
        }
        EXPECT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), "ok");
    }
}

TEST(WorkspaceCasBase, UnsafeSharedBaseRefusesEveryOperationAndWritesNothing) {
    // Each round breaks one condition: first the right owner with mode 0777, then mode 0700 with
    // another owner. Either is enough for a refusal.
    for (const bool other_owner : {false, true}) {
        dz::testing::TempDir tmp;
        dz::testing::TempDir space;
        fs::create_directories(space / "ws");
        write_file(space / "ws/a.txt", "a");
        dz::testing::ScopedEnv env("HOME", std::nullopt);
        env.set("TMPDIR", tmp.path().string());
        const fs::path base = tmp / ("vaveviv-state-" + std::to_string(::geteuid()));
        fs::create_directory(base);
        if (other_owner) {
            ::chmod(base.c_str(), 0700);
            // Giving a folder away needs privileges, so an ordinary user skips the second round
            // here.
            if (::chown(base.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) continue; // needs root
        } else {
            ::chmod(base.c_str(), 0777);
        }
        const std::string refusal =
            fmt::format("CAS_STATE_DIR_UNSAFE: '{}' is not a private folder of this user", base.string());
        // Opening reports no error; the refusal comes from the operations that follow, while the
        // snapshot list is simply empty.
        WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(space / "ws");
        EXPECT_TRUE(store.snapshots().empty());
        EXPECT_EQ(error_of(store.capture_snapshot("pre-turn", 1)), refusal);
        EXPECT_EQ(error_of(store.diff_between("snap", std::nullopt)), refusal);
        // The snapshot ids do not exist. Getting the refusal instead of an error about them shows
        // that the base folder is checked first.
        EXPECT_EQ(error_of(store.undo_turn_changes("a", "b", false)), refusal);
        EXPECT_EQ(error_of(store.restore_full_snapshot("a")), refusal);
        dz::core::SharedSessionVfs vfs(std::make_unique<dz::infrastructure::SessionVfs>());
        EXPECT_EQ(error_of(store.commit_vfs_under_lock(vfs)), refusal);
        // The append gives nothing to check here, so its effect is covered by the last
        // expectation, that the base folder is still empty.
        store.append_turn_receipt(dz::domain::TurnReceipt{});
        EXPECT_EQ(error_of(store.rewrite_turn_receipts({dz::domain::TurnReceipt{}})), refusal);
        EXPECT_EQ(error_of(store.load_recent_receipts(5)), refusal);
        EXPECT_TRUE(list_names(base).empty());
    }
}

TEST(WorkspaceCasCapture, ObjectsAndManifestsArePrivateToTheUser) {
    CasWorkspace ws;
    ws.write("small.txt", "small file\n");
    ws.write("large-text.txt", std::string(300 * 1024, 'x'));
    ws.write("large-random.bin", incompressible(300 * 1024, 7));
    // Under umask 022 a file created with the usual 0666 would end up as 0644, so a mode of 0600
    // has to come from the store. The old mask is put back before the assertions, which could
    // leave the test early.
    const mode_t previous = ::umask(022);
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    const auto captured = store.capture_snapshot("pre-turn", 1);
    ::umask(previous);
    ASSERT_EQ(error_of(captured), "ok");

    std::size_t objects = 0;
    std::size_t manifests = 0;
    for (const auto& entry : fs::recursive_directory_iterator(store.cas_root())) {
        if (!entry.is_regular_file()) continue;
        const auto relative = fs::relative(entry.path(), store.cas_root()).string();
        if (relative.starts_with("blobs/")) ++objects;
        if (relative.starts_with("manifests/")) ++manifests;
        // Other files in the store root are neither counted nor held to this mode here.
        if (relative.starts_with("blobs/") || relative.starts_with("manifests/")) {
            EXPECT_EQ(entry_mode_of(entry.path()), 0600u) << relative;
        }
    }
    // Three different contents make three objects, and one capture makes one manifest.
    EXPECT_EQ(objects, 3u);
    EXPECT_EQ(manifests, 1u);
}

TEST(WorkspaceCasOpen, LinkedStoreFolderGivesAnEmptyStoreAndCreatesNothing) {
    CasWorkspace ws;
    write_file(ws.root() / "a.txt", "a");
    const fs::path cas_root = ws.home() / ".vaveviv/workspaces" / workspace_cas_key(ws.root());
    dz::testing::TempDir elsewhere;
    fs::create_directories(cas_root.parent_path());
    // The link takes the place of the store's own folder before the first open. If the store
    // followed it, its subfolders would appear in `elsewhere`.
    fs::create_directory_symlink(elsewhere.path(), cas_root);
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    EXPECT_TRUE(store.snapshots().empty());
    EXPECT_TRUE(list_names(elsewhere.path()).empty());
    EXPECT_EQ(error_of(store.capture_snapshot("pre-turn", 1)),
              fmt::format("Refusing symlink inside CAS root: '{}'", cas_root.string()));
}

TEST(WorkspaceCasOpen, LinkedWorkspacePathIsCapturedThroughItsTarget) {
    CasWorkspace ws;
    ws.write("a.txt", "a");
    const fs::path link = ws.root().parent_path() / "link";
    fs::create_directory_symlink(ws.root(), link);
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(link);
    // The store reports the path it was given, not the link's target, while the capture still
    // finds the files behind the link.
    EXPECT_EQ(store.workspace_root(), link);
    auto id = store.capture_snapshot("pre-turn", 1);
    ASSERT_TRUE(id) << id.error().rendered();
    EXPECT_EQ(store.snapshots().at(0).files.count("a.txt"), 1u);
}

TEST(WorkspaceCasOpen, FinishesAnInterruptedRestoreOrLeavesItWithoutAWorkspace) {
    CasWorkspace ws;
    ws.write("a.txt", "one");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    const std::string s1 = *store.capture_snapshot("pre-turn", 1);
    ws.write("a.txt", "two");
    ws.write("b.txt", "new");
    // The state to return to is recorded before the restore starts. Finishing the interrupted
    // restore means rolling it back: a.txt holds "two" and b.txt exists again, although the
    // snapshot has "one" and no b.txt.
    const Tree changed = ws.tree();
    interrupt_a_restore(ws, store, s1);

    // The workspace folder is away: opening still works and the journal waits.
    const fs::path parked = ws.root().parent_path() / "parked";
    // Moving the folder away leaves recovery nothing to work on. The journal must outlast that
    // open, since the next one needs it to put the files back.
    fs::rename(ws.root(), parked);
    WorkspaceSnapshotCas without = WorkspaceSnapshotCas::open(ws.root());
    EXPECT_TRUE(fs::exists(store.cas_root() / ".restore.staging.json"));
    fs::rename(parked, ws.root());

    WorkspaceSnapshotCas reopened = WorkspaceSnapshotCas::open(ws.root());
    EXPECT_FALSE(fs::exists(store.cas_root() / ".restore.staging.json"));
    EXPECT_EQ(ws.tree(), changed);
    // A tree comparison alone would fail on leftover temporary files too, but this names the
    // cause.
    EXPECT_FALSE(has_name_containing(ws.root(), ".vaveviv-cas-tmp-"));
    EXPECT_FALSE(reopened.snapshots().empty());
}

TEST(WorkspaceCasCleanLock, DiffFinishesAPendingRestoreFirst) {
    CasWorkspace ws;
    ws.write("a.txt", "one\n");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    const std::string s1 = *store.capture_snapshot("pre-turn", 1);
    ws.write("a.txt", "two\n");
    interrupt_a_restore(ws, store, s1);
    // No second snapshot is given, so the comparison is with the workspace as it stands. Read with
    // the snapshot's "one\n" in place, a.txt would show no change; the single change shows that
    // "two\n" was back before the files were compared.
    auto diff = store.diff_between(s1, std::nullopt);
    ASSERT_TRUE(diff) << diff.error().rendered();
    EXPECT_FALSE(fs::exists(store.cas_root() / ".restore.staging.json"));
    ASSERT_EQ(diff->changes.size(), 1u);
    EXPECT_EQ(ws.read("a.txt"), "two\n");
}

TEST(WorkspaceCasCommit, RunsAfterRecoveryAndNotWhenRecoveryFails) {
    CasWorkspace ws;
    ws.write("a.txt", "one");
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    const std::string s1 = *store.capture_snapshot("pre-turn", 1);
    ws.write("a.txt", "two");
    interrupt_a_restore(ws, store, s1);

    auto staged = std::make_unique<dz::infrastructure::SessionVfs>();
    staged->stage_content(std::string_view("./a.txt"), "staged", std::nullopt);
    dz::core::SharedSessionVfs vfs(std::move(staged));
    // The session now belongs to `vfs`; this plain pointer just watches how many entries are
    // staged and is valid as long as `vfs` lives.
    const auto* session = dynamic_cast<const dz::infrastructure::SessionVfs*>(vfs.vfs.get());

    // A damaged journal cannot be recovered: nothing is committed.
    const std::string journal = read_file(store.cas_root() / ".restore.staging.json");
    // The intact journal is kept in memory, and a lone brace, which is not complete JSON, takes
    // its place on disk.
    write_file(store.cas_root() / ".restore.staging.json", "{");
    auto refused = store.commit_vfs_under_lock(vfs);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().rendered().starts_with("CAS_JOURNAL_CORRUPT: "))
        << refused.error().rendered();
    // The staged entry survives the refusal, so the same session can be committed later.
    EXPECT_EQ(session->size(), 1u);
    // The interrupted restore may have changed a.txt already, so the check is that the staged text
    // is absent and not that "two" is present.
    EXPECT_NE(ws.read("a.txt"), "staged");

    // The recovery writes a.txt first; the commit then writes the staged content over it.
    write_file(store.cas_root() / ".restore.staging.json", journal);
    auto committed = store.commit_vfs_under_lock(vfs);
    ASSERT_TRUE(committed) << committed.error().rendered();
    // The file was staged as `./a.txt` and is reported in its plain relative form.
    EXPECT_EQ(*committed, std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(fs::exists(store.cas_root() / ".restore.staging.json"));
    EXPECT_EQ(ws.read("a.txt"), "staged");
    // A successful commit empties the session, unlike the refused one above.
    EXPECT_EQ(session->size(), 0u);
}

TEST(WorkspaceCasReceipts, FacadeAppendsLoadsRewritesAndOpenSweepsTemporaries) {
    CasWorkspace ws;
    WorkspaceSnapshotCas store = WorkspaceSnapshotCas::open(ws.root());
    dz::domain::TurnReceipt a;
    a.turnId = "a";
    dz::domain::TurnReceipt b;
    b.turnId = "b";
    store.append_turn_receipt(a);
    store.append_turn_receipt(b);
    // A limit of 1 gives the newest receipt, b. After the rewrite a limit of 32 gives a alone, so
    // a rewrite replaces the list and does not add to it.
    EXPECT_EQ(store.load_recent_receipts(1).value(), std::vector<dz::domain::TurnReceipt>{b});
    ASSERT_TRUE(store.rewrite_turn_receipts({a}));
    EXPECT_EQ(store.load_recent_receipts(32).value(), std::vector<dz::domain::TurnReceipt>{a});
    EXPECT_EQ(entry_mode_of(store.cas_root() / "receipts.jsonl"), 0600u);

    // The file imitates a temporary left by a process that died while writing receipts. The sweep
    // belongs to opening, so a second open is needed; the store it returns is not used.
    write_file(store.cas_root() / ".receipts.jsonl.tmp.1.2.3", "left by a crash");
    (void)WorkspaceSnapshotCas::open(ws.root());
    EXPECT_FALSE(has_name_containing(store.cas_root(), ".receipts.jsonl.tmp."));
}

} // namespace
