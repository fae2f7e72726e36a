// ctest-labels: s09
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/types/vfs_types.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "infrastructure/restore/workspace_restore_journal.hpp"
#include "infrastructure/restore/workspace_restore_tx.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_restore_objects.hpp"
#include "plumbing/sha256.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;
using dz::domain::types::RestoreTxJournal;
using dz::domain::types::RestoreTxState;

namespace {

// A safety capture that answers as the test says and keeps the objects the test names. It
// remembers the files the restore offered it as already read.
struct ScriptedSafetyCapture final : RestoreSafetyCapture {
    // Runs inside capture(), so a test can replace it with a callable that edits the workspace in
    // the middle of an apply, or with one that fails. The default reports success and touches
    // nothing.
    std::function<dz::Result<std::string>()> answer = [] { return dz::Result<std::string>("snap_safety"); };
    std::unordered_set<std::string> kept;
    // Mutable because the apply takes the capture by const reference and capture() is const. A
    // later call overwrites it, so it shows the files offered by the last apply that got as far as
    // the capture.
    mutable RestoreKnownFiles offered;
    dz::Result<std::string> capture(const RestoreKnownFiles& known) const override {
        // Recorded before the answer runs, so the offered files can be inspected even when the
        // answer is an error or changes the workspace.
        offered = known;
        return answer();
    }
    // The set is keyed by std::string and has no transparent hash, so the view has to be turned
    // into a string for the lookup.
    bool keeps_object(std::string_view identity) const override { return kept.contains(std::string(identity)); }
};

// A workspace with a store folder beside it and the objects a plan needs.
class RestoreTxFixture : public ::testing::Test {
protected:
    // The store lies beside the workspace, not in it, so reading the workspace tree does not pick
    // up journals or objects. The blobs folder is made here because object() writes into it, and
    // it is the one entry a store has before any restore.
    void SetUp() override {
        ws = dir.path() / "ws";
        store = dir.path() / "store";
        fs::create_directories(ws);
        fs::create_directories(store / "blobs");
    }

    // The mode is set by a separate permissions call after the write, so the process umask does
    // not take bits away: 0755 stays 0755 whatever the mask is.
    void put(const std::string& rel, std::string_view content, unsigned mode = 0644) const {
        const fs::path p = ws / rel;
        fs::create_directories(p.parent_path());
        write_file(p, content);
        fs::permissions(p, static_cast<fs::perms>(mode), fs::perm_options::replace);
    }

    // Writes the content into the store at once and returns an entry with its identity and size.
    // Building a plan therefore already changes the store, while the workspace is untouched until
    // apply() runs.
    RestorePlanEntry object(const std::string& rel, std::string_view content) const {
        return RestorePlanEntry{rel, put_raw_object(store / "blobs", content), content.size()};
    }

    // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a handle. Tests open a new handle after a workspace folder is
    // recreated, since a handle is tied to the folder it opened.
    ConfinedWorkspaceDir root() const {
        auto r = ConfinedWorkspaceDir::open(ws.string());
        EXPECT_TRUE(r) << r.error().rendered();
        return std::move(*r);
    }

    // Opens the root anew for each call and runs the whole transaction, so tests differ only in
    // plan, expected state and safety capture. The default capture is a temporary that lives to
    // the end of the calling expression, which outlasts the apply.
    dz::Result<std::vector<std::string>> apply(const std::vector<std::string>& deletions,
                                               const std::vector<RestorePlanEntry>& writes,
                                               const std::optional<RestoreExpectedState>& expected = std::nullopt,
                                               const RestoreSafetyCapture& safety = ScriptedSafetyCapture{}) const {
        const ConfinedWorkspaceDir r = root();
        return apply_restore_tx_confined(store, r, deletions, writes, expected, safety, CasRestoreObjects(store));
    }

    // Looks for three kinds of leftovers: temporary names in the workspace, the journal in the
    // store, and half-written journal files beside it. It goes by names alone, so an empty folder
    // left behind does not make it false; tests that care about folders check them separately.
    bool clean() const {
        return !has_name_containing(ws, ".vaveviv-cas-tmp-") && !fs::exists(store / ".restore.staging.json") &&
               !has_name_containing(store, ".restore.staging.tmp.");
    }

