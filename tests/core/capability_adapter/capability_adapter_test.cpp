// ctest-labels: s11
// Capability lanes, the bounded read caches, file payloads and the coalesced computations of
// the capability adapter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/capability_adapter/capability_adapter.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using namespace dz::core::capability_adapter;
using dz::core::SingleFlight;
using dz::domain::types::CapabilityAdmissionError;
using dz::domain::types::CapabilityLane;
using nlohmann::json;

// ---------------------------------------------------------------- lanes

TEST(CapabilityLanes, EachLaneAdmitsItsCapacityAndRefusesTheNextWithItsHint) {
    struct Case {
        CapabilityLane lane;
        std::size_t capacity;
        std::uint64_t retry_after;
    };
    const Case cases[] = {{CapabilityLane::Control, 64, 50},
                          {CapabilityLane::TurnExecution, 32, 500},
                          {CapabilityLane::WorkspaceIo, 16, 200},
                          {CapabilityLane::ExternalNetwork, 12, 500},
                          {CapabilityLane::Automation, 8, 300}};
    for (const Case& c : cases) {
        auto adapter = CapabilityIsolationAdapter::with_policies({});
        std::vector<LanePermit> held;
        for (std::size_t i = 0; i < c.capacity; ++i) {
            auto permit = adapter->try_acquire(c.lane);
            ASSERT_TRUE(permit) << static_cast<int>(c.lane) << " permit " << i;
            held.push_back(std::move(*permit));
        }
        const auto refused = adapter->try_acquire(c.lane);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), CapabilityAdmissionError::saturated(c.lane, c.capacity, c.retry_after));
        const auto& bulkhead = adapter->bulkhead(c.lane);
        EXPECT_EQ(bulkhead.in_flight(), c.capacity) << "a refusal leaves in-flight alone";
        EXPECT_EQ(bulkhead.rejected(), 1u);
        EXPECT_EQ(bulkhead.admitted(), c.capacity);
    }
}

TEST(CapabilityLanes, AReleasedPermitLetsTheNextInAndPeakKeepsTheHighest) {
    auto adapter = CapabilityIsolationAdapter::with_policies({});
    std::vector<LanePermit> held;
    for (int i = 0; i < 8; ++i) held.push_back(std::move(*adapter->try_acquire(CapabilityLane::Automation)));
    EXPECT_FALSE(adapter->try_acquire(CapabilityLane::Automation));
    EXPECT_TRUE(adapter->try_acquire(CapabilityLane::WorkspaceIo)) << "a full lane refuses only its own work";
    LanePermit moved = std::move(held.back());
    held.pop_back();
    EXPECT_FALSE(adapter->try_acquire(CapabilityLane::Automation)) << "a moved permit still holds";
    moved.reset();
    EXPECT_TRUE(adapter->try_acquire(CapabilityLane::Automation));
    held.clear();
    const auto& bulkhead = adapter->bulkhead(CapabilityLane::Automation);
    EXPECT_EQ(bulkhead.in_flight(), 0u);
    EXPECT_EQ(bulkhead.peak_in_flight(), 8u);
}

TEST(CapabilityLanes, PoliciesAreRaisedToOnePermitAndFiftyMilliseconds) {
    auto adapter = CapabilityIsolationAdapter::with_policies(
        {{CapabilityLane::Automation, BulkheadPolicy{0, 0, 10}}, {CapabilityLane::Control, BulkheadPolicy{2, 7, 90}}});
    auto first = adapter->try_acquire(CapabilityLane::Automation);
    ASSERT_TRUE(first);
    const auto refused = adapter->try_acquire(CapabilityLane::Automation);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().value, 1u);
    EXPECT_EQ(refused.error().retry_after_ms, 50u);
    EXPECT_EQ(adapter->bulkhead(CapabilityLane::Control).capacity(), 2u);
    EXPECT_EQ(adapter->bulkhead(CapabilityLane::Control).queue_wait_ms(), 7u);
    EXPECT_EQ(adapter->bulkhead(CapabilityLane::WorkspaceIo).capacity(), 16u) << "unnamed lanes keep defaults";
}

