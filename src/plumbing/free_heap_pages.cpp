#include "plumbing/free_heap_pages.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dz::plumbing {

void return_free_heap_pages() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

} // namespace dz::plumbing