    // The plan used by several tests: overwrite two files (one executable), empty a folder
    // by a deletion, replace a folder by a file, and write into a new folder.
    void build_standard_tree() const {
        // The tree gives one case for each outcome: a.txt is replaced, run.sh must keep its
        // executable mode, solo loses its last file, d must turn from a folder into a file, and
        // keep.txt is in neither list and has to come through unchanged.
        put("a.txt", "alpha");
        put("run.sh", "#!/bin/sh\n", 0755);
        put("solo/only.txt", "solo");
        put("d/inner.txt", "inner");
        put("keep.txt", "untouched");
    }
    // Removing d/inner.txt is what makes room for the file d in standard_writes(). Without it the
    // folder d would still hold something and the write to d could not succeed.
    std::vector<std::string> standard_deletions() const { return {"solo/only.txt", "d/inner.txt"}; }
    // The order matters to the crash test, which counts publish steps: the third is d, and
    // fresh/sub/new.txt is the fourth. Reordering the entries changes which files are new at the
    // stop.
    std::vector<RestorePlanEntry> standard_writes() const {
        return {object("a.txt", "ALPHA2"), object("run.sh", "#!/bin/sh\necho new\n"), object("d", "d-file"),
                object("fresh/sub/new.txt", "new")};
    }
    // Files that did not exist get 0644, and so does d, which replaces a folder and has no old
    // file mode to keep. Only run.sh carries 0755 over from the file it replaces.
    Tree standard_new_tree() const {
        return Tree{{"a.txt", {"ALPHA2", 0644}},
                    {"run.sh", {"#!/bin/sh\necho new\n", 0755}},
                    {"d", {"d-file", 0644}},
                    {"fresh/sub/new.txt", {"new", 0644}},
                    {"keep.txt", {"untouched", 0644}}};
    }

    dz::testing::TempDir dir;
    fs::path ws;
    fs::path store;
};

// With no expected state, a deletion whose target is absent counts as already done: it gives no
// error and no report line, even when the parent folder is missing too. The inventory test shows
// the other side, where an expected state turns an absent file into a refusal.
TEST_F(RestoreTxFixture, DeletionsOfAbsentFilesOnlyWriteNothing) {
    auto report = apply({"nope.txt", "dir/nope"}, {});
    ASSERT_TRUE(report) << report.error().rendered();
    EXPECT_TRUE(report->empty());
    EXPECT_TRUE(list_names(store).size() == 1u); // only blobs
}

TEST_F(RestoreTxFixture, StandardPlanPublishesTheNewTreeAndCleansUp) {
    // The mask belongs to the whole process, so it is fixed here to keep the folder mode checked
    // below independent of the environment the test is started from.
    umask(022);
    build_standard_tree();
    std::vector<std::string> first_created;
    // Reads the journal from disk at the moment it is persisted as Staged, because a finished
    // restore removes it. A journal that cannot be parsed leaves first_created empty, and the
    // comparison after the apply then fails. Returning an empty result lets the apply carry on.
    ScopedCasStepHook hook([&](std::string_view step) -> dz::Result<void> {
        if (step == "apply:persisted:Staged") {
            auto j = dz::domain::types::read_journal(read_file(store / ".restore.staging.json"));
            if (j) first_created = j->created_dirs;
        }
        return {};
    });
    auto report = apply(standard_deletions(), standard_writes());
    ASSERT_TRUE(report) << report.error().rendered();
    // Deletions are reported before writes, and both follow the order of the plan.
    EXPECT_EQ(*report, (std::vector<std::string>{"[Removed] solo/only.txt", "[Removed] d/inner.txt", "[Restored] a.txt",
                                                 "[Restored] run.sh", "[Restored] d", "[Restored] fresh/sub/new.txt"}));
    // The folders to be created are already in the journal at the Staged step, parent before
    // child. Recovery after a crash can learn from it which folders came from the restore.
    EXPECT_EQ(first_created, (std::vector<std::string>{"fresh", "fresh/sub"}));
    EXPECT_EQ(read_tree(ws), standard_new_tree());
    // The plan names only solo/only.txt, so the folder goes because the deletion emptied it.
    EXPECT_FALSE(fs::exists(ws / "solo"));
    EXPECT_EQ(entry_mode_of(ws / "fresh"), 0755u);
    EXPECT_TRUE(clean());
}

// The deletion under d gets the plan past the inventory, which refuses a folder that nothing in
// the plan empties. The rename onto d then fails because other.txt is still inside. By that time
// a.txt, earlier in the plan, has been published, so an unchanged tree proves that finished steps
// are undone as well.
TEST_F(RestoreTxFixture, FolderThatStillHoldsAnUnplannedFileRollsBack) {
    put("d/inner.txt", "inner");
    put("d/other.txt", "other");
    put("a.txt", "alpha");
    const Tree before = read_tree(ws);
    auto report = apply({"d/inner.txt"}, {object("a.txt", "ALPHA2"), object("d", "d-file")});
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().rendered().starts_with("CAS_CONFINEMENT_RENAME_FAILED: "))
        << report.error().rendered();
    EXPECT_EQ(read_tree(ws), before);
    EXPECT_TRUE(clean());
}

// The reverse of replacing a folder by a file: f has to be out of the way before a folder of the
// same name can be made for f/x.txt, so this fails if folders are created ahead of the deletions.
TEST_F(RestoreTxFixture, FileBecomesAFolderWhenItsFileIsDeleted) {
    put("f", "was a file");
    auto report = apply({"f"}, {object("f/x.txt", "inside")});
    ASSERT_TRUE(report) << report.error().rendered();
    EXPECT_EQ(read_tree(ws), (Tree{{"f/x.txt", {"inside", 0644}}}));
    EXPECT_TRUE(clean());
}