TEST(CapabilityLanes, ConcurrentAdmissionsNeverExceedTheCapacity) {
    auto adapter = CapabilityIsolationAdapter::with_policies({});
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    std::latch start(16);
    std::latch done(16);
    std::latch release(1);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            auto permit = adapter->try_acquire(CapabilityLane::ExternalNetwork);
            if (permit) admitted.fetch_add(1);
            done.count_down();
            release.wait();
        });
    }
    done.wait();
    EXPECT_EQ(admitted.load(), 12);
    EXPECT_EQ(adapter->bulkhead(CapabilityLane::ExternalNetwork).rejected(), 4u);
    release.count_down();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(adapter->bulkhead(CapabilityLane::ExternalNetwork).in_flight(), 0u);
}

TEST(CapabilityLanes, TheEpochStartsAtOne) {
    auto adapter = CapabilityIsolationAdapter::with_policies({});
    EXPECT_EQ(adapter->current_epoch(), 1u);
    adapter->advance_epoch();
    EXPECT_EQ(adapter->workspace_epoch()->load(), 2u);
}

// ---------------------------------------------------------------- bounded read cache

std::shared_ptr<const json> value(int n) { return std::make_shared<const json>(n); }

TEST(BoundedReadCache, AnEntryOfAnotherEpochMissesAndIsRemoved) {
    BoundedReadCache<json> cache(256, 8388608);
    cache.insert("k", value(1), 200, 5);
    EXPECT_FALSE(cache.get("k", 6));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.total_weight(), 0u);
    EXPECT_FALSE(cache.get("k", 5)) << "removed, not only hidden";
    EXPECT_EQ(cache.misses(), 2u);
    EXPECT_EQ(cache.hits(), 0u);
}

TEST(BoundedReadCache, AWeightAboveTheBudgetChangesNothing) {
    BoundedReadCache<json> cache(256, 8388608);
    cache.insert("k", value(1), 300, 1);
    cache.insert("k", value(2), 8388609, 1);
    ASSERT_TRUE(cache.get("k", 1));
    EXPECT_EQ(**cache.get("k", 1), 1);
    EXPECT_EQ(cache.total_weight(), 300u);

    cache.insert("other", value(3), 8388608, 1);
    EXPECT_EQ(cache.size(), 1u) << "exactly the budget evicts every other entry";
    EXPECT_TRUE(cache.get("other", 1));
}

TEST(BoundedReadCache, EvictsTheLeastRecentlyStoredOrHit) {
    BoundedReadCache<json> cache(64, 33554432);
    for (int i = 0; i < 64; ++i) cache.insert("p" + std::to_string(i), value(i), 1128, 1);
    ASSERT_TRUE(cache.get("p0", 1)) << "a hit renews p0";
    cache.insert("p64", value(64), 1128, 1);
    EXPECT_EQ(cache.size(), 64u);
    EXPECT_TRUE(cache.get("p0", 1));
    EXPECT_FALSE(cache.get("p1", 1)) << "the oldest not hit goes";
    EXPECT_TRUE(cache.get("p2", 1));
    cache.insert("p2", value(-2), 10, 1);
    EXPECT_EQ(**cache.get("p2", 1), -2);
    EXPECT_EQ(cache.total_weight(), 63u * 1128 + 10) << "a replaced entry counts only its new weight";
}

TEST(BoundedReadCache, ManyHitsKeepTheOrderQueueBounded) {
    BoundedReadCache<json> cache(64, 33554432);
    cache.insert("a", value(1), 1, 1);
    std::size_t longest = 0;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(cache.get("a", 1));
        longest = std::max(longest, cache.order_length());
    }
    EXPECT_LE(longest, 257u);
}

TEST(AnswerWeight, ChargesTheLargestOfEstimateFloorAndSize) {
    EXPECT_EQ(answer_cache_weight(0, json(1)), 128u);
    EXPECT_EQ(answer_cache_weight(8192, json(1)), 8192u);
    const json big = json{{"text", std::string(512 * 1024, 'x')}};
    EXPECT_GE(answer_cache_weight(8192, big), 512u * 1024);
}

