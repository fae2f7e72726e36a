// ctest-labels: s01 s07 s09
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/vfs_types.hpp"
#include "plumbing/sha256.hpp"

namespace {

namespace dz_json = dz::plumbing::json;
using namespace dz::domain::types;

// The id is made of the turn, the first eight hex digits of the SHA-256 of the file map's text,
// and a suffix if needed. The text of an empty map is {}, whose digest starts with 44136fa3.
TEST(SnapshotManifestRecord, EmptyFileMapIsTwoBytesAndNamesTheSnapshot) {
    CasFileMap files;
    EXPECT_EQ(file_map_compact_text(files), "{}");
    std::set<std::string> stored;
    // Captures the set by reference, so ids added during the loop are seen by the next call.
    auto taken = [&](std::string_view id) { return stored.contains(std::string(id)); };
    for (const char* want : {"snap_3_44136fa3", "snap_3_44136fa3_1", "snap_3_44136fa3_2"}) {
        auto id = make_snapshot_id(3, files, taken);
        EXPECT_EQ(id, want);
        // Without this insert each round would return the same id; with it the second and third
        // get _1 and _2.
        stored.insert(id);
    }
}

// Paths sort by byte value, so the capital R of README.md comes before src. Entries without
// permission bits are written with two keys, with no null for the third.
TEST(SnapshotManifestRecord, FileMapBytesAreSortedAndCompact) {
    CasFileMap files{{"src/b.rs", {std::string(64, 'b'), 2}}, {"README.md", {std::string(64, 'a'), 10}}};
    const auto text = file_map_compact_text(files);
    EXPECT_EQ(text, R"({"README.md":{"sha256":")" + std::string(64, 'a') + R"(","size":10},"src/b.rs":{"sha256":")" +
                        std::string(64, 'b') + R"(","size":2}})");
    // No id is taken here, so there is no suffix. The digest covers the file map alone: the turn
    // number is in the prefix, and label and time have no influence on the id.
    auto id = make_snapshot_id(7, files, [](std::string_view) { return false; });
    EXPECT_EQ(id, "snap_7_" + dz::plumbing::sha256_hex(text).substr(0, 8));
}

// The stored text keeps the declared field order, with id first and files last. Reading it back
// must give an equal manifest, including the entry that has no permission bits.
TEST(SnapshotManifestRecord, StoredTextRoundTrips) {
    CasSnapshotManifest m{"snap_1_abcdef01", "pre-turn", 1, 1700000000000, {{"a.txt", {std::string(64, 'c'), 3}}}};
    const auto text = manifest_to_compact(m);
    EXPECT_EQ(text, R"({"id":"snap_1_abcdef01","label":"pre-turn","turn_number":1,"timestamp_ms":1700000000000,)"
                    R"("files":{"a.txt":{"sha256":")" + std::string(64, 'c') + R"(","size":3}}})");
    auto back = read_manifest(text);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(*back, m);
}

// A caller that already has the map's text, or its digest, can pass that in and spare a second
// serialisation or hash. These shortcuts must agree with the plain calls, or one snapshot would
// get two names. The label and paths have quotes, a backslash, a newline and a non-ASCII letter to
// test the escaping around the inserted text.
TEST(SnapshotManifestRecord, TextFromTheMapsOwnTextIsTheWholeRecordsText) {
    const CasFileMap none;
    const CasFileMap some{{"a \"quoted\"\n.txt", {std::string(64, 'c'), 3}}, {"z/\u00e9.md", {std::string(64, 'd'), 0}}};
    for (const CasFileMap* files : {&none, &some}) {
        const CasSnapshotManifest m{"snap_2_0123abcd", "label \\ \"x\"", 2, 1700000000001, *files};
        const std::string map_text = file_map_compact_text(m.files);
        EXPECT_EQ(manifest_to_compact(m, map_text), manifest_to_compact(m));
        const auto free = [](std::string_view) { return false; };
        EXPECT_EQ(make_snapshot_id_from_text(2, map_text, free), make_snapshot_id(2, m.files, free));
        EXPECT_EQ(make_snapshot_id_from_digest(2, dz::plumbing::sha256_hex(map_text), free), make_snapshot_id(2, m.files, free));
    }
}