TEST_F(RestoreTxFixture, MissingObjectAbortsBeforeAnyChange) {
    put("a.txt", "alpha");
    const Tree before = read_tree(ws);
    // The size 12 is the true length of "never stored", so the entry is wrong in one respect only:
    // its object is absent.
    RestorePlanEntry missing{"a.txt", sha("never stored"), 12};
    // The sound entry comes first. If objects were checked one by one while publishing, b.txt
    // would already be in the workspace when the missing object is found.
    auto report = apply({}, {object("b.txt", "bee"), missing});
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().rendered().starts_with(fmt::format(
        "CAS blob '{}' invalid/missing for 'a.txt'; aborting restore before workspace mutation (",
        missing.sha256)))
        << report.error().rendered();
    EXPECT_EQ(read_tree(ws), before);
    EXPECT_TRUE(clean());
}

TEST_F(RestoreTxFixture, ChangeBetweenInventoryAndReinventoryAborts) {
    put("a.txt", "alpha");
    ScriptedSafetyCapture safety;
    // The capture runs after the inventory and before the second look at the files, so writing
    // here plays the part of a user who saves in exactly that gap.
    safety.answer = [&]() -> dz::Result<std::string> {
        write_file(ws / "a.txt", "edited meanwhile");
        return "snap";
    };
    auto report = apply({}, {object("a.txt", "ALPHA2")}, std::nullopt, safety);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().rendered(),
              "CAS_WORKSPACE_CONFLICT: 'a.txt' modified externally after inventory");
    // The edit made in the gap stays on disk; the restore gives way to it instead of overwriting
    // it.
    EXPECT_EQ(read_file(ws / "a.txt"), "edited meanwhile");
    EXPECT_TRUE(clean());
}

// The re-check takes a file by its unchanged identity when it was settled at the inventory,
// and reads it again otherwise; either way a save made in between is caught, also one that
// keeps the file's size and puts its modification time back.
TEST_F(RestoreTxFixture, AnEditBetweenInventoryAndReinventoryIsCaughtWhetherOrNotTheFileIsReadAgain) {
    struct Case {
        UserSave how;
        std::string message;
    };
    const Case cases[] = {
        {UserSave::InPlace, "CAS_WORKSPACE_CONFLICT: 'a.txt' modified externally after inventory"},
        {UserSave::SameSizeSameTime, "CAS_WORKSPACE_CONFLICT: 'a.txt' modified externally after inventory"},
        {UserSave::RenameOver, "CAS_WORKSPACE_CONFLICT: 'a.txt' modified externally after inventory"},
        {UserSave::Remove, "CAS_WORKSPACE_CONFLICT: 'a.txt' deleted or replaced externally after inventory"},
    };
    // Runs every kind of save against both ways of re-checking, eight rounds in all. A refused
    // apply leaves no journal, so the rounds can share one workspace and store.
    for (const bool settled : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("settled {}, save {}", settled, static_cast<int>(c.how)));
            // Written again in each round because the round before left the file edited or
            // removed.
            put("a.txt", "alpha");
            // A file is offered to the safety capture only if the store also holds its old
            // content. Storing "alpha" here leaves settledness as the one thing that decides the
            // check on offered below.
            put_raw_object(store / "blobs", "alpha");
            // A step longer than the test: nothing it wrote counts as settled.
            std::optional<ScopedCasTimestampGranularity> coarse;
            // Held in an optional so that the coarse step ends with the round. The LL suffix is
            // needed because 3600 times 1,000,000,000 does not fit in 32 bits.
            if (settled) {
                wait_until_settled(ws / "a.txt");
            } else {
                coarse.emplace(3600LL * 1'000'000'000);
            }
            ScriptedSafetyCapture safety;
            safety.answer = [&]() -> dz::Result<std::string> {
                // "ALPHA" has the same five bytes of length as "alpha", so the save that also puts
                // the time back changes neither size nor modification time. It also differs from
                // the plan's "ALPHA2", so the read below can tell the user's text from the
                // restore's.
                save_like_a_user(ws / "a.txt", c.how, "ALPHA");
                return "snap";
            };
            auto report = apply({}, {object("a.txt", "ALPHA2")}, std::nullopt, safety);
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error().rendered(), c.message);
            // A file the user removed has to stay removed; the aborted restore must not bring it
            // back in either its old or its new form.
            if (c.how == UserSave::Remove) {
                EXPECT_FALSE(fs::exists(ws / "a.txt"));
            } else {
                EXPECT_EQ(read_file(ws / "a.txt"), "ALPHA");
            }
            // Offered to the safety capture as read only when settled.
            EXPECT_EQ(safety.offered.contains("a.txt"), settled);
            EXPECT_TRUE(clean());
        }
    }
}