// ---------------------------------------------------------------- payloads

TEST(CachedFilePayload, ValidTextSharesItsBytesAndInvalidTextIsDecoded) {
    const auto valid = CachedFilePayload::from_bytes(std::string(1000, 'a'), "rev", {});
    EXPECT_EQ(valid.text().data(), valid.bytes().data());
    EXPECT_EQ(valid.cache_weight(), 1128u);

    const std::string cut = "ok\xE2\x82";
    const auto broken = CachedFilePayload::from_bytes(cut, "rev2", {});
    EXPECT_EQ(broken.bytes(), cut);
    EXPECT_EQ(broken.text(), "ok\xEF\xBF\xBD");
    EXPECT_EQ(broken.revision(), "rev2");
}

TEST(FileMtime, TimesBeforeNineteenSeventyAreZero) {
    struct stat metadata {};
    metadata.st_mtim.tv_sec = -5;
    EXPECT_EQ(file_mtime_ns(metadata), 0u);
    metadata.st_mtim.tv_sec = 2;
    metadata.st_mtim.tv_nsec = 7;
    EXPECT_EQ(file_mtime_ns(metadata), static_cast<unsigned __int128>(2'000'000'007));
}

FileStamp stamp_of(const std::filesystem::path& path) {
    struct stat metadata {};
    EXPECT_EQ(::stat(path.c_str(), &metadata), 0);
    return FileStamp::of(metadata);
}

TEST(PayloadCache, ASameSizeRewriteUnderANewInodeIsReadAgain) {
    dz::testing::TempDir dir;
    dir.write("f.txt", "one");
    auto adapter = CapabilityIsolationAdapter::with_policies({});
    const auto path = dir / "f.txt";
    FileStamp before = stamp_of(path);
    auto first = adapter->load_file_payload_cached("f", before, path);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->text(), "one");
    EXPECT_EQ((*first)->revision().size(), 64u);
    EXPECT_EQ(*adapter->load_file_payload_cached("f", before, path), *first) << "served from the cache";

    // Save by rename, keeping size and time: only the inode tells.
    dir.write("g.txt", "two");
    struct stat old_metadata {};
    ASSERT_EQ(::stat(path.c_str(), &old_metadata), 0);
    const timespec times[2] = {old_metadata.st_atim, old_metadata.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "g.txt").c_str(), times, 0), 0);
    std::filesystem::rename(dir / "g.txt", path);
    const FileStamp after = stamp_of(path);
    ASSERT_EQ(after.size, before.size);
    ASSERT_EQ(after.modified, before.modified);
    auto second = adapter->load_file_payload_cached("f", after, path);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->text(), "two");
    const auto again = adapter->load_file_payload_cached("f", after, dir / "missing");
    ASSERT_TRUE(again) << "stored under the stamp it was read with, so served without a read";
    EXPECT_EQ((*again)->text(), "two");
    EXPECT_FALSE(adapter->load_file_payload_cached("missing", after, dir / "missing"));
}

// ---------------------------------------------------------------- coalescing

TEST(Coalescing, IdenticalJobsComputeOnceForAllWaiters) {
    auto adapter = CapabilityIsolationAdapter::with_policies({});
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    std::vector<json> answers(32);
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&, i] {
            answers[static_cast<std::size_t>(i)] = *adapter->run_json_job_cached(
                "files.list:/w:.", 8192,
                [&] {
                    runs.fetch_add(1);
                    // Latched: the leader finishes only once every other caller has joined.
                    dz::testing::wait_until([&] { return adapter->value_flights().follower_count() == 31; });
                    return json{{"entries", {"a"}}};
                },
                "entries");
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(adapter->value_flights().follower_count(), 31u);
    for (const auto& answer : answers) EXPECT_EQ(answer, (json{{"entries", {"a"}}}));
    EXPECT_EQ(adapter->value_flights().in_flight_count(), 0u) << "no flight stays behind";
    EXPECT_TRUE(adapter->value_cache().get("files.list:/w:.", 1));
}

