// ctest-labels: s04
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/request_queue.hpp"

namespace {

using dz::core::QueuePermit;
using dz::core::QueueSnapshot;
using dz::core::RuntimeRequestQueue;

constexpr std::uint64_t kMiB = 1'048'576;

TEST(RuntimeRequestQueueTest, StartsEmptyWithItsLimits) {
    const auto queue = RuntimeRequestQueue::create();
    EXPECT_EQ(queue->snapshot(), (QueueSnapshot{0, 0, 32, 1'048'576, 8'388'608, false}));
}

TEST(RuntimeRequestQueueTest, RefusesAPromptOverTheRequestLimitAndAdmitsOneAtIt) {
    const auto queue = RuntimeRequestQueue::create();
    auto refused = queue->try_acquire(kMiB + 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), dz::Error::coded("RUNTIME_REQUEST_TOO_LARGE",
                                                "prompt is 1048577 bytes (max 1048576 bytes)"));
    EXPECT_EQ(queue->snapshot().pending, 0u);

    auto admitted = queue->try_acquire(kMiB);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->bytes(), kMiB);
    EXPECT_EQ(queue->snapshot().queued_bytes, kMiB);
}

TEST(RuntimeRequestQueueTest, RefusesTheThirtyThirdRequestAsFull) {
    const auto queue = RuntimeRequestQueue::create();
    std::vector<QueuePermit> held;
    for (int i = 0; i < 32; ++i) {
        auto permit = queue->try_acquire(10);
        ASSERT_TRUE(permit) << i;
        held.push_back(std::move(*permit));
    }
    auto refused = queue->try_acquire(10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              dz::Error::coded("RUNTIME_QUEUE_FULL", "32 pending requests (320 bytes queued)"));
    EXPECT_EQ(queue->snapshot().pending, 32u);
}

TEST(RuntimeRequestQueueTest, SizeIsTestedBeforeFullness) {
    const auto queue = RuntimeRequestQueue::create();
    std::vector<QueuePermit> held;
    for (int i = 0; i < 32; ++i) held.push_back(std::move(*queue->try_acquire(0)));
    auto refused = queue->try_acquire(kMiB + 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "RUNTIME_REQUEST_TOO_LARGE") << refused.error().rendered();
}

TEST(RuntimeRequestQueueTest, EightFullPromptsFillTheByteBudgetExactly) {
    const auto queue = RuntimeRequestQueue::create();
    std::vector<QueuePermit> held;
    for (int i = 0; i < 8; ++i) {
        auto permit = queue->try_acquire(kMiB);
        ASSERT_TRUE(permit) << i;
        held.push_back(std::move(*permit));
    }
    EXPECT_EQ(queue->snapshot().queued_bytes, 8 * kMiB);
    auto refused = queue->try_acquire(1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rendered(),
              "RUNTIME_QUEUE_FULL: 8 pending requests (8388608 bytes queued)");
}

TEST(RuntimeRequestQueueTest, AnEmptyPromptStillTakesASlot) {
    const auto queue = RuntimeRequestQueue::create();
    auto permit = queue->try_acquire(0);
    ASSERT_TRUE(permit);
    EXPECT_EQ(queue->snapshot(), (QueueSnapshot{1, 0, 32, 1'048'576, 8'388'608, true}));
}

TEST(RuntimeRequestQueueTest, ReleasingTheLastPermitClearsBusy) {
    const auto queue = RuntimeRequestQueue::create();
    {
        auto first = queue->try_acquire(100);
        auto second = queue->try_acquire(200);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(queue->snapshot().queued_bytes, 300u);
        { auto dropped = std::move(*first); }
        const auto middle = queue->snapshot();
        EXPECT_EQ(middle.pending, 1u);
        EXPECT_EQ(middle.queued_bytes, 200u);
        EXPECT_TRUE(middle.busy);
    }
    EXPECT_EQ(queue->snapshot(), (QueueSnapshot{0, 0, 32, 1'048'576, 8'388'608, false}));
}

TEST(RuntimeRequestQueueTest, MovedPermitReleasesOnceAndOutlivesTheQueueHandle) {
    auto queue = RuntimeRequestQueue::create();
    auto permit = queue->try_acquire(5);
    ASSERT_TRUE(permit);
    QueuePermit moved = std::move(*permit);
    QueuePermit target = std::move(*queue->try_acquire(7));
    target = std::move(moved);  // releases the 7-byte slot, takes over the 5-byte one
    EXPECT_EQ(queue->snapshot().pending, 1u);
    EXPECT_EQ(queue->snapshot().queued_bytes, 5u);
    const std::weak_ptr<RuntimeRequestQueue> watch = queue;
    queue.reset();
    EXPECT_TRUE(watch.expired());
    // The permit's own reference keeps its counters alive until it is dropped here.
}

TEST(RuntimeRequestQueueTest, PermitsReleasedOnOtherThreadsBalance) {
    const auto queue = RuntimeRequestQueue::create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                auto permit = queue->try_acquire(3);
                if (permit) std::thread([p = std::move(*permit)] {}).join();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(queue->snapshot(), (QueueSnapshot{0, 0, 32, 1'048'576, 8'388'608, false}));
}

} // namespace
