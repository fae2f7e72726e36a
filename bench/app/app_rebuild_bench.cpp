// The workspace window's transcript rebuild and its intake of one activity event, against the
// cost of writing the same run records as compact JSON in the same run. Goals: a rebuild over
// 12 finished runs and one live run of 120 activities each takes at most 20 times one compact
// write of those records; applying one activity event to the live run takes at most 4 times
// one compact write of that run.
//
//   build/bench/app_rebuild --benchmark_filter=Goals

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
constexpr double kRebuildGoal = 20.0;
constexpr double kActivityGoal = 4.0;
constexpr int kEvents = 100;

using vaveviv::bench::QuietClient;

Json runRecord(const std::string& id, const std::string& state) {
    return vaveviv::bench::runRecord(id, state, kActivities);
}

void BM_Goals(benchmark::State& state) {
    std::vector<Json> runs;
    for (int i = 0; i < kFinishedRuns; ++i) runs.push_back(runRecord("r" + std::to_string(i), "completed"));
    runs.push_back(runRecord("live", "running"));
    runs.back().erase("response");
    auto model = WorkspaceWindowModel::create("/bench", std::make_shared<QuietClient>(), {});
    model->transcript().mutableRuns() = runs;
    model->transcript().mutableExpandedActions().insert("live-activity");

    double rebuild = 0, write = 0, apply = 0, writeLive = 0;
    for (auto _ : state) {
        rebuild = best_seconds([&] { model->transcript().rebuildRows(); }, 20);
        write = best_seconds(
            [&] {
                for (const auto& run : model->transcript().runs())
                    benchmark::DoNotOptimize(vaveviv::core::compactJson(run));
            },
            20);
        int next = kActivities + 1;
        const double events = best_seconds(
            [&] {
                for (int i = 0; i < kEvents; ++i) {
                    auto payload = vaveviv::bench::activity("live", next++);
                    payload["run"] = "live";
                    model->receive({{"kind", "event"}, {"type", "activity"}, {"payload", payload}});
                }
            },
            20);
        apply = events / kEvents;
        writeLive = best_seconds(
            [&] { benchmark::DoNotOptimize(vaveviv::core::compactJson(model->transcript().runs().back())); },
            20);
    }
    state.counters["rows"] = static_cast<double>(model->transcript().rows().size());
    state.counters["rebuild_ms"] = rebuild * 1e3;
    state.counters["compact_write_ms"] = write * 1e3;
    state.counters["rebuild_over_write"] = rebuild / write;
    state.counters["apply_us"] = apply * 1e6;
    state.counters["live_write_us"] = writeLive * 1e6;
    state.counters["apply_over_write"] = apply / writeLive;
    state.counters["goal_met"] = rebuild / write <= kRebuildGoal && apply / writeLive <= kActivityGoal;
    std::fflush(stdout);
    std::printf("rebuild %.3f ms, compact write %.3f ms (x%.1f, goal %.0f); activity %.1f us, "
                "live run write %.1f us (x%.1f, goal %.0f)\n",
                rebuild * 1e3, write * 1e3, rebuild / write, kRebuildGoal, apply * 1e6,
                writeLive * 1e6, apply / writeLive, kActivityGoal);
    std::fflush(stdout);
}
BENCHMARK(BM_Goals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
