// ctest-labels: s09
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/types/vfs_types.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_storage.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "infrastructure/restore/workspace_restore_journal.hpp"
#include "plumbing/sha256.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;
using dz::domain::types::CasSnapshotManifest;

namespace {

// A store folder with helpers to add snapshots whose objects hold given contents.
class RetentionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() / "store";
        fs::create_directories(root / "blobs");
        fs::create_directories(root / "manifests");
    }

    // Snapshot `n` (timestamp n) holding one file per content.
    std::string add_snapshot(int n, const std::vector<std::string>& contents) {
        CasSnapshotManifest m;
        m.id = fmt::format("snap_{}", n);
        m.label = "t";
        m.turn_number = static_cast<std::uint64_t>(n);
        m.timestamp_ms = static_cast<std::uint64_t>(1000 + n);
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const std::string id = put_raw_object(root / "blobs", contents[i]);
            m.files[fmt::format("f{}.txt", i)] = {id, contents[i].size()};
        }
        write_file(root / "manifests" / fmt::format("{}_{}.json", m.timestamp_ms, m.id),
                   dz::domain::types::manifest_to_compact(m));
        return m.id;
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& m : load_manifests_with_paths(root)) out.push_back(m.id);
        return out;
    }

    dz::Result<CasReconcileReport> reconcile(std::size_t limit, const CasPins& objects = {},
                                             const CasPins& snapshots = {}) {
        return reconcile_cas_with_pins_locked(root, nullptr, limit, objects, snapshots, false);
    }

    dz::testing::TempDir dir;
    fs::path root;
};

TEST_F(RetentionFixture, CountLimitEvictsFromTheSecondOldestAndSkipsPins) {
    for (int i = 0; i < 41; ++i) add_snapshot(i, {fmt::format("content {}", i)});
    auto report = reconcile(40, {}, {"snap_1"});
    ASSERT_TRUE(report) << report.error().rendered();
    EXPECT_EQ(report->evicted_snapshots, 1u);
    EXPECT_EQ(report->remaining_manifests.size(), 40u);
    const auto left = ids();
    EXPECT_EQ(left[0], "snap_0");
    EXPECT_EQ(left[1], "snap_1");
    EXPECT_EQ(left[2], "snap_3");
    // The object only the evicted snapshot named went in the same pass.
    EXPECT_EQ(report->removed_unreferenced_objects, 1u);
    EXPECT_FALSE(fs::exists(root / "blobs" / dz::plumbing::sha256_hex("content 2")));

    auto again = reconcile(40);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->evicted_snapshots, 0u);
}

TEST_F(RetentionFixture, EverythingButTheOldestPinnedEvictsNothing) {
    CasPins pins;
    for (int i = 0; i < 5; ++i) {
        const auto id = add_snapshot(i, {fmt::format("c{}", i)});
        if (i > 0) pins.insert(id);
    }
    auto report = reconcile(2, {}, pins);
    ASSERT_TRUE(report) << report.error().rendered();
    EXPECT_EQ(report->remaining_manifests.size(), 5u);
    EXPECT_EQ(report->evicted_snapshots, 0u);
}

TEST_F(RetentionFixture, LimitZeroKeepsTheOldest) {
    for (int i = 0; i < 3; ++i) add_snapshot(i, {fmt::format("c{}", i)});
    auto report = reconcile(0);
    ASSERT_TRUE(report);
    EXPECT_EQ(ids(), std::vector<std::string>{"snap_0"});
}

