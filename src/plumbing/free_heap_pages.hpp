#pragma once
// Handing the allocator's free pages back to the system.

#include <cstddef>

namespace dz::plumbing {

// Returns the pages the allocator holds free, in every thread's arena, to the system once
// they add up to more than `kept_free_bytes`. A long-lived process that builds and drops
// large structures now and then on several threads (a snapshot's file map of tens of
// thousands of entries) would otherwise stay as large as each arena once was, although it
// holds none of it. Free bytes kept spare the next use of them a page fault per page. Costs a
// walk of the free lists; does nothing where the C library has no such call.
void return_free_heap_pages(std::size_t kept_free_bytes = 0);

// Returns them so when the scope it is declared in ends, after whatever was declared after
// it is gone.
class FreeHeapPagesAtScopeEnd {
public:
    explicit FreeHeapPagesAtScopeEnd(std::size_t kept_free_bytes = 0) : kept_free_bytes_(kept_free_bytes) {}
    FreeHeapPagesAtScopeEnd(const FreeHeapPagesAtScopeEnd&) = delete;
    FreeHeapPagesAtScopeEnd& operator=(const FreeHeapPagesAtScopeEnd&) = delete;
    ~FreeHeapPagesAtScopeEnd() { return_free_heap_pages(kept_free_bytes_); }

private:
    std::size_t kept_free_bytes_;
};

} // namespace dz::plumbing
