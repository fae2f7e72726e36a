// Stamping a file read against hashing the same bytes already in memory:
//   - FileReadTracker::record_disk_file on files of 1, 10 and 100 MB (read, hash, stamp);
//   - FNV-1a over a buffer of the same size.
// Goal: recording takes at most 1.5x the in-memory hash. The files stay in the page cache
// after the first round, as a file just written or viewed does.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/tool_governor.hpp"
#include "plumbing/fnv.hpp"

namespace {

namespace fs = std::filesystem;

std::string bytes_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7919) % 26);
    return bytes;
}

fs::path file_of(std::size_t size) {
    const fs::path path =
        fs::temp_directory_path() / ("dz-read-tracker-bench-" + std::to_string(size));
    if (!fs::exists(path) || fs::file_size(path) != size)
        std::ofstream(path, std::ios::binary) << bytes_of(size);
    return path;
}

void BM_RecordDiskFile(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const fs::path path = file_of(size);
    dz::core::FileReadTracker tracker;
    for (auto _ : state) tracker.record_disk_file(path);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    fs::remove(path);
}
BENCHMARK(BM_RecordDiskFile)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Arg(100'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_Fnv1aInMemory(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string bytes = bytes_of(size);
    for (auto _ : state) benchmark::DoNotOptimize(dz::plumbing::fnv1a_32(bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_Fnv1aInMemory)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Arg(100'000'000)
    ->Unit(benchmark::kMillisecond);

} // namespace
