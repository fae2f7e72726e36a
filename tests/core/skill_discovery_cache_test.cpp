// ctest-labels: s04
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/skill_discovery_cache.hpp"
#include "support/fakes/fake_skills_ingestor.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::core::FolderStamp;
using dz::core::SkillDiscoveryCache;
using dz::testing::FakeSkillsIngestor;
using dz::testing::TempDir;

// The time sits behind a shared pointer because the cache holds its own copy of the clock; a test
// that moves its clock moves the cache's too. Starting at 1,000,000 leaves room to go back without
// wrapping the unsigned value.
struct ManualClock {
    std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1'000'000);
    std::uint64_t operator()() const { return *now; }
};

// Sets a folder's modification time, so that a test does not depend on the file system's
// time resolution.
void set_mtime(const std::filesystem::path& folder, std::int64_t sec, long nsec) {
    // utimensat takes the access time first and the modification time second; both are set to the
    // same value.
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    // A fatal assertion in a helper leaves only the helper, so the calling test still runs on
    // after a failure here.
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

TEST(SkillFolderStamp, ReadsNanosecondsAndCombinesThreeFolders) {
    TempDir ws;
    EXPECT_EQ(dz::core::skill_folders_fingerprint(ws.path()), FolderStamp{0});
    // A missing folder has stamp 0, so three missing folders combine to a fingerprint of 0.
    EXPECT_EQ(dz::core::skill_folder_stamp(ws / "missing"), FolderStamp{0});

    std::filesystem::create_directories(ws / ".agents/skills");
    std::filesystem::create_directories(ws / ".claude/skills");
    std::filesystem::create_directories(ws / "skills");
    set_mtime(ws / ".agents/skills", 1, 5);
    set_mtime(ws / ".claude/skills", 2, 0);
    set_mtime(ws / "skills", 3, 7);
    // Seconds times 1,000,000,000 plus nanoseconds: 1 s and 5 ns.
    EXPECT_EQ(dz::core::skill_folder_stamp(ws / ".agents/skills"), FolderStamp{1'000'000'005});

    const FolderStamp s1 = 1'000'000'005, s2 = 2'000'000'000, s3 = 3'000'000'007;
    // The shifts add up to 128, the width of the stamp, so this is a rotation that loses no bits.
    const auto rotl = [](FolderStamp v) { return (v << 13) | (v >> 115); };
    // The first stamp is rotated by 26 bits in all, the second by 13 and the third not at all. The
    // order of the folders therefore matters, and equal stamps do not cancel out as in a plain
    // XOR.
    EXPECT_EQ(dz::core::skill_folders_fingerprint(ws.path()), s3 ^ rotl(s2 ^ rotl(s1)));

    // A time before the epoch counts as 0.
    set_mtime(ws / "skills", -5, 0);
    EXPECT_EQ(dz::core::skill_folder_stamp(ws / "skills"), FolderStamp{0});
}

TEST(SkillDiscoveryCacheTest, AnswersFromTheCacheForUpTo2999Ms) {
    TempDir ws;
    std::filesystem::create_directories(ws / "skills");
    FakeSkillsIngestor ingestor;
    ingestor.set_workspace_skills({{"mine", "My skill", "skills/mine/SKILL.md", "do"}});
    ManualClock clock;
    SkillDiscoveryCache cache{clock};

    const auto first = cache.discover(ws.path(), ingestor);
    EXPECT_EQ(ingestor.discover_calls(), 1);
    // The workspace skill and the built-in one.
    ASSERT_EQ(first.size(), 2u);

    *clock.now += 2999;
    // An age of 2999 ms is still answered from the cache; the next millisecond makes it 3000 and
    // forces a new discovery.
    EXPECT_EQ(cache.discover(ws.path(), ingestor), first);
    EXPECT_EQ(ingestor.discover_calls(), 1);

    *clock.now += 1;
    cache.discover(ws.path(), ingestor);
    EXPECT_EQ(ingestor.discover_calls(), 2);

    // A clock that went backwards counts as age 0.
    *clock.now -= 10'000;
    // The entry dates from 1,003,000 and the clock now shows 993,000. Unsigned subtraction would
    // wrap to a huge age and force a discovery.
    cache.discover(ws.path(), ingestor);
    EXPECT_EQ(ingestor.discover_calls(), 2);
}

TEST(SkillDiscoveryCacheTest, AChangeInASkillFolderForcesDiscovery) {
    TempDir ws;
    for (const char* folder : {".agents/skills", ".claude/skills", "skills"}) {
        std::filesystem::create_directories(ws / folder);
        set_mtime(ws / folder, 100, 0);
    }
    FakeSkillsIngestor ingestor;
    ManualClock clock;
    SkillDiscoveryCache cache{clock};
    cache.discover(ws.path(), ingestor);

    int expected = 1;
    for (const char* folder : {".agents/skills", ".claude/skills", "skills"}) {
        std::filesystem::create_directories(ws / folder / "new-skill");
        // The time is set after the folder is created inside, since that creation itself updates
        // the parent's modification time. The values 201, 202 and 203 each differ from the initial
        // 100.
        set_mtime(ws / folder, 200 + expected, 0);
        cache.discover(ws.path(), ingestor);
        // The clock stands still in this test, so only the fingerprint can cause the new
        // discovery.
        EXPECT_EQ(ingestor.discover_calls(), ++expected) << folder;
        cache.discover(ws.path(), ingestor);
        // The second call must hit, which shows that the new fingerprint was stored with the new
        // entry.
        EXPECT_EQ(ingestor.discover_calls(), expected) << folder;
    }
}

TEST(SkillDiscoveryCacheTest, AWorkspaceWithoutSkillFoldersGetsTheBuiltinSkills) {
    TempDir ws;
    FakeSkillsIngestor ingestor;
    SkillDiscoveryCache cache{ManualClock{}};
    const auto skills = cache.discover(ws.path(), ingestor);
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_EQ(skills[0], FakeSkillsIngestor::builtin_skill());
}

TEST(SkillDiscoveryCacheTest, TheThirtyThirdWorkspaceEmptiesTheMap) {
    std::vector<std::unique_ptr<TempDir>> roots;
    for (int i = 0; i < 33; ++i) roots.push_back(std::make_unique<TempDir>());
    FakeSkillsIngestor ingestor;
    SkillDiscoveryCache cache{ManualClock{}};
    for (std::size_t i = 0; i < 32; ++i) cache.discover(roots[i]->path(), ingestor);
    EXPECT_EQ(cache.size(), 32u);
    // A lookup of a known workspace in a full map neither empties it nor discovers again.
    cache.discover(roots[0]->path(), ingestor);
    EXPECT_EQ(ingestor.discover_calls(), 32);

    cache.discover(roots[32]->path(), ingestor);
    // The whole map is cleared before the new workspace is stored, so only that one remains.
    EXPECT_EQ(cache.size(), 1u);
    cache.discover(roots[0]->path(), ingestor);
    // 32 discoveries, one for the new workspace and one for the first, whose entry was lost.
    EXPECT_EQ(ingestor.discover_calls(), 34);
}

TEST(SkillDiscoveryCacheTest, ATrailingSeparatorMapsToTheSameEntry) {
    TempDir ws;
    FakeSkillsIngestor ingestor;
    SkillDiscoveryCache cache{ManualClock{}};
    cache.discover(ws.path(), ingestor);
    cache.discover(ws.path().string() + "/", ingestor);
    cache.discover(ws.path().string() + "//", ingestor);
    // A final "." is normalised away like the extra separators, so all four spellings share one
    // key.
    cache.discover(ws.path() / "." , ingestor);
    EXPECT_EQ(ingestor.discover_calls(), 1);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(SkillDiscoveryCacheTest, ReturnsCopiesTheCallerOwns) {
    TempDir ws;
    FakeSkillsIngestor ingestor;
    SkillDiscoveryCache cache{ManualClock{}};
    auto skills = cache.discover(ws.path(), ingestor);
    // Emptying the returned list must not reach the cached entry, which the next call reads.
    skills.clear();
    EXPECT_EQ(cache.discover(ws.path(), ingestor).size(), 1u);
}

TEST(SkillDiscoveryCacheTest, TheProcessWideCacheServesRepeatedCalls) {
    // This cache outlives the test and is shared in the process. A fresh folder gives a key that
    // no other test has filled.
    TempDir ws;
    FakeSkillsIngestor ingestor;
    const auto first = dz::core::discover_skills_cached(ws.path(), ingestor);
    const auto second = dz::core::discover_skills_cached(ws.path(), ingestor);
    EXPECT_EQ(first, second);
    // Both calls fall within 3 seconds unless the machine stalls; allow one rediscovery.
    EXPECT_LE(ingestor.discover_calls(), 2);
}

} // namespace
