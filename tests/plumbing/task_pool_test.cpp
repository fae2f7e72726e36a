// ctest-labels: s02
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "plumbing/task_pool.hpp"

namespace {

TEST(TaskPool, RunsTasksOnItsOwnThreadsWithAFloorOfSixteen) {
    // The floor holds whatever the number of processors, and the test with blocked tasks below
    // depends on it.
    EXPECT_GE(dz::plumbing::task_pool_threads(), 16u);
    std::promise<std::thread::id> ran_on;
    dz::plumbing::post_task([&] { ran_on.set_value(std::this_thread::get_id()); });
    auto id = ran_on.get_future();
    ASSERT_EQ(id.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A different thread id shows that the task was not simply run inline by post_task.
    EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST(TaskPool, AThrowingTaskDoesNotTakeThePoolDown) {
    // An exception that leaves a thread's function ends the whole process, so the pool has to stop
    // it. The second task then shows that the pool still serves work.
    dz::plumbing::post_task([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    dz::plumbing::post_task([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(TaskPool, BlockedTasksDoNotStarveOthers) {
    // One less than the floor of sixteen threads, so even the smallest pool keeps one thread free
    // for the last task. Raising it to 16 could leave that task waiting until the release.
    constexpr int kBlocked = 15;
    std::promise<void> release;
    // A shared future can be copied, so each blocked task holds its own reference to the state and
    // does not depend on this function's locals.
    auto released = release.get_future().share();
    for (int i = 0; i < kBlocked; ++i) dz::plumbing::post_task([released] { released.wait(); });
    std::promise<void> ran;
    dz::plumbing::post_task([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Released only after the check, since the blocking is what is tested. Without it the tasks
    // would keep holding threads that later tests in the same process need.
    release.set_value();
}

} // namespace

namespace {

TEST(TaskPool, ReportsStartedOnceMade) {
    (void)dz::plumbing::task_pool();
    EXPECT_TRUE(dz::plumbing::task_pool_started());
}

} // namespace

namespace {

// Linux lists one directory per live thread here, so the number of entries is the thread count.
std::size_t thread_count_of_this_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Allowing the pool starts none of its threads; the first task does. Run in a process of its
// own, where no other test has made the pool yet.
TEST(TaskPoolDeathTest, AllowingThePoolStartsNoThreadUntilTheFirstTask) {
    // In this style the child starts the test program afresh instead of only forking, so it
    // doesn't inherit a pool that an earlier test made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each check in the child leaves with its own code, 2 to 5, so a failure tells which one
    // broke. std::_Exit skips destructors and exit handlers, so the running pool threads aren't
    // torn down.
    EXPECT_EXIT(
        {
            const std::size_t before = thread_count_of_this_process();
            dz::plumbing::allow_task_pool();
            if (!dz::plumbing::task_pool_started()) std::_Exit(2);
            if (thread_count_of_this_process() != before) std::_Exit(3);
            std::promise<void> ran;
            dz::plumbing::post_task([&] { ran.set_value(); });
            if (ran.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::_Exit(4);
            std::_Exit(thread_count_of_this_process() >= before + dz::plumbing::task_pool_threads() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