// The file map's text is the general record writer's text of the map, byte for byte: its
// digest names snapshots and stored maps. Paths with every kind of byte the writer escapes or
// keeps, at every place against the blocks they are read in, digests that are not hex, and
// maps whose escapes outgrow the room set aside for the text.
TEST(SnapshotManifestRecord, FileMapTextIsTheRecordWritersTextOfTheMap) {
    struct Row {
        std::string name;
        CasFileMap files;
    };
    // Stands in wherever a row needs an ordinary digest of 64 lower-case hex digits.
    const std::string digest = dz::plumbing::sha256_hex("x");
    // The string with a NUL inside is built with an explicit length, since a bare literal would
    // end at that byte. The digest rows include an empty one, lengths of 1, 64 and 65, capitals, a
    // quote and a trailing newline, so the text of a digest cannot be assumed to need no escaping.
    std::vector<Row> rows = {
        {"empty map", {}},
        {"one entry", {{"a", {digest, 1}}}},
        {"sizes at both ends", {{"empty", {digest, 0}}, {"largest", {digest, UINT64_MAX}}}},
        {"quotes, backslashes and control bytes",
         {{"a \"quoted\" name", {digest, 3}},
          {"back\\slash\\", {digest, 4}},
          {"tab\there\nline\rreturn", {digest, 5}},
          {std::string("nul\0in the middle", 18), {digest, 6}},
          {"\x01\x1f\x7f", {digest, 7}}}},
        {"UTF-8, DEL and invalid bytes kept as they stand",
         {{"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.md", {digest, 8}},
          {"emoji \xf0\x9f\x98\x80", {digest, 9}},
          {"del\x7f", {digest, 10}},
          {"bad \xff\xfe \xc3", {digest, 11}}}},
        {"digests that are not lower-case hex",
         {{"a", {"", 1}}, {"b", {"h", 2}}, {"c", {std::string(64, 'A'), 3}}, {"d", {"quote\"d", 4}},
          {"e", {std::string(63, 'f') + "\n", 5}}, {"f", {std::string(65, '0'), 6}}}},
    };
    // Paths of every length to 40, plain and with an escaped byte at each place.
    Row lengths{"paths of length 1 to 40", {}};
    Row placed{"an escaped byte at each place of paths of length 1 to 40", {}};
    // Length n adds one plain path and n paths with an escaped byte, 820 of the latter in total.
    for (std::size_t length = 1; length <= 40; ++length) {
        // Every other entry with permission bits, the widest of them ten digits long.
        const std::optional<std::uint32_t> mode =
            length % 2 == 0 ? std::optional<std::uint32_t>(length == 40 ? UINT32_MAX : 0755)
                            : std::nullopt;
        lengths.files.emplace(std::string(length, 'p'), CasFileEntry{digest, length, mode});
        for (std::size_t at = 0; at < length; ++at) {
            std::string path(length, 'q');
            // Cycles through a quote, a backslash, a control byte and a newline by position: place
            // 5 gets the backslash, as 5 % 4 is 1.
            path[at] = "\"\\\x01\n"[at % 4];
            // Adds plain digits behind the path, so that even an escaped byte in the last place is
            // followed by ordinary text.
            path += std::to_string(length);
            placed.files.emplace(path, CasFileEntry{digest, at});
        }
    }
    // Both rows are moved from here on, so they have to be filled completely before this point.
    rows.push_back(std::move(lengths));
    rows.push_back(std::move(placed));
    // Each control byte takes six bytes: the plain entries after them find the room set aside
    // taken, many times over.
    Row outgrown{"escapes outgrowing the room set aside", {}};
    // The byte 0x02 sorts before the letter p, so all 300 escaped paths are written before the
    // first plain one. Each has 40 such bytes, which grow to 240 characters.
    for (int i = 0; i < 300; ++i) {
        outgrown.files.emplace(std::string(40, '\x02') + std::to_string(i), CasFileEntry{digest, 1});
        outgrown.files.emplace("plain/" + std::to_string(i), CasFileEntry{digest, 2, UINT32_MAX});
    }
    rows.push_back(std::move(outgrown));
    for (const Row& row : rows) {
        // The general writer is the reference. If the two ever differ, digests and therefore
        // snapshot ids would change for the same files.
        EXPECT_EQ(file_map_compact_text(row.files), dz_json::to_compact(row.files)) << row.name;
    }
}

