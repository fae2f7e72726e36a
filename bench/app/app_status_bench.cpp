// The workspace window's status pass, against the cost of writing the live run record as
// compact JSON in the same run. Goal: one status pass over 12 finished runs and one live run
// of 120 activities each takes at most 4 times one compact write of the live run.
//
//   build/bench/app_status --benchmark_filter=Goals

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"
#include "best_time.hpp"
#include "workspace_runs.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceWindowModel;

constexpr int kActivities = 120;
constexpr int kFinishedRuns = 12;
constexpr double kStatusGoal = 4.0;

using vaveviv::bench::QuietClient;

Json runRecord(const std::string& id, const std::string& state) {
    return vaveviv::bench::runRecord(id, state, kActivities);
}

void BM_Goals(benchmark::State& state) {
    std::vector<Json> runs;
    for (int i = 0; i < kFinishedRuns; ++i)
        runs.push_back(runRecord("r" + std::to_string(i), "completed"));
    runs.push_back(runRecord("live", "running"));
    runs.back().erase("response");
    auto model = WorkspaceWindowModel::create("/bench", std::make_shared<QuietClient>(), {});
    model->transcript().mutableRuns() = runs;
    model->transcript().mutableRuns().back()["startedAt"] = model->status().epochMillis() - 42000;
    model->transcript().rebuildRows(); // the live run becomes the one the window follows

    double status = 0, writeLive = 0;
    for (auto _ : state) {
        status = best_seconds([&] { model->status().update(); }, 50);
        writeLive = best_seconds(
            [&] { benchmark::DoNotOptimize(vaveviv::core::compactJson(model->transcript().runs().back())); },
            50);
    }
    state.counters["status_us"] = status * 1e6;
    state.counters["live_write_us"] = writeLive * 1e6;
    state.counters["status_over_write"] = status / writeLive;
    state.counters["goal_met"] = status / writeLive <= kStatusGoal;
    std::fflush(stdout);
    std::printf("status pass %.1f us (%s), live run write %.1f us (x%.2f, goal %.0f)\n",
                status * 1e6, model->status().statusPresentation().line.text.c_str(), writeLive * 1e6,
                status / writeLive, kStatusGoal);
    std::fflush(stdout);
}
BENCHMARK(BM_Goals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
