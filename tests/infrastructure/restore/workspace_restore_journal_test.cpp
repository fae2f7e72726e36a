// ctest-labels: s09
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "domain/types/vfs_types.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "infrastructure/restore/workspace_restore_journal.hpp"
#include "plumbing/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using dz::domain::types::DestinationInventoryEntry;
using dz::domain::types::RestoreTxJournal;
using dz::domain::types::RestoreTxState;
using dz::testing::cas::list_names;
using dz::testing::cas::read_file;
using dz::testing::cas::write_file;

namespace {

// Both fillers have the form the validator accepts, 64 lowercase hex digits; 63 digits or a
// capital 'A' are refused below. This one marks target content and the other marks old content, so
// a mix-up of the two would show.
const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');

// The result has what a restore temp name needs: a leading dot, no separator and the marker. Tag
// and number keep names apart inside one journal, since a name used twice is refused: ("stg", 2)
// gives ".stg.vaveviv-cas-tmp-1-2-2".
std::string journal_temp_name(std::string_view tag, int n) { return fmt::format(".{}.vaveviv-cas-tmp-1-2-{}", tag, n); }

// A file put where none was. Target hash, size and staged name are set together because a target
// without its staged name is contradictory, and the old-file fields stay unset because there is
// nothing to back up.
DestinationInventoryEntry write_entry(std::string rel, int n) {
    DestinationInventoryEntry e;
    e.rel_path = std::move(rel);
    e.target_sha256 = kHexA;
    e.target_size = 3;
    e.staged_tmp_rel = journal_temp_name("stg", n);
    return e;
}

// The mirror case: old hash, size and backup name are set together and no target is given, so the
// entry only takes a file away.
DestinationInventoryEntry removal_entry(std::string rel, int n) {
    DestinationInventoryEntry e;
    e.rel_path = std::move(rel);
    e.expected_old_sha256 = kHexB;
    e.expected_old_size = 4;
    e.backup_tmp_rel = journal_temp_name("bak", n);
    return e;
}

// The valid base that the tests alter one field at a time. They reach entries by index, so the
// order matters: 0 is the removal, 1 is the write. The created directory "dir" is accepted only
// because the write goes to "dir/new.txt".
RestoreTxJournal sample_journal() {
    RestoreTxJournal j;
    j.tx_id = "rtx-1-2";
    j.workspace_root = "/tmp/ws";
    j.root_id = {7, 9};
    j.entries = {removal_entry("old.txt", 1), write_entry("dir/new.txt", 2)};
    j.created_dirs = {"dir"};
    return j;
}

// Turns success into "ok" so that a test can compare the whole outcome as one string.
std::string validation_error(const RestoreTxJournal& j) {
    auto r = validate_restore_tx_journal(j);
    return r ? "ok" : r.error().rendered();
}

TEST(RestoreJournalPersist, SecondPersistReplacesTheFirstAndLeavesNoTemporary) {
    dz::testing::TempDir store;
    RestoreTxJournal j = sample_journal();
    ASSERT_TRUE(persist_restore_tx_journal_checked(store.path(), j));
    // The changed state makes the second text differ from the first, so the comparison after
    // reading back proves that the file was replaced.
    j.state = RestoreTxState::BackedUp;
    ASSERT_TRUE(persist_restore_tx_journal_checked(store.path(), j));
    EXPECT_EQ(list_names(store.path()), std::vector<std::string>{".restore.staging.json"});
    const std::string text = read_file(store.path() / ".restore.staging.json");
    // The text must be compact JSON. No value in the sample holds a space or a line break, so any
    // found here would come from the formatting.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(' '), std::string::npos);
    auto read = read_restore_tx_journal_for_recovery(store.path());
    ASSERT_TRUE(read && *read);
    // Two layers are unwrapped: the outer one tells a failed read from a good one, the inner one
    // tells a journal from no journal.
    EXPECT_EQ(**read, j);
    // Pins key order and spelling as well as values: the root_id pair {7, 9} must come out as dev
    // 7 and ino 9. The prefix stops just before the first hash.
    EXPECT_TRUE(text.starts_with(
        R"({"version":2,"tx_id":"rtx-1-2","workspace_root":"/tmp/ws","root_id":{"dev":7,"ino":9},"state":"BackedUp","entries":[{"rel_path":"old.txt","expected_old_sha256":")"))
        << text;
}

TEST(RestoreJournalPersist, FailuresAreNotPersistedOrAmbiguous) {
    dz::testing::TempDir store;
    RestoreTxJournal j = sample_journal();
    ASSERT_TRUE(persist_restore_tx_journal_checked(store.path(), j));
    const std::string before = read_file(store.path() / ".restore.staging.json");
    // Without a changed state the new text would equal the old one, and the last check of this
    // test could not tell which of the two is on disk.
    j.state = RestoreTxState::Publishing;
    {
        // Each fault lives in its own block, so it is gone before the next persist runs and every
        // failure is seen alone.
        dz::plumbing::ScopedAtomicWriteFault fault(dz::plumbing::AtomicWriteStep::SyncFile);
        auto r = persist_restore_tx_journal_checked(store.path(), j);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, JournalPersistFailure::Kind::NotPersisted);
        EXPECT_TRUE(r.error().error.rendered().starts_with("Failed writing RestoreTxJournal temp: "))
            << r.error().error.rendered();
    }
    {
        dz::plumbing::ScopedAtomicWriteFault fault(dz::plumbing::AtomicWriteStep::Rename);
        auto r = persist_restore_tx_journal_checked(store.path(), j);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().error.rendered().starts_with("Failed committing RestoreTxJournal: "))
            << r.error().error.rendered();
    }
    // Both failures came before the rename took effect, so the first journal must still be there
    // byte for byte, with no temporary beside it.
    EXPECT_EQ(read_file(store.path() / ".restore.staging.json"), before);
    EXPECT_EQ(list_names(store.path()).size(), 1u);
    {
        // Here the rename has already happened and only the directory sync fails. The new journal
        // is under its name but may not survive a crash, hence a kind of its own: a caller cannot
        // assume that the old journal still stands.
        ScopedCasSyncFault fault;
        auto r = persist_restore_tx_journal_checked(store.path(), j);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, JournalPersistFailure::Kind::DurabilityAmbiguous);
        EXPECT_TRUE(r.error().error.rendered().starts_with("CAS_DIR_SYNC_FAILED: "))
            << r.error().error.rendered();
    }
    EXPECT_NE(read_file(store.path() / ".restore.staging.json"), before);
}

