// Work done while the display mutex is held, on a stress display of 32 windows, each with
// 250 elements and 64 KiB of HTML. Measured in the same run:
//   - a capture, an undoable click by element id and a move, each one `execute_action`;
//   - R: `window_list_to_compact` of the same windows (one serialisation);
//   - R+H: R followed by one FNV-1a pass over its text.
// Goals: the click at most 1.5x R and the capture at most 1.3x R+H (each serialises the
// windows once and copies them nowhere else); the move at most 5% of R; after 40 clicks the
// undo stack holds at most 32 x R's length x 1.01 bytes (reported as undo_stack_bytes).

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "best_time.hpp"
#include "domain/computer_use.hpp"
#include "plumbing/fnv.hpp"

namespace {

using nlohmann::json;
using dz::domain::VirtualDisplayState;
using dz::domain::types::UiElement;
using dz::domain::types::VirtualWindow;

constexpr int kWindows = 32;
constexpr int kElementsPerWindow = 250;
constexpr std::size_t kHtmlBytes = 64 * 1024;
constexpr int kDisplayRounds = 7;
constexpr int kUndoClicks = 40;

std::string page_html(int window) {
    std::string html = "<html><head><title>Window " + std::to_string(window) + "</title></head><body>";
    int row = 0;
    while (html.size() < kHtmlBytes - 64)
        html += "<div class=\"row\" data-row=\"" + std::to_string(row++) + "\"><span>cell text</span></div>";
    html += "</body></html>";
    return html;
}

VirtualDisplayState stress_display() {
    auto d = VirtualDisplayState::create([] { return std::uint64_t{1700000000000}; });
    d.windows.clear();
    for (int w = 0; w < kWindows; ++w) {
        VirtualWindow window;
        window.id = "win-" + std::to_string(w);
        window.title = "Stress window " + std::to_string(w);
        window.app = "App" + std::to_string(w % 4);
        window.bounds = {0, 0, 1440, 900};
        window.focused = w == 0;
        window.z_order = static_cast<std::uint32_t>(w);
        window.url = "https://vaveviv.test/page/" + std::to_string(w);
        window.html = page_html(w);
        for (int e = 0; e < kElementsPerWindow; ++e) {
            const std::string id = "w" + std::to_string(w) + "-e" + std::to_string(e);
            window.elements.push_back(UiElement::make(id, static_cast<std::uint32_t>(w * kElementsPerWindow + e + 1),
                                                      e % 3 == 0 ? "button" : "textbox", "Element " + id,
                                                      "value of " + id, {(e % 10) * 140, (e / 10) * 36, 120, 30},
                                                      false));
        }
        d.windows.push_back(std::move(window));
    }
    d.active_window_id = "win-0";
    return d;
}

std::size_t undo_stack_bytes(const VirtualDisplayState& d) {
    std::size_t bytes = 0;
    for (const auto& text : d.undo_stack) bytes += text.capacity();
    return bytes;
}

void BM_DisplayLockGoals(benchmark::State& state) {
    auto display = stress_display();
    const json capture = {{"action", "capture"}};
    const json click = {{"action", "click"}, {"element_id", "w0-e125"}};
    const json move = {{"action", "move"}, {"x", 700}, {"y", 400}};

    double r = 0;
    double rh = 0;
    double capture_s = 0;
    double click_s = 0;
    double move_s = 0;
    std::size_t r_length = 0;
    for (auto _ : state) {
        r = best_seconds([&] {
            const std::string text = dz::domain::types::window_list_to_compact(display.windows);
            r_length = text.size();
            benchmark::DoNotOptimize(text.data());
        }, kDisplayRounds);
        rh = best_seconds([&] {
            const std::string text = dz::domain::types::window_list_to_compact(display.windows);
            benchmark::DoNotOptimize(dz::plumbing::fnv1a_32(text));
        }, kDisplayRounds);
        capture_s = best_seconds([&] { benchmark::DoNotOptimize(display.execute_action(capture)); }, kDisplayRounds);
        click_s = best_seconds([&] { benchmark::DoNotOptimize(display.execute_action(click)); }, kDisplayRounds);
        move_s = best_seconds([&] { benchmark::DoNotOptimize(display.execute_action(move)); }, kDisplayRounds);
    }
    for (int i = 0; i < kUndoClicks; ++i) benchmark::DoNotOptimize(display.execute_action(click));
    const double stack_bytes = static_cast<double>(undo_stack_bytes(display));
    const double stack_limit = 32.0 * static_cast<double>(r_length) * 1.01;

    state.counters["r_ms"] = r * 1e3;
    state.counters["r_plus_hash_ms"] = rh * 1e3;
    state.counters["capture_ms"] = capture_s * 1e3;
    state.counters["click_ms"] = click_s * 1e3;
    state.counters["move_ms"] = move_s * 1e3;
    state.counters["click_over_r"] = click_s / r;
    state.counters["capture_over_r_plus_hash"] = capture_s / rh;
    state.counters["move_over_r"] = move_s / r;
    state.counters["undo_stack_bytes"] = stack_bytes;
    state.counters["undo_stack_limit_bytes"] = stack_limit;
    const bool met = click_s <= 1.5 * r && capture_s <= 1.3 * rh && move_s <= 0.05 * r && stack_bytes <= stack_limit;
    state.counters["goals_met"] = met ? 1 : 0;
}
BENCHMARK(BM_DisplayLockGoals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
