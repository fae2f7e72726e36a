#include "plumbing/parallel_chunks.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace dz::plumbing {

std::size_t usable_cpu_count() {
    // What the machine has is not what the process may use: under an affinity mask (taskset,
    // a container's cpuset) threads beyond the mask only take turns on the same cores.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        if (allowed > 0) return static_cast<std::size_t>(allowed);
    }
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

std::size_t run_parallel_chunks(std::size_t count, std::size_t min_chunk,
                                const std::function<void(std::size_t begin, std::size_t end)>& work) {
    if (count == 0) return 0;
    const std::size_t cores = usable_cpu_count();
    const std::size_t by_size = std::max<std::size_t>(count / std::max<std::size_t>(min_chunk, 1), 1);
    const std::size_t chunks = std::min({by_size, cores, kMaxParallelChunkThreads});
    const auto chunk_begin = [&](std::size_t k) { return count * k / chunks; };
    if (chunks == 1) {
        work(0, count);
        return 1;
    }
    std::vector<std::exception_ptr> failures(chunks);
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(chunks - 1);
        for (std::size_t k = 1; k < chunks; ++k) {
            helpers.emplace_back([&, k] {
                try {
                    work(chunk_begin(k), chunk_begin(k + 1));
                } catch (...) {
                    failures[k] = std::current_exception();
                }
            });
        }
        try {
            work(0, chunk_begin(1));
        } catch (...) {
            failures[0] = std::current_exception();
        }
    } // joins every helper
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return chunks;
}

} // namespace dz::plumbing
