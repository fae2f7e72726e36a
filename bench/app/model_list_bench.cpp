// The Model & Provider window's list over 1,000 discovered ids, each with a label and a detail.
// Goals, against references measured in the same run:
// - one search keystroke (the list refilters with a warm search cache) takes at most 3x a
//   case-insensitive QString::contains scan of the same 3,000 strings;
// - rebuilding the suggestions and feeding the list takes at most 3x one numeric,
//   case-insensitive QCollator sort of the 1,000 ids.
//
//   build/bench/model_list --benchmark_filter=Goals

#include <algorithm>
#include <string>
#include <vector>

#include <QCollator>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>

#include "VavevivCodeCore/models/ModelChoiceListModel.hpp"
#include "VavevivCodeCore/models/ModelSuggestions.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::ModelChoiceListModel;
using vaveviv::core::WorkspaceModelDiscovery;

// Times two operations of the model list over one synthetic discovery of 1,000 models: changing
// the search text, and building the suggestions and feeding them to a new list. `discovery` makes
// the same data on each call, and `filledList` turns it into a list that has already been searched
// once. BM_Keystroke and BM_PopulateModels time the two operations alone. BM_Goals times them
// beside a Qt scan and a Qt sort of the same strings and publishes the ratios as counters. A
// missed goal shows only as `goals_met` 0; the run itself still succeeds.
constexpr std::size_t kModels = 1000;
constexpr double kGoalRatio = 3.0;

WorkspaceModelDiscovery discovery() {
    WorkspaceModelDiscovery d;
    d.provider = "openrouter";
    d.state = "ready";
    d.source = "OpenRouter";
    static constexpr const char* kVendors[] = {"anthropic", "openai", "google", "meta-llama",
                                               "mistralai", "qwen", "deepseek", "x-ai"};
    for (std::size_t i = 0; i < kModels; ++i) {
        // Vendors repeat every eight models, so each of them gets 125 of the 1,000.
        const std::string vendor = kVendors[i % 8];
        // 10007 is prime and larger than `kModels`, so no number comes twice and the ids stay
        // unique. The order is scattered, which leaves the sort real work: i = 0, 1, 2, 3 give 0,
        // 7919, 5831, 3743.
        const auto n = std::to_string((i * 7919) % 10007);
        d.models.push_back({vendor + "/model-" + n + "-instruct",
                            "Model " + n + " Instruct",
                            std::to_string(8 + i % 200) + "K context · Chat and tools"});
    }
    return d;
}

ModelChoiceListModel filledList(const WorkspaceModelDiscovery& d) {
    ModelChoiceListModel list;
    // Discovery is the sole source of models here; the other lists are empty. It is passed by
    // address, so `d` has to live through the call.
    auto suggestions = vaveviv::core::buildModelSuggestions("openrouter", {}, std::nullopt, {}, &d);
    list.update(std::move(suggestions.ids), std::nullopt, "openrouter",
                std::move(suggestions.metadata));
    list.setSearchText("mod"); // warms the search cache, as the keystrokes before did
    return list;
}

QStringList qtStrings(const WorkspaceModelDiscovery& d) {
    QStringList out;
    for (const auto& m : d.models) {
        out << QString::fromStdString(m.id) << QString::fromStdString(m.label)
            << QString::fromStdString(m.detail);
    }
    return out;
}

// Counts matching strings, not models: a model whose id and label both match adds two. The total
// gives the caller a result to keep, so the scan can't be optimized away.
std::size_t qtScan(const QStringList& strings, const QString& query) {
    std::size_t hits = 0;
    for (const auto& s : strings) hits += s.contains(query, Qt::CaseInsensitive) ? 1U : 0U;
    return hits;
}

void BM_Keystroke(benchmark::State& state) {
    const auto d = discovery();
    auto list = filledList(d);
    bool flip = false;
    for (auto _ : state) {
        // The two queries alternate, starting with "model 12", so the text differs from the
        // previous one on each pass and the list goes between a narrower and a wider match.
        list.setSearchText((flip = !flip) ? "model 12" : "model 1");
        benchmark::DoNotOptimize(list.matches().size());
    }
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMicrosecond);

void BM_PopulateModels(benchmark::State& state) {
    const auto d = discovery();
    for (auto _ : state) {
        // A new list on each pass keeps the matches and search state of the previous pass out of
        // the measurement.
        ModelChoiceListModel list;
        auto s = vaveviv::core::buildModelSuggestions("openrouter", {}, std::nullopt, {}, &d);
        list.update(std::move(s.ids), std::nullopt, "openrouter", std::move(s.metadata));
        benchmark::DoNotOptimize(list.matches().size());
    }
}
BENCHMARK(BM_PopulateModels)->Unit(benchmark::kMicrosecond);

void BM_Goals(benchmark::State& state) {
    const auto d = discovery();
    auto list = filledList(d);
    // The Qt strings are made before timing starts, so neither reference pays for the conversion
    // from std::string.
    const auto strings = qtStrings(d);
    QStringList ids;
    for (const auto& m : d.models) ids << QString::fromStdString(m.id);
    double keystroke = 0, scan = 0, populate = 0, sort = 0;
    for (auto _ : state) {
        keystroke = best_seconds(
            [&] {
                list.setSearchText("model 12");
                benchmark::DoNotOptimize(list.matches().size());
            },
            25);
        scan = best_seconds(
            [&] { benchmark::DoNotOptimize(qtScan(strings, QStringLiteral("model 12"))); }, 25);
        populate = best_seconds(
            [&] {
                ModelChoiceListModel fresh;
                auto s =
                    vaveviv::core::buildModelSuggestions("openrouter", {}, std::nullopt, {}, &d);
                fresh.update(std::move(s.ids), std::nullopt, "openrouter",
                             std::move(s.metadata));
                benchmark::DoNotOptimize(fresh.matches().size());
            },
            25);
        sort = best_seconds(
            [&] {
                QCollator collator;
                // Numeric mode compares runs of digits by value, so "model-9" sorts before
                // "model-10".
                collator.setNumericMode(true);
                collator.setCaseSensitivity(Qt::CaseInsensitive);
                // Sorting happens in place, so each run needs its own copy; otherwise later runs
                // would sort a list already in order. QStringList shares its data until `begin()`
                // detaches it, so `ids` keeps its scattered order.
                auto copy = ids;
                std::stable_sort(copy.begin(), copy.end(), collator);
                benchmark::DoNotOptimize(copy.size());
            },
            25);
    }
    state.counters["keystroke_us"] = keystroke * 1e6;
    state.counters["qt_scan_us"] = scan * 1e6;
    state.counters["keystroke_over_scan"] = keystroke / scan;
    state.counters["populate_us"] = populate * 1e6;
    state.counters["qt_sort_us"] = sort * 1e6;
    state.counters["populate_over_sort"] = populate / sort;
    // Both ratios have to hold: 2.5 and 3.2 give `goals_met` 0, while exactly 3.0 still passes.
    const bool met = keystroke / scan <= kGoalRatio && populate / sort <= kGoalRatio;
    state.counters["goals_met"] = met ? 1 : 0;
}
BENCHMARK(BM_Goals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
