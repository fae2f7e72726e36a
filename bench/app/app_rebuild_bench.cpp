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

#include "VavevivCodeCore/WorkspaceWindowModel.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceWindowModel;

constexpr int kActivities = 120;
constexpr int kFinishedRuns = 12;
constexpr double kRebuildGoal = 20.0;
constexpr double kActivityGoal = 4.0;
constexpr int kEvents = 100;

// A connected client that sends nothing.
class QuietClient final : public vaveviv::core::WorkspaceClient {
public:
    void install(Callbacks) override {}
    bool isReady() const override { return true; }
    bool closed() const override { return false; }
    bool processRunning() const override { return true; }
    const std::set<std::string>& capabilities() const override { return capabilities_; }
    std::int64_t queueLimit() const override { return 3; }
    std::int64_t instructionLimit() const override { return 16000; }
    void request(const std::string&, Json, const std::string&,
                 vaveviv::core::Completion) override {}
    void requestSnapshot(bool, std::function<void()>) override {}
    void fail(const std::string&) override {}

private:
    std::set<std::string> capabilities_;
};

Json activity(const std::string& run, int n) {
    return {{"activityId", run + "-a" + std::to_string(n)},
            {"sequence", n},
            {"phase", n % 3 == 0 ? "writing" : "executing"},
            {"status", "completed"},
            {"message", "Run the test suite step " + std::to_string(n)},
            {"detail", std::string(160, 'd')},
            {"elapsedMs", 1250.0},
            {"metadata",
             {{"scope", "activity"},
              {"itemType", "run_command"},
              {"files", {"src/main.cpp"}},
              {"exitCode", 0},
              {"outputLines", 12}}}};
}

Json runRecord(const std::string& id, const std::string& state) {
    Json activities = Json::array();
    for (int n = 1; n <= kActivities; ++n) activities.push_back(activity(id, n));
    return {{"id", id},
            {"state", state},
            {"text", "Make the build green and explain what changed"},
            {"revision", 3},
            {"response", state == "running" ? Json() : Json(std::string(400, 'r'))},
            {"activities", activities},
            {"activityCount", kActivities},
            {"activitySequence", kActivities}};
}

void BM_Goals(benchmark::State& state) {
    std::vector<Json> runs;
    for (int i = 0; i < kFinishedRuns; ++i) runs.push_back(runRecord("r" + std::to_string(i), "completed"));
    runs.push_back(runRecord("live", "running"));
    runs.back().erase("response");
    auto model = WorkspaceWindowModel::create("/bench", std::make_shared<QuietClient>(), {});
    model->mutableRuns() = runs;
    model->mutableExpandedActions().insert("live-activity");

    double rebuild = 0, write = 0, apply = 0, writeLive = 0;
    for (auto _ : state) {
        rebuild = best_seconds([&] { model->rebuildRows(); }, 20);
        write = best_seconds(
            [&] {
                for (const auto& run : model->runs())
                    benchmark::DoNotOptimize(vaveviv::core::compactJson(run));
            },
            20);
        int next = kActivities + 1;
        const double events = best_seconds(
            [&] {
                for (int i = 0; i < kEvents; ++i) {
                    auto payload = activity("live", next++);
                    payload["run"] = "live";
                    model->receive({{"kind", "event"}, {"type", "activity"}, {"payload", payload}});
                }
            },
            20);
        apply = events / kEvents;
        writeLive = best_seconds(
            [&] { benchmark::DoNotOptimize(vaveviv::core::compactJson(model->runs().back())); },
            20);
    }
    state.counters["rows"] = static_cast<double>(model->rows().size());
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