TEST_F(RetentionFixture, PinnedObjectSurvivesAndTemporariesAreSweptUncounted) {
    add_snapshot(0, {"kept"});
    const std::string pinned = put_raw_object(root / "blobs", "pinned but unnamed");
    const std::string loose = put_raw_object(root / "blobs", "loose");
    write_file(root / "blobs" / "ingest.tmp.1.2.3.obj", std::string(1000, 'x'));
    write_file(root / "manifests" / ".tmp_1_snap_1_2_3.json", std::string(1000, 'x'));
    write_file(root / ".receipts.jsonl.tmp.1.2.3", std::string(1000, 'x'));
    write_file(root / "receipts.jsonl.tmp.77", "a rewrite temporary of another kind stays");

    const std::uint64_t committed_before = committed_cas_bytes_locked(root);
    auto report = reconcile(40, {pinned});
    ASSERT_TRUE(report) << report.error().rendered();
    EXPECT_EQ(report->removed_tmp_objects, 1u);
    EXPECT_EQ(report->removed_tmp_manifests, 1u);
    EXPECT_EQ(report->removed_tmp_receipts, 1u);
    EXPECT_EQ(report->removed_unreferenced_objects, 1u);
    EXPECT_TRUE(fs::exists(root / "blobs" / pinned));
    EXPECT_FALSE(fs::exists(root / "blobs" / loose));
    EXPECT_TRUE(fs::exists(root / "receipts.jsonl.tmp.77"));
    EXPECT_EQ(committed_before, report->committed_bytes + 60 + std::string("loose").size());
    EXPECT_EQ(report->committed_bytes, committed_cas_bytes_locked(root));
}

TEST_F(RetentionFixture, PendingJournalWithoutWorkspaceRefusesAndDeletesNothing) {
    add_snapshot(0, {"a"});
    write_file(root / "blobs" / "ingest.tmp.1.2.3.obj", "x");
    write_file(root / ".restore.staging.json", "{}");
    auto report = reconcile_cas_with_pins_locked(root, nullptr, 40, {}, {}, true);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().rendered(), "CAS_RECOVERY_CONFINEMENT_UNAVAILABLE: pending or "
                                         "unreadable restore journal with unavailable workspace "
                                         "root");
    EXPECT_TRUE(fs::exists(root / "blobs" / "ingest.tmp.1.2.3.obj"));
}

TEST_F(RetentionFixture, BudgetRefusesOversizedIncomingBeforeReadingAnything) {
    add_snapshot(0, {"a"});
    auto manifests = load_manifests_with_paths(root);
    auto r = ensure_cas_budget_locked(root, 1001, 1000, manifests, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rendered(), "CAS_BUDGET_EXCEEDED: incoming snapshot requires 1001 bytes, "
                                    "exceeding workspace CAS budget of 1000 bytes");
    EXPECT_EQ(manifests.size(), 1u);
}

TEST_F(RetentionFixture, RetainedCountsOnlyPinsAndAnExactFitPasses) {
    const std::string big(400, 'b');
    const auto oldest = add_snapshot(0, {big});
    add_snapshot(1, {std::string(300, 'c')});
    auto manifests = load_manifests_with_paths(root);
    const std::uint64_t retained = fs::file_size(manifests[0].path) + 60 + big.size();

    // The oldest pinned: it and its object are retained; an incoming amount that exactly
    // fills the rest of the budget passes, one more byte does not.
    const std::uint64_t budget = 2000;
    auto fits = ensure_cas_budget_locked(root, budget - retained, budget, manifests, {}, {oldest});
    ASSERT_TRUE(fits) << fits.error().rendered();
    EXPECT_EQ(ids(), std::vector<std::string>{oldest});
    auto over = ensure_cas_budget_locked(root, budget - retained + 1, budget, manifests, {}, {oldest});
    ASSERT_FALSE(over);
    EXPECT_EQ(
        over.error().rendered(),
        fmt::format(
            "CAS_BUDGET_EXCEEDED: retained ({} bytes) + incoming ({} bytes) exceeds workspace CAS "
            "budget ({} bytes); existing snapshots preserved",
            retained, budget - retained + 1, budget));
}

TEST_F(RetentionFixture, EvictionTakesTheOldestWhenItIsNotPinned) {
    add_snapshot(0, {std::string(500, 'a')});
    add_snapshot(1, {std::string(500, 'b')});
    auto manifests = load_manifests_with_paths(root);
    auto committed = ensure_cas_budget_locked(root, 900, 1000, manifests, {}, {});
    ASSERT_TRUE(committed) << committed.error().rendered();
    EXPECT_EQ(*committed, 0u);
    EXPECT_TRUE(manifests.empty());
    EXPECT_TRUE(ids().empty());
    EXPECT_TRUE(list_names(root / "blobs").empty());
}

