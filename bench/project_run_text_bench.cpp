// Cleaning and reading a dev server's console output: `strip_ansi_sequences` plus
// `extract_local_preview_url` over 64 MiB of coloured console text with progress lines,
// against a memcpy of the same bytes measured in the same run. Goal: at most 10x the memcpy.

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "best_time.hpp"
#include "plumbing/project_run_diagnostics.hpp"

namespace {

using dz::plumbing::extract_local_preview_url;
using dz::plumbing::extract_local_preview_url_from_clean;
using dz::plumbing::strip_ansi_sequences;

constexpr std::size_t kConsoleBytes = 64 * 1024 * 1024;

std::string console_line(std::size_t i) {
    switch (i % 5) {
    case 0: return "\x1b[32m✓\x1b[0m compiled module src/components/Widget" + std::to_string(i) + ".tsx in 12ms\n";
    case 1: return "[webpack] \x1b[1mbuilding\x1b[22m 42% 1200/2800 modules 3 active\r[webpack] building 43%\n";
    case 2: return "GET /assets/chunk-" + std::to_string(i) + ".js 200 in 3ms\n";
    case 3: return "\x1b]0;dev server\x07\x1b[33mwarn\x1b[39m - unused import in page_" + std::to_string(i) + "\n";
    default: return "  hmr update /src/App.tsx, /src/index.css (x" + std::to_string(i % 9) + ")\n";
    }
}

// The address comes last, so that the search reads the whole text.
const std::string& console() {
    static const std::string text = [] {
        std::string out;
        out.reserve(kConsoleBytes + 256);
        for (std::size_t i = 0; out.size() < kConsoleBytes - 128; ++i) out += console_line(i);
        out += "  \x1b[1mLocal\x1b[22m:   http://localhost:\x1b[1m5173\x1b[22m/\n";
        return out;
    }();
    return text;
}

void clean_and_read() {
    // The console is cleaned once; the address is read from the cleaned text.
    auto cleaned = strip_ansi_sequences(console());
    benchmark::DoNotOptimize(cleaned.data());
    auto address = extract_local_preview_url_from_clean(cleaned);
    benchmark::DoNotOptimize(address);
}

void BM_MemcpyReference(benchmark::State& state) {
    std::string target(console().size(), '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), console().data(), console().size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(console().size()));
}
BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);

void BM_StripAndExtract(benchmark::State& state) {
    for (auto _ : state) clean_and_read();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(console().size()));
}
BENCHMARK(BM_StripAndExtract)->Unit(benchmark::kMillisecond);

// For information: copying the same bytes into a newly allocated string, which every
// cleaning pass has to do. On machines where first touches of fresh pages are slow this
// alone is several memcpys of a warm buffer.
void BM_CopyIntoFreshString(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        out.resize_and_overwrite(console().size(), [](char* buf, std::size_t n) {
            std::memcpy(buf, console().data(), n);
            return n;
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(console().size()));
}
BENCHMARK(BM_CopyIntoFreshString)->Unit(benchmark::kMillisecond);

// For information: the two halves.
void BM_StripOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(strip_ansi_sequences(console()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(console().size()));
}
BENCHMARK(BM_StripOnly)->Unit(benchmark::kMillisecond);

void BM_ExtractOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(extract_local_preview_url(console()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(console().size()));
}
BENCHMARK(BM_ExtractOnly)->Unit(benchmark::kMillisecond);

void BM_ConsoleTextGoal(benchmark::State& state) {
    double reference = 0;
    double fresh = 0;
    double measured = 0;
    std::string target(console().size(), '\0');
    for (auto _ : state) {
        reference = best_seconds(
            [&] {
                std::memcpy(target.data(), console().data(), console().size());
                benchmark::ClobberMemory();
            },
            7);
        fresh = best_seconds(
            [] {
                std::string out;
                out.resize_and_overwrite(console().size(), [](char* buf, std::size_t n) {
                    std::memcpy(buf, console().data(), n);
                    return n;
                });
                benchmark::DoNotOptimize(out.data());
            },
            5);
        measured = best_seconds(clean_and_read, 5);
    }
    state.counters["fresh_copy_vs_memcpy"] = fresh / reference;
    const double ratio = measured / reference;
    state.counters["vs_memcpy"] = ratio;
    state.counters["goal_met"] = ratio <= 10.0 ? 1 : 0;
}
BENCHMARK(BM_ConsoleTextGoal)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