TEST(Coalescing, ALeaderThatThrowsFreesItsFollowersToComputeAlone) {
    SingleFlight<int> flights;
    std::atomic<int> follower_runs{0};
    std::thread leader([&] {
        EXPECT_THROW(flights.run("k",
                                 [&]() -> int {
                                     dz::testing::wait_until([&] { return flights.followers_waiting() == 2; });
                                     throw std::runtime_error("broken");
                                 }),
                     std::runtime_error);
    });
    dz::testing::wait_until([&] { return flights.in_flight_count() == 1; });
    std::vector<int> got(2);
    std::vector<std::thread> followers;
    for (std::size_t i = 0; i < 2; ++i) {
        followers.emplace_back([&, i] { got[i] = flights.run("k", [&] { return ++follower_runs; }); });
    }
    leader.join();
    for (auto& thread : followers) thread.join();
    EXPECT_EQ(follower_runs.load(), 2);
    EXPECT_EQ(flights.in_flight_count(), 0u);
}

TEST(Coalescing, AFailedJobAnswersItsEmptyListAndIsCached) {
    auto adapter = CapabilityIsolationAdapter::with_policies({});
    const auto answer = adapter->run_json_job_cached(
        "dazazod.check:/w:[]", 4096, []() -> json { throw std::runtime_error("x"); }, "findings");
    EXPECT_EQ(*answer, (json{{"findings", json::array()}}));
    EXPECT_EQ(*adapter->run_json_job_cached("dazazod.check:/w:[]", 4096, [] { return json(1); }, "findings"),
              *answer);
}

TEST(IndexedSearchCache, ABuildThatStraddlesAnEpochIsAnsweredNotStored) {
    auto adapter = CapabilityIsolationAdapter::with_policies({});
    const auto filter = [](const FileIndex& index) { return json{{"matched", index.size()}}; };
    const auto answer = adapter->search_indexed(
        "files.search:/w:a", "/w",
        [&] {
            adapter->advance_epoch();
            return FileIndex{IndexedFile{"a", "a", "a", "a"}};
        },
        filter);
    EXPECT_EQ(*answer, (json{{"matched", 1}}));
    EXPECT_EQ(adapter->index_cache().size(), 0u);
    EXPECT_EQ(adapter->value_cache().size(), 0u);

    int builds = 0;
    const auto collect = [&] {
        ++builds;
        return FileIndex(3);
    };
    adapter->search_indexed("files.search:/w:b", "/w", collect, filter);
    adapter->search_indexed("files.search:/w:c", "/w", collect, filter);
    EXPECT_EQ(builds, 1) << "the index is kept for the epoch";
    EXPECT_EQ(adapter->index_cache().total_weight(), 480u);
    adapter->advance_epoch();
    adapter->search_indexed("files.search:/w:b", "/w", collect, filter);
    EXPECT_EQ(builds, 2);
}

TEST(IndexedSearchCache, ASearchDuringABuildJoinsItInsteadOfWalkingAgain) {
    auto adapter = CapabilityIsolationAdapter::with_policies({});
    std::atomic<int> builds{0};
    const auto filter = [](const FileIndex& index) { return json{{"matched", index.size()}}; };
    const auto collect = [&] {
        ++builds;
        // Latched: the build ends only once the other search waits on it.
        dz::testing::wait_until([&] { return adapter->index_flights().follower_count() == 1; });
        return FileIndex(2);
    };
    json first;
    std::thread other([&] { first = *adapter->search_indexed("files.search:/w:a", "/w", collect, filter); });
    const json second = *adapter->search_indexed("files.search:/w:b", "/w", collect, filter);
    other.join();
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(first, (json{{"matched", 2}}));
    EXPECT_EQ(second, (json{{"matched", 2}}));
    EXPECT_EQ(adapter->index_cache().size(), 1u) << "only the builder stores the index";
}

TEST(IndexedSearchCache, IndexWeightsHaveAFloor) {
    EXPECT_EQ(file_index_weight(FileIndex(1)), 256u);
    EXPECT_EQ(file_index_weight(FileIndex(1000)), 160000u);
}

} // namespace