TEST_F(RetentionFixture, OnlyPinnedSnapshotsLeftGivesTheCommittedMessage) {
    const auto pinned = add_snapshot(0, {std::string(300, 'a')});
    add_snapshot(1, {std::string(300, 'b')});
    // An unreadable manifest counts as committed but is nobody's to evict.
    write_file(root / "manifests" / "junk.json", std::string(500, '{'));
    auto manifests = load_manifests_with_paths(root);
    auto r = ensure_cas_budget_locked(root, 400, 1000, manifests, {}, {pinned});
    ASSERT_FALSE(r);
    const std::uint64_t after = committed_cas_bytes_locked(root);
    EXPECT_EQ(
        r.error().rendered(),
        fmt::format("CAS_BUDGET_EXCEEDED: committed ({} bytes) + incoming (400 bytes) exceeds "
                    "workspace CAS budget (1000 bytes); existing snapshots preserved",
                    after));
    EXPECT_EQ(ids(), std::vector<std::string>{pinned});
}

TEST_F(RetentionFixture, LinkedStoreFoldersCountNothing) {
    add_snapshot(0, {"a"});
    const fs::path other = dir.path() / "other";
    fs::create_directories(other);
    fs::create_directory_symlink(root / "blobs", other / "blobs");
    fs::create_directory_symlink(root / "manifests", other / "manifests");
    EXPECT_GT(committed_cas_bytes_locked(root), 0u);
    EXPECT_EQ(committed_cas_bytes_locked(other), 0u);
    EXPECT_EQ(gc_unreferenced_blobs_with_pins_locked(other, {}, {}), 0u);
    EXPECT_EQ(list_names(root / "blobs").size(), 1u);
}

} // namespace

