// The workspace walk a snapshot capture starts with, alone: `walk_regular_files_confined` with
// the capture's own limits and filters over 20 packages x 20 modules x 50 files (20,000 files of a
// few KB in 420 folders), the tree kept in the temporary folder between runs. Besides the time, the
// figures split the process's CPU time per walk into user space and kernel: the kernel's part is
// the `getdents64` and `fstatat` calls any walk of the tree makes, the user part is what the walk
// adds around them; `faults` counts the page faults of memory it touched fresh. Run it on one core
// to see the walk's own cost:
//
//   taskset -c 11 build/bench/dz_benchmarks --benchmark_filter=BM_ConfinedWalk

#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "infrastructure/store/workspace_cas.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kWalkBenchPackages = 20;
constexpr int kWalkBenchModules = 20;
constexpr int kWalkBenchFilesPerModule = 50;
constexpr std::array<std::string_view, 25> kWalkBenchStems = {
    "widget", "parser", "table",   "render", "config", "buffer", "loader", "stream", "session",
    "matrix", "queue",  "handler", "event",  "format", "option", "record", "layout", "driver",
    "engine", "router", "util",    "model",  "view",   "index",  "cache",
};

// Names as a source tree has them: sources and headers of one stem side by side, a few
// files of other kinds, sizes from one to six KB.
fs::path confined_walk_tree() {
    const fs::path base = fs::temp_directory_path() / "dz-confined-walk-bench-20x20x50-v2";
    const fs::path root = base / "tree";
    if (fs::exists(base / "done")) return root;
    fs::remove_all(base);
    std::string text;
    for (int p = 0; p < kWalkBenchPackages; ++p) {
        for (int m = 0; m < kWalkBenchModules; ++m) {
            const fs::path folder =
                root / fmt::format("package_{:02}", p) / fmt::format("module_{:02}", m);
            fs::create_directories(folder);
            for (int f = 0; f < kWalkBenchFilesPerModule; ++f) {
                const char* kind = f % 10 == 9 ? ".md" : (f % 2 == 0 ? ".cpp" : ".hpp");
                const std::string_view stem =
                    kWalkBenchStems[static_cast<std::size_t>(f / 2 + m) % kWalkBenchStems.size()];
                const std::string name = fmt::format("{}_{:02}{}", stem, f / 2, kind);
                text.assign(1024 + static_cast<std::size_t>((p * 31 + m * 7 + f) % 6) * 1024, 'x');
                std::ofstream(folder / name, std::ios::binary) << text;
            }
        }
    }
    std::ofstream(base / "done") << "";
    return root;
}

double cpu_seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

void BM_ConfinedWalk(benchmark::State& state) {
    using namespace dz::infrastructure;
    const fs::path root = confined_walk_tree();
    auto dir = ConfinedWorkspaceDir::open(root.string());
    if (!dir) {
        state.SkipWithError(dir.error().rendered().c_str());
        return;
    }
    const auto walk = [&] {
        return dir->walk_regular_files_confined(kCaptureMaxDepth, kCaptureMaxFiles,
                                                kMaxSingleBlobBytes, capture_dir_is_skipped,
                                                capture_file_is_sensitive);
    };
    const auto first = walk();
    constexpr std::size_t kFiles =
        kWalkBenchPackages * kWalkBenchModules * kWalkBenchFilesPerModule;
    if (!first || first->files.size() != kFiles) {
        state.SkipWithError("the walk did not list the tree");
        return;
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        auto r = walk();
        benchmark::DoNotOptimize(r);
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const double n = static_cast<double>(state.iterations());
    state.counters["user_ms"] =
        (cpu_seconds(after.ru_utime) - cpu_seconds(before.ru_utime)) * 1e3 / n;
    state.counters["sys_ms"] =
        (cpu_seconds(after.ru_stime) - cpu_seconds(before.ru_stime)) * 1e3 / n;
    state.counters["faults"] = static_cast<double>(after.ru_minflt - before.ru_minflt) / n;
    state.counters["files"] = static_cast<double>(first->files.size());
}
BENCHMARK(BM_ConfinedWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
