// A project run whose child writes 100 MB at full speed: how long the runner takes to drain
// it into the run console (from the start to the final state), against `cat` passing the same
// bytes through a pipe into /dev/null in the same run; how many state pushes a second the
// listener sees; and how much of the console is kept.
// Goals: at most 3x the cat, at most 9 pushes a second, the kept console the last 262,144
// bytes (fewer only to start at a character boundary).

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "infrastructure/process/supervisor.hpp"
#include "infrastructure/project_runner/project_runner.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kBytes = 100 * 1024 * 1024;

// Console lines with a multi-byte character, so that the cut must find a boundary.
std::string generator() {
    return "yes 'compiled module src/components/Widget.tsx in 12ms \xe2\x9c\x93' | head -c " +
           std::to_string(kBytes);
}

fs::path make_folder(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
    return fs::path(::mkdtemp(pattern.data()));
}

double cat_seconds() {
    dz::infrastructure::process::SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", generator() + " | cat > /dev/null"};
    const auto start = std::chrono::steady_clock::now();
    auto run = dz::infrastructure::process::run_supervised(request, {});
    benchmark::DoNotOptimize(run);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct RunOutcome {
    double seconds = 0;
    std::size_t pushes = 0;
    std::size_t kept = 0;
};

RunOutcome runner_seconds(const fs::path& workspace) {
    dz::infrastructure::ProjectRunner runner;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::size_t pushes = 0;
    runner.set_state_listener([&](json snapshot) {
        std::lock_guard lock(mutex);
        ++pushes;
        if (snapshot["state"] == "completed" || snapshot["state"] == "failed") finished = true;
        done.notify_all();
    });
    (void)runner.configure(workspace, generator(), ".", std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    (void)runner.start(workspace, "custom", std::nullopt);
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return finished; });
    }
    RunOutcome outcome;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runner.set_state_listener({});
    std::lock_guard lock(mutex);
    outcome.pushes = pushes;
    outcome.kept = runner.status()["output"].get<std::string>().size();
    return outcome;
}

void BM_ProjectRunDrainGoal(benchmark::State& state) {
    const auto home = make_folder("drain-home");
    const auto workspace = make_folder("drain-workspace");
    ::setenv("HOME", home.c_str(), 1);
    double reference = 0;
    RunOutcome measured;
    for (auto _ : state) {
        reference = cat_seconds();
        measured = runner_seconds(workspace);
    }
    const double ratio = measured.seconds / reference;
    // The start's and the final state's pushes are forced through; the throttle governs the
    // ones in between.
    const double per_second = static_cast<double>(measured.pushes - 2) / measured.seconds;
    const bool kept_right = measured.kept <= dz::infrastructure::kRunOutputLimit &&
                            measured.kept + 3 >= dz::infrastructure::kRunOutputLimit;
    state.counters["vs_cat"] = ratio;
    state.counters["pushes_per_second"] = per_second;
    state.counters["kept_bytes"] = static_cast<double>(measured.kept);
    state.counters["goal_met"] = ratio <= 3.0 && per_second <= 9.0 && kept_right ? 1 : 0;
    fs::remove_all(home);
    fs::remove_all(workspace);
}
BENCHMARK(BM_ProjectRunDrainGoal)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