namespace {

// Reconciles as a process that knows nothing of the objects yet.
CasReconcileReport reconcile_fresh(const fs::path& root, CasObjectsMemo* memo_out = nullptr) {
    CasObjectsMemo memo;
    auto report = reconcile_cas_with_pins_locked(root, nullptr, 40, {}, {}, false, &memo);
    EXPECT_TRUE(report) << report.error().rendered();
    if (memo_out != nullptr) *memo_out = memo;
    return report ? std::move(*report) : CasReconcileReport{};
}


TEST_F(RetentionFixture, SavedObjectsMemoIsTakenOnlyWhileTheFolderAndTheCountAgree) {
    add_snapshot(0, {"a", std::string(700, 'b')});
    CasObjectsMemo counted;
    const std::uint64_t truth = reconcile_fresh(root, &counted).committed_bytes;
    ASSERT_TRUE(counted.valid);
    ASSERT_EQ(counted.objects, 2u);

    const fs::path file = root / std::string(kCasObjectsMemoFileName);
    struct Case {
        const char* name;
        void (*change)(CasObjectsMemo&);
        std::uint64_t extra; // what the report counts beyond the truth
    };
    const std::vector<Case> cases = {
        {"trusted", [](CasObjectsMemo&) {}, 1000},
        {"other count", [](CasObjectsMemo& m) { m.objects += 1; }, 0},
        {"other folder", [](CasObjectsMemo& m) { m.dir_ino += 1; }, 0},
        {"other modification time", [](CasObjectsMemo& m) { m.dir_mtime_nsec ^= 1; }, 0},
        {"other status-change time", [](CasObjectsMemo& m) { m.dir_ctime_sec -= 1; }, 0},
    };
    for (const Case& c : cases) {
        CasObjectsMemo saved = counted;
        saved.bytes += 1000;
        c.change(saved);
        save_cas_objects_memo(root, saved);
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        EXPECT_EQ(reconcile_fresh(root).committed_bytes, truth + c.extra) << c.name;
        // Taken away whether used or not: only a later capture leaves one again.
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
}

TEST_F(RetentionFixture, DamagedObjectsMemoIsIgnoredAndRemoved) {
    add_snapshot(0, {"a", std::string(700, 'b')});
    CasObjectsMemo counted;
    const std::uint64_t truth = reconcile_fresh(root, &counted).committed_bytes;
    counted.listing = nullptr; // one line, ending in a names count of 0
    save_cas_objects_memo(root, counted);
    std::string good;
    {
        std::ifstream in(root / std::string(kCasObjectsMemoFileName));
        std::getline(in, good);
    }
    ASSERT_TRUE(good.starts_with("objects-memo 5 ")) << good;
    ASSERT_TRUE(good.ends_with(" 0")) << good;
    // The same fields with 1000 bytes more would be trusted; each damage makes it unusable.
    std::vector<std::string> fields;
    for (std::istringstream in(good); !in.eof();) fields.emplace_back(), in >> fields.back();
    ASSERT_GE(fields.size(), 13u) << good;
    fields[9] = std::to_string(std::stoull(fields[9]) + 1000); // the objects' bytes
    std::string more = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) more += " " + fields[i];
    ASSERT_NE(more, good);
    const std::vector<std::string> damaged = {
        more, // no line end
        more + "\n\n", // more than one line
        "objects-memo 4" + more.substr(14) + "\n", // another version
        more + " 7\n", // a field too many
        more.substr(0, more.rfind(' ')) + "\n", // a field too few
        more.substr(0, more.rfind(' ') + 1) + "-5\n",
        more.substr(0, more.rfind(' ') + 1) + "0x10\n",
        more.substr(0, more.rfind(' ') + 1) + "99999999999999999999999\n",
        std::string(70'000, '1') + "\n", // too long
        "",
    };
    for (const std::string& text : damaged) {
        write_file(root / std::string(kCasObjectsMemoFileName), text);
        EXPECT_EQ(reconcile_fresh(root).committed_bytes, truth) << text;
        EXPECT_FALSE(fs::exists(root / std::string(kCasObjectsMemoFileName))) << text;
    }
    write_file(root / std::string(kCasObjectsMemoFileName), more + "\n");
    EXPECT_EQ(reconcile_fresh(root).committed_bytes, truth + 1000);
    // A process that already knows the objects, or keeps no memo, removes it all the same.
    write_file(root / std::string(kCasObjectsMemoFileName), more + "\n");
    ASSERT_TRUE(reconcile(40));
    EXPECT_FALSE(fs::exists(root / std::string(kCasObjectsMemoFileName)));
    // Interrupted writes are swept with the other temporaries.
    write_file(root / "objects-memo.tmp.12.3", "x");
    ASSERT_TRUE(reconcile(40));
    EXPECT_FALSE(fs::exists(root / "objects-memo.tmp.12.3"));
}

// The names file holding exactly the names of a complete memo.
std::string names_file_text(const std::vector<std::string>& names) {
    std::string text = fmt::format("object-names 1 {}\n", names.size());
    for (const std::string& name : names) {
        const auto key = cas_object_key(name);
        text.append(key ? std::string(reinterpret_cast<const char*>(key->data()), key->size()) : name);
    }
    return text;
}

// A complete memo names the file beside it that holds the objects' names, and a fresh process
// takes them instead of reading the folder: shown by a name the folder does not hold. Names
// that cannot be trusted (damaged, missing, stale, another writer's) cost only a reading of
// the folder's names.
TEST_F(RetentionFixture, ObjectsMemoNamesStandInForTheFolder) {
    add_snapshot(0, {"one", "two"});
    CasObjectsMemo counted;
    const std::uint64_t truth = reconcile_fresh(root, &counted).committed_bytes;
    ASSERT_TRUE(counted.complete && counted.listing);
    counted.listed_at_ns += 10 * kCasTimestampGranularityNs; // settled long before the listing
    save_cas_objects_memo(root, counted);
    const fs::path names_file = root / std::string(kObjectNamesFileName);
    const std::string good = read_file(root / std::string(kCasObjectsMemoFileName));
    ASSERT_EQ(good.find('\n'), good.size() - 1) << good;
    ASSERT_TRUE(fs::exists(names_file));
    ASSERT_TRUE(good.ends_with(fmt::format(" 2 {}\n", dz::plumbing::sha256_hex(read_file(names_file))))) << good;
    const std::string one = dz::plumbing::sha256_hex("one");
    const std::string two = dz::plumbing::sha256_hex("two");
    const std::string other(64, 'c');
    // The memo naming a names file of that text.
    const auto memo_naming = [&](const std::string& names) {
        return good.substr(0, good.rfind(' ') + 1) + dz::plumbing::sha256_hex(names) + "\n";
    };

    const std::string taken = names_file_text({one, other});
    write_file(names_file, taken);
    write_file(root / std::string(kCasObjectsMemoFileName), memo_naming(taken));
    CasObjectsMemo memo;
    auto report = reconcile_cas_with_pins_locked(root, nullptr, 40, {}, {}, false, &memo);
    ASSERT_TRUE(report) << report.error().rendered();
    EXPECT_TRUE(report->stored_objects->contains(other));
    EXPECT_FALSE(report->stored_objects->contains(two));

    struct Case {
        const char* name;
        std::string memo;
        std::optional<std::string> names; // nothing: no names file
    };
    const std::string header = fmt::format("object-names 1 {}\n", 2);
    const std::string both = names_file_text({one, two});
    const std::vector<Case> cases = {
        {"a name short", memo_naming(names_file_text({one})), names_file_text({one})},
        {"a name too many", memo_naming(names_file_text({one, two, other})), names_file_text({one, two, other})},
        {"a name twice", memo_naming(names_file_text({one, one})), names_file_text({one, one})},
        {"cut short", memo_naming(both.substr(0, both.size() - 1)), both.substr(0, both.size() - 1)},
        {"another header", memo_naming("object-names 9 2\n" + both.substr(header.size())),
         "object-names 9 2\n" + both.substr(header.size())},
        {"missing", memo_naming(taken), std::nullopt},
        {"stale: another file than the memo names", memo_naming(taken), names_file_text({two, other})},
        {"damaged after it was named", memo_naming(taken), taken.substr(0, taken.size() - 1) + "x"},
    };
    for (const Case& c : cases) {
        if (c.names) {
            write_file(names_file, *c.names);
        } else {
            fs::remove(names_file);
        }
        write_file(root / std::string(kCasObjectsMemoFileName), c.memo);
        CasObjectsMemo fresh;
        auto again = reconcile_cas_with_pins_locked(root, nullptr, 40, {}, {}, false, &fresh);
        ASSERT_TRUE(again) << again.error().rendered();
        EXPECT_TRUE(again->stored_objects->contains(two)) << c.name;
        EXPECT_FALSE(again->stored_objects->contains(other)) << c.name;
        EXPECT_EQ(again->committed_bytes, truth) << c.name;
        EXPECT_FALSE(fs::exists(root / std::string(kCasObjectsMemoFileName))) << c.name;
    }
}

// A memo listed within a timestamp step of the folder's last change cannot rule out a later
// change that left the folder's times alone: its names are checked against the folder, and
// only exactly the same names spare reading every file map.
TEST_F(RetentionFixture, AnUnsettledMemoListingIsCheckedNameByName) {
    const ScopedCasTimestampGranularity generous(kCasTimestampGranularityNs); // the listing is recent
    add_snapshot(0, {"one", "two"});
    CasObjectsMemo counted;
    reconcile_fresh(root, &counted);
    ASSERT_TRUE(counted.complete && counted.listing);
    const auto file_maps_read = [](const CasReconcileReport& report) {
        return std::any_of(report.remaining_manifests.begin(), report.remaining_manifests.end(),
                           [](const ManifestWithPath& m) { return m.body_loaded(); });
    };
    {
        CasObjectsMemo memo = counted;
        auto report = reconcile_cas_with_pins_locked(root, nullptr, 40, {}, {}, false, &memo);
        ASSERT_TRUE(report) << report.error().rendered();
        EXPECT_FALSE(file_maps_read(*report));
        EXPECT_EQ(report->stored_objects.get(), counted.listing.get());
    }
    {
        // The same count, another name: as if an object had been swapped within the step.
        CasObjectSet swapped{dz::plumbing::sha256_hex("one"), std::string(64, 'c')};
        CasObjectsMemo memo = counted;
        memo.listing = std::make_shared<const CasObjectSet>(std::move(swapped));
        auto report = reconcile_cas_with_pins_locked(root, nullptr, 40, {}, {}, false, &memo);
        ASSERT_TRUE(report) << report.error().rendered();
        EXPECT_TRUE(file_maps_read(*report));
        EXPECT_TRUE(report->stored_objects->contains(dz::plumbing::sha256_hex("two")));
        EXPECT_FALSE(report->stored_objects->contains(std::string(64, 'c')));
    }
}

TEST_F(RetentionFixture, CollectionDeletesNothingWhenAFileMapCannotBeRead) {
    add_snapshot(0, {"kept a"});
    add_snapshot(1, {"kept b"});
    const std::string loose = put_raw_object(root / "blobs", "named by no snapshot");
    ASSERT_EQ(ids().size(), 2u); // the index now describes both
    const auto listed = load_manifests_with_paths(root);
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_FALSE(listed[1].body_loaded());
    // Replaced after the listing: its file map is no longer the one listed.
    const fs::path second = listed[1].path;
    const std::string text = read_file(second);
    fs::remove(second);
    write_file(second, text);

    EXPECT_EQ(gc_unreferenced_blobs_with_pins_locked(root, listed, {}), 0u);
    EXPECT_TRUE(fs::exists(root / "blobs" / loose));
    EXPECT_EQ(list_names(root / "blobs").size(), 3u);
    // Listed again, the file is read afresh and collection goes on.
    EXPECT_EQ(gc_unreferenced_blobs_with_pins_locked(root, load_manifests_with_paths(root), {}), 1u);
    EXPECT_FALSE(fs::exists(root / "blobs" / loose));
}

TEST_F(RetentionFixture, ACompleteMemoLetsAFreshProcessReadNoFileMap) {
    struct Case {
        const char* name;
        std::function<void(const std::vector<ManifestWithPath>&)> change;
        bool file_maps_read;
        std::size_t objects_left;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](const auto&) {}, false, 3},
        {"a listed manifest gone", [](const auto& listed) { fs::remove(listed[1].path); }, true, 1},
        {"an object added",
         [&](const auto&) { put_raw_object(root / "blobs", "loose"); }, true, 3},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::create_directories(root / "blobs");
        fs::create_directories(root / "manifests");
        add_snapshot(0, {"one"});
        add_snapshot(1, {"two", "three"});
        CasObjectsMemo counted;
        const std::uint64_t truth = reconcile_fresh(root, &counted).committed_bytes;
        ASSERT_TRUE(counted.complete) << c.name;
        // Listed long enough after the folder's last change that any later change shows.
        counted.listed_at_ns += 10 * kCasTimestampGranularityNs;
        counted.listing = nullptr;
        save_cas_objects_memo(root, counted);
        c.change(load_manifests_with_paths(root));

        CasObjectsMemo memo;
        auto report = reconcile_cas_with_pins_locked(root, nullptr, 40, {}, {}, false, &memo);
        ASSERT_TRUE(report) << c.name << ": " << report.error().rendered();
        const bool read = std::any_of(report->remaining_manifests.begin(), report->remaining_manifests.end(),
                                      [](const ManifestWithPath& m) { return m.body_loaded(); });
        EXPECT_EQ(read, c.file_maps_read) << c.name;
        EXPECT_EQ(list_names(root / "blobs").size(), c.objects_left) << c.name;
        EXPECT_EQ(report->stored_objects->size(), c.objects_left) << c.name;
        if (!c.file_maps_read) {
            EXPECT_EQ(report->committed_bytes, truth) << c.name;
        }
    }
}

} // namespace

