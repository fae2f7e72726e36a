// ctest-labels: s02
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "plumbing/task_pool.hpp"

namespace {

TEST(TaskPool, RunsTasksOnItsOwnThreadsWithAFloorOfSixteen) {
    EXPECT_GE(dz::plumbing::task_pool_threads(), 16u);
    std::promise<std::thread::id> ran_on;
    dz::plumbing::post_task([&] { ran_on.set_value(std::this_thread::get_id()); });
    auto id = ran_on.get_future();
    ASSERT_EQ(id.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST(TaskPool, AThrowingTaskDoesNotTakeThePoolDown) {
    dz::plumbing::post_task([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    dz::plumbing::post_task([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(TaskPool, BlockedTasksDoNotStarveOthers) {
    constexpr int kBlocked = 15;
    std::promise<void> release;
    auto released = release.get_future().share();
    for (int i = 0; i < kBlocked; ++i) dz::plumbing::post_task([released] { released.wait(); });
    std::promise<void> ran;
    dz::plumbing::post_task([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
}

} // namespace
