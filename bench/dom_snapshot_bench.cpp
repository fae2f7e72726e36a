// The browser's page scanner on a project-sized page. Measured in the same run:
//   - L: one ASCII lower-casing copy of a 64 KiB page (scripts, styles, 250 interactive tags
//     and running text);
//   - S64: `snapshot_html_dom` of that page;
//   - S4M: `snapshot_html_dom` of a 4 MiB page that begins with the same 64 KiB.
// Goals: S64 at most 50x L (a fixed number of passes, never a rescan per block or tag) and
// S4M at most 1.5x S64 (the page is cut to 64 KiB before anything else is read).

#include <string>

#include <benchmark/benchmark.h>

#include "best_time.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/dom_and_cua/html_dom.hpp"

namespace {

namespace cua = dz::plumbing::dom_and_cua;

constexpr std::size_t kPageBytes = 64 * 1024;
constexpr std::size_t kLargePageBytes = 4 * 1024 * 1024;
constexpr int kSnapshotRounds = 15;

std::string project_page() {
    std::string page = "<html><head><title>Kanban board</title><style>.card{color:red}</style></head><body>";
    for (int i = 0; i < 250; ++i) {
        if (i % 25 == 0) page += "<script>window.cards = (window.cards || 0) + 1; if (a > b) {}</script>";
        if (i % 50 == 0) page += "<style>.lane-" + std::to_string(i) + " > .card { margin: 4px }</style>";
        page += "<section class=\"lane\"><p>Card " + std::to_string(i) +
                " moves work across the board while the team reviews it together.</p>";
        switch (i % 4) {
        case 0: page += "<button id=\"move-" + std::to_string(i) + "\" aria-label=\"Move card\">Move</button>"; break;
        case 1: page += "<a href=\"/cards/" + std::to_string(i) + "\">Open card</a>"; break;
        case 2: page += "<input type=\"text\" placeholder=\"Rename card\" name=\"c" + std::to_string(i) + "\">"; break;
        default: page += "<div role=\"checkbox\" onclick=\"toggle(this)\">Done</div>"; break;
        }
        page += "</section>";
    }
    while (page.size() < kPageBytes) page += "<p>Running text of the board's footer, repeated to fill the page.</p>";
    page.resize(kPageBytes);
    return page;
}

void BM_DomSnapshotGoals(benchmark::State& state) {
    const std::string page = project_page();
    std::string large = page;
    while (large.size() < kLargePageBytes) large += page;
    large.resize(kLargePageBytes);

    double lower_s = 0;
    double page_s = 0;
    double large_s = 0;
    std::size_t elements = 0;
    for (auto _ : state) {
        lower_s = best_seconds([&] { benchmark::DoNotOptimize(dz::plumbing::ascii_lower(page)); }, kSnapshotRounds);
        page_s = best_seconds([&] {
            const auto snapshot = cua::snapshot_html_dom(page, "https://board.test/", 250);
            elements = snapshot["interactiveCount"].get<std::size_t>();
            benchmark::DoNotOptimize(snapshot);
        }, kSnapshotRounds);
        large_s = best_seconds([&] { benchmark::DoNotOptimize(cua::snapshot_html_dom(large, "https://board.test/", 250)); },
                               kSnapshotRounds);
    }
    state.counters["lower_us"] = lower_s * 1e6;
    state.counters["snapshot_64k_us"] = page_s * 1e6;
    state.counters["snapshot_4m_us"] = large_s * 1e6;
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["snapshot_over_lower"] = page_s / lower_s;
    state.counters["large_over_page"] = large_s / page_s;
    const bool met = page_s <= 50 * lower_s && large_s <= 1.5 * page_s && elements == 250;
    state.counters["goals_met"] = met ? 1 : 0;
}
BENCHMARK(BM_DomSnapshotGoals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