// The safety capture is offered a file the restore replaces or removes as already read only
// when the file was settled and the store holds its content in a sound object; any other it
// reads itself, so the snapshot is whole where the workspace's copy goes away.
TEST_F(RestoreTxFixture, TheSafetyCaptureIsOfferedOnlySettledFilesWithSoundObjects) {
    enum class Object { Sound, Missing, Damaged };
    for (const Object held : {Object::Sound, Object::Missing, Object::Damaged}) {
        SCOPED_TRACE(static_cast<int>(held));
        // The text differs from round to round, for example "old content 0" and then "old content
        // 1", so the object stored in one round cannot serve the next one.
        const std::string old_content = fmt::format("old content {}", static_cast<int>(held));
        put("a.txt", old_content);
        put("gone.txt", old_content);
        const fs::path object_path = store / "blobs" / sha(old_content);
        // Removing a path that does not exist is no error for std::filesystem, so this gives each
        // round the same start whether or not an object was there.
        fs::remove(object_path);
        if (held != Object::Missing) put_raw_object(store / "blobs", old_content);
        // One changed byte means the object's content no longer matches the hash in its name,
        // although a file of that name still exists. This separates a check of the content from a
        // mere check for existence.
        if (held == Object::Damaged) flip_byte_from_end(object_path, 1);
        // gone.txt was written after a.txt, so waiting for the later file covers both.
        wait_until_settled(ws / "gone.txt");
        ScriptedSafetyCapture safety;
        auto report = apply({"gone.txt"}, {object("a.txt", "new content")}, std::nullopt, safety);
        // A missing or damaged object for the old content does not stop the restore. It only means
        // the files are not offered as already read, and the capture, which succeeds here, is left
        // to read them itself.
        ASSERT_TRUE(report) << report.error().rendered();
        if (held == Object::Sound) {
            EXPECT_EQ(safety.offered.size(), 2u);
            // Both the replaced and the removed file are offered, each with the identity of its
            // old content, not of the content that takes its place.
            for (const char* rel : {"a.txt", "gone.txt"}) {
                ASSERT_TRUE(safety.offered.contains(rel)) << rel;
                EXPECT_EQ(safety.offered.at(rel).sha256, sha(old_content)) << rel;
            }
        } else {
            EXPECT_TRUE(safety.offered.empty());
        }
        EXPECT_EQ(read_file(ws / "a.txt"), "new content");
        EXPECT_FALSE(fs::exists(ws / "gone.txt"));
        EXPECT_TRUE(clean());
    }
}

TEST_F(RestoreTxFixture, InventoryRefusalsChangeNothing) {
    put("file.txt", "content");
    put("dir/in.txt", "in");
    // The target is relative and resolves to the real file.txt next to the link. The link is
    // therefore not dangling, and the refusals must come from it being a symlink, not from a
    // failed lookup.
    fs::create_symlink("file.txt", ws / "link");
    // An entry that is neither file, folder nor link. A plain blocking open for reading would wait
    // for a writer, so its type has to be found from its status before anything tries to read it.
    ASSERT_EQ(::mkfifo((ws / "fifo").c_str(), 0644), 0);
    // A stored object with a valid identity, so the write cases that use it are refused because of
    // their destination and not because of their content.
    const RestorePlanEntry w = object("x", "x");
    struct Case {
        std::vector<std::string> deletions;
        std::vector<RestorePlanEntry> writes;
        // Maps a path to the content the turn left there, with an empty value meaning that the
        // turn deleted the file. Leaving the whole map out switches the comparison off, as the
        // first three cases do.
        std::optional<RestoreExpectedState> expected;
        std::string message;
    };
    const Case cases[] = {
        {{"link"}, {}, std::nullopt, "CAS_CONFINEMENT_SYMLINK: refusing to remove symlink 'link'"},
        {{"dir"}, {}, std::nullopt, "CAS_WORKSPACE_CONFLICT: removal target 'dir' is not a regular file"},
        {{"fifo"}, {}, std::nullopt, "CAS_WORKSPACE_CONFLICT: removal target 'fifo' is not a regular file"},
        {{"gone.txt"},
         {},
         RestoreExpectedState{{"gone.txt", sha("x")}},
         "WouldBlock: 'gone.txt' was deleted externally after the turn modified it."},
        {{"file.txt"},
         {},
         RestoreExpectedState{{"file.txt", std::nullopt}},
         "WouldBlock: 'file.txt' was re-created externally after the turn deleted it."},
        {{"file.txt"},
         {},
         RestoreExpectedState{{"file.txt", sha("other")}},
         "WouldBlock: 'file.txt' was modified externally after the turn completed."},
        {{}, {{"x", "ABC", 1}}, std::nullopt, "CAS_MANIFEST_INVALID: unsafe target sha256 'ABC' for 'x'"},
        {{},
         {{"dir", w.sha256, 1}},
         std::nullopt,
         "CAS_WORKSPACE_CONFLICT: destination 'dir' is a non-removable directory"},
        {{}, {{"link", w.sha256, 1}}, std::nullopt, "CAS_CONFINEMENT_SYMLINK: refusing to overwrite symlink 'link'"},
        {{},
         {{"fifo", w.sha256, 1}},
         std::nullopt,
         "CAS_WORKSPACE_CONFLICT: destination 'fifo' is an unsupported file type"},
        {{},
         {{"file.txt", w.sha256, 1}},
         RestoreExpectedState{{"file.txt", sha("what the turn left")}},
         "WouldBlock: 'file.txt' changed externally after the turn completed."},
        {{},
         {{"new.txt", w.sha256, 1}},
         RestoreExpectedState{{"new.txt", sha("what the turn left")}},
         "WouldBlock: 'new.txt' changed externally after the turn completed."},
    };
    const Tree before = read_tree(ws);
    // The cases share one workspace, which works only because each refusal leaves it as it was.
    // The tree is compared after every case, so the first one that changes something is the one
    // reported.
    for (const Case& c : cases) {
        auto report = apply(c.deletions, c.writes, c.expected);
        ASSERT_FALSE(report) << c.message;
        EXPECT_EQ(report.error().rendered(), c.message);
        EXPECT_EQ(read_tree(ws), before);
        EXPECT_TRUE(clean());
    }
}

