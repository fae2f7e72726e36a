// Grounding against extraction, measured in the same run on one display of 300 elements:
//   - E: `extract_scene_from_display` of that display (one pass copying every element);
//   - G: `ground_action` of a click on the chosen target, 50 of the 300 targets lying in
//     front of it and overlapping it (the occluder walk and the union-area sweep).
// Goal: G at most 10x E.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "best_time.hpp"
#include "core/spatial_engine.hpp"
#include "domain/computer_use.hpp"
#include "domain/spatial_mediator.hpp"

namespace {

using dz::core::SpatialInteractionEngine;
using dz::domain::VirtualDisplayState;
using dz::domain::types::UiElement;

constexpr int kElements = 300;
constexpr int kOverlapping = 50;
constexpr int kGroundingRounds = 200;

// The chosen target sits at (400, 300) with size 400 x 200; the overlapping ones are thin
// enabled strips in front of it (a higher z order, so a second window-like layer), together
// covering less than the occlusion limit.
VirtualDisplayState bench_display() {
    auto d = VirtualDisplayState::create([] { return std::uint64_t{1700000000000}; });
    auto& elements = d.windows[0].elements;
    elements.clear();
    elements.push_back(UiElement::make("chosen", 1, "button", "Chosen", "", {400, 300, 400, 200}, false));
    for (int i = 1; i < kElements; ++i) {
        const std::string id = "e" + std::to_string(i);
        const auto mark = static_cast<std::uint32_t>(i + 1);
        if (i <= kOverlapping) {
            elements.push_back(UiElement::make(id, mark, "button", id, "", {400 + (i * 7) % 380, 300 + (i * 3) % 180, 3, 15},
                                               false));
        } else {
            elements.push_back(UiElement::make(id, mark, "button", id, "", {(i % 20) * 70, 700 + (i / 20) * 10, 60, 8},
                                               false));
        }
    }
    return d;
}

void BM_GroundingGoal(benchmark::State& state) {
    const auto display = bench_display();
    auto scene = SpatialInteractionEngine::extract_scene_from_display(display);
    for (int i = 1; i <= kOverlapping; ++i) scene.targets[static_cast<std::size_t>(i)].z_order = 5;
    dz::domain::SpatialActionMediator mediator("win-main-1", 1440, 900);
    mediator.update_scene(scene);
    dz::domain::types::SpatialActionContract click;
    click.target_selector = "chosen";

    double extract_s = 0;
    double ground_s = 0;
    bool grounded = false;
    for (auto _ : state) {
        extract_s = best_seconds(
            [&] { benchmark::DoNotOptimize(SpatialInteractionEngine::extract_scene_from_display(display)); }, kGroundingRounds);
        ground_s = best_seconds(
            [&] {
                const auto result = mediator.ground_action(click);
                grounded = result.success;
                benchmark::DoNotOptimize(result);
            },
            kGroundingRounds);
    }
    state.counters["extract_us"] = extract_s * 1e6;
    state.counters["ground_us"] = ground_s * 1e6;
    state.counters["ground_over_extract"] = ground_s / extract_s;
    state.counters["grounded"] = grounded ? 1 : 0;
    state.counters["goals_met"] = grounded && ground_s <= 10 * extract_s ? 1 : 0;
}
BENCHMARK(BM_GroundingGoal)->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace
