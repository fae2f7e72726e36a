// The workspace prompt probe on every turn:
//   - a `probe_cached` hit on a workspace with manifests and rule files;
//   - the reference: the 17 `stat` calls of the watched paths alone;
//   - a miss (the uncached probe) on 20,000 files, reported only.
// Goal: a hit costs at most 2x the 17 `stat` calls.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "infrastructure/vfs/vfs_store_probe.hpp"

namespace {

namespace fs = std::filesystem;

fs::path probe_workspace(std::size_t files) {
    const fs::path root = fs::temp_directory_path() / ("dz-probe-bench-" + std::to_string(files));
    if (fs::exists(root / "done")) return root;
    fs::remove_all(root);
    fs::create_directories(root / "src");
    std::ofstream(root / "package.json") << "{\"name\":\"bench\"}";
    std::ofstream(root / "Makefile") << "all:\n";
    std::ofstream(root / "CLAUDE.md") << "Always run the tests.\nKeep functions small.\n";
    for (std::size_t i = 0; i < files; ++i) {
        const fs::path folder = root / "src" / ("d" + std::to_string(i / 500));
        fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << i;
    }
    std::ofstream(root / "done") << "";
    return root;
}

void BM_ProbeCachedHit(benchmark::State& state) {
    const auto root = probe_workspace(200);
    const dz::infrastructure::WorkspacePromptProbe probe;
    probe.probe_cached(root);
    for (auto _ : state) benchmark::DoNotOptimize(probe.probe_cached(root));
}
BENCHMARK(BM_ProbeCachedHit)->Unit(benchmark::kMicrosecond);

void BM_SeventeenStats(benchmark::State& state) {
    const auto root = probe_workspace(200);
    for (auto _ : state) {
        for (const auto name : dz::infrastructure::kProbeWatchedPaths) {
            struct stat st {};
            benchmark::DoNotOptimize(::stat((root / name).c_str(), &st));
        }
    }
}
BENCHMARK(BM_SeventeenStats)->Unit(benchmark::kMicrosecond);

void BM_ProbeMiss(benchmark::State& state) {
    const auto root = probe_workspace(static_cast<std::size_t>(state.range(0)));
    const dz::infrastructure::WorkspacePromptProbe probe;
    for (auto _ : state) benchmark::DoNotOptimize(probe.probe_workspace(root));
}
BENCHMARK(BM_ProbeMiss)->Arg(20'000)->Unit(benchmark::kMillisecond);

} // namespace