TEST_F(RestoreTxFixture, WriteKeepsTheOldModeAndNewFilesGet0644) {
    umask(022);
    // 0750 is neither the mode given to new files nor something the mask would make of it, so
    // finding it after the restore shows that it was taken from the old file.
    put("tool", "old", 0750);
    auto report = apply({}, {object("tool", "new"), object("fresh.txt", "fresh")});
    ASSERT_TRUE(report) << report.error().rendered();
    EXPECT_EQ(entry_mode_of(ws / "tool"), 0750u);
    EXPECT_EQ(entry_mode_of(ws / "fresh.txt"), 0644u);
}

TEST_F(RestoreTxFixture, FailedSafetySnapshotStopsUnlessOldFilesAreKept) {
    put("a.txt", "edited by hand");
    ScriptedSafetyCapture failing;
    // Both applies below use this one capture, and it fails both times. What differs between them
    // is whether the old content is known to be kept elsewhere.
    failing.answer = [] {
        return dz::Result<std::string>(std::unexpected(dz::Error::text("CAS_BUDGET_EXCEEDED: x")));
    };
    auto refused = apply({}, {object("a.txt", "from snapshot")}, std::nullopt, failing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rendered(),
              "CAS_SAFETY_SNAPSHOT_FAILED: CAS_BUDGET_EXCEEDED: x; nothing was changed");
    EXPECT_EQ(read_file(ws / "a.txt"), "edited by hand");
    EXPECT_TRUE(clean());

    // The old content is a pinned, sound object: nothing would be lost, so the apply goes on.
    failing.kept.insert(put_raw_object(store / "blobs", "edited by hand"));
    auto applied = apply({}, {object("a.txt", "from snapshot")}, std::nullopt, failing);
    ASSERT_TRUE(applied) << applied.error().rendered();
    EXPECT_EQ(read_file(ws / "a.txt"), "from snapshot");
}

// ---- Recovery -----------------------------------------------------------------------------

TEST_F(RestoreTxFixture, RecoveryWithoutJournalOnlySweepsJournalTemporaries) {
    // The content is an incomplete piece of JSON, as a process stopped in the middle of writing
    // would leave it. It is swept because of its name, and the sweep counts as one item in the
    // result.
    write_file(store / ".restore.staging.tmp.1.2.3", "{");
    const ConfinedWorkspaceDir r = root();
    auto count = recover_restore_tx_journal(store, &r, CasRestoreObjects(store));
    ASSERT_TRUE(count) << count.error().rendered();
    EXPECT_EQ(*count, 1u);
    EXPECT_TRUE(clean());
}

TEST_F(RestoreTxFixture, StagedJournalWithoutStagedFilesIsRemoved) {
    const ConfinedWorkspaceDir r = root();
    RestoreTxJournal j;
    j.tx_id = "rtx-1-1";
    j.workspace_root = ws;
    // Device and inode number tie the journal to one particular folder, not just to its path.
    j.root_id = {static_cast<std::uint64_t>(r.root_dev()), r.root_ino()};
    // The entry names a staged file, but the test creates none, and there is no backup. This is
    // the state of a restore that stopped after writing its journal and before staging anything.
    j.entries.push_back({"a.txt", std::nullopt, std::nullopt, false, sha("a"), 1,
                         ConfinedWorkspaceDir::allocate_root_temp_rel("stg"), std::nullopt});
    ASSERT_TRUE(persist_restore_tx_journal_checked(store, j));
    // No workspace handle is passed. Recovery still succeeds here, because a journal at this stage
    // has nothing published that would have to be put back.
    auto count = recover_restore_tx_journal(store, nullptr, CasRestoreObjects(store));
    ASSERT_TRUE(count) << count.error().rendered();
    // The count covers neither the removed journal itself nor files that the journal names but
    // that do not exist.
    EXPECT_EQ(*count, 0u);
    EXPECT_TRUE(clean());
}

