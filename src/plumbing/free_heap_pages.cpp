#include "plumbing/free_heap_pages.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dz::plumbing {

void return_free_heap_pages() {
#if defined(__GLIBC__)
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

} // namespace dz::plumbing
