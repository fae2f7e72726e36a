// ctest-labels: s16
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/engine/FendrelGitAdmission.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"

namespace {

using vaveviv::core::FendrelGitAdmission;
using vaveviv::core::Json;
using vaveviv::core::SettingsStore;
using vaveviv::testing::TempFolder;

constexpr std::int64_t kFull = FendrelGitAdmission::kWorkspaceBytes;
constexpr std::int64_t kPool = FendrelGitAdmission::kPoolBytes;

// Gives each test its own settings, lock file and workspaces. The reservations themselves are also
// counted per process, outside this object, which is why they have to be tracked and given back.
struct AdmissionFixture : ::testing::Test {
    TempFolder temp;
    SettingsStore defaults{temp / "settings"};
    std::string lock = temp / "admission.lock";
    // Reservations not finished yet; each one occupies one of the four places this process has.
    std::vector<FendrelGitAdmission::Reservation> held;

    // Without this a test that ends early would leave places taken and make later tests fail. The
    // body runs before the members are destroyed, so the settings and the lock path are still
    // usable.
    ~AdmissionFixture() override {
        for (const auto& reservation : held) {
            FendrelGitAdmission::finish(reservation, std::nullopt, false, defaults, lock);
        }
    }
    std::string folder(const std::string& name) {
        const auto path = temp / ("ws/" + name);
        std::filesystem::create_directories(path);
        return path;
    }
    std::optional<FendrelGitAdmission::Reservation> reserve(const std::string& name) {
        auto reservation = FendrelGitAdmission::reserve(folder(name), defaults, lock);
        if (reservation) held.push_back(*reservation);
        return reservation;
    }
    // Finishes a reservation and drops it from held by its token, so that the destructor does not
    // finish it a second time.
    void release(const FendrelGitAdmission::Reservation& reservation,
                 std::optional<std::int64_t> charge, bool clean) {
        FendrelGitAdmission::finish(reservation, charge, clean, defaults, lock);
        std::erase_if(held, [&](const auto& r) { return r.token == reservation.token; });
    }
    // Builds a distinct key of 64 characters, the length of an identity: key(7) is 63 times the
    // letter a followed by 7.
    static std::string key(int n) {
        auto text = std::to_string(n);
        return std::string(64 - text.size(), 'a') + text;
    }
    // Writes the records through to disk as well. A failed ASSERT_TRUE leaves only this helper,
    // not the test that called it.
    void store(Json records) {
        defaults.setValue(FendrelGitAdmission::kKey, std::move(records));
        ASSERT_TRUE(defaults.synchronize());
    }
    Json stored() { return defaults.value(FendrelGitAdmission::kKey).value_or(Json()); }
};

// The token must be a real UUID, because a record with any other token makes the whole table
// unreadable.
Json sizedRecord(std::int64_t bytes) {
    return Json{{"bytes", bytes}, {"token", vaveviv::core::makeUuid()}};
}

TEST_F(AdmissionFixture, FirstReservationTakesTheWorkspaceMaximum) {
    auto reservation = reserve("a");
    ASSERT_TRUE(reservation);
    EXPECT_EQ(reservation->bytes, kFull);
    EXPECT_EQ(reservation->identity.size(), 64U);
    EXPECT_TRUE(vaveviv::core::isUuid(reservation->token));
    EXPECT_EQ(stored()[reservation->identity]["bytes"], kFull);
    // A second store opened on the same folder sees the record, so reserve has written it to disk
    // before returning.
    SettingsStore reread(temp / "settings");
    EXPECT_EQ(reread.value(FendrelGitAdmission::kKey), stored());
}

TEST_F(AdmissionFixture, BudgetIsWhatThePoolLeaves) {
    struct Case {
        std::int64_t others;
        std::optional<std::int64_t> budget;
    };
    // Exactly 65536 bytes left are granted and 65535 are refused, which sets the smallest grant.
    // With 100000 left the budget is that rest and not the workspace maximum.
    for (const Case c : {Case{kPool - 65536, 65536}, Case{kPool - 65535, std::nullopt},
                         Case{kPool - 100000, 100000}, Case{4 * kFull, std::nullopt}}) {
        Json records = Json::object();
        auto left = c.others;
        // A single record above kFull would be refused as unreadable, so the amount is spread: two
        // and a half times kFull would become two full records and one half record.
        for (int i = 0; left > 0; ++i) {
            records[key(i)] = sizedRecord(std::min(left, kFull));
            left -= std::min(left, kFull);
        }
        store(records);
        auto reservation = reserve("fresh");
        EXPECT_EQ(reservation ? std::optional(reservation->bytes) : std::nullopt, c.budget)
            << c.others;
        // The next round reserves the same workspace, which is refused as long as this reservation
        // is open.
        if (reservation) release(*reservation, std::nullopt, false);
    }
}

TEST_F(AdmissionFixture, OwnRecordDoesNotCountAgainstItself) {
    Json records = Json::object();
    for (int i = 0; i < 3; ++i) records[key(i)] = sizedRecord(kFull);
    // The fourth full record belongs to the workspace that asks later. For any other workspace
    // four full records leave too little; for its owner only three count, so a full budget
    // remains.
    records[FendrelGitAdmission::identity(folder("mine"))] = sizedRecord(kFull);
    store(records);
    EXPECT_FALSE(reserve("other"));
    auto mine = reserve("mine");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->bytes, kFull);
}