TEST_F(RestoreTxFixture, JournalOfAnotherRootIsNeverActedOn) {
    put("a.txt", "alpha");
    const ConfinedWorkspaceDir r = root();
    RestoreTxJournal j;
    j.tx_id = "rtx-1-1";
    j.workspace_root = ws;
    // The path is the right one but the inode is off by one, as if the folder had been replaced by
    // another of the same name.
    j.root_id = {static_cast<std::uint64_t>(r.root_dev()), r.root_ino() + 1};
    j.state = RestoreTxState::Publishing;
    // The entry claims that the restore wrote "alpha" to a.txt and that nothing was there before.
    // A roll back acting on it would take a.txt for the restore's own file and remove it, so the
    // file's survival shows that the identity is checked first.
    j.entries.push_back({"a.txt", std::nullopt, std::nullopt, false, sha("alpha"), 5,
                         ConfinedWorkspaceDir::allocate_root_temp_rel("stg"), std::nullopt});
    ASSERT_TRUE(persist_restore_tx_journal_checked(store, j));
    auto count = recover_restore_tx_journal(store, &r, CasRestoreObjects(store));
    ASSERT_FALSE(count);
    EXPECT_TRUE(
        count.error().rendered().starts_with("CAS_WORKSPACE_IDENTITY_CHANGED: pinned root ("))
        << count.error().rendered();
    EXPECT_EQ(read_file(ws / "a.txt"), "alpha");
    // Unlike the recoveries that succeed, this one leaves the journal in place, so the record
    // stays available for the folder it belongs to.
    EXPECT_TRUE(fs::exists(store / ".restore.staging.json"));
}

TEST_F(RestoreTxFixture, PublishingCrashRollsBackAndKeepsLaterEdits) {
    umask(022);
    build_standard_tree();
    const Tree before = read_tree(ws);
    // Stop after the third publish rename: a.txt, run.sh and d are new, fresh/sub/new.txt not.
    const int code =
        run_child_until_step([&] { (void)apply(standard_deletions(), standard_writes()); }, "apply:publish", 3);
    // Confirms that the child stopped at the chosen step. Had the apply run to its end, there
    // would be no journal, and the recovery below would test nothing.
    ASSERT_EQ(code, kStoppedAtStep);
    // The step fires after the rename, so the third entry is already a file here and the roll back
    // has to turn it into a folder again.
    EXPECT_EQ(read_file(ws / "d"), "d-file");
    const ConfinedWorkspaceDir r = root();
    auto count = recover_restore_tx_journal(store, &r, CasRestoreObjects(store));
    ASSERT_TRUE(count) << count.error().rendered();
    EXPECT_EQ(read_tree(ws), before);
    EXPECT_TRUE(clean());
}

TEST_F(RestoreTxFixture, NewFileEditedAfterPublishingSurvivesTheRollBack) {
    put("a.txt", "alpha");
    const int code = run_child_until_step(
        [&] {
            (void)apply({}, {object("new.txt", "published"), object("a.txt", "ALPHA2")});
        },
        "apply:publish", 2);
    ASSERT_EQ(code, kStoppedAtStep);
    // Both files were published when the child stopped. Without this write new.txt would still
    // hold what the restore put there and would be removed; the changed content marks it as
    // someone's work, while a.txt still goes back to "alpha".
    write_file(ws / "new.txt", "edited after publishing");
    const ConfinedWorkspaceDir r = root();
    ASSERT_TRUE(recover_restore_tx_journal(store, &r, CasRestoreObjects(store)));
    EXPECT_EQ(read_file(ws / "new.txt"), "edited after publishing");
    EXPECT_EQ(read_file(ws / "a.txt"), "alpha");
    EXPECT_TRUE(clean());
}