TEST(RestoreJournalPersist, NonUtf8WorkspaceRootIsNotPersisted) {
    dz::testing::TempDir store;
    RestoreTxJournal j = sample_journal();
    // The byte 0xff occurs in no valid UTF-8 text, so the path cannot be written as JSON. The
    // failure must leave the store empty, without even a temporary.
    j.workspace_root = std::string("/tmp/\xff");
    auto r = persist_restore_tx_journal_checked(store.path(), j);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().error.rendered().starts_with("Failed serializing RestoreTxJournal: "))
        << r.error().error.rendered();
    EXPECT_TRUE(list_names(store.path()).empty());
}

TEST(RestoreJournalLinks, LinkAtTheJournalPathIsNeverFollowed) {
    dz::testing::TempDir store;
    dz::testing::TempDir elsewhere;
    // The target exists and has content, so following the link would show as a changed or missing
    // file.
    write_file(elsewhere / "target", "keep");
    fs::create_symlink(elsewhere / "target", store / ".restore.staging.json");

    auto persisted = persist_restore_tx_journal_checked(store.path(), sample_journal());
    ASSERT_FALSE(persisted);
    EXPECT_EQ(persisted.error().error.rendered(),
              "CAS_CONFINEMENT_SYMLINK: refusing symlink at restore journal");
    EXPECT_EQ(remove_restore_tx_journal(store.path()).error().rendered(),
              "CAS_CONFINEMENT_SYMLINK: refusing symlink at restore journal");
    // Reading reports the link as a corrupt journal, while writing and removing refuse it as a
    // confinement error.
    EXPECT_EQ(read_restore_tx_journal_for_recovery(store.path()).error().rendered(),
              "CAS_JOURNAL_CORRUPT: restore journal is not a regular file");
    EXPECT_EQ(read_file(elsewhere / "target"), "keep");
    EXPECT_TRUE(fs::is_symlink(store / ".restore.staging.json"));
}

TEST(RestoreJournalPending, DanglingLinkCountsAsPendingAndAbsenceDoesNot) {
    dz::testing::TempDir store;
    EXPECT_FALSE(*has_pending_restore_tx_journal(store.path()));
    // The link's target is never created. A check that follows links would report nothing here, so
    // the path itself has to be examined.
    fs::create_symlink(store / "nowhere", store / ".restore.staging.json");
    EXPECT_TRUE(*has_pending_restore_tx_journal(store.path()));
}

TEST(RestoreJournalRemove, RemovesTheFileAndToleratesAbsence) {
    dz::testing::TempDir store;
    ASSERT_TRUE(persist_restore_tx_journal_checked(store.path(), sample_journal()));
    EXPECT_TRUE(remove_restore_tx_journal(store.path()));
    EXPECT_FALSE(fs::exists(store / ".restore.staging.json"));
    // Removing a journal that is already gone is a success, so the call can be repeated.
    EXPECT_TRUE(remove_restore_tx_journal(store.path()));
}

