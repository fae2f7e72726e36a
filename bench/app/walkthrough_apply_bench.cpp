// A live activity event applied to a stored run at the retention caps: 120 activities with
// 1,200-byte previews, every tenth a 4,096-byte diff, under the 262,144-byte budget. The event
// is one newer version of an existing activity, so the run stays at the caps. Goal: applying
// it takes at most four times one compact write of the same 120 retained forms, measured in
// the same run. The walkthrough panel's update for that event (decoding, banner, progress,
// expansion passes, matching, the row difference and changed rows; no widgets) takes at most
// three times that write.
//
//   build/bench/walkthrough_apply --benchmark_filter=Goal

#include <string>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/walkthrough/WalkthroughPanelModel.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::compactJson;
using vaveviv::core::compactJsonByteCount;
using vaveviv::core::Json;
using vaveviv::core::WalkthroughProjection;

// Taken from the projection's own cap, so the sample stays exactly full if that cap changes.
constexpr std::size_t kActivities = WalkthroughProjection::kMaxActivities;
constexpr double kGoalRatio = 4.0;
constexpr double kPanelGoalRatio = 3.0;

// Identity and content depend on `n` alone, and `sequence` marks the version. Calling it again
// with the same `n` and a higher sequence therefore gives a newer version of the same activity,
// which is how every event here is made.
Json activity(std::size_t n, std::int64_t sequence) {
    // Picks 9, 19, 29 and so on. With 120 activities that is 12 diffs and 108 code previews, or 12
    // * 4096 + 108 * 1200 = 178,752 bytes of preview text before the other fields. Activity 60,
    // the one the events update, is a code preview.
    const bool diff = n % 10 == 9;
    return Json{{"activityId", "run-4f2a:item-" + std::to_string(n)},
                {"sequence", sequence},
                {"phase", "writing"},
                {"status", "completed"},
                {"message", "Updated src/parser/module_" + std::to_string(n) + ".ts"},
                {"detail", "Applied the change and re-read the file."},
                {"elapsedMs", 812.5},
                {"timestamp", 1765000000000.0 + static_cast<double>(n)},
                {"metadata",
                 {{"scope", "activity"},
                  {"itemType", "edit_file"},
                  {"operation", "write"},
                  {"files", {"src/parser/module_" + std::to_string(n) + ".ts"}},
                  {"linesAdded", 12},
                  {"linesRemoved", 4}}},
                {"preview",
                 {{"kind", diff ? "diff" : "code"},
                  {"text", std::string(diff ? 4096 : 1200, diff ? '+' : 'c')},
                  {"limited", false}}}};
}

// Returns the run after `bounded`, so the benchmarks start from the stored form and not from raw
// input.
Json runAtCaps() {
    Json run = {{"id", "run-4f2a"}, {"state", "running"}, {"revision", 3}};
    Json::array_t records;
    // Sequences run from 1 up to the activity count, so activity 60 is stored with sequence 61.
    for (std::size_t i = 0; i < kActivities; ++i)
        records.push_back(activity(i, static_cast<std::int64_t>(i) + 1));
    run["activities"] = records;
    return WalkthroughProjection::bounded(run);
}

