// The recent-change tint of a 64 KiB file page with 4,000 changed lines, offscreen with the
// pinned DejaVu Sans, against laying out the same text in the same kind of view, measured in
// the same run: reading git's diff, placing its lines on the page, building the tint and
// drawing the view with it takes at most the time of setting the text and drawing the view.
//
//   QT_QPA_PLATFORM=offscreen build/bench/recent_change_tint

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QPlainTextEdit>
#include <benchmark/benchmark.h>

#include "VavevivCode/inspector/RecentChangeTint.hpp"
#include "VavevivCodeCore/inspector/RecentChanges.hpp"
#include "best_time.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;

constexpr int kRounds = 9;
constexpr std::size_t kPageBytes = 64 * 1024;
constexpr int kChangedLines = 4000;

// About 5,500 lines of short code filling 64 KiB.
QString pageText() {
    std::string text;
    for (int line = 0; text.size() < kPageBytes; ++line)
        text += "let v" + std::to_string(line) + "=1\n";
    text.resize(kPageBytes);
    return QString::fromStdString(text);
}

// A diff whose hunks change 4,000 of those lines: in every four, one modified and two added.
std::string diffText() {
    std::string diff = "diff --git a/f b/f\n--- a/f\n+++ b/f\n";
    int changed = 0;
    for (int line = 1; changed < kChangedLines; line += 4) {
        diff += "@@ -" + std::to_string(line) + " +" + std::to_string(line) + ",3 @@\n";
        diff += "-let old=0\n+let v=2\n+let w=3\n+let x=4\n";
        changed += 3;
    }
    return diff;
}

void BM_GoalTintWithinLayout(benchmark::State& state) {
    const auto text = pageText();
    const auto diff = diffText();
    QPlainTextEdit view;
    view.resize(900, 700);
    view.show();
    const auto layout = [&] {
        view.setPlainText(text);
        view.viewport()->repaint();
    };
    double reference = 0;
    double tint = 0;
    std::size_t tinted = 0;
    for (auto _ : state) {
        reference = best_seconds(layout, kRounds);
        layout();
        tint = best_seconds(
            [&] {
                const auto changes = core::RecentChanges::parse(diff);
                const auto page = changes.onPage(1, view.document()->blockCount());
                const auto tints = app::recentChangeTints(*view.document(), page);
                tinted = static_cast<std::size_t>(tints.size());
                view.setExtraSelections(tints);
                view.viewport()->repaint();
            },
            kRounds);
    }
    const double ratio = tint / reference;
    state.counters["tint_ms"] = tint * 1e3;
    state.counters["layout_ms"] = reference * 1e3;
    state.counters["tinted_lines"] = static_cast<double>(tinted);
    state.counters["ratio"] = ratio;
    state.counters["goal_met"] = ratio <= 1.0 ? 1 : 0;
    if (tinted < kChangedLines) state.SkipWithError("fewer lines were tinted than changed");
    if (ratio > 1.0) state.SkipWithError("tinting took longer than laying out the page");
}

BENCHMARK(BM_GoalTintWithinLayout)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