// A backup written after it was made (a process that kept the file open appends to it under
// any name) is someone's data, not damage: it goes back in place when the place holds only
// what the restore wrote, and beside it when someone saved a file there; the rest rolls back
// and the journal goes, so nothing stays jammed.
TEST_F(RestoreTxFixture, AnAlteredBackupIsKeptInSightAndTheRestRollsBack) {
    struct Case {
        std::string name;
        // Empty means that nobody saved a.txt after the crash, so it still holds the "A2" that the
        // restore published.
        std::optional<std::string> saved_at_a;
        Tree expected;
    };
    const Case cases[] = {
        {"the place holds the restore's file", std::nullopt,
         Tree{{"a.txt", {"tampered", 0644}}, {"b.txt", {"beta", 0644}}}},
        {"someone saved the place too", "saved",
         Tree{{"a.txt", {"saved", 0644}},
              {"a.txt.before-undo", {"tampered", 0644}},
              {"b.txt", {"beta", 0644}}}},
    };
    umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreating the folder gives it a new identity, and a journal left from the round before
        // would no longer match it. The clean() check at the end of each round makes sure that
        // none is left.
        fs::remove_all(ws);
        fs::create_directories(ws);
        put("a.txt", "alpha");
        put("b.txt", "beta");
        const int code = run_child_until_step(
            [&] {
                (void)apply({}, {object("a.txt", "A2"), object("b.txt", "B2")});
            },
            "apply:publish", 2);
        ASSERT_EQ(code, kStoppedAtStep);
        auto journal = dz::domain::types::read_journal(read_file(store / ".restore.staging.json"));
        ASSERT_TRUE(journal);
        // The plan has no deletions, so the first journal entry is a.txt. Its backup name is set
        // because the file existed before the restore.
        const std::string a_backup = *journal->entries[0].backup_tmp_rel;
        // Appended through a descriptor opened before the restore: the backup is that file.
        {
            // Opening with trunc rewrites the same file in place and does not put a new one at the
            // name. The inner block closes the stream, so the text is on disk before the recovery
            // reads it.
            std::ofstream appending(ws / a_backup, std::ios::binary | std::ios::trunc);
            appending << "tampered";
        }
        if (c.saved_at_a) write_file(ws / "a.txt", *c.saved_at_a);

        const ConfinedWorkspaceDir r = root();
        auto count = recover_restore_tx_journal(store, &r, CasRestoreObjects(store));
        ASSERT_TRUE(count) << count.error().rendered();
        // In the first case a.txt holds "A2", which is the restore's own, so "tampered" takes its
        // place. In the second it holds "saved", so that stays and "tampered" goes to
        // a.txt.before-undo. b.txt returns to "beta" in both.
        EXPECT_EQ(read_tree(ws), c.expected);
        EXPECT_TRUE(clean());
        EXPECT_TRUE(recover_restore_tx_journal(store, &r, CasRestoreObjects(store)));
    }
}

// Something that is no file at a backup's name (someone made a folder there) is left as it
// is: the old content is in the safety snapshot, and the journal does not stay for ever.
TEST_F(RestoreTxFixture, ABackupThatIsNoLongerAFileIsLeftAndTheRestRollsBack) {
    put("a.txt", "alpha");
    put("b.txt", "beta");
    const int code = run_child_until_step(
        [&] {
            (void)apply({}, {object("a.txt", "A2"), object("b.txt", "B2")});
        },
        "apply:publish", 2);
    ASSERT_EQ(code, kStoppedAtStep);
    auto journal = dz::domain::types::read_journal(read_file(store / ".restore.staging.json"));
    ASSERT_TRUE(journal);
    const std::string a_backup = *journal->entries[0].backup_tmp_rel;
    // The backup's content is gone from the workspace after this, and a folder stands at its name,
    // so there is no file to move back to a.txt.
    fs::remove(ws / a_backup);
    fs::create_directory(ws / a_backup);

    const ConfinedWorkspaceDir r = root();
    auto count = recover_restore_tx_journal(store, &r, CasRestoreObjects(store));
    ASSERT_TRUE(count) << count.error().rendered();
    // With no backup to put back, a.txt keeps the published content instead of being removed.
    // b.txt has its backup and is rolled back as usual.
    EXPECT_EQ(read_file(ws / "a.txt"), "A2");
    EXPECT_EQ(read_file(ws / "b.txt"), "beta");
    EXPECT_TRUE(fs::is_directory(ws / a_backup));
    // The journal is checked on its own because clean() also demands that no temporary names are
    // left in the workspace, and the folder at the backup's name is meant to stay.
    EXPECT_FALSE(fs::exists(store / ".restore.staging.json"));
    EXPECT_TRUE(recover_restore_tx_journal(store, &r, CasRestoreObjects(store)));
}

// Two names of one file, both replaced: backing up one changes what the other's status says,
// which is no save by anyone.
TEST_F(RestoreTxFixture, TwoNamesOfOneFileAreBothReplaced) {
    put("a.txt", "shared");
    // Both names now lead to one inode with a link count of two. Backing up a.txt can change the
    // inode's link count or change time, which then shows in the status of b.txt too and must not
    // be taken for an outside edit.
    fs::create_hard_link(ws / "a.txt", ws / "b.txt");
    auto report = apply({}, {object("a.txt", "A2"), object("b.txt", "B2")});
    ASSERT_TRUE(report) << report.error().rendered();
    EXPECT_EQ(read_file(ws / "a.txt"), "A2");
    EXPECT_EQ(read_file(ws / "b.txt"), "B2");
    EXPECT_TRUE(clean());
}