void BM_ApplyOneUpdate(benchmark::State& state) {
    auto run = runAtCaps();
    // Starts well above every stored sequence and grows before each use, so the first event
    // carries 1001 and no event repeats an earlier version.
    std::int64_t sequence = 1000;
    for (auto _ : state) {
        // Built inside the timed loop, so the reported time includes making the event.
        const Json::array_t event = {activity(60, ++sequence)};
        benchmark::DoNotOptimize(WalkthroughProjection::apply(event, run));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyOneUpdate)->Unit(benchmark::kMicrosecond);

void BM_CompactWriteOfTheRetainedForms(benchmark::State& state) {
    const auto run = runAtCaps();
    for (auto _ : state) benchmark::DoNotOptimize(compactJson(run["activities"]));
}
BENCHMARK(BM_CompactWriteOfTheRetainedForms)->Unit(benchmark::kMicrosecond);

void BM_Goal(benchmark::State& state) {
    auto run = runAtCaps();
    const auto bytes = compactJsonByteCount(run["activities"]);
    // The ratio means something only for a full run. Both the count and the size are checked,
    // because a run that `bounded` had cut down would make the reference write cheaper. The test
    // for a missing byte count has to come before the dereferences.
    if (run["activities"].size() != kActivities || !bytes ||
        *bytes > WalkthroughProjection::kMaxActivityBytes || *bytes < 200000) {
        state.SkipWithError("the sample run is not at the caps");
        return;
    }
    std::int64_t sequence = 1000;
    // An untimed trial with sequence 1001: the apply must report success and leave the count
    // unchanged, which shows that the event replaced activity 60 and added nothing.
    const Json::array_t probe = {activity(60, ++sequence)};
    if (!WalkthroughProjection::apply(probe, run) || run["activities"].size() != kActivities) {
        state.SkipWithError("the update was not applied");
        return;
    }
    double apply = 0, write = 0;
    for (auto _ : state) {
        apply = best_seconds(
            [&] {
                const Json::array_t event = {activity(60, ++sequence)};
                benchmark::DoNotOptimize(WalkthroughProjection::apply(event, run));
            },
            30);
        // Measured after the 30 applies, on the run as they left it, so both sides of the ratio
        // work on the same retained data.
        write = best_seconds([&] { benchmark::DoNotOptimize(compactJson(run["activities"])); }, 30);
    }
    // For example, 600 us per apply against 200 us per write gives 3.0, which is within the limit
    // of 4.
    const double ratio = apply / write;
    state.counters["retained_bytes"] = static_cast<double>(*bytes);
    state.counters["apply_us_per_event"] = apply * 1e6;
    state.counters["compact_write_us"] = write * 1e6;
    state.counters["apply_over_write"] = ratio;
    state.counters["goal_met"] = ratio <= kGoalRatio ? 1 : 0;
    if (ratio > kGoalRatio) state.SkipWithError("apply took more than four compact writes");
}
// One iteration is enough because `best_seconds` already repeats each side 30 times. Without the
// fixed count the library could run that whole comparison several times over.
BENCHMARK(BM_Goal)->Iterations(1)->Unit(benchmark::kMillisecond);

// The panel follows the run, then sees it again after each applied event.
void BM_PanelUpdate(benchmark::State& state) {
    std::vector<Json> runs = {runAtCaps()};
    vaveviv::core::WalkthroughPanelModel panel;
    // The first fill happens before timing, so the loop measures a change to a run the panel
    // already shows.
    panel.update(runs, true);
    std::int64_t sequence = 1000;
    for (auto _ : state) {
        // Keeps the apply and the building of the event out of the measured time, leaving only the
        // panel's update.
        state.PauseTiming();
        WalkthroughProjection::apply({activity(60, ++sequence)}, runs[0]);
        state.ResumeTiming();
        panel.update(runs, true);
    }
}
BENCHMARK(BM_PanelUpdate)->Unit(benchmark::kMicrosecond);

void BM_PanelGoal(benchmark::State& state) {
    std::vector<Json> runs = {runAtCaps()};
    vaveviv::core::WalkthroughPanelModel panel;
    panel.update(runs, true);
    // If the panel showed fewer activities, its update would be compared with a write of more data
    // than it handles.
    if (panel.visibleActivities().size() != kActivities) {
        state.SkipWithError("the panel does not show the run at the caps");
        return;
    }
    std::int64_t sequence = 1000;
    double update = 0, write = 0;
    for (auto _ : state) {
        update = best_seconds(
            [&] {
                // Each timed round here covers the apply as well as the panel's update, so a ratio
                // within the limit also holds for the update alone.
                WalkthroughProjection::apply({activity(60, ++sequence)}, runs[0]);
                panel.update(runs, true);
            },
            30);
        write = best_seconds(
            [&] { benchmark::DoNotOptimize(compactJson(runs[0]["activities"])); }, 30);
    }
    const double ratio = update / write;
    state.counters["update_us_per_event"] = update * 1e6;
    state.counters["compact_write_us"] = write * 1e6;
    state.counters["update_over_write"] = ratio;
    state.counters["goal_met"] = ratio <= kPanelGoalRatio ? 1 : 0;
    if (ratio > kPanelGoalRatio) state.SkipWithError("the update took more than three writes");
}
BENCHMARK(BM_PanelGoal)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