TEST_F(AdmissionFixture, SameWorkspaceTwiceOnlyAfterFinish) {
    auto first = reserve("a");
    ASSERT_TRUE(first);
    // The pool still has room, since a workspace's own record is not counted; the open reservation
    // is what stands in the way.
    EXPECT_FALSE(reserve("a"));
    release(*first, std::nullopt, false);
    auto second = reserve("a");
    ASSERT_TRUE(second);
    // A fresh token for each reservation lets finish tell its own record from that of a later one.
    EXPECT_NE(second->token, first->token);
}

TEST_F(AdmissionFixture, AFifthReservationInOneProcessIsRefused) {
    for (auto name : {"a", "b", "c", "d"}) ASSERT_TRUE(reserve(name)) << name;
    store(Json::object()); // room in the pool is not what refuses it
    EXPECT_FALSE(reserve("e"));
}

TEST_F(AdmissionFixture, AFullTableEvictsOneRecordNotHeldHere) {
    auto mine = reserve("held");
    ASSERT_TRUE(mine);
    Json records = stored();
    // The held record is already in the table, so 127 small ones fill it to 128. At 4096 bytes
    // each they leave plenty of the pool, and only the size of the table is put to the test.
    for (int i = 0; records.size() < 128; ++i) records[key(i)] = sizedRecord(4096);
    store(records);
    auto fresh = reserve("fresh");
    ASSERT_TRUE(fresh);
    const auto after = stored();
    // One filler goes and the new record comes, so the size stays at 128. The record held by this
    // process must not be the one to go.
    EXPECT_EQ(after.size(), 128U);
    EXPECT_TRUE(after.contains(mine->identity));
    EXPECT_TRUE(after.contains(fresh->identity));
}

TEST_F(AdmissionFixture, UnreadableStoredValuesRefuseEveryReservation) {
    // Each value breaks one rule: bytes must be an integer, not a boolean or a fraction, neither
    // negative nor above kFull; the token must be a UUID; the key must have 64 characters; the
    // whole must be an object.
    const Json bad[] = {
        Json{{key(1), {{"bytes", true}, {"token", vaveviv::core::makeUuid()}}}},
        Json{{key(1), {{"bytes", 1.5}, {"token", vaveviv::core::makeUuid()}}}},
        Json{{key(1), {{"bytes", -1}, {"token", vaveviv::core::makeUuid()}}}},
        Json{{key(1), {{"bytes", kFull + 1}, {"token", vaveviv::core::makeUuid()}}}},
        Json{{key(1), {{"bytes", 1}, {"token", "not-a-uuid"}}}},
        Json{{key(1).substr(1), sizedRecord(1)}},
        Json::array(),
    };
    for (const auto& value : bad) {
        store(value);
        EXPECT_FALSE(reserve("a")) << value.dump();
        // A refusal leaves the stored value exactly as it was instead of replacing it with an
        // empty table.
        EXPECT_EQ(stored(), value);
    }
}

TEST_F(AdmissionFixture, LegacyIdentitiesCountAsFullRecords) {
    std::vector<std::string> identities;
    for (auto name : {"a", "b", "c", "d"}) {
        identities.push_back(FendrelGitAdmission::identity(folder(name)));
    }
    // The older form is a plain list of identities without sizes, so each entry has to count as a
    // full workspace. Four of them leave nothing for a fifth.
    defaults.setValue(FendrelGitAdmission::kLegacyKey, identities);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(reserve("e"));
    auto one = reserve("a");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->bytes, kFull);
    const auto written = stored();
    // The first successful reservation writes all four identities in the newer form, while the old
    // key stays in place.
    EXPECT_EQ(written.size(), 4U);
    EXPECT_EQ(written[one->identity]["token"], one->token);
    EXPECT_TRUE(defaults.value(FendrelGitAdmission::kLegacyKey).has_value());
}

TEST_F(AdmissionFixture, FinishLowersTheRecordOnlyForACleanReportedExit) {
    struct Case {
        std::optional<std::int64_t> charge;
        bool clean;
        std::int64_t expected;
    };
    // A clean charge is raised to at least 4096 and cut to at most kFull, so 1000 becomes 4096 and
    // 70000 stays. A negative or absent charge, or an unclean exit, keeps the full reservation on
    // record.
    for (const Case c : {Case{1000, true, 4096}, Case{0, true, 4096}, Case{70000, true, 70000},
                         Case{kFull + 1, true, kFull}, Case{-1, true, kFull},
                         Case{std::nullopt, true, kFull}, Case{1000, false, kFull}}) {
        auto reservation = reserve("a");
        ASSERT_TRUE(reservation);
        release(*reservation, c.charge, c.clean);
        EXPECT_EQ(stored()[reservation->identity]["bytes"], c.expected)
            << c.charge.value_or(-99) << " " << c.clean;
    }
}

