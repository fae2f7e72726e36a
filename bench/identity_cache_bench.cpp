// The store's identity cache of a 20,000-file workspace, as a capture in a fresh process meets
// it: `load_identity_cache` reads and checks the whole file before the walk can use it, and
// `save_identity_cache` writes it again at the end. Goal: a load at most half of what the
// text cache cost (about 12 ms on one core), a save no slower.
// A fresh process also pays for faulting in the memory a load fills, which on a virtual machine
// used to cost more than the rest of the load. So `BM_IdentityCacheFreshProcess` starts this
// program again for each load, as a turn's process meets the cache: `load_ms` is the load alone, `load_and_find_ms` the load and a lookup of
// every file in the walk's order (a capture makes both), `faults` the page faults of the two,
// each the median of the runs; the `small_pages_` figures are the same with transparent huge
// pages turned off for the process, as on a kernel that has none to give.
//
//   taskset -c 6 build/bench/dz_benchmarks --benchmark_filter=BM_IdentityCache

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

std::string identity_cache_bench_path(std::size_t i) {
    return fmt::format("src/pkg_{:02}/module_{:03}/source_file_{:05}.cc", i / 1000, (i / 40) % 1000, i);
}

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
            paths.push_back(identity_cache_bench_path(i));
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
        benchmark::DoNotOptimize(&cache);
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

// The child's side of `BM_IdentityCacheFreshProcess`: started with the store and a result file
// in its environment, it loads the cache once, looks up every file, and writes the times and
// page faults. Without them (a run of every benchmark) it does nothing.
constexpr const char* kFreshStoreVariable = "DZ_IDENTITY_CACHE_BENCH_STORE";
constexpr const char* kFreshResultVariable = "DZ_IDENTITY_CACHE_BENCH_RESULT";
constexpr const char* kFreshSmallPagesVariable = "DZ_IDENTITY_CACHE_BENCH_SMALL_PAGES";

long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_ChildOfIdentityCacheFreshProcess(benchmark::State& state) {
    const char* store = std::getenv(kFreshStoreVariable);
    const char* result = std::getenv(kFreshResultVariable);
    if (std::getenv(kFreshSmallPagesVariable) != nullptr) (void)::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    for (auto _ : state) {
        if (store == nullptr || result == nullptr) continue;
        // The walk's paths, made before the clock starts, as the walk has them.
        std::vector<std::string> walk;
        walk.reserve(kIdentityCacheBenchFiles);
        for (std::size_t i = 0; i < kIdentityCacheBenchFiles; ++i) walk.push_back(identity_cache_bench_path(i));
        std::sort(walk.begin(), walk.end());
        const long faults_before = minor_faults();
        const auto t0 = std::chrono::steady_clock::now();
        const CasIdentityCache cache = load_identity_cache(store, kIdentityCacheBenchRoot);
        const auto t1 = std::chrono::steady_clock::now();
        std::size_t cursor = 0;
        std::size_t found = 0;
        for (const std::string& rel : walk) {
            const CasIdentityCacheEntry* entry = cache.find(rel, cursor);
            if (entry != nullptr && entry->sha256.size() == 64) ++found;
        }
        const auto t2 = std::chrono::steady_clock::now();
        const long faults = minor_faults() - faults_before;
        if (found != kIdentityCacheBenchFiles) std::abort();
        std::ofstream(result) << std::chrono::duration<double, std::milli>(t1 - t0).count() << ' '
                              << std::chrono::duration<double, std::milli>(t2 - t0).count() << ' ' << faults << '\n';
    }
}
BENCHMARK(BM_ChildOfIdentityCacheFreshProcess)->Iterations(1);

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The figures of loads in `runs` fresh processes, medians; nothing when a child failed.
struct FreshLoads {
    double load_ms = 0;
    double load_and_find_ms = 0;
    double faults = 0;
};

std::optional<FreshLoads> fresh_loads(const fs::path& store, int runs, bool small_pages) {
    const fs::path result = store / "fresh-result.txt";
    const std::string store_variable = fmt::format("{}={}", kFreshStoreVariable, store.string());
    const std::string result_variable = fmt::format("{}={}", kFreshResultVariable, result.string());
    std::string small_pages_variable = fmt::format("{}=1", kFreshSmallPagesVariable);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--benchmark_filter=^BM_ChildOfIdentityCacheFreshProcess/";
    std::vector<double> load_ms;
    std::vector<double> load_and_find_ms;
    std::vector<double> faults;
    for (int run = 0; run < runs; ++run) {
        std::vector<char*> argv = {self.data(), filter.data(), nullptr};
        std::vector<char*> envp = {const_cast<char*>(store_variable.c_str()),
                                   const_cast<char*>(result_variable.c_str())};
        if (small_pages) envp.push_back(small_pages_variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return std::nullopt;
        }
        double load = 0;
        double load_and_find = 0;
        double child_faults = 0;
        if (!(std::ifstream(result) >> load >> load_and_find >> child_faults)) return std::nullopt;
        fs::remove(result);
        load_ms.push_back(load);
        load_and_find_ms.push_back(load_and_find);
        faults.push_back(child_faults);
    }
    return FreshLoads{median_of(load_ms), median_of(load_and_find_ms), median_of(faults)};
}

void BM_IdentityCacheFreshProcess(benchmark::State& state) {
    constexpr int kRuns = 21;
    const IdentityCacheCorpus& corpus = identity_cache_corpus();
    if (!save_identity_cache(corpus.store, kIdentityCacheBenchRoot, corpus.records)) std::abort();
    std::optional<FreshLoads> huge;
    std::optional<FreshLoads> small;
    for (auto _ : state) {
        huge = fresh_loads(corpus.store, kRuns, false);
        small = fresh_loads(corpus.store, kRuns, true);
    }
    if (!huge || !small) {
        state.SkipWithError("a child process failed");
        return;
    }
    state.counters["load_ms"] = huge->load_ms;
    state.counters["load_and_find_ms"] = huge->load_and_find_ms;
    state.counters["faults"] = huge->faults;
    state.counters["small_pages_load_ms"] = small->load_ms;
    state.counters["small_pages_load_and_find_ms"] = small->load_and_find_ms;
    state.counters["small_pages_faults"] = small->faults;
}
BENCHMARK(BM_IdentityCacheFreshProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
