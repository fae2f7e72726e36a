// One progress step of a streamed answer: the aggregator's snapshot plus the live edit
// preview, for a write_file call whose arguments have grown to 1 MiB. Progress runs after
// every chunk that passes the throttle, so its cost must not grow with everything received
// so far. Each run also copies the 1 MiB of arguments with memcpy; "x_memcpy" is the step's
// time over that copy's time (target: at most 10).
//
//   build/bench/dz_benchmarks --benchmark_filter='BM_ProgressStep'

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "infrastructure/providers/http_provider_helpers.hpp"
#include "infrastructure/providers/sse_and_response_parsers.hpp"
#include "plumbing/json_repair.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kArgumentBytes = 1024 * 1024;

// A write_file call streamed as Chat Completions argument deltas of about 4 KiB: the path
// first, then source lines with quotes and escapes, as a model writes a file.
dz::infrastructure::IncrementalSseAggregator streamed_write_file(std::string& arguments) {
    dz::infrastructure::IncrementalSseAggregator aggregator("openai", &dz::infrastructure::extract_openai_usage,
                                                            dz::infrastructure::kResponseBodyCap);
    arguments = R"({"path":"src/generated/module.rs","content":")";
    const std::string line = R"(    let value = format!(\"{}: {}\", key, compute(&input[index]));\n)";
    while (arguments.size() < kArgumentBytes) arguments += line;
    const auto first = nlohmann::json{
        {"choices",
         {{{"index", 0},
           {"delta",
            {{"tool_calls",
              {{{"index", 0}, {"id", "call_1"}, {"function", {{"name", "write_file"}, {"arguments", ""}}}}}}}}}}}};
    (void)aggregator.push_bytes("data: " + first.dump() + "\n\n");
    for (std::size_t at = 0; at < arguments.size(); at += 4096) {
        const auto piece = arguments.substr(at, 4096);
        const auto delta = nlohmann::json{
            {"choices",
             {{{"index", 0}, {"delta", {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", piece}}}}}}}}}}}};
        (void)aggregator.push_bytes("data: " + delta.dump() + "\n\n");
    }
    return aggregator;
}

void BM_ProgressStepOfOneMebibyteWrite(benchmark::State& state) {
    std::string arguments;
    auto aggregator = streamed_write_file(arguments);
    std::vector<char> copy(arguments.size());
    double step_seconds = 0;
    double copy_seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto snapshot = aggregator.stream_snapshot();
        const auto* call = aggregator.last_pending_tool_call();
        auto diff = dz::plumbing::synthesize_streaming_tool_diff(call->name, call->arguments);
        benchmark::DoNotOptimize(snapshot);
        benchmark::DoNotOptimize(diff);
        const auto t1 = Clock::now();
        std::memcpy(copy.data(), arguments.data(), arguments.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double step = std::chrono::duration<double>(t1 - t0).count();
        step_seconds += step;
        copy_seconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(step);
        if (!diff || call->arguments.size() < kArgumentBytes) state.SkipWithError("no preview of the streamed write");
    }
    state.counters["x_memcpy"] = copy_seconds > 0 ? step_seconds / copy_seconds : 0;
    const auto bytes = static_cast<std::int64_t>(arguments.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

} // namespace

BENCHMARK(BM_ProgressStepOfOneMebibyteWrite)->UseManualTime()->Unit(benchmark::kMicrosecond);
