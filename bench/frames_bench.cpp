// Reading streamed event payloads into the fast frame, against building a full JSON value of
// the same bytes with nlohmann's parser. The fast read is meant to take at most half the time.
//
//   build/bench/dz_benchmarks --benchmark_filter=Payloads

#include <algorithm>
#include <array>
#include <string_view>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "domain/types/sse_fast_frame.hpp"

namespace {

using namespace std::string_view_literals;

// Payloads as they arrive in the data lines of real streams: Chat Completions chunks,
// Responses events and Anthropic Messages events, mostly text and argument increments.
constexpr std::array kPayloads = {
    // Chat Completions
    R"({"id":"chatcmpl-AcW8qk2LrZx0tH7yQb1N5mVdEp3sF","object":"chat.completion.chunk","created":1733912845,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_f785eb5f47","choices":[{"index":0,"delta":{"content":" the"},"logprobs":null,"finish_reason":null}]})"sv,
    R"({"id":"chatcmpl-AcW8qk2LrZx0tH7yQb1N5mVdEp3sF","object":"chat.completion.chunk","created":1733912845,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_f785eb5f47","choices":[{"index":0,"delta":{"content":"\n\n```cpp\nint main() {\n"},"logprobs":null,"finish_reason":null}]})"sv,
    R"({"id":"chatcmpl-AcW8rN4bT6Gx1yUq0kEz9Lc2HjWmV","object":"chat.completion.chunk","created":1733912846,"model":"gpt-4o-2024-08-06","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"path\":\"src/"}}]},"logprobs":null,"finish_reason":null}]})"sv,
    R"({"id":"chatcmpl-AcW8rN4bT6Gx1yUq0kEz9Lc2HjWmV","object":"chat.completion.chunk","created":1733912846,"model":"gpt-4o-2024-08-06","choices":[{"index":0,"delta":{"role":"assistant","content":"","refusal":null},"finish_reason":null}]})"sv,
    // Responses
    R"({"type":"response.output_text.delta","sequence_number":42,"item_id":"msg_6759a1d2c8e48190a5f3b0e7d4c2a91b0c6e3f5d7a9b1c24","output_index":0,"content_index":0,"delta":" function","logprobs":[]})"sv,
    R"({"type":"response.output_text.delta","sequence_number":43,"item_id":"msg_6759a1d2c8e48190a5f3b0e7d4c2a91b0c6e3f5d7a9b1c24","output_index":0,"content_index":0,"delta":" returns early when the list is empty.","logprobs":[]})"sv,
    R"({"type":"response.function_call_arguments.delta","sequence_number":17,"item_id":"fc_6759a1d3f1b08190b7e2c4d6a8f0e1c30d2b4f6a8c0e1d35","output_index":1,"delta":"{\"command\":\"cargo test -q"})"sv,
    // Anthropic Messages
    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Here is the updated function with the bounds check moved before the loop."}})"sv,
    R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"src/main.rs\", \"start"}})"sv,
    R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":89,"cache_read_input_tokens":0}})"sv,
};

// Evaluated at compile time, so a payload added outside the range stops the build. The sizes are
// those of the raw literals: an escape such as \n inside one counts as two bytes, and the
// terminating null is not counted.
static_assert(std::ranges::all_of(kPayloads, [](std::string_view p) { return p.size() >= 100 && p.size() <= 300; }),
              "captured payloads are 100 to 300 bytes each");

// Bytes in one pass over the payloads. The sum is signed 64-bit because the benchmark library's
// counters take that type, and both benchmarks scale it by their iteration count.
std::int64_t total_bytes() {
    std::int64_t n = 0;
    for (auto p : kPayloads) n += static_cast<std::int64_t>(p.size());
    return n;
}

void BM_PayloadsFastFrame(benchmark::State& state) {
    // Untimed check that the reader accepts each payload. The timed loop ignores the outcome, so a
    // payload refused early would otherwise count as a very fast read.
    for (auto p : kPayloads) {
        if (!dz::domain::types::read_sse_fast_frame(p)) {
            state.SkipWithError("a sample payload does not read as a fast frame");
            // SkipWithError only marks the run as failed and does not leave the function, so the
            // return is what skips the loop and the counters.
            return;
        }
    }
    // One iteration reads all ten payloads, so the reported time per iteration covers ten frames,
    // not one.
    for (auto _ : state) {
        for (auto p : kPayloads) {
            auto frame = dz::domain::types::read_sse_fast_frame(p);
            // Keeps the compiler from dropping a read whose result is otherwise unused.
            benchmark::DoNotOptimize(frame);
        }
    }
    // Set after the loop, once the iteration count is final: 1,000 iterations report 10,000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPayloads.size()));
    state.SetBytesProcessed(state.iterations() * total_bytes());
}
// The filter in the command above matches on "Payloads", so both benchmark names must keep that
// word to run side by side.
BENCHMARK(BM_PayloadsFastFrame);

void BM_PayloadsNlohmannParse(benchmark::State& state) {
    for (auto _ : state) {
        for (auto p : kPayloads) {
            // With exceptions off, malformed input gives a discarded value instead of throwing.
            // The value is destroyed at the end of each pass of the inner loop, so the time
            // includes freeing the tree as well as building it.
            auto value = nlohmann::json::parse(p, nullptr, /*allow_exceptions=*/false);
            benchmark::DoNotOptimize(value);
        }
    }
    // Same factors as in the fast frame benchmark, so the items and bytes per second of the two
    // compare directly.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPayloads.size()));
    state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_PayloadsNlohmannParse);

} // namespace
