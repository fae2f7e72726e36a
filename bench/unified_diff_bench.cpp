// render_unified_diff_with_stats. Goals: an 8 MiB text of about 100,000 lines against the
// same text with one middle line changed takes no longer than GNU `diff -u` on the same two
// files (run as a process in the same run), and the largest middle that still gets the
// longest-common-subsequence script (m x n just under 2,500,000) takes under 2 s.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "plumbing/unified_diff.hpp"
#include "best_time.hpp"

extern char** environ;

namespace {

constexpr std::size_t kTextBytes = 8 * 1024 * 1024;
constexpr std::size_t kLcsSide = 1581;  // 1581 x 1581 = 2,499,561

std::string numbered_source_line(std::size_t i) {
    std::string line = "    value_" + std::to_string(i) + " = compute(table[" + std::to_string(i % 977) +
                       "], offset + " + std::to_string(i * 7) + ");  // step " + std::to_string(i);
    line.resize(83, ' ');
    line.push_back('\n');
    return line;
}

// The two texts, and the same texts as files for GNU diff in a folder removed at exit.
struct Texts {
    std::string old_text;
    std::string new_text;
    std::filesystem::path dir;
    std::filesystem::path old_path;
    std::filesystem::path new_path;

    Texts() {
        old_text.reserve(kTextBytes + 128);
        for (std::size_t i = 0; old_text.size() < kTextBytes; ++i) old_text += numbered_source_line(i);
        new_text = old_text;
        const std::size_t middle = new_text.find('\n', new_text.size() / 2) + 1;
        new_text.replace(middle, 4, "XXXX");
        char templ[] = "/tmp/dz-diff-bench-XXXXXX";
        if (::mkdtemp(templ) == nullptr) std::abort();
        dir = templ;
        old_path = dir / "old.txt";
        new_path = dir / "new.txt";
        std::ofstream(old_path, std::ios::binary) << old_text;
        std::ofstream(new_path, std::ios::binary) << new_text;
    }
    ~Texts() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Texts(const Texts&) = delete;
    Texts& operator=(const Texts&) = delete;
};

const Texts& texts() {
    static const Texts texts_of_run;
    return texts_of_run;
}

// Runs `diff -u old new` with its output thrown away and waits for it.
void run_gnu_diff(const Texts& t) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string old_arg = t.old_path.string();
    std::string new_arg = t.new_path.string();
    char* argv[] = {const_cast<char*>("diff"), const_cast<char*>("-u"), old_arg.data(), new_arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "diff", &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_RenderDiffOneMiddleLineOf8MiB(benchmark::State& state) {
    const auto& t = texts();
    for (auto _ : state) benchmark::DoNotOptimize(dz::plumbing::render_unified_diff_with_stats("big.txt", t.old_text, t.new_text));
}
BENCHMARK(BM_RenderDiffOneMiddleLineOf8MiB)->Unit(benchmark::kMillisecond);

void BM_GnuDiffProcessReference(benchmark::State& state) {
    const auto& t = texts();
    for (auto _ : state) run_gnu_diff(t);
}
BENCHMARK(BM_GnuDiffProcessReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderDiffLargestLcsMiddle(benchmark::State& state) {
    std::string old_text;
    std::string new_text;
    // Every other line is shared, so the table is full and the script interleaves.
    for (std::size_t i = 0; i < kLcsSide; ++i) {
        old_text += (i % 2 == 0 ? "common " : "old ") + std::to_string(i) + "\n";
        new_text += (i % 2 == 0 ? "common " : "new ") + std::to_string(i) + "\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(dz::plumbing::render_unified_diff_with_stats("lcs.txt", old_text, new_text));
}
BENCHMARK(BM_RenderDiffLargestLcsMiddle)->Unit(benchmark::kMillisecond);

void BM_UnifiedDiffGoals(benchmark::State& state) {
    const auto& t = texts();
    double ours = 0;
    double gnu = 0;
    for (auto _ : state) {
        ours = best_seconds(
            [&] { benchmark::DoNotOptimize(dz::plumbing::render_unified_diff_with_stats("big.txt", t.old_text, t.new_text)); }, 5);
        gnu = best_seconds([&] { run_gnu_diff(t); }, 5);
    }
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["gnu_diff_ms"] = gnu * 1e3;
    state.counters["goals_met"] = ours <= gnu ? 1 : 0;
}
BENCHMARK(BM_UnifiedDiffGoals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