namespace {

TEST(CasObjectKeys, OnlyObjectDigestsHaveKeysAndTheyReadBackAsTheSameNames) {
    const std::string digest = dz::plumbing::sha256_hex("x");
    const auto key = cas_object_key(digest);
    ASSERT_TRUE(key);
    EXPECT_EQ(cas_object_name(*key), digest);
    std::string upper = digest;
    upper[5] = 'A';
    const std::vector<std::string> refused = {upper, digest.substr(1), digest + "0", std::string(63, '0') + "g",
                                              std::string(63, '0') + "/", std::string(64, ' '), ""};
    for (const std::string& name : refused) EXPECT_FALSE(cas_object_key(name)) << name;
    // Every byte at every place: only a lower-case hexadecimal digit gives a key, and the key
    // reads back as the name.
    const std::string hex = "0123456789abcdef";
    for (std::size_t at = 0; at < digest.size(); ++at) {
        for (int byte = 0; byte < 256; ++byte) {
            std::string name = digest;
            name[at] = static_cast<char>(byte);
            const auto read = cas_object_key(name);
            ASSERT_EQ(read.has_value(), hex.find(static_cast<char>(byte)) != std::string::npos) << at << " " << byte;
            if (read) {
                ASSERT_EQ(cas_object_name(*read), name) << at << " " << byte;
            }
        }
    }
}

// Keys are ordered as their names are, whichever of the 32 bytes first differs: the counts,
// the names file and every search rely on one order.
TEST(CasObjectKeys, KeysSortAsTheirNames) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back(dz::plumbing::sha256_hex(std::to_string(i)));
    // Names that differ only in one late byte, and in the last, of one word and the next.
    const std::string base(64, '7');
    for (const std::size_t at : {15u, 16u, 31u, 47u, 48u, 62u, 63u}) {
        for (const char digit : {'0', 'f'}) {
            std::string name = base;
            name[at] = digit;
            names.push_back(name);
        }
    }
    names.push_back(base);
    std::vector<CasObjectKey> keys;
    for (const std::string& name : names) keys.push_back(*cas_object_key(name));
    std::sort(names.begin(), names.end());
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(keys.size(), names.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(cas_object_name(keys[i]), names[i]) << i;
        if (i > 0) {
            EXPECT_EQ(keys[i - 1] == keys[i], names[i - 1] == names[i]) << i;
        }
    }
}

