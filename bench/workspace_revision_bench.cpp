// The workspace content revision on 2,000 files of 4 KiB:
//   - warm: every digest cached, one status read per file;
//   - the warm reference: a walk that reads each file's status and nothing else;
//   - cold: every file's status changed since its digest was cached, so each is read and
//     hashed again;
//   - the cold reference: `sha256sum` of the same files.
// Goals: warm at most 3x the walk; cold at most 1.5x `sha256sum`.

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "infrastructure/vfs/vfs_store.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 2000;
constexpr std::size_t kRevisionFileBytes = 4096;

const fs::path& revision_workspace() {
    static const fs::path root = [] {
        const fs::path r = fs::temp_directory_path() / "dz-revision-bench";
        fs::remove_all(r);
        for (std::size_t i = 0; i < kFiles; ++i) {
            const fs::path folder = r / ("d" + std::to_string(i / 100));
            fs::create_directories(folder);
            std::string bytes(kRevisionFileBytes, static_cast<char>('a' + i % 26));
            std::ofstream(folder / ("f" + std::to_string(i) + ".txt"), std::ios::binary) << bytes;
        }
        return r;
    }();
    return root;
}

std::vector<fs::path> files() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(revision_workspace()))
        if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
}

// Moves every modification time an hour back: the status changes (and the files are not
// fresh), so every cached digest is stale.
void age_all(const std::vector<fs::path>& paths, int round) {
    const auto when = std::chrono::system_clock::now() - std::chrono::hours(1) - std::chrono::seconds(round);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const struct utimbuf times{static_cast<time_t>(secs), static_cast<time_t>(secs)};
    for (const auto& p : paths) ::utime(p.c_str(), &times);
}

void BM_RevisionWarm(benchmark::State& state) {
    age_all(files(), 0);
    dz::infrastructure::vfs_store::workspace_revision(revision_workspace());
    for (auto _ : state) benchmark::DoNotOptimize(dz::infrastructure::vfs_store::workspace_revision(revision_workspace()));
}
BENCHMARK(BM_RevisionWarm)->Unit(benchmark::kMillisecond);

void BM_WalkStatReference(benchmark::State& state) {
    revision_workspace();
    for (auto _ : state) {
        for (const auto& entry : fs::recursive_directory_iterator(revision_workspace())) {
            struct stat st {};
            benchmark::DoNotOptimize(::lstat(entry.path().c_str(), &st));
        }
    }
}
BENCHMARK(BM_WalkStatReference)->Unit(benchmark::kMillisecond);

void BM_RevisionCold(benchmark::State& state) {
    const auto paths = files();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        age_all(paths, ++round);
        state.ResumeTiming();
        benchmark::DoNotOptimize(dz::infrastructure::vfs_store::workspace_revision(revision_workspace()));
    }
}
BENCHMARK(BM_RevisionCold)->Unit(benchmark::kMillisecond);

void BM_Sha256sumReference(benchmark::State& state) {
    revision_workspace();
    const std::string command = "cd '" + revision_workspace().string() + "' && sha256sum d*/*.txt > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_Sha256sumReference)->Unit(benchmark::kMillisecond);

} // namespace
