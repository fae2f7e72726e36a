#include "plumbing/free_heap_pages.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dz::plumbing {

void return_free_heap_pages(std::size_t kept_free_bytes) {
#if defined(__GLIBC__)
    if (kept_free_bytes == 0 || ::mallinfo2().fordblks > kept_free_bytes) (void)::malloc_trim(0);
#endif
}

} // namespace dz::plumbing