TEST_F(AdmissionFixture, FinishLeavesARecordTakenOverByALaterReservation) {
    auto first = reserve("a");
    ASSERT_TRUE(first);
    Json records = stored();
    // Changes the token as a later reservation by another process would. The finish below reports
    // a clean charge of 4096, which would lower the record if the tokens still matched.
    records[first->identity]["token"] = vaveviv::core::makeUuid();
    store(records);
    const auto before = FendrelGitAdmission::activeCount();
    release(*first, 4096, true);
    EXPECT_EQ(stored(), records);
    // The record is left alone, but the place in this process is freed all the same.
    EXPECT_EQ(FendrelGitAdmission::activeCount(), before - 1);
}

TEST_F(AdmissionFixture, ALinkOrDotsNameTheSameWorkspace) {
    const auto real = folder("real");
    std::filesystem::create_directory_symlink(real, temp / "link");
    const auto identity = FendrelGitAdmission::identity(real);
    EXPECT_EQ(FendrelGitAdmission::identity(temp / "link"), identity);
    EXPECT_EQ(FendrelGitAdmission::identity(temp / "ws/./real/../real/"), identity);
}

TEST_F(AdmissionFixture, AFailedWriteRollsBackAndRefuses) {
    TempFolder other;
    // A regular file sits where the settings folder would need a parent folder, so the store
    // cannot write.
    vaveviv::testing::writeFile(other / "file", "x");
    SettingsStore broken(other / "file/settings");
    EXPECT_FALSE(FendrelGitAdmission::reserve(folder("a"), broken, lock));
    // The record added before the failed write is taken out again, so the memory does not claim a
    // reservation that was refused.
    EXPECT_FALSE(broken.value(FendrelGitAdmission::kKey).has_value());
}

TEST_F(AdmissionFixture, ALinkAtTheLockPathIsNotFollowed) {
    const auto target = temp / "target";
    // The link points to a file that does not exist. Opening the lock through it with creation
    // allowed would make the target appear, so its absence shows that the link was not followed.
    std::filesystem::create_symlink(target, lock);
    auto reservation = reserve("a");
    EXPECT_TRUE(reservation); // the process lock serves alone
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(AdmissionLockPath, UsesThePrivateRuntimeFolderOnly) {
    TempFolder temp;
    // The modes are set explicitly, since those of a new folder depend on the umask. Only the
    // folder closed to other users is accepted; 0755 leads to the fallback below the home folder,
    // as an unset variable does.
    std::filesystem::create_directory(temp / "run");
    ::chmod((temp / "run").c_str(), 0700);
    std::filesystem::create_directory(temp / "open");
    ::chmod((temp / "open").c_str(), 0755);
    const std::string home = temp.path();
    EXPECT_EQ(FendrelGitAdmission::lockPath({{"XDG_RUNTIME_DIR", temp / "run"}, {"HOME", home}}),
              temp / "run/vaveviv-fendrel-admission.lock");
    EXPECT_EQ(FendrelGitAdmission::lockPath({{"XDG_RUNTIME_DIR", temp / "open"}, {"HOME", home}}),
              home + "/.config/VavevivCode/vaveviv-fendrel-admission.lock");
    EXPECT_EQ(FendrelGitAdmission::lockPath({{"HOME", home}}),
              home + "/.config/VavevivCode/vaveviv-fendrel-admission.lock");
}

TEST_F(AdmissionFixture, TwoProcessesKeepEachOthersRecords) {
    // Each child reserves its own workspaces with its own store; the file lock serialises
    // their read-modify-write, so no record is lost.
    constexpr int kChildren = 2;
    constexpr int kEach = 3;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        std::vector<std::string> folders;
        // Numbers 0 to 2 and 10 to 12 give each child workspaces of its own, so both must end up
        // with all their records.
        for (int i = 0; i < kEach; ++i) folders.push_back(folder(std::to_string(c * 10 + i)));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit code and leaves by _exit, which skips destructors;
        // otherwise it would delete the temporary folder that the parent and the other child still
        // use.
        if (pid == 0) {
            SettingsStore own(temp / "settings");
            int made = 0;
            for (const auto& f : folders) {
                if (auto r = FendrelGitAdmission::reserve(f, own, lock)) {
                    ++made;
                    FendrelGitAdmission::finish(*r, 4096, true, own, lock);
                }
            }
            ::_exit(made == kEach ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (auto pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The parent's store was opened before the children wrote, so it has to read the file again.
    defaults.reload();
    const auto records = stored();
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kChildren * kEach));
    for (const auto& [k, r] : records.items()) EXPECT_EQ(r["bytes"], 4096);
}

} // namespace
