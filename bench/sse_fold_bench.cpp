// Folding streamed answers: throughput of the event-stream aggregator on a 16 MiB Chat
// Completions delta stream (events of about 60 bytes) and on Anthropic and Responses text
// streams, fed in 1 KiB and 16 KiB chunks, with the fast frame path on and off. Each run
// also copies the same bytes in the same chunks with memcpy; "x_memcpy" is the fold's time
// over that copy's time.
//
// The spread-object run checks that a JSON object sent over many data lines (without blank
// lines, which makes the aggregator look for the end of each value) folds within twice the
// per-byte time of the same object on one line: the data is scanned once, not parsed again
// for every line.
//
//   build/bench/dz_benchmarks --benchmark_filter='BM_Fold'

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "infrastructure/providers/http_provider_helpers.hpp"
#include "infrastructure/providers/sse_and_response_parsers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using dz::infrastructure::IncrementalSseAggregator;

constexpr std::size_t kStreamBytes = 16 * 1024 * 1024;

enum StreamKind { kChat = 0, kAnthropic = 1, kResponses = 2 };

std::string build_stream(StreamKind kind) {
    // Rotating text pieces of ordinary length, some with escapes and non-ASCII letters.
    const std::vector<std::string> pieces = {"The fn ", "returns ", "early; ", "caf\xC3\xA9 ", "\\\"ok\\\" ",
                                             "when ", "lists ", "are empty"};
    std::string out;
    out.reserve(kStreamBytes + 256);
    for (std::size_t i = 0; out.size() < kStreamBytes; ++i) {
        const std::string& text = pieces[i % pieces.size()];
        switch (kind) {
        case kChat: out += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"}}]}\n\n"; break;
        case kAnthropic:
            out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
                   "{\"type\":\"text_delta\",\"text\":\"" + text + "\"}}\n\n";
            break;
        case kResponses:
            out += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":"
                   "\"msg_1\",\"output_index\":0,\"content_index\":0,\"delta\":\"" + text + "\"}\n\n";
            break;
        }
    }
    // A stream without its dialect's end is refused as cut off.
    switch (kind) {
    case kChat: out += "data: [DONE]\n\n"; break;
    case kAnthropic: out += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"; break;
    case kResponses: out += "data: {\"type\":\"response.completed\",\"response\":{\"output\":[]}}\n\n"; break;
    }
    return out;
}

const std::string& stream(StreamKind kind) {
    static const std::string streams[] = {build_stream(kChat), build_stream(kAnthropic), build_stream(kResponses)};
    return streams[kind];
}

// Folds `body` in chunks of `chunk` bytes; returns false when the fold failed.
bool fold(std::string_view body, std::size_t chunk, bool fast_frames) {
    IncrementalSseAggregator aggregator("openai", dz::infrastructure::extract_openai_usage,
                                        std::numeric_limits<std::uint64_t>::max());
    aggregator.set_fast_frames_enabled(fast_frames);
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        if (!aggregator.push_bytes(body.substr(at, chunk))) return false;
    }
    auto response = std::move(aggregator).finish();
    benchmark::DoNotOptimize(response);
    return response.has_value() && response->content.has_value();
}

void copy_chunks(std::string_view body, std::size_t chunk, std::vector<char>& sink) {
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::size_t n = std::min(chunk, body.size() - at);
        std::memcpy(sink.data() + at, body.data() + at, n);
        benchmark::ClobberMemory();
    }
}

// Args: stream kind, chunk bytes, fast frames (1 or 0).
void BM_Fold(benchmark::State& state) {
    const auto& body = stream(static_cast<StreamKind>(state.range(0)));
    const auto chunk = static_cast<std::size_t>(state.range(1));
    const bool fast_frames = state.range(2) != 0;
    std::vector<char> sink(body.size());

    double fold_seconds = 0;
    double copy_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!fold(body, chunk, fast_frames)) {
            state.SkipWithError("the stream did not fold");
            return;
        }
        const auto folded = Clock::now();
        copy_chunks(body, chunk, sink);
        const auto copied = Clock::now();
        const double fold_time = std::chrono::duration<double>(folded - start).count();
        fold_seconds += fold_time;
        copy_seconds += std::chrono::duration<double>(copied - folded).count();
        state.SetIterationTime(fold_time);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
    state.counters["x_memcpy"] = copy_seconds > 0 ? fold_seconds / copy_seconds : 0;
}
BENCHMARK(BM_Fold)
    ->ArgNames({"stream", "chunk", "fast"})
    ->ArgsProduct({{kChat, kAnthropic, kResponses}, {1024, 16 * 1024}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One Chat chunk object with `members` extra members, either on one data line or with each
// member on a data line of its own.
std::string spread_object_event(std::size_t members, bool one_line) {
    const char* separator = one_line ? "" : "\ndata: ";
    std::string out = "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]";
    for (std::size_t i = 0; i < members; ++i) {
        out += separator;
        out += ",\"member_" + std::to_string(i) + "\":[1,2,{\"k\":\"value\"}]";
    }
    out += separator;
    out += "}\n\ndata: [DONE]\n\n";
    return out;
}

double best_seconds_per_byte(const std::string& body) {
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        if (!fold(body, 16 * 1024, true)) return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best / static_cast<double>(body.size());
}

void BM_FoldSpreadObject(benchmark::State& state) {
    const auto members = static_cast<std::size_t>(state.range(0));
    const std::string spread = spread_object_event(members, false);
    const std::string single = spread_object_event(members, true);
    double ratio = 0;
    for (auto _ : state) {
        const double spread_time = best_seconds_per_byte(spread);
        const double single_time = best_seconds_per_byte(single);
        if (spread_time < 0 || single_time < 0) {
            state.SkipWithError("the object did not fold");
            return;
        }
        ratio = spread_time / single_time;
    }
    state.counters["per_byte_vs_one_line"] = ratio;
    if (ratio > 2.0) state.SkipWithError("an object spread over data lines folds more than 2x slower per byte");
}
BENCHMARK(BM_FoldSpreadObject)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
