// ctest-labels: s09
#include "plumbing/free_heap_pages.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

bool huge_pages_offered() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    std::getline(in, mode);
    return mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos;
}

// The process's anonymous memory held in huge pages, in KiB.
long anon_huge_kib() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("AnonHugePages:")) return std::strtol(line.c_str() + 14, nullptr, 10);
    }
    return -1;
}

// Many small blocks, as a capture's file map is made of, each filled with its own bytes;
// exits 0 when they ended in huge pages and every block still holds what was written.
[[noreturn]] void allocate_small_blocks_and_exit() {
    dz::plumbing::use_large_heap_pages();
    const long before = anon_huge_kib();
    std::vector<std::unique_ptr<char[]>> blocks;
    constexpr std::size_t kBlocks = 60'000;
    constexpr std::size_t kBytes = 120;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.emplace_back(new char[kBytes]);
        std::memset(blocks.back().get(), static_cast<int>(i & 0x7F), kBytes);
    }
    const long during = anon_huge_kib();
    // Freeing half and handing pages back keeps the heap as it is: the process ends soon.
    for (std::size_t i = 0; i < kBlocks; i += 2) blocks[i].reset();
    dz::plumbing::return_free_heap_pages();
    for (std::size_t i = 1; i < kBlocks; i += 2) {
        for (std::size_t b = 0; b < kBytes; ++b) {
            if (blocks[i][b] != static_cast<char>(i & 0x7F)) std::_Exit(3);
        }
    }
    if (during - before < 2048) std::_Exit(1);
    if (anon_huge_kib() < during) std::_Exit(2);
    std::_Exit(0);
}

} // namespace
#endif

TEST(LargeHeapPages, SmallBlocksOfAOneShotProcessLandInHugePagesAndStayThere) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator owns the heap";
#else
    if (!huge_pages_offered()) GTEST_SKIP() << "the kernel offers no transparent huge pages";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(allocate_small_blocks_and_exit(), ::testing::ExitedWithCode(0), "");
#endif
}
