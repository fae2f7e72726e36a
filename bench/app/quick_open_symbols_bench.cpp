// The omnibar's symbol provider over a 1 MB text with 5,000 declarations handed over in
// shuffled order, against one std::count of the text's line feeds measured in the same run:
// the provider takes at most 3 times the count (it counts the feeds once, in one pass over the
// declarations taken by their starts).
//
//   build/bench/quick_open_symbols

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/workspace/QuickOpenProviders.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::CodeDeclaration;

constexpr std::size_t kTextUnits = 1024 * 1024;
constexpr std::size_t kDeclarations = 5000;
constexpr int kRounds = 15;

struct Source {
    std::u16string text;
    std::vector<CodeDeclaration> declarations;
};

// Source lines of varying length with a declaration every few lines, then shuffled.
Source makeSource() {
    Source source;
    std::mt19937 random(42);
    std::size_t line = 0;
    const std::size_t every = kTextUnits / 48 / kDeclarations + 1;
    while (source.text.size() < kTextUnits) {
        if (line % every == 0 && source.declarations.size() < kDeclarations) {
            CodeDeclaration d;
            d.title = "public func handler" + std::to_string(line);
            d.range = {source.text.size() + 12, d.title.size() - 12};
            source.declarations.push_back(d);
            source.text += std::u16string(d.title.begin(), d.title.end());
        } else {
            source.text += std::u16string(8 + random() % 60, u'x');
        }
        source.text += (line % 3 == 0) ? u"\r\n" : u"\n";
        ++line;
    }
    source.text.resize(kTextUnits);
    std::shuffle(source.declarations.begin(), source.declarations.end(), random);
    return source;
}

void BM_GoalSymbolProvider(benchmark::State& state) {
    const Source source = makeSource();
    double provider = 0;
    double count = 0;
    for (auto _ : state) {
        count = best_seconds(
            [&] {
                benchmark::DoNotOptimize(
                    std::count(source.text.begin(), source.text.end(), u'\n'));
            },
            kRounds);
        provider = best_seconds(
            [&] {
                benchmark::DoNotOptimize(
                    vaveviv::core::symbolItems(source.text, source.declarations));
            },
            kRounds);
    }
    const double ratio = provider / count;
    state.counters["declarations"] = static_cast<double>(source.declarations.size());
    state.counters["provider_ms"] = provider * 1e3;
    state.counters["count_ms"] = count * 1e3;
    state.counters["ratio"] = ratio;
    state.counters["goal_met"] = ratio <= 3.0 ? 1 : 0;
    if (ratio > 3.0) state.SkipWithError("the symbol provider took over 3x one line-feed count");
}

BENCHMARK(BM_GoalSymbolProvider)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
