#pragma once
// Handing the allocator's free pages back to the system.

namespace dz::plumbing {

// Returns the pages the allocator holds free, in every thread's arena, to the system. A
// long-lived process that builds and drops large structures now and then on several threads
// (a snapshot's file map of tens of thousands of entries) would otherwise stay as large as
// each arena once was, although it holds none of it. Costs a walk of the free lists; does
// nothing where the C library has no such call.
void return_free_heap_pages();

// Returns them when the scope it is declared in ends, after whatever was declared after it
// is gone.
class FreeHeapPagesAtScopeEnd {
public:
    FreeHeapPagesAtScopeEnd() = default;
    FreeHeapPagesAtScopeEnd(const FreeHeapPagesAtScopeEnd&) = delete;
    FreeHeapPagesAtScopeEnd& operator=(const FreeHeapPagesAtScopeEnd&) = delete;
    ~FreeHeapPagesAtScopeEnd() { return_free_heap_pages(); }
};

} // namespace dz::plumbing
