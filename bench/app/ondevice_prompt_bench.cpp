// Prompt assembly of the on-device service on a large chat request, against the JSON parse of
// the same body that every request goes through first. Goal: assembling the prompt from the
// parsed request takes at most three times the parse, measured in the same run.
//
//   build/bench/ondevice_prompt --benchmark_filter=Goal
//
// The body is 8 MiB: 2,000 messages (user turns, assistant tool calls and tool results of up
// to 64 KiB, partly non-ASCII) and 40 offered tools. Only the newest part of the conversation
// fits the prompt's budget, so characters are counted only as far as that budget reaches.

#include <string>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::OnDevicePlaygroundService;

constexpr std::size_t kBodyBytes = 8 * 1024 * 1024;
constexpr std::size_t kMessages = 2000;
constexpr std::size_t kTools = 40;
constexpr std::size_t kMaxResultBytes = 64 * 1024;
constexpr double kGoalRatio = 3.0;

std::string filler(std::size_t bytes, std::size_t seed) {
    static constexpr std::string_view kPieces[] = {
        "fn main() { println!(\"hi\"); }\n", "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 ",
        "\xE2\x80\x94 line of output\n", "src/module/file.rs:42: warning: unused\n"};
    std::string out;
    for (std::size_t i = seed; out.size() < bytes; ++i) out += kPieces[i % 4];
    // Cut back to a whole character so the body stays valid UTF-8.
    while (out.size() > bytes ||
           (out.size() > 0 && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) ||
           (out.size() > 0 && static_cast<unsigned char>(out.back()) >= 0xC0))
        out.pop_back();
    return out;
}

Json tools() {
    Json out = Json::array();
    for (std::size_t i = 0; i < kTools; ++i) {
        out.push_back({{"type", "function"},
                       {"function",
                        {{"name", "tool_" + std::to_string(i)},
                         {"description", "Does thing " + std::to_string(i) +
                                             ". Then explains the result in some detail."},
                         {"parameters",
                          {{"type", "object"},
                           {"properties",
                            {{"path", {{"type", "string"}, {"description", "Where."}}},
                             {"mode", {{"type", "string"}, {"enum", {"a", "b", "c"}}}},
                             {"limit", {{"type", "integer"}}}}},
                           {"required", {"path"}}}}}}});
    }
    return out;
}

// Three message kinds in turn. Every thirtieth tool result is 64 KiB; the others vary around
// `resultBytes`.
std::string requestBody(std::size_t resultBytes) {
    Json request = {{"model", "apple-playground-coding"}, {"stream", false}, {"tools", tools()}};
    Json messages = Json::array();
    messages.push_back(
        {{"role", "system"}, {"content", "You are careful.\nALWAYS run the tests."}});
    for (std::size_t i = 1; i < kMessages; ++i) {
        const auto id = "call_" + std::to_string(i);
        switch (i % 3) {
        case 1:
            messages.push_back({{"role", "user"},
                                {"content", "Step " + std::to_string(i) + ": " + filler(120, i)}});
            break;
        case 2:
            messages.push_back(
                {{"role", "assistant"},
                 {"content", "Looking."},
                 {"tool_calls",
                  {{{"id", id},
                    {"type", "function"},
                    {"function",
                     {{"name", "tool_" + std::to_string(i % kTools)},
                      {"arguments", R"({"path":"src/file)" + std::to_string(i) + R"(.rs"})"}}}}}}});
            break;
        default:
            const std::size_t bytes =
                i % 30 == 0 ? kMaxResultBytes : resultBytes / 2 + (i * 7919) % resultBytes;
            messages.push_back(
                {{"role", "tool"}, {"tool_call_id", id}, {"content", filler(bytes, i)}});
        }
    }
    request["messages"] = std::move(messages);
    return request.dump();
}

// The body sized to just under 8 MiB: the body grows by the same amount for each byte of
// `resultBytes`, so two trials give the size that fits.
std::string requestBody() {
    constexpr std::size_t kSmall = 4 * 1024, kLarge = 8 * 1024;
    const auto small = static_cast<double>(requestBody(kSmall).size());
    const auto large = static_cast<double>(requestBody(kLarge).size());
    const double perByte = (large - small) / static_cast<double>(kLarge - kSmall);
    const double target = static_cast<double>(kBodyBytes) * 0.97;
    return requestBody(kSmall + static_cast<std::size_t>((target - small) / perByte));
}

void BM_BuildInferencePrompt(benchmark::State& state) {
    const auto value = Json::parse(requestBody());
    for (auto _ : state) {
        auto prompt = OnDevicePlaygroundService::buildInferencePrompt(value);
        benchmark::DoNotOptimize(prompt);
    }
}
BENCHMARK(BM_BuildInferencePrompt)->Unit(benchmark::kMillisecond);

void BM_RequestJsonParse(benchmark::State& state) {
    const auto body = requestBody();
    for (auto _ : state) {
        auto value = Json::parse(body);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_RequestJsonParse)->Unit(benchmark::kMillisecond);

void BM_Goal(benchmark::State& state) {
    const auto body = requestBody();
    const auto value = Json::parse(body);
    state.counters["body_bytes"] = static_cast<double>(body.size());
    if (body.size() > kBodyBytes || body.size() < kBodyBytes * 9 / 10 ||
        value["messages"].size() != kMessages || value["tools"].size() != kTools) {
        state.SkipWithError("the sample request is not what the goal describes");
        return;
    }
    double assemble = 0, parse = 0;
    for (auto _ : state) {
        assemble = best_seconds(
            [&] {
                benchmark::DoNotOptimize(OnDevicePlaygroundService::buildInferencePrompt(value));
            },
            7);
        parse = best_seconds([&] { benchmark::DoNotOptimize(Json::parse(body)); }, 7);
    }
    const double ratio = assemble / parse;
    state.counters["assemble_ms"] = assemble * 1e3;
    state.counters["json_parse_ms"] = parse * 1e3;
    state.counters["assemble_over_parse"] = ratio;
    state.counters["goal_met"] = ratio <= kGoalRatio ? 1 : 0;
    if (ratio > kGoalRatio) state.SkipWithError("prompt assembly is over three times the parse");
}
BENCHMARK(BM_Goal)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