TEST(RestoreJournalCleanup, DeletesOnlyRegularFilesWithTheFullPrefix) {
    dz::testing::TempDir store;
    write_file(store / ".restore.staging.tmp.1.2.3", "x");
    // The bare prefix with its final dot counts as a match; the next name lacks that dot and
    // stays. The directory matches by name but is not a regular file, so two of the four are
    // deleted.
    write_file(store / ".restore.staging.tmp.", "x");
    write_file(store / ".restore.staging.tmp", "x");
    fs::create_directory(store / ".restore.staging.tmp.dir");
    EXPECT_EQ(cleanup_journal_tmp_files(store.path()), 2u);
    EXPECT_EQ(list_names(store.path()), (std::vector<std::string>{".restore.staging.tmp", ".restore.staging.tmp.dir"}));
    // A store directory that does not exist gives a count of zero.
    EXPECT_EQ(cleanup_journal_tmp_files(store / "missing"), 0u);
}

TEST(RestoreJournalRead, ReadingRulesForMissingKeysAndBadText) {
    dz::testing::TempDir store;
    const fs::path path = store / ".restore.staging.json";
    // No journal at all is a successful read that holds nothing, not an error.
    EXPECT_FALSE(*read_restore_tx_journal_for_recovery(store.path()));

    // Without created_dirs and optional entry keys the journal reads with their defaults.
    write_file(path, R"({"version":2,"tx_id":"t","workspace_root":"/w","root_id":{"dev":1,"ino":2},"state":"Staged",)"
                     R"("entries":[{"rel_path":"a","target_sha256":")" +
                         kHexA + R"(","target_size":1,"staged_tmp_rel":".stg.vaveviv-cas-tmp-1"}]})");
    auto read = read_restore_tx_journal_for_recovery(store.path());
    ASSERT_TRUE(read) << read.error().rendered();
    EXPECT_TRUE((*read)->created_dirs.empty());
    EXPECT_FALSE((*read)->entries[0].expected_old_was_dir);
    EXPECT_FALSE((*read)->entries[0].backup_tmp_rel);

    // The version 1 text also has empty entries, yet the version is what gets reported, so that
    // check comes first. Bytes that are not UTF-8 are called unreadable rather than corrupt.
    const struct {
        std::string text;
        std::string prefix;
    } cases[] = {
        {R"({"version":2,"tx_id":"t","workspace_root":"/w","root_id":{"dev":1,"ino":2},"state":"Staged"})",
         "CAS_JOURNAL_CORRUPT: invalid or truncated restore journal JSON: "},
        {R"({"version":2,"tx_id":"t","workspace_root":"/w","root_id":{"dev":1,"ino":2},"state":"Odd","entries":[]})",
         "CAS_JOURNAL_CORRUPT: invalid or truncated restore journal JSON: "},
        {R"({"version":2,"version":2)", "CAS_JOURNAL_CORRUPT: invalid or truncated restore journal JSON: "},
        {R"({"version":1,"tx_id":"t","workspace_root":"/w","root_id":{"dev":1,"ino":2},"state":"Staged","entries":[]})",
         "CAS_JOURNAL_CORRUPT: unsupported restore journal version 1"},
        {R"({"version":2,"tx_id":"t","workspace_root":"/w","root_id":{"dev":1,"ino":2},"state":"Staged","entries":[]})",
         "CAS_JOURNAL_CORRUPT: empty tx_id or entries in restore journal"},
        {"\xff", "CAS_JOURNAL_UNREADABLE: "},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        auto r = read_restore_tx_journal_for_recovery(store.path());
        ASSERT_FALSE(r) << c.text;
        // Only the start is compared, because some messages go on with details of the parse
        // failure.
        EXPECT_TRUE(r.error().rendered().starts_with(c.prefix))
            << c.text << " -> " << r.error().rendered();
    }
}

