// ctest-labels: s01
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include <sched.h>

#include <gtest/gtest.h>

#include "plumbing/parallel_chunks.hpp"

namespace dz::plumbing {
namespace {

TEST(ParallelChunks, CoversEveryItemExactlyOnceOnAFewThreads) {
    struct Row {
        std::size_t count;
        std::size_t min_chunk;
    };
    // {7, 100} has fewer items than one chunk should hold: 7 / 100 is 0, which the bound below
    // lifts to 1, so all seven go into a single chunk. {4097, 1024} leaves a remainder: 4097 /
    // 1024 is 4, so the odd item must join one of at most four chunks.
    for (const Row row : {Row{0, 1}, Row{1, 1}, Row{7, 100}, Row{10, 1}, Row{1000, 64}, Row{4097, 1024}}) {
        // The counters are atomic because chunks may run on several threads, and a wrong split
        // could make two of them touch the same item.
        std::vector<std::atomic<int>> seen(row.count);
        std::atomic<std::size_t> calls{0};
        const std::size_t chunks = run_parallel_chunks(row.count, row.min_chunk, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) seen[i].fetch_add(1);
            calls.fetch_add(1);
        });
        // The return value is the number of calls made, and this must also hold for zero items.
        EXPECT_EQ(calls.load(), chunks) << row.count;
        EXPECT_LE(chunks, kMaxParallelChunkThreads);
        if (row.count > 0) {
            EXPECT_LE(chunks, std::max<std::size_t>(row.count / row.min_chunk, 1)) << row.count;
        }
        for (std::size_t i = 0; i < row.count; ++i) ASSERT_EQ(seen[i].load(), 1) << row.count << " item " << i;
    }
}

TEST(ParallelChunks, RethrowsAChunksExceptionAfterEveryChunkEnded) {
    std::atomic<std::size_t> done{0};
    EXPECT_THROW(run_parallel_chunks(4000, 1000,
                                     [&](std::size_t b, std::size_t e) {
                                         // Exactly one chunk starts at 0, so one chunk throws
                                         // however the range is split. The others add up the items
                                         // they covered.
                                         if (b == 0) throw std::runtime_error("first chunk");
                                         done.fetch_add(e - b);
                                     }),
                 std::runtime_error);
    // Every other chunk still ran to its end before the call returned.
    const std::size_t chunks = run_parallel_chunks(4000, 1000, [](std::size_t, std::size_t) {});
    // The throwing chunk adds nothing. With four chunks that leaves 4000 - 1000 = 3000; with a
    // single chunk, the one that threw was the whole range, so the sum is 0.
    EXPECT_EQ(done.load(), chunks == 1 ? 0u : 4000 - 4000 / chunks);
}

// Under an affinity mask of one core (taskset, a container's cpuset) helper threads would only
// take turns with the caller: the loop runs in one chunk however many cores the machine has.
TEST(ParallelChunks, UsesNoMoreThreadsThanTheCoresItMayRunOn) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(before), &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first core of the present mask and not simply core 0, which this process may not
    // be allowed to use.
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // The 0 stands for the calling thread. Threads it starts from here on inherit the mask.
    ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
    const std::size_t usable = usable_cpu_count();
    const std::size_t chunks = run_parallel_chunks(100000, 1, [](std::size_t, std::size_t) {});
    // The results are held in locals and the old mask is put back before they are checked, so
    // later tests do not stay on one core.
    ASSERT_EQ(::sched_setaffinity(0, sizeof(before), &before), 0);
    EXPECT_EQ(usable, 1u);
    EXPECT_EQ(chunks, 1u);
    // The count must follow the mask at the time of the call; a value remembered from the first
    // call would still be 1 here.
    EXPECT_EQ(usable_cpu_count(), static_cast<std::size_t>(CPU_COUNT(&before)));
}

} // namespace
} // namespace dz::plumbing