// Missing fields are reported in declared order, one at a time: an empty object lacks all of them,
// but id is the one named.
TEST(SnapshotManifestRecord, MissingLabelIsNamedFirst) {
    auto m = read_manifest(R"({"id":"s","turn_number":1,"timestamp_ms":2,"files":{}})");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "missing field `label`");
    auto none = read_manifest(R"({})");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "missing field `id`");
}

TEST(SnapshotManifestRecord, ShortArrayFormsFail) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Array forms are checked at both levels: a manifest of four elements lacks its files, and the
    // entry ["h"] lacks its size. The entry message speaks of 3 elements although two are
    // accepted, because the permission bits may be left out.
    const Case cases[] = {
        {R"(["s","l",1,2])", "invalid length 4, expected struct CasSnapshotManifest with 5 elements"},
        {R"(["s","l",1,2,{"a":["h"]}])", "invalid length 1, expected struct CasFileEntry with 3 elements"},
    };
    for (const auto& c : cases) {
        auto m = read_manifest(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error().message, c.message);
    }
}

TEST(SnapshotManifestRecord, EntryArrayFormsWithAndWithoutPermissionBitsAreRead) {
    // 493 is the decimal form of octal 0755: 7*64 + 5*8 + 5. JSON has no octal numbers, so the
    // stored value looks different from the constant in the check below. The digest "h" is
    // accepted, which shows that reading does not check its form.
    auto m = read_manifest(R"(["s","l",1,2,{"a":["h",1],"b":["h",2,493]}])");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->files.at("a"), (CasFileEntry{"h", 1, std::nullopt}));
    EXPECT_EQ(m->files.at("b"), (CasFileEntry{"h", 2, 0755}));
}

// The listing goes through a JSON value, so its keys are sorted and files comes first. It is not
// the byte form that manifest_to_compact stores.
TEST(SnapshotManifestRecord, ListingValueSortsKeys) {
    CasSnapshotManifest m{"snap_2_x", "post-turn", 2, 5, {{"f", {"h", 1}}}};
    EXPECT_EQ(dz_json::to_compact(manifests_to_value({m})),
              R"([{"files":{"f":{"sha256":"h","size":1}},"id":"snap_2_x","label":"post-turn","timestamp_ms":5,"turn_number":2}])");
}

// Three states must stay distinct. A baseline made from no bytes says that the file did not exist
// on disk, with a null digest. One made from "abc" holds the size and digest of the disk content,
// not of the staged "hi". An entry without a baseline leaves the diskBaseline key out altogether.
TEST(VfsEntryRecord, ValueFormsOfDeletionMissingBaselineAndNoBaseline) {
    VfsEntry deletion{"a.txt", "", true, 10, VfsDiskBaseline::from_bytes(std::nullopt)};
    VfsEntry staged{"b.txt", "hi", false, 11, VfsDiskBaseline::from_bytes(std::string_view("abc"))};
    VfsEntry bare{"c.txt", "x", false, 12, std::nullopt};
    EXPECT_EQ(dz_json::to_compact(vfs_entries_to_value({deletion, staged, bare})),
              R"([{"content":"","diskBaseline":{"content_sha256":null,"exists":false,"size":0},"isDeleted":true,"path":"a.txt","timestamp":10},)"
              R"({"content":"hi","diskBaseline":{"content_sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","exists":true,"size":3},"isDeleted":false,"path":"b.txt","timestamp":11},)"
              R"({"content":"x","isDeleted":false,"path":"c.txt","timestamp":12}])");
}

