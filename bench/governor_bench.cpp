// Bounding a tool output against redacting it alone, on the same text:
//   - ToolOutputGovernor::govern on outputs of 1 MB and 10 MB of 80-byte lines, plain and
//     with a fake secret every 1000 lines;
//   - DeterministicSecretRedactor::redact of the same text.
// Goal: governing takes at most 1.5x the redaction alone.
//
// The governor keeps up to 64 spills; here its spills are dropped between rounds (outside
// the timing), so that both sides write into memory the previous round gave back. With the
// spills kept, every round's redaction writes into fresh pages, and page faults, not the
// governor's work, dominate the time.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/tool_governor.hpp"
#include "plumbing/secret_redactor.hpp"

namespace {

std::string output_of(std::size_t size, bool secrets) {
    std::string text;
    text.reserve(size + 100);
    std::size_t line = 0;
    while (text.size() < size) {
        std::string row = "src/module_" + std::to_string(line % 97) +
                          ".rs:" + std::to_string(line) + ": let value = ";
        if (secrets && line % 1000 == 0) row += "sk-proj-" + std::string(32, 'Q');
        row.resize(79, '.');
        text += row;
        text.push_back('\n');
        ++line;
    }
    return text;
}

void BM_Govern(benchmark::State& state) {
    const nlohmann::json output =
        output_of(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    dz::core::ToolOutputGovernor governor;
    for (auto _ : state) {
        benchmark::DoNotOptimize(governor.govern(output));
        state.PauseTiming();
        governor.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_Govern)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({10'000'000, 0})
    ->Args({10'000'000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_RedactAlone(benchmark::State& state) {
    const std::string text =
        output_of(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(dz::plumbing::DeterministicSecretRedactor::redact(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_RedactAlone)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({10'000'000, 0})
    ->Args({10'000'000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