// The sort that places keys by their leading bits orders them as a comparison sort does, at
// every size around where it takes over, with duplicates, with keys crowding one bucket (the
// same leading bytes), and with keys that come sorted or reversed.
TEST(CasObjectKeys, PlacingByLeadingBitsSortsAsComparing) {
    const auto key_of = [](const std::string& seed) { return *cas_object_key(dz::plumbing::sha256_hex(seed)); };
    for (const std::size_t size : {0u, 1u, 2u, 511u, 512u, 513u, 2'000u, 20'000u}) {
        std::vector<std::vector<CasObjectKey>> shapes(4);
        for (std::size_t i = 0; i < size; ++i) {
            shapes[0].push_back(key_of(std::to_string(i)));
            // Every third one again.
            shapes[1].push_back(key_of(std::to_string(i - i % 3)));
            // A third of them with the same two leading bytes, the rest with 0xff ones.
            CasObjectKey crowded = key_of("c" + std::to_string(i));
            crowded[0] = i % 3 == 0 ? 0x12 : 0xff;
            crowded[1] = i % 3 == 0 ? 0x34 : 0xff;
            shapes[2].push_back(crowded);
        }
        shapes[3] = shapes[0];
        std::sort(shapes[3].rbegin(), shapes[3].rend());
        for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
            std::vector<CasObjectKey> expected = shapes[shape];
            std::sort(expected.begin(), expected.end());
            std::vector<CasObjectKey> placed = shapes[shape];
            sort_cas_object_keys(placed);
            EXPECT_TRUE(placed == expected) << "size " << size << ", shape " << shape;
            std::vector<CasObjectKey> again = expected;
            sort_cas_object_keys(again);
            EXPECT_TRUE(again == expected) << "sorted already: size " << size << ", shape " << shape;
        }
    }
}

