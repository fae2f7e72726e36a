#pragma once
// Counts every allocation of the benchmark program that includes this header, for goals of
// the form "no allocation at all". Include it in exactly one source of a program: it replaces
// the global operator new and delete.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace dz::bench {
inline std::atomic<std::size_t> g_allocations{0};
} // namespace dz::bench

// (GCC cannot see that these replacements pair malloc with free, hence the pragma.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    dz::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