// An undo killed part way, then a save of a file it touched, then the recovery: the saved
// file stays as saved and the file from before the undo is kept beside it, in sight, unless
// the save went into that very file.
TEST_F(RestoreTxFixture, RecoveryKeepsAFileSavedAfterTheCrash) {
    // Entries in order: c.txt (removed), a.txt, b.txt (replaced); backups in that order.
    struct Case {
        std::string step;
        int occurrence;
        std::string rel;
        UserSave how;
        // The old content expected in a file beside the saved one. It is empty when the save went
        // into the backup itself and no separate copy of the old text remains.
        std::optional<std::string> beside;
    };
    // After the second backup step a.txt and its backup are still one file, so an in-place save
    // changes both, while a save by rename leaves "alpha" in the backup. After the first publish
    // step a.txt is the restore's own file holding "A2", so even an in-place save leaves "alpha"
    // in the backup, to be set beside it.
    const Case cases[] = {
        {"apply:backup", 1, "c.txt", UserSave::Create, "gamma"},
        {"apply:backup", 2, "a.txt", UserSave::InPlace, std::nullopt},
        {"apply:backup", 2, "a.txt", UserSave::RenameOver, "alpha"},
        {"apply:publish", 1, "a.txt", UserSave::InPlace, "alpha"},
        {"apply:publish", 1, "a.txt", UserSave::RenameOver, "alpha"},
        {"apply:publish", 2, "b.txt", UserSave::InPlace, "beta"},
    };
    umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} #{} {}", c.step, c.occurrence, c.rel));
        fs::remove_all(ws);
        fs::create_directories(ws);
        put("a.txt", "alpha");
        put("b.txt", "beta");
        put("c.txt", "gamma");
        // Starts from the tree before the restore, since everything but the saved file is to be
        // rolled back. For the c.txt case this gives "alpha", "beta", the user's text in c.txt and
        // "gamma" in c.txt.before-undo.
        Tree expected = read_tree(ws);
        const int code = run_child_until_step(
            [&] { (void)apply({"c.txt"}, {object("a.txt", "A2"), object("b.txt", "B2")}); }, c.step, c.occurrence);
        ASSERT_EQ(code, kStoppedAtStep);
        save_like_a_user(ws / c.rel, c.how, "saved by the user");
        // Only the content is changed, so the mode must still match. The mask set above matters
        // here, because some saves create a new file.
        expected[c.rel].content = "saved by the user";
        if (c.beside) expected[c.rel + ".before-undo"] = TreeFile{*c.beside, 0644};

        const ConfinedWorkspaceDir r = root();
        auto count = recover_restore_tx_journal(store, &r, CasRestoreObjects(store));
        ASSERT_TRUE(count) << count.error().rendered();
        EXPECT_EQ(read_tree(ws), expected);
        EXPECT_TRUE(clean());
        // Nothing it left blocks the next recovery.
        EXPECT_TRUE(recover_restore_tx_journal(store, &r, CasRestoreObjects(store)));
    }
}

TEST_F(RestoreTxFixture, CommittedJournalWithBackupsGoneCountsOnlyJournalTemporaries) {
    put("a.txt", "alpha");
    // Stops after the backups are deleted and while the journal still exists. The old content can
    // no longer come from a backup, so recovery has to finish the restore, not undo it.
    const int code = run_child_until_step([&] { (void)apply({}, {object("a.txt", "A2")}); }, "apply:backups-deleted");
    ASSERT_EQ(code, kStoppedAtStep);
    write_file(store / ".restore.staging.tmp.9.9.9", "{");
    const ConfinedWorkspaceDir r = root();
    auto count = recover_restore_tx_journal(store, &r, CasRestoreObjects(store));
    ASSERT_TRUE(count) << count.error().rendered();
    // The one item is the stray journal temporary. Backups that are already gone and the committed
    // journal add nothing to the count.
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(read_file(ws / "a.txt"), "A2");
    EXPECT_TRUE(clean());
}

TEST(RestoreTxPaths, ParentsAndSyncSets) {
    EXPECT_EQ(parent_rel_dir("a/b/c"), "a/b");
    // A name directly under the root has the empty string as its parent, and that string stands
    // for the root itself in the sets below.
    EXPECT_EQ(parent_rel_dir("a"), "");
    RestoreSyncDirs dirs;
    insert_created_dir_and_parents("x/y/z", dirs);
    // The folder and its direct parent are inserted, but not "x": a new folder's entry is recorded
    // in its parent, and nothing changed one level further up.
    EXPECT_EQ(dirs, (RestoreSyncDirs{"x/y", "x/y/z"}));
    RestoreTxJournal j;
    j.entries.push_back({"p/q/r.txt", std::nullopt, std::nullopt, false, std::string(64, 'a'), 1,
                         ".s.vaveviv-cas-tmp-1", std::nullopt});
    j.created_dirs = {"m/n"};
    RestoreSyncDirs all;
    collect_all_recovery_sync_dirs(j, all);
    // The file contributes "p/q" and "p", the created folder contributes its parent "m" but not
    // "m/n" itself, and the empty string is the root, where the staged name lies.
    EXPECT_EQ(all, (RestoreSyncDirs{"", "m", "p", "p/q"}));
}

} // namespace
