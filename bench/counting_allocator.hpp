#pragma once
// Counts every allocation of the benchmark program linked with counting_allocator.cpp, for goals
// of the form "no allocation at all": that source replaces the global operator new and delete.

#include <atomic>
#include <cstddef>

namespace dz::bench {
inline std::atomic<std::size_t> g_allocations{0};
} // namespace dz::bench