// An empty file and a missing file both have size 0; exists and the digest tell them apart. The
// digest of no bytes is still a digest, while a missing file equals a default-constructed
// baseline.
TEST(VfsEntryRecord, BaselineFromBytes) {
    auto empty = VfsDiskBaseline::from_bytes(std::string_view(""));
    EXPECT_TRUE(empty.exists);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.content_sha256, dz::plumbing::sha256_hex(""));
    EXPECT_EQ(VfsDiskBaseline::from_bytes(std::nullopt), VfsDiskBaseline{});
}

// A full journal text except for created_dirs. The null fields in its entry are read as absent
// values.
const char* kJournalWithoutDirs =
    R"({"version":2,"tx_id":"rtx-42-1700000000000","workspace_root":"/w","root_id":{"dev":1,"ino":2},)"
    R"("state":"BackedUp","entries":[{"rel_path":"a.txt","expected_old_sha256":null,"expected_old_size":null,)"
    R"("expected_old_was_dir":false,"target_sha256":"t","target_size":1,"staged_tmp_rel":".s.vaveviv-cas-tmp-1",)"
    R"("backup_tmp_rel":null}]})";

// A journal without the created_dirs key must still be readable, and gives an empty list instead
// of an error.
TEST(RestoreJournalRecord, MissingCreatedDirsReadsEmpty) {
    auto j = read_journal(kJournalWithoutDirs);
    ASSERT_TRUE(j) << j.error().what();
    EXPECT_TRUE(j->created_dirs.empty());
    EXPECT_EQ(j->state, RestoreTxState::BackedUp);
    EXPECT_EQ(j->workspace_root, "/w");
    EXPECT_EQ(j->root_id, (WorkspaceRootId{1, 2}));
    ASSERT_EQ(j->entries.size(), 1u);
    EXPECT_EQ(j->entries[0].target_size, 1u);
    EXPECT_FALSE(j->entries[0].backup_tmp_rel);
}

TEST(RestoreJournalRecord, ReadFailures) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Opening fields shared by the first two cases, without the outer braces, so that each case
    // can add its own ending.
    const std::string root = R"("version":2,"tx_id":"t","workspace_root":"/w","root_id":{"dev":1,"ino":2},)";
    // State names are matched with exact case, so "committed" is unknown. 4294967296 is one more
    // than a 32-bit unsigned number can hold. The last two texts lack most fields, yet the bad or
    // repeated version is reported, because missing fields are looked for after the object has
    // been read.
    const Case cases[] = {
        {"{" + root + R"("entries":[]})", "missing field `state`"},
        {"{" + root + R"("state":"committed","entries":[]})",
         "unknown variant `committed`, expected one of `Staged`, `BackedUp`, `Publishing`, `Committed`, `RollingBack`"},
        {R"({"version":2,"tx_id":"t","workspace_root":"/w","root_id":{"ino":2},"state":"Staged","entries":[]})",
         "missing field `dev`"},
        {R"({"version":2,"tx_id":"t","workspace_root":7,"root_id":{"dev":1,"ino":2},"state":"Staged","entries":[]})",
         "invalid type: integer `7`, expected path string"},
        {R"([2,"t","/w",[1,2],"Staged"])", "invalid length 5, expected struct RestoreTxJournal with 7 elements"},
        {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"version":2,"version":2})", "duplicate field `version`"},
    };
    for (const auto& c : cases) {
        auto j = read_journal(c.text);
        ASSERT_FALSE(j) << c.text;
        EXPECT_EQ(j.error().message, c.message) << c.text;
    }
}

// Six elements are enough, since created_dirs is last and may be absent; the five-element case
// above fails because entries is missing as well.
TEST(RestoreJournalRecord, SixElementArrayReadsWithoutCreatedDirs) {
    auto j = read_journal(R"([2,"t","/w",[1,2],"Committed",[]])");
    ASSERT_TRUE(j) << j.error().what();
    EXPECT_EQ(j->state, RestoreTxState::Committed);
}

