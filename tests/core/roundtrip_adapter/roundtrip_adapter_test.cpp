// ctest-labels: s11
// The roundtrip adapter: answers kept for their time to live, missing paths, coalesced
// fetches and prefix invalidation.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/roundtrip_adapter/roundtrip_adapter.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "support/wait.hpp"

namespace {

using namespace dz::core::roundtrip_adapter;
using nlohmann::json;

struct Clocked {
    std::shared_ptr<std::atomic<std::uint64_t>> epoch = std::make_shared<std::atomic<std::uint64_t>>(1);
    std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(1000);
    std::shared_ptr<RoundtripReductionAdapter> adapter = RoundtripReductionAdapter::with_shared_epoch(
        RoundtripPolicy{}, epoch, [clock = now] { return clock->load(); });
    int computations = 0;

    FetchedAnswer fetch(const std::string& key, bool refresh = false, std::uint64_t ttl = 2000) {
        return adapter->fetch_cached(key, refresh, ttl, 8192, [this] { return json{{"n", ++computations}}; },
                                     json{{"error", "failed"}});
    }
};

TEST(FreshnessCache, AnAnswerLivesUntilItsExpiry) {
    FreshnessCache cache;
    cache.insert("k", std::make_shared<const json>(1), "W/\"t\"", 200, 4, 2000, 1000);
    EXPECT_TRUE(cache.get("k", 4, 2999));
    EXPECT_FALSE(cache.get("k", 4, 3000));
    EXPECT_EQ(cache.size(), 0u) << "the expired lookup removes it";

    cache.insert("k", std::make_shared<const json>(1), "W/\"t\"", 200, 4, 2000, 1000);
    EXPECT_FALSE(cache.get("k", 5, 1500)) << "another epoch is never served";
    EXPECT_FALSE(cache.get("k", 4, 1500));
    cache.insert("z", std::make_shared<const json>(1), "W/\"t\"", 200, 4, 0, 1000);
    cache.insert("w", std::make_shared<const json>(1), "W/\"t\"", 8388609, 4, 10, 1000);
    EXPECT_EQ(cache.size(), 0u) << "no time to live, or too heavy: not stored";
}

TEST(RoundtripAdapter, FetchesAreServedFromTheCacheWithinTheirTimeToLive) {
    Clocked c;
    const auto first = c.fetch("changes.list:/w");
    EXPECT_EQ(first.source, FetchSource::Computed);
    EXPECT_EQ(first.tag, dz::plumbing::compute_value_etag(*first.value));
    c.now->store(2999);
    const auto second = c.fetch("changes.list:/w");
    EXPECT_EQ(second.source, FetchSource::Cache);
    EXPECT_EQ(second.value, first.value) << "the cached value itself, not a copy";
    c.now->store(3000);
    EXPECT_EQ(c.fetch("changes.list:/w").source, FetchSource::Computed);
    c.epoch->fetch_add(1);
    EXPECT_EQ(c.fetch("changes.list:/w").source, FetchSource::Computed) << "the epoch moved";
    EXPECT_EQ(c.computations, 3);
    EXPECT_EQ(c.adapter->served_from_cache(), 1u);
}

TEST(RoundtripAdapter, AFailedComputationAnswersAndCachesItsFallback) {
    Clocked c;
    const auto failed =
        c.adapter->fetch_cached("git.log:/w", false, 5000, 8192, []() -> json { throw std::runtime_error("x"); },
                                json{{"error", "failed"}});
    EXPECT_EQ(*failed.value, (json{{"error", "failed"}}));
    EXPECT_EQ(c.fetch("git.log:/w").source, FetchSource::Cache);
}

TEST(RoundtripAdapter, ARefreshComputesAndReplacesTheCachedAnswer) {
    Clocked c;
    c.fetch("changes.list:/w");
    const auto refreshed = c.fetch("changes.list:/w", true);
    EXPECT_EQ(refreshed.source, FetchSource::Computed);
    EXPECT_EQ(*refreshed.value, (json{{"n", 2}}));
    EXPECT_EQ(*c.fetch("changes.list:/w").value, (json{{"n", 2}}));
}

TEST(RoundtripAdapter, IdenticalFetchesJoinOneFlightButARefreshDoesNot) {
    Clocked c;
    std::atomic<int> runs{0};
    std::atomic<bool> open{false};
    const auto latched = [&] {
        ++runs;
        dz::testing::wait_until([&] { return open.load(); });
        return json{{"branch", "main"}};
    };
    std::thread leader([&] {
        EXPECT_EQ(c.adapter->fetch_cached("workspace.branch:/w", false, 2000, 128, latched, json()).source,
                  FetchSource::Computed);
    });
    dz::testing::wait_until([&] { return c.adapter->flights().in_flight_count() == 1; });
    FetchedAnswer joined;
    std::thread follower(
        [&] { joined = c.adapter->fetch_cached("workspace.branch:/w", false, 2000, 128, latched, json()); });
    dz::testing::wait_until([&] { return c.adapter->flights().followers_waiting() == 1; });

    // A refresh of the same key while the plain flight runs computes on its own.
    const auto refreshed = c.adapter->fetch_cached("workspace.branch:/w", true, 2000, 128,
                                                   [] { return json{{"branch", "fresh"}}; }, json());
    EXPECT_EQ(refreshed.source, FetchSource::Computed);
    open = true;
    leader.join();
    follower.join();
    EXPECT_EQ(joined.source, FetchSource::Coalesced);
    EXPECT_EQ(*joined.value, (json{{"branch", "main"}}));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(c.adapter->flights().follower_count(), 1u);
    EXPECT_EQ(c.adapter->flights().in_flight_count(), 0u);
}

TEST(RoundtripAdapter, AnAnswerComputedWhileTheEpochMovedIsNotStored) {
    Clocked c;
    c.adapter->fetch_cached("changes.list:/w", false, 2000, 128, [&] {
        c.epoch->fetch_add(1);
        return json(1);
    }, json());
    EXPECT_EQ(c.adapter->responses().size(), 0u);
}

TEST(RoundtripAdapter, PrefixInvalidationDropsOnlyMatchingAnswers) {
    Clocked c;
    c.fetch("git.githubStatus:/w", false, 10000);
    c.fetch("changes.list:/w");
    c.adapter->mark_path_missing("missing_file:1:a");
    c.adapter->invalidate_prefix("git.githubStatus:");
    EXPECT_EQ(c.fetch("git.githubStatus:/w", false, 10000).source, FetchSource::Computed);
    EXPECT_EQ(c.fetch("changes.list:/w").source, FetchSource::Cache);
    EXPECT_TRUE(c.adapter->is_path_known_missing("missing_file:1:a")) << "missing marks are kept";
}

TEST(RoundtripAdapter, LargeAnswersAreChargedTheirSize) {
    Clocked c;
    c.adapter->fetch_cached("git.show:/w:x", false, 5000, 8192,
                            [] { return json{{"text", std::string(512 * 1024, 'x')}}; }, json());
    EXPECT_GE(c.adapter->responses().total_weight(), 512u * 1024);
}

TEST(RoundtripAdapter, MissingPathsAreRememberedForTheirTimeToLiveAndEpoch) {
    Clocked c;
    c.adapter->mark_path_missing("missing_file:1:a");
    c.now->store(1000 + 9999);
    EXPECT_TRUE(c.adapter->is_path_known_missing("missing_file:1:a"));
    c.now->store(1000 + 10000);
    EXPECT_FALSE(c.adapter->is_path_known_missing("missing_file:1:a"));
    c.adapter->mark_path_missing("missing_file:1:b");
    c.epoch->fetch_add(1);
    EXPECT_FALSE(c.adapter->is_path_known_missing("missing_file:1:b"));
    EXPECT_EQ(c.adapter->negative_hits(), 1u);
}

TEST(NegativeMissingCache, TheBoundPrunesStaleKeysFirst) {
    NegativeMissingCache fresh;
    for (int i = 0; i < 512; ++i) fresh.mark_missing("k" + std::to_string(i), 1, 10000, 0);
    fresh.mark_missing("k512", 1, 10000, 0);
    EXPECT_EQ(fresh.size(), 512u) << "one fresh key made room";
    EXPECT_TRUE(fresh.contains("k512"));

    NegativeMissingCache mixed;
    for (int i = 0; i < 512; ++i) mixed.mark_missing("k" + std::to_string(i), i < 3 ? 0 : 1, 10000, 0);
    mixed.mark_missing("k512", 1, 10000, 0);
    EXPECT_EQ(mixed.size(), 510u) << "only the three stale keys went";
    for (int i = 3; i < 513; ++i) EXPECT_TRUE(mixed.contains("k" + std::to_string(i))) << i;
}

} // namespace
