// Reading one project folder's dates over a generated tree of 20,000 files in 100 folders.
// Goal: `ProjectActivityReader::read` takes at most three times `find <tree> -printf '%T@\n'`
// over the same tree, measured in the same run (both read every entry's modification time).
//
//   build/bench/project_scan --benchmark_filter=Goal

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/launcher/ProjectActivityReader.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::ProjectActivityReader;

// Compares `ProjectActivityReader::read` with the `find` command on a temporary tree of empty
// files. `tree` owns that tree and hands the same one to `readTree` and `findTree`, which the
// benchmarks time separately and BM_Goal times side by side. BM_Goal first makes sure that both
// can get through the whole tree, then fails the run if the ratio is above the goal.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;
// Far above the tree's 20,100 entries (100 folders and 20,000 files), so the limit can't cut the
// read short.
constexpr int kNoLimit = 1'000'000;
constexpr double kNoBudget = 600;
constexpr double kGoalRatio = 3.0;

class GeneratedTree {
public:
    GeneratedTree() {
        // `mkdtemp` needs the six X at the end and overwrites them in place, so the pattern has to
        // be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "project-scan-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (int d = 0; d < kFolders; ++d) {
            const auto folder = root_ + "/src" + std::to_string(d);
            std::filesystem::create_directory(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const auto path = folder + "/file" + std::to_string(f) + ".ts";
                // The files stay empty, because the comparison is about dates and not contents.
                const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
            }
        }
    }
    ~GeneratedTree() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::filesystem::remove_all(root_, ignored);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

const GeneratedTree& tree() {
    // Built on the first call and deleted at program exit, so all the benchmarks share one tree.
    static const GeneratedTree generated;
    return generated;
}

void readTree() {
    benchmark::DoNotOptimize(
        ProjectActivityReader::read(tree().root(), kNoLimit, kNoBudget, [] { return false; }));
}

int findTree() {
    // The quotes keep a temporary path with spaces in one piece, and the doubled backslash lets
    // `find` itself receive `\n`. The measured time includes starting the shell.
    const auto command = "find '" + tree().root() + "' -printf '%T@\\n' > /dev/null";
    return std::system(command.c_str());
}

void BM_Read(benchmark::State& state) {
    for (auto _ : state) readTree();
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(findTree());
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond);

void BM_Goal(benchmark::State& state) {
    const auto whole =
        ProjectActivityReader::read(tree().root(), kNoLimit, kNoBudget, [] { return false; });
    // A partial read or a failed `find` would compare unequal amounts of work, so either one ends
    // the benchmark before timing.
    if (whole.incomplete || findTree() != 0) {
        state.SkipWithError("the tree could not be read whole");
        return;
    }
    double read = 0, find = 0;
    for (auto _ : state) {
        readTree(); // warm the caches for both
        read = best_seconds(readTree, 7);
        find = best_seconds([] { benchmark::DoNotOptimize(findTree()); }, 7);
    }
    const double ratio = read / find;
    state.counters["read_ms"] = read * 1e3;
    state.counters["find_ms"] = find * 1e3;
    state.counters["read_over_find"] = ratio;
    state.counters["goal_met"] = ratio <= kGoalRatio ? 1 : 0;
    if (ratio > kGoalRatio) state.SkipWithError("read took more than three finds");
}
BENCHMARK(BM_Goal)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