TEST(RestoreJournalValidate, FirstFailureWinsInOrder) {
    EXPECT_EQ(validation_error(sample_journal()), "ok");
    struct Case {
        std::function<void(RestoreTxJournal&)> change;
        std::string message;
    };
    // Some changes break two rules, which fixes the order of the checks. Renaming entry 1 to
    // "old.txt" also leaves "dir" without a target below it, yet the duplicate is reported; "dir/"
    // is reported as an invalid path before it is looked up as an ancestor.
    const Case cases[] = {
        {[](auto& j) { j.tx_id = "  "; }, "CAS_JOURNAL_CORRUPT: empty tx_id or entries in restore journal"},
        {[](auto& j) { j.entries[0].rel_path = "../x"; },
         "CAS_JOURNAL_CORRUPT: invalid rel_path '../x': CAS_CONFINEMENT_INVALID_PATH: unsafe component in '../x'"},
        {[](auto& j) { j.entries[1].rel_path = "old.txt"; }, "CAS_JOURNAL_CORRUPT: duplicate rel_path 'old.txt'"},
        {[](auto& j) {
             // All three old-file fields go together: the entry then has neither an old file nor a
             // target and counts as a no-op. Dropping the backup name alone, as in the next case,
             // is a contradiction instead.
             j.entries[0].expected_old_sha256.reset();
             j.entries[0].expected_old_size.reset();
             j.entries[0].backup_tmp_rel.reset();
         },
         "CAS_JOURNAL_CORRUPT: no-op entry 'old.txt'"},
        {[](auto& j) { j.entries[0].backup_tmp_rel.reset(); },
         "CAS_JOURNAL_CORRUPT: contradictory old-file/backup fields for 'old.txt'"},
        {[](auto& j) { j.entries[1].staged_tmp_rel.reset(); },
         "CAS_JOURNAL_CORRUPT: contradictory target/staged fields for 'dir/new.txt'"},
        {[](auto& j) { j.entries[0].expected_old_was_dir = true; },
         "CAS_JOURNAL_CORRUPT: contradictory expected_old_was_dir for 'old.txt'"},
        {[](auto& j) { j.entries[0].expected_old_sha256 = std::string(64, 'A'); },
         "CAS_JOURNAL_CORRUPT: invalid expected_old_sha256 for 'old.txt'"},
        {[](auto& j) { j.entries[1].target_sha256 = std::string(63, 'a'); },
         "CAS_JOURNAL_CORRUPT: invalid target_sha256 for 'dir/new.txt'"},
        {[](auto& j) { j.entries[1].staged_tmp_rel = j.entries[0].backup_tmp_rel; },
         fmt::format("CAS_JOURNAL_CORRUPT: unsafe or duplicate staged_tmp_rel '{}'", journal_temp_name("bak", 1))},
        {[](auto& j) { j.entries[0].backup_tmp_rel = ".plain-backup"; },
         "CAS_JOURNAL_CORRUPT: unsafe or duplicate backup_tmp_rel '.plain-backup'"},
        {[](auto& j) { j.entries[0].rel_path = journal_temp_name("stg", 2); },
         "CAS_JOURNAL_CORRUPT: rel_path collides with temp filename"},
        {[](auto& j) { j.created_dirs = {"dir/"}; },
         "CAS_JOURNAL_CORRUPT: invalid created_dir 'dir/': CAS_CONFINEMENT_INVALID_PATH: unsafe component in 'dir/'"},
        {[](auto& j) { j.created_dirs = {"other"}; },
         "CAS_JOURNAL_CORRUPT: unrelated created_dir 'other' not an ancestor of any restore target"},
    };
    for (const Case& c : cases) {
        // A fresh sample for each case, so that no change carries over into the next.
        RestoreTxJournal j = sample_journal();
        c.change(j);
        EXPECT_EQ(validation_error(j), c.message);
    }
}

TEST(RestoreJournalValidate, RemovalsAddNoCreatedDirAncestors) {
    RestoreTxJournal j = sample_journal();
    // By path "gone" is the parent of "gone/a.txt", but a removal writes nothing and so needs no
    // directory made. Only entries with a target can justify a created directory.
    j.entries = {removal_entry("gone/a.txt", 1)};
    j.created_dirs = {"gone"};
    EXPECT_EQ(validation_error(j),
              "CAS_JOURNAL_CORRUPT: unrelated created_dir 'gone' not an ancestor of any restore target");
}

TEST(RestoreJournalTempNames, MarkerSingleComponentAndLeadingDot) {
    // The refused names each miss something: the leading dot, the marker, or being a single
    // component. The last has both dot and marker and fails on its backslash, which counts as a
    // separator here although Linux allows it in a file name.
    const struct {
        std::string name;
        bool ok;
    } cases[] = {
        {".stg.vaveviv-cas-tmp-1-2-3", true},
        {"stg.vaveviv-cas-tmp-1", false},
        {".a/.vaveviv-cas-tmp-", false},
        {".", false},
        {"..", false},
        {".plain", false},
        {".x\\.vaveviv-cas-tmp-", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_restore_temp_name(c.name), c.ok) << c.name;
}

} // namespace
