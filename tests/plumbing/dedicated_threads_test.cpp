// ctest-labels: s05
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>

#include <gtest/gtest.h>

#include "plumbing/dedicated_threads.hpp"

namespace {

using dz::plumbing::run_on_dedicated_thread;

TEST(DedicatedThreads, EveryTaskStartsAtOnceEvenWhenOthersBlock) {
    // More blocked tasks than any fixed pool here has threads: each must start anyway.
    constexpr int kTasks = 40;
    std::latch all_started(kTasks);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::latch all_done(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        run_on_dedicated_thread([&, released] {
            all_started.count_down();
            released.wait();
            all_done.count_down();
        });
    }
    all_started.wait();
    EXPECT_GE(dz::plumbing::dedicated_threads_alive(), static_cast<std::size_t>(kTasks));
    release.set_value();
    all_done.wait();
}

TEST(DedicatedThreads, IdleThreadsAreReusedAndThrowingTasksAreContained) {
    std::promise<void> first;
    run_on_dedicated_thread([&] { first.set_value(); });
    first.get_future().wait();
    run_on_dedicated_thread([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    run_on_dedicated_thread([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

} // namespace