// Counts go up with every entry that names an object and down with each release; an object
// leaves them, named as freed, when its count reaches zero, and releasing more than was
// counted is refused.
TEST(CasObjectKeys, CountsFollowWhatIsAddedAndReleased) {
    const std::string a = dz::plumbing::sha256_hex("a");
    const std::string b = dz::plumbing::sha256_hex("b");
    const std::string c = dz::plumbing::sha256_hex("c");
    const auto key = [](const std::string& name) { return *cas_object_key(name); };
    CasObjectRefs refs;
    ASSERT_TRUE(refs.add(std::vector<CasObjectKey>{key(a), key(b), key(a)}));
    ASSERT_TRUE(refs.add(std::vector<CasObjectKey>{key(c), key(b)}));
    EXPECT_EQ(refs.count_of(a), 2u);
    EXPECT_EQ(refs.count_of(b), 2u);
    EXPECT_EQ(refs.count_of(c), 1u);
    EXPECT_TRUE(std::is_sorted(refs.entries().begin(), refs.entries().end(),
                               [](const auto& x, const auto& y) { return x.key < y.key; }));
    std::vector<std::string> freed;
    ASSERT_TRUE(refs.release({key(a), key(b), key(c)}, freed));
    EXPECT_EQ(freed, std::vector<std::string>{c});
    EXPECT_EQ(refs.size(), 2u);
    EXPECT_FALSE(refs.contains(c));
    freed.clear();
    ASSERT_TRUE(refs.release({key(a), key(b)}, freed));
    EXPECT_EQ(std::set<std::string>(freed.begin(), freed.end()), (std::set<std::string>{a, b}));
    EXPECT_TRUE(refs.empty());
    CasObjectRefs other;
    ASSERT_TRUE(other.add(std::vector<CasObjectKey>{key(a)}));
    EXPECT_FALSE(other.release({key(a), key(a)}, freed));
    EXPECT_FALSE(CasObjectRefs{}.release({key(b)}, freed));
}

} // namespace