// In object form everything but rel_path may be left out, and the flag then reads as false.
// Writing puts all eight keys back, with null for absent values, so the output is longer than the
// input.
TEST(DestinationEntryRecord, OnlyRelPathReadsWithEverythingAbsent) {
    auto e = dz_json::read_record<DestinationInventoryEntry>(R"({"rel_path":"x"})");
    ASSERT_TRUE(e) << e.error().what();
    DestinationInventoryEntry want;
    want.rel_path = "x";
    EXPECT_EQ(*e, want);
    EXPECT_EQ(dz_json::to_compact(*e),
              R"({"rel_path":"x","expected_old_sha256":null,"expected_old_size":null,"expected_old_was_dir":false,)"
              R"("target_sha256":null,"target_size":null,"staged_tmp_rel":null,"backup_tmp_rel":null})");
}

// The array form has no such leniency: with seven elements the read fails, although the missing
// last one could be null. A new field in this record would change the length that arrays need.
TEST(DestinationEntryRecord, ArrayFormNeedsAllEight) {
    auto seven = dz_json::read_record<DestinationInventoryEntry>(R"(["x",null,null,false,null,null,null])");
    ASSERT_FALSE(seven);
    EXPECT_EQ(seven.error().message, "invalid length 7, expected struct DestinationInventoryEntry with 8 elements");
    auto eight = dz_json::read_record<DestinationInventoryEntry>(R"(["x","o",3,false,null,null,null,".b"])");
    ASSERT_TRUE(eight) << eight.error().what();
    EXPECT_EQ(eight->expected_old_size, 3u);
    EXPECT_EQ(eight->backup_tmp_rel, ".b");
}

// An empty journal is not silent: the count is zero and the path list is empty, but errors holds
// one message. A caller that treats a non-empty errors list as failure will see this case as one.
TEST(RollbackSummaryRecord, NothingRecordedValue) {
    auto s = RollbackSummary::nothing_recorded();
    EXPECT_EQ(s.rolledBackCount, 0u);
    EXPECT_TRUE(s.restoredPaths.empty());
    EXPECT_EQ(dz_json::to_compact(rollback_summary_to_value(s)),
              R"({"errors":["No transactions in journal to rollback"],"restoredPaths":[],"rolledBackCount":0})");
}

} // namespace

namespace {

TEST(RestoreJournalRecord, WritesAndReadsBackAndRefusesANonUtf8Root) {
    // The version is not set by the test, yet the text starts with version 2, so that number comes
    // from the record's default.
    RestoreTxJournal j;
    j.tx_id = "rtx-42-1700000000000";
    j.workspace_root = "/work/space é";
    j.root_id = {66, 77};
    j.state = RestoreTxState::RollingBack;
    DestinationInventoryEntry e;
    e.rel_path = "src/a.txt";
    e.expected_old_sha256 = std::string(64, 'a');
    e.expected_old_size = 10;
    e.backup_tmp_rel = ".a.vaveviv-cas-tmp-2";
    j.entries = {e};
    j.created_dirs = {"src"};
    auto text = journal_to_compact(j);
    ASSERT_TRUE(text) << text.error().message;
    // rfind with position 0 tests for a prefix: it can match at the very start and nowhere else.
    // The accented letter in the root is written as it stands, not as an escape.
    EXPECT_EQ(text->rfind(R"({"version":2,"tx_id":"rtx-42-1700000000000","workspace_root":"/work/space é","root_id":{"dev":66,"ino":77},"state":"RollingBack",)", 0), 0u) << *text;
    auto back = read_journal(*text);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(*back, j);

    // The byte 0xff cannot occur in UTF-8. Writing fails instead of replacing it, since a changed
    // root would name another directory when the journal is read back. The rest of the journal is
    // the one that was just written successfully, so the root alone causes the refusal.
    j.workspace_root = "/work/\xff";
    auto refused = journal_to_compact(j);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("not valid UTF-8"), std::string::npos);
}

} // namespace
