// Engine frames through the whole receiving path: a pipe from a worker process, the frame
// reader (splitting, UTF-8 check, JSON parse and protocol check on its own thread) and the
// runtime client's receive (identity, sequence and activity checks) up to the window's event
// callback. Goal: 100,000 activity frames of about 1 KiB take at most three times nlohmann's
// parse of the same lines, measured in the same run.
//
//   build/bench/app_frames --benchmark_filter=Goals

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::EngineManager;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::RunSleepAssertion;
using vaveviv::core::RuntimeClient;

// Sets the number of lines generated, the number of events that must arrive, and the divisor for
// the mean frame size.
constexpr int kFrames = 100000;
constexpr double kGoalRatio = 3.0;

// A worker that answers the handshake and, asked for "flood", writes the frames file.
constexpr std::string_view kWorker = R"sh(#!/bin/sh
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
  case "$line" in
    *'"method":"hello"'*) printf '{"v":1,"kind":"response","id":"%s","result":{"protocol":1,"workspace":"w","session":"s","runtime":"r"}}\n' "$id" ;;
    *'"method":"snapshot"'*) printf '{"v":1,"kind":"response","id":"%s","result":{"workspace":"w","session":"s","runtime":"r","runs":[]}}\n' "$id" ;;
    *'"method":"flood"'*) cat "$FRAMES"; printf '{"v":1,"kind":"response","id":"%s","result":{}}\n' "$id" ;;
  esac
done
)sh";

// Builds one compact JSON line. Both counters are n + 1, so n = 0 gives "activity-0" with seq 1,
// and the numbers rise without gaps. The workspace, session and runtime values must match the
// worker's handshake reply, because the client checks them. The 800 filler bytes bring a frame to
// about 1 KiB.
std::string activityFrame(int n) {
    Json payload = {{"run", "run-1"},
                    {"activityId", "activity-" + std::to_string(n)},
                    {"sequence", n + 1},
                    {"phase", "executing"},
                    {"status", "in_progress"},
                    {"message", std::string(600, 'm')},
                    {"detail", std::string(200, 'd')},
                    {"elapsedMs", 12.5},
                    {"timestamp", 1765000000000.0 + n},
                    {"metadata", {{"scope", "activity"}, {"source", "engine"},
                                  {"itemType", "tool"}, {"operation", "execute"},
                                  {"files", {"src/main.cpp"}}}}};
    return Json{{"v", 1}, {"kind", "event"}, {"type", "activity"}, {"workspace", "w"},
                {"session", "s"}, {"runtime", "r"}, {"seq", n + 1}, {"payload", payload}}
        .dump();
}

// Holds the same frames twice: as a file for the worker to write out and as lines in memory for
// the reference parse, so both sides work on identical text.
struct Sample {
    std::string folder;
    std::vector<std::string> lines;
    std::size_t bytes = 0;

    Sample() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vaveviv-frames-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        // This stream is flushed and closed when the constructor ends, before a worker can read
        // the file.
        std::ofstream frames(folder + "/frames.jsonl");
        for (int i = 0; i < kFrames; ++i) {
            lines.push_back(activityFrame(i));
            frames << lines.back() << '\n';
            bytes += lines.back().size() + 1;
        }
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable and started.
        std::ofstream(folder + "/worker.sh") << kWorker;
        std::filesystem::permissions(folder + "/worker.sh", std::filesystem::perms::owner_all);
    }
    ~Sample() {
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

// Connects a client, asks for the flood and waits for every frame; true when all arrived.
bool receiveAll(const Sample& sample, double& seconds) {
    // Declared before the client, because the dependencies keep its address and locals are
    // destroyed in reverse order.
    MainQueue main;
    RuntimeClient::Dependencies deps;
    deps.main = &main;
    deps.engines = EngineManager({sample.folder, sample.folder, sample.folder, false});
    // The script finds sed and cat through PATH, and its flood branch reads the file named by
    // FRAMES.
    deps.environment = {{"PATH", "/usr/bin:/bin"},
                        {"VAVEVIV_MICRO", sample.folder + "/worker.sh"},
                        {"FRAMES", sample.folder + "/frames.jsonl"},
                        {"FENDRELGIT_MODE", "disabled"}};
    auto client = RuntimeClient::create(std::move(deps), std::nullopt, std::nullopt, 600,
                                        std::make_shared<RunSleepAssertion>(nullptr, nullptr));
    int events = 0;
    bool connected = false;
    client->onEvent = [&](const Json& frame) { events += frame["kind"] == "event"; };
    client->onConnection = [&](const std::string& text) { connected = text == "Connected"; };
    client->start(sample.folder);
    // Also stops waiting when the client closes, so a worker that fails to start ends the round.
    // In that case seconds is left unset.
    if (!main.runUntil([&] { return connected || client->closed(); }) || !connected) return false;
    // The clock starts after the handshake, which keeps process start and the first replies out of
    // the measurement.
    const auto t0 = std::chrono::steady_clock::now();
    bool answered = false;
    // The worker writes this reply after the whole file, so it follows the last frame in the pipe.
    // An error result leaves answered false.
    client->request("flood", Json::object(), "flood", [&](const auto& result) {
        answered = result.has_value();
    });
    main.runUntil([&] { return answered || client->closed(); }, std::chrono::seconds(120));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    client->fail("Done.");
    // The exact count makes a lost or a repeated frame fail the round.
    return answered && events == kFrames;
}

// The reference: a plain parse of the lines in memory, without pipe, thread or checks.
double parseAll(const Sample& sample) {
    return best_seconds(
        [&] {
            for (const auto& line : sample.lines) benchmark::DoNotOptimize(Json::parse(line));
        },
        3);
}

void BM_Goals(benchmark::State& state) {
    const Sample sample;
    double through = 0, parse = 0;
    for (auto _ : state) {
        // Larger than a real time, so the first round replaces it.
        double best = 1e300;
        for (int round = 0; round < 3; ++round) {
            double seconds = 0;
            if (!receiveAll(sample, seconds)) {
                // One failed round ends the benchmark before the counters are set, since a time
                // for partial delivery would mean nothing.
                state.SkipWithError("the frames did not all arrive");
                return;
            }
            best = std::min(best, seconds);
        }
        through = best;
        parse = parseAll(sample);
    }
    state.counters["frames"] = kFrames;
    state.counters["mean_frame_bytes"] = static_cast<double>(sample.bytes) / kFrames;
    state.counters["client_ms"] = through * 1e3;
    state.counters["nlohmann_parse_ms"] = parse * 1e3;
    state.counters["client_over_parse"] = through / parse;
    // For example, 900 ms through the client against 400 ms of parsing is 2.25, which meets the
    // goal of 3.
    state.counters["goal_met"] = through / parse <= kGoalRatio ? 1 : 0;
}
BENCHMARK(BM_Goals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
