// The live reveal of an expanded 100 KB diff, offscreen with the pinned DejaVu Sans, each goal
// against a reference measured in the same run:
//   - stepping from start to end with nextTokenBoundary (character boundaries found once) takes
//     in total at most 3 times one grapheme pass over the text with the break iterator;
//   - one tick at 90 % revealed (the step, its rendering and handing the text to the view's
//     document) takes at most a quarter of one full rendering of the whole diff into a document.
//
//   QT_QPA_PLATFORM=offscreen build/bench/live_diff_reveal

#include <cstdlib>
#include <string>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>
#include <benchmark/benchmark.h>

#include "VavevivCode/transcript/TranscriptTextDocuments.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/transcript/StreamingDiffReveal.hpp"
#include "best_time.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;

// Rounds per timing in the first benchmark, and the largest number of timed ticks in the second.
constexpr int kRounds = 9;

// Adds whole hunks until the text has at least the given size, so it ends slightly above it and
// never inside a line. Hunk 3, for example, starts with "@@ -30,7 +30,7 @@ fn handler_3()". The
// text is plain ASCII.
std::u16string bigDiff(std::size_t bytes) {
    std::string text = "diff --git a/src/x.rs b/src/x.rs\n--- a/src/x.rs\n+++ b/src/x.rs\n";
    for (int hunk = 0; text.size() < bytes; ++hunk) {
        text += "@@ -" + std::to_string(hunk * 10) + ",7 +" + std::to_string(hunk * 10) +
                ",7 @@ fn handler_" + std::to_string(hunk) + "()\n";
        text += "     let input = read(source);\n";
        text += "-    let value = parse(input, " + std::to_string(hunk) + ");\n";
        text += "+    let value = parse_strict(input, " + std::to_string(hunk) + ")?;\n";
        text += "     if value.is_empty() { return Ok(()); }\n";
        text += "+    log::debug!(\"parsed {} entries\", value.len());\n";
        text += "     store(value);\n";
    }
    return core::utf16(text);
}

// Takes both times in seconds, records them in milliseconds and fails the benchmark when the ratio
// is above the goal. A tick of 2 ms against a rendering of 10 ms gives 0.2, which meets 0.25.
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

void BM_GoalStepThrough(benchmark::State& state) {
    const auto text = bigDiff(100 * 1024);
    double stepping = 0;
    double pass = 0;
    for (auto _ : state) {
        pass = best_seconds([&] { benchmark::DoNotOptimize(core::characterBoundaries(text)); },
                            kRounds);
        stepping = best_seconds(
            [&] {
                // Finding the boundaries is part of the timed work, so about one of the three
                // allowed passes is spent here and two remain for the stepping.
                const auto boundaries = core::characterBoundaries(text);
                // The list has one entry more than there are characters, so n is both the
                // character count and the end position.
                const std::size_t n = boundaries.size() - 1;
                std::size_t at = 0;
                // Relies on each call moving forward; a step that returned at unchanged would
                // never finish. Passing n - at allows a step up to the end.
                while (at < n)
                    at = core::StreamingDiffRevealTracker::nextTokenBoundary(text, boundaries, at,
                                                                            n - at);
                benchmark::DoNotOptimize(at);
            },
            kRounds);
    }
    ratioGoal(state, 3.0, stepping, pass, "stepping through took over 3x one grapheme pass");
}

void BM_GoalTickAtNinetyPercent(benchmark::State& state) {
    const auto text = bigDiff(100 * 1024);
    // If no tick gets timed, this value stays and the goal is missed instead of being met by
    // accident.
    double tick = 1e300;
    double full = 0;
    for (auto _ : state) {
        // The reference covers a new document, the highlighting of the whole text, the fill and
        // the layout.
        full = best_seconds(
            [&] {
                QTextDocument document;
                app::TranscriptTextDocuments::prepare(document);
                document.setTextWidth(700);
                app::TranscriptTextDocuments::fill(
                    document, core::CodeOutline::highlight(text, true, 11), app::Appearance::light);
                // Asking for the size makes Qt finish the layout, which would otherwise be left
                // out of the time.
                benchmark::DoNotOptimize(document.documentLayout()->documentSize());
            },
            3);
        // The tracker is used without an object, so its state outlasts a reveal. It is cleared and
        // "bench" is recorded at 0 before the reveal with that key is built.
        core::StreamingDiffRevealTracker::reset();
        core::StreamingDiffRevealTracker::record("bench", 0);
        core::StreamingDiffReveal reveal("bench", text, true);
        // One document receives all the ticks, as an open view would, and has the same width as
        // the reference.
        QTextDocument view;
        app::TranscriptTextDocuments::prepare(view);
        view.setTextWidth(700);
        app::TranscriptTextDocuments::apply(view, reveal.start(), app::Appearance::light);
        // Multiplies before dividing, since 9 / 10 alone is 0 in integers. 102,405 characters give
        // 92,164.
        const std::size_t target = reveal.characters() * 9 / 10;
        // These ticks are not timed; they only bring the reveal to the starting point.
        while (reveal.revealed() < target)
            app::TranscriptTextDocuments::apply(view, reveal.tick(), app::Appearance::light);
        // Each tick advances the reveal and cannot be repeated, so it is timed once and the
        // fastest is kept. The loop stops early when the text is complete.
        for (int round = 0; round < kRounds && !reveal.complete(); ++round) {
            tick = std::min(tick, best_seconds(
                                      [&] {
                                          app::TranscriptTextDocuments::apply(
                                              view, reveal.tick(), app::Appearance::light);
                                          benchmark::DoNotOptimize(
                                              view.documentLayout()->documentSize());
                                      },
                                      1));
        }
    }
    ratioGoal(state, 0.25, tick, full, "one tick at 90% took over a quarter of a full rendering");
}

BENCHMARK(BM_GoalStepThrough)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoalTickAtNinetyPercent)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which chooses its platform when constructed. A
    // value set by the caller is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Has to exist before fonts and documents are used. It removes the options Qt recognizes from
    // argv and leaves the rest for the benchmark library.
    QApplication application(argc, argv);
    // Set before the benchmarks run, so all layouts use the same font.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
