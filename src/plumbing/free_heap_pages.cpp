#include "plumbing/free_heap_pages.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace dz::plumbing {

namespace {
// Set once the process keeps its heap in huge pages: it ends soon, and handing pages back
// would only split them.
std::atomic<bool> g_heap_kept{false};
} // namespace

void return_free_heap_pages() {
#if defined(__GLIBC__)
    if (g_heap_kept.load(std::memory_order_relaxed)) return;
    (void)::malloc_trim(0);
#endif
}

void limit_heap_arenas() {
#if defined(__GLIBC__)
    // Two: the main arena and one for every other thread, which measured as low as any.
    constexpr int kArenas = 2;
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) (void)::mallopt(M_ARENA_MAX, kArenas);
#endif
}

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr std::size_t kHugePage = 2u << 20;
// How far the heap grows at a time, and how large a block still comes from the heap rather
// than a mapping of its own: a capture's largest buffers (a file map's text, the identity
// cache) stay in the huge pages too.
constexpr std::size_t kHeapStep = 32u << 20;
// Grown once up front by this much and the step, so the range given huge pages is one piece.
constexpr std::size_t kFirstGrowth = 16u << 20;

// Whether the kernel gives huge pages to memory that asks for them.
bool huge_pages_offered() {
    std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
    if (f == nullptr) return false;
    char text[128] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const std::string_view mode(text, n);
    return mode.find("[always]") != std::string_view::npos || mode.find("[madvise]") != std::string_view::npos;
}
#endif

} // namespace

void use_large_heap_pages() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!huge_pages_offered()) return;
    // One arena: the other threads' arenas would grow page by page.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) (void)::mallopt(M_ARENA_MAX, 1);
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapStep));
    (void)::mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * kHeapStep));
    // Growing the heap now and freeing the block leaves the room at its end, where the
    // allocations to come go; those pages are marked for huge pages before any is touched.
    void* block = std::malloc(kFirstGrowth);
    if (block == nullptr) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    std::free(block);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    // The block came from somewhere other than the program break (a mapping, another
    // allocator): nothing is known of the range, so nothing is marked.
    if (end == static_cast<std::uintptr_t>(-1) || end <= begin || end - begin > 4 * kHeapStep) return;
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = end & ~(kHugePage - 1);
    if (last > first && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0) {
        g_heap_kept.store(true, std::memory_order_relaxed);
    }
#endif
}

} // namespace dz::plumbing
