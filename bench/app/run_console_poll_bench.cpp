// The run console's poll at the engine's output window of 256 KiB, drawn offscreen, against
// parsing the same reply line with nlohmann measured in the same run:
//   - a reply with the same output: the console's handling (core render and widget update) at
//     most 0.5 times the parse;
//   - a reply whose window slid (2 KiB dropped at the start, 2 KiB added at the end): at most
//     2 times the parse.
// It also prints the bytes one window reads per second while it polls at 1 Hz.
//
//   QT_QPA_PLATFORM=offscreen build/bench/run_console_poll

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::Json;

constexpr std::size_t kWindow = 256 * 1024;
constexpr std::size_t kSlide = 2 * 1024;
constexpr int kRounds = 15;

// Build output as a dev server writes it: numbered lines of varying length.
std::string outputStream(std::size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
        out += "[vite] hmr update /src/components/Panel" + std::to_string(i % 97) + ".tsx";
        out += std::string(static_cast<std::size_t>(i % 23), '.') + " ok\n";
    }
    out.resize(bytes);
    return out;
}

Json record(std::int64_t revision, std::string output) {
    return {{"revision", revision},
            {"state", "running"},
            {"launch", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
            {"preview", "http://127.0.0.1:5173/"},
            {"previewReady", true},
            {"output", std::move(output)},
            {"outputLimited", true},
            {"target",
             {{"id", "dev"}, {"title", "npm run dev"}, {"command", "npm run dev"}, {"cwd", "."}}}};
}

std::string replyLine(const Json& result) {
    return Json{{"v", 1},
                {"kind", "response"},
                {"id", "8d3f2c1e-0000-4000-8000-000000000001"},
                {"result", result}}
        .dump();
}

double ratioGoal(benchmark::State& state, double goal, double measured, double reference,
                 const char* failure) {
    const double ratio = measured / reference;
    state.counters["measured_ms"] = measured * 1e3;
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["ratio"] = ratio;
    state.counters["goal_met"] = ratio <= goal ? 1 : 0;
    if (ratio > goal) state.SkipWithError(failure);
    return ratio;
}

struct Console {
    vaveviv::app::QtMainQueue main;
    vaveviv::app::ProjectRunPanel panel{main.queue()};
    Console() {
        panel.resize(520, 900);
        panel.console().readyOverride = [] { return true; };
        panel.console().toggleDetails();
        panel.show();
    }
};

void BM_GoalPollSameOutput(benchmark::State& state) {
    Console console;
    const std::string stream = outputStream(kWindow);
    const Json first = record(1, stream);
    console.panel.console().render(first);
    const std::string line = replyLine(record(2, stream));
    const Json same = Json::parse(line)["result"];
    double handle = 0;
    double parse = 0;
    for (auto _ : state) {
        parse = best_seconds([&] { benchmark::DoNotOptimize(Json::parse(line)); }, kRounds);
        handle = best_seconds([&] { console.panel.console().render(same); }, kRounds);
    }
    ratioGoal(state, 0.5, handle, parse, "handling the same output took over 0.5x the parse");
    state.counters["poll_bytes_per_second"] = static_cast<double>(line.size());
}

void BM_GoalPollSlidOutput(benchmark::State& state) {
    Console console;
    const std::string stream = outputStream(kWindow + kSlide * (2 * kRounds + 4));
    std::vector<Json> windows;
    for (std::size_t k = 0; k < 2 * kRounds + 4; ++k)
        windows.push_back(
            record(static_cast<std::int64_t>(k + 1), stream.substr(k * kSlide, kWindow)));
    const std::string line = replyLine(windows[1]);
    double handle = 0;
    double parse = 0;
    for (auto _ : state) {
        std::size_t next = 0;
        console.panel.console().connect({});
        console.panel.console().render(windows[next++]);
        parse = best_seconds([&] { benchmark::DoNotOptimize(Json::parse(line)); }, kRounds);
        handle = best_seconds([&] { console.panel.console().render(windows[next++]); }, kRounds);
    }
    ratioGoal(state, 2.0, handle, parse, "handling a slid window took over 2x the parse");
    state.counters["poll_bytes_per_second"] = static_cast<double>(line.size());
    std::printf("One window polling at 1 Hz reads %zu bytes per second.\n", line.size());
}

BENCHMARK(BM_GoalPollSameOutput)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoalPollSlidOutput)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The console's in-app preview starts a web engine: no GPU here, and no sandbox for root.
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
