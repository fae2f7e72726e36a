// The store's identity cache of a 20,000-file workspace, as a capture in a fresh process meets
// it: `load_identity_cache` reads and checks the whole file before the walk can use it, and
// `save_identity_cache` writes it again at the end. Goal: a load at most half of what the
// text cache cost (about 12 ms on one core), a save no slower.
// In one process the buffers' memory is reused from one load to the next; a fresh process
// also pays for faulting it in, a few milliseconds more on a virtual machine.
//
//   taskset -c 6 build/bench/dz_benchmarks --benchmark_filter=BM_IdentityCache

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "plumbing/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dz::infrastructure;

constexpr std::size_t kIdentityCacheBenchFiles = 20'000;
constexpr ConfinedRootId kIdentityCacheBenchRoot{66306, 1835009};

// A workspace's files in the walk's order, with identities of a real disk's magnitudes.
struct IdentityCacheCorpus {
    fs::path store;
    std::vector<std::string> paths;
    std::vector<FileIdentity> identities;
    std::vector<std::string> digests;
    std::vector<CasIdentityCacheRecord> records;

    IdentityCacheCorpus() {
        std::string templ = (fs::temp_directory_path() / "dz-bench-identity-cache-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        store = templ;
        for (std::size_t i = 0; i < kIdentityCacheBenchFiles; ++i) {
            paths.push_back(fmt::format("src/pkg_{:02}/module_{:03}/source_file_{:05}.cc", i / 1000, (i / 40) % 1000, i));
            FileIdentity id;
            id.size = 1000 + (i * 7919) % 40'000;
            id.mtime_sec = 1'766'000'000 + static_cast<std::int64_t>(i % 86'400);
            id.mtime_nsec = static_cast<std::int64_t>((i * 104'729) % 1'000'000'000);
            id.dev = kIdentityCacheBenchRoot.dev;
            id.mode = 0100644;
            id.nlink = 1;
            id.ino = 1'835'100 + i;
            id.ctime_sec = id.mtime_sec;
            id.ctime_nsec = id.mtime_nsec;
            identities.push_back(id);
            digests.push_back(dz::plumbing::sha256_hex(paths.back()));
        }
        std::sort(paths.begin(), paths.end());
        for (std::size_t i = 0; i < kIdentityCacheBenchFiles; ++i) {
            records.push_back(CasIdentityCacheRecord{paths[i], &identities[i], digests[i]});
        }
    }
    ~IdentityCacheCorpus() { fs::remove_all(store); }
};

const IdentityCacheCorpus& identity_cache_corpus() {
    static const IdentityCacheCorpus corpus;
    return corpus;
}

void BM_IdentityCacheLoad(benchmark::State& state) {
    const IdentityCacheCorpus& corpus = identity_cache_corpus();
    if (!save_identity_cache(corpus.store, kIdentityCacheBenchRoot, corpus.records)) std::abort();
    for (auto _ : state) {
        const CasIdentityCache cache = load_identity_cache(corpus.store, kIdentityCacheBenchRoot);
        if (cache.size() != kIdentityCacheBenchFiles) std::abort();
        benchmark::DoNotOptimize(cache.entries().data());
    }
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(corpus.store)) bytes += entry.file_size();
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IdentityCacheLoad)->Unit(benchmark::kMillisecond);

void BM_IdentityCacheSave(benchmark::State& state) {
    const IdentityCacheCorpus& corpus = identity_cache_corpus();
    for (auto _ : state) {
        if (!save_identity_cache(corpus.store, kIdentityCacheBenchRoot, corpus.records)) std::abort();
    }
}
BENCHMARK(BM_IdentityCacheSave)->Unit(benchmark::kMillisecond);

} // namespace
