// The file map text of a 20,000-file workspace, as the snapshot store meets it: every capture
// writes the map's compact text (its digest names the snapshot and the stored map), and at the
// retention limit the oldest map's text is scanned back for its object keys, which the caller
// then sorts. The general record writer over the same map is the reference for the writing.
//
//   taskset -c 5 build/bench/dz_benchmarks --benchmark_filter=BM_FileMapText

#include <algorithm>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "domain/types/vfs_types.hpp"
#include "infrastructure/store/workspace_cas_storage.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/sha256.hpp"

namespace {

using dz::domain::types::CasFileMap;

constexpr std::size_t kFileMapTextBenchFiles = 20'000;

// Paths of the form "pkgNN/modNNN/fileNN.cc", each with a digest and a size of a source file.
const CasFileMap& file_map_text_corpus() {
    static const CasFileMap files = [] {
        CasFileMap out;
        for (std::size_t i = 0; i < kFileMapTextBenchFiles; ++i) {
            std::string path = fmt::format("pkg{:02}/mod{:03}/file{:02}.cc", i / 1000, (i / 10) % 100, i % 10);
            out.emplace(path, dz::domain::types::CasFileEntry{dz::plumbing::sha256_hex(path), 200 + (i * 7919) % 90'000});
        }
        if (out.size() != kFileMapTextBenchFiles) std::abort();
        return out;
    }();
    return files;
}

void BM_FileMapTextWrite(benchmark::State& state) {
    const CasFileMap& files = file_map_text_corpus();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = dz::domain::types::file_map_compact_text(files);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FileMapTextWrite)->Unit(benchmark::kMillisecond);

void BM_FileMapTextWriteRecordWriter(benchmark::State& state) {
    const CasFileMap& files = file_map_text_corpus();
    for (auto _ : state) {
        const std::string text = dz::plumbing::json::to_compact(files);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_FileMapTextWriteRecordWriter)->Unit(benchmark::kMillisecond);

void BM_FileMapTextScan(benchmark::State& state) {
    const std::string text = dz::domain::types::file_map_compact_text(file_map_text_corpus());
    for (auto _ : state) {
        const auto keys = dz::infrastructure::scan_file_map_objects(text);
        if (!keys || keys->size() != kFileMapTextBenchFiles) std::abort();
        benchmark::DoNotOptimize(keys->data());
    }
}
BENCHMARK(BM_FileMapTextScan)->Unit(benchmark::kMillisecond);

// The scan with the sort its caller does, for the whole cost of reading a map's keys back.
void BM_FileMapTextScanSorted(benchmark::State& state) {
    const std::string text = dz::domain::types::file_map_compact_text(file_map_text_corpus());
    for (auto _ : state) {
        auto keys = dz::infrastructure::scan_file_map_objects(text);
        if (!keys || keys->size() != kFileMapTextBenchFiles) std::abort();
        sort_cas_object_keys(*keys);
        benchmark::DoNotOptimize(keys->data());
    }
}
BENCHMARK(BM_FileMapTextScanSorted)->Unit(benchmark::kMillisecond);

} // namespace