namespace {

// A folder may hold names that are no digest: they are members like any other name.
TEST(CasObjectKeys, ASetOfNamesChangesByWhatIsAddedThenRemoved) {
    const std::string a = dz::plumbing::sha256_hex("a");
    const std::string b = dz::plumbing::sha256_hex("b");
    const std::string c = dz::plumbing::sha256_hex("c");
    const CasObjectSet start{a, "junk", b};
    EXPECT_EQ(start.size(), 3u);
    const CasObjectSet now = start.changed({c, "more", a}, {b, "junk", "never there"});
    for (const std::string& name : {a, c, std::string("more")}) EXPECT_TRUE(now.contains(name)) << name;
    for (const std::string& name : {b, std::string("junk")}) EXPECT_FALSE(now.contains(name)) << name;
    EXPECT_EQ(now.size(), 3u);
    EXPECT_TRUE(start.contains(b)); // the set changed is a copy
    EXPECT_EQ(CasObjectSet::of({a, a, "x", "x"}).size(), 2u);
}

} // namespace

namespace {

// A set finds each of its digests and nothing else, whatever its size and however its keys
// crowd together or spread over the first and last of their leading bits.
TEST(CasObjectKeys, ASetFindsExactlyItsDigestsAtEverySize) {
    const auto crowded = [](char lead, int i) {
        std::string name = dz::plumbing::sha256_hex(std::to_string(i));
        name.replace(0, 4, std::string(4, lead));
        return name;
    };
    for (const std::size_t size : {0u, 1u, 3u, 4u, 5u, 9u, 100u, 5000u}) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < size; ++i) {
            const int n = static_cast<int>(i);
            // A third of them share their leading bits with the first or the last possible key.
            names.push_back(i % 3 == 0 ? crowded(i % 2 == 0 ? '0' : 'f', n) : dz::plumbing::sha256_hex(std::to_string(n)));
        }
        std::vector<std::string> absent;
        for (const std::string& name : names) {
            std::string near = name;
            near.back() = near.back() == '0' ? '1' : '0';
            if (std::find(names.begin(), names.end(), near) == names.end()) absent.push_back(near);
        }
        absent.push_back(std::string(64, '0'));
        absent.push_back(std::string(64, 'f'));
        const std::vector<std::string> half(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(size / 2));
        const std::vector<std::string> rest(names.begin() + static_cast<std::ptrdiff_t>(size / 2), names.end());
        std::vector<CasObjectKey> keys;
        for (const std::string& name : names) keys.push_back(*cas_object_key(name));
        // Built each way a set is built: from names, from keys, and changed from another set.
        const std::vector<CasObjectSet> sets = {CasObjectSet::of(names), CasObjectSet::of_keys(keys),
                                                CasObjectSet::of(half).changed(rest, {})};
        for (std::size_t s = 0; s < sets.size(); ++s) {
            const std::string context = fmt::format("size {} set {}", size, s);
            EXPECT_EQ(sets[s].size(), size) << context;
            for (const std::string& name : names) EXPECT_TRUE(sets[s].contains(name)) << context << " " << name;
            for (const std::string& name : absent) {
                if (std::find(names.begin(), names.end(), name) != names.end()) continue;
                EXPECT_FALSE(sets[s].contains(name)) << context << " " << name;
            }
        }
        if (size > 0) {
            const CasObjectSet less = CasObjectSet::of(names).changed({}, {names.front()});
            EXPECT_FALSE(less.contains(names.front()));
            for (std::size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(less.contains(names[i])) << names[i];
        }
    }
    EXPECT_FALSE(CasObjectSet{}.contains(dz::plumbing::sha256_hex("x")));
}

} // namespace
