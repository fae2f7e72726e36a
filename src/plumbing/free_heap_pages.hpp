#pragma once
// Handing the allocator's free pages back to the system.

namespace dz::plumbing {

// Returns the pages the allocator holds free, in every thread's arena, to the system. A
// long-lived process that builds and drops large structures now and then on several threads
// (a snapshot's file map of tens of thousands of entries) would otherwise stay as large as
// each arena once was, although it holds none of it. Costs a walk of the free lists; does
// nothing where the C library has no such call.
void return_free_heap_pages();

// Keeps the allocator to a few arenas for the whole process, unless MALLOC_ARENA_MAX says
// otherwise. The threads that hash a restore's or a capture's files each get an arena of their
// own by default, and what they leave free there stays mapped between the live blocks around
// it: a worker after seven undos of 1,000 files held half again what it uses. Call it first
// in main, before any thread starts; does nothing where the C library has no such setting.
void limit_heap_arenas();

// For a process that does one large piece of work and ends (a one-shot turn): its heap is
// set to grow in large steps backed by the kernel's transparent huge pages, and every thread
// allocates from it. A capture of tens of thousands of files builds its maps from as many
// small blocks; faulting them in page by page cost a one-file capture a tenth of its time.
// Not for a long-lived process: memory freed in the heap then stays the process's. Call it
// before any thread starts; does nothing where the kernel offers no huge pages, under a
// sanitizer, or where the C library has no such settings.
void use_large_heap_pages();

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
