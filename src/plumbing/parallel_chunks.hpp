#pragma once
// Fork and join for short loops bound by system calls: examining tens of thousands of files
// one `fstatat` after another leaves the other cores idle while each call waits in the
// kernel. The items are cut into contiguous chunks run on a few threads at once; the call
// returns when every chunk is done, so the work may use the caller's locals.

#include <cstddef>
#include <functional>

namespace dz::plumbing {

// The most threads (the caller's included) a loop of this kind uses.
inline constexpr std::size_t kMaxParallelChunkThreads = 4;

// The fewest files one thread hashes in such a loop: below that, starting a thread costs more
// than the reads it takes over.
inline constexpr std::size_t kFilesPerHashChunk = 32;

// The cores this process may run on now (its affinity mask), at least one.
std::size_t usable_cpu_count();

// Runs `work(begin, end)` over [0, count) in contiguous chunks of at least `min_chunk` items,
// on at most `kMaxParallelChunkThreads` threads and no more than `usable_cpu_count()`, one of
// them the caller's. Chunks are given
// in order: chunk k covers items before chunk k + 1. An exception from a chunk is rethrown
// here once every chunk has ended. Returns the number of chunks.
std::size_t run_parallel_chunks(std::size_t count, std::size_t min_chunk,
                                const std::function<void(std::size_t begin, std::size_t end)>& work);

} // namespace dz::plumbing
