// The transcript's row heights, offscreen with the pinned DejaVu Sans: measuring 200 mixed rows
// (user, agent with 4 KB of Markdown, activity, diff rows with 8-line previews) at widths 600
// and 1000 through TranscriptMessageLayout takes at most 2 times laying out the same texts once
// each with a bare QTextDocument at those widths, measured in the same run.
//
//   QT_QPA_PLATFORM=offscreen build/bench/transcript_heights

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>
#include <benchmark/benchmark.h>

#include "VavevivCode/transcript/TranscriptTextDocuments.hpp"
#include "VavevivCodeCore/transcript/TranscriptMessageLayout.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::TranscriptMessageContent;
using vaveviv::core::TranscriptMessageLayout;
using vaveviv::core::TranscriptRow;

constexpr int kRounds = 9;
constexpr double kWidths[] = {600, 1000};

// Adds whole sections until there are at least `bytes` bytes, so the text may run over by part of
// a section. Sections 0, 3, 6 and so on also carry a fenced Rust block, which mixes code into the
// prose, lists and links.
std::string markdown(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "## Step " + std::to_string(i) + "\n\nThe parser now accepts **trailing commas** "
                "and reports `unexpected token` with its line. See [the notes](https://x.test).\n\n"
                "- first change in `src/parse.rs`\n- second change, *tested*\n\n";
        if (i % 3 == 0) text += "```rust\nfn parse(input: &str) -> Result<Ast, Error> {\n    todo!()\n}\n```\n\n";
    }
    return text;
}

// Even numbers give removed lines and odd ones added lines, starting with a removal. The 40 used
// below make 20 of each, which is what the row's title and `diffStats` say; changing the count
// means changing those strings too.
std::string diff(int changed) {
    std::string text = "diff --git a/src/x.rs b/src/x.rs\n--- a/src/x.rs\n+++ b/src/x.rs\n"
                       "@@ -10,8 +10,8 @@ fn parse\n";
    for (int i = 0; i < changed; ++i)
        text += (i % 2 ? "+    let value = next(token, " : "-    let value = old(token, ") +
                std::to_string(i) + ");\n";
    return text;
}

// Fifty groups of four rows make the 200. The ids carry the group number and a suffix for the kind
// of row, so no two rows share one, while the agent rows share the same body text.
std::vector<TranscriptRow> rows() {
    const auto body = markdown(4096);
    std::vector<TranscriptRow> out;
    for (int i = 0; i < 50; ++i) {
        const auto n = std::to_string(i);
        TranscriptRow user;
        user.id = n + "-user";
        user.title = "You";
        user.text = "Please make the parser accept trailing commas and explain case " + n + ".";
        user.user = true;
        TranscriptRow agent;
        agent.id = n + "-result";
        agent.title = "ZIVI · Completed";
        agent.text = body;
        agent.evidence = "Verified · gpt-5 · Not reviewed";
        TranscriptRow activity;
        activity.id = n + "-activity";
        activity.title = "Activity · 12 · Edited src/parse.rs";
        activity.activity = true;
        activity.evidence = "Editing src/parse.rs · 3 files";
        TranscriptRow d;
        d.id = n + "-diff-a";
        d.title = "Diff · src/x.rs · (+20 / -20)";
        d.activity = true;
        d.diffText = diff(40);
        d.diffFile = "src/x.rs";
        d.diffStats = "(+20 / -20)";
        out.insert(out.end(), {user, agent, activity, d});
    }
    return out;
}

// The texts each row shows, as plain text, for the bare reference.
std::vector<std::string> plainTexts(const TranscriptRow& row) {
    // An agent row gives its title, evidence and Markdown source. The source is used with its
    // markers, so the reference does no Markdown work. For a diff the text comes from the same
    // content function with `false`, the value also passed to `measure` below, so the shortened
    // preview is laid out and not the whole diff.
    std::vector<std::string> texts{row.title};
    if (row.evidence) texts.push_back(*row.evidence);
    if (!row.text.empty()) texts.push_back(row.text);
    if (const auto shown = TranscriptMessageContent::diff(row, false))
        texts.push_back(shown->shownText);
    return texts;
}

void BM_GoalTranscriptHeights(benchmark::State& state) {
    const auto all = rows();
    // Converted to QString ahead of the timing, so the reference pays for layout and not for
    // decoding UTF-8.
    std::vector<std::vector<QString>> texts;
    for (const auto& row : all) {
        texts.emplace_back();
        for (const auto& t : plainTexts(row)) texts.back().push_back(QString::fromStdString(t));
    }
    // Shared by the timed rounds and both widths, so anything it keeps between calls carries over
    // from one round to the next.
    vaveviv::app::QtTranscriptTextMeasurer measurer;
    double layout = 0;
    double bare = 0;
    for (auto _ : state) {
        bare = best_seconds(
            [&] {
                for (const double width : kWidths)
                    for (const auto& row : texts)
                        for (const auto& text : row) {
                            // A new document for each text and width, so no layout is reused and
                            // the reference bears the full cost.
                            QTextDocument document;
                            // Qt's default margin would take space from the width and add to the
                            // height.
                            document.setDocumentMargin(0);
                            document.setPlainText(text);
                            document.setTextWidth(width);
                            // Asking for the size makes Qt finish the layout; without this the
                            // document could be dropped before its lines were broken.
                            benchmark::DoNotOptimize(document.documentLayout()->documentSize());
                        }
            },
            kRounds);
        layout = best_seconds(
            [&] {
                // The same order as the reference: the rows at 600, then again at 1000, which
                // makes 400 measurements a round.
                for (const double width : kWidths)
                    for (const auto& row : all)
                        benchmark::DoNotOptimize(
                            TranscriptMessageLayout::measure(row, width, false, measurer).height);
            },
            kRounds);
    }
    const double ratio = layout / bare;
    state.counters["layout_ms"] = layout * 1e3;
    state.counters["bare_ms"] = bare * 1e3;
    state.counters["ratio"] = ratio;
    // Exactly 2.0 still meets the goal, in line with the strict comparison that reports the error
    // below.
    state.counters["goal_met"] = ratio <= 2.0 ? 1 : 0;
    std::printf("layout %.2f ms, bare %.2f ms, ratio %.2f\n", layout * 1e3, bare * 1e3, ratio);
    if (ratio > 2.0) state.SkipWithError("measuring through the layout took over 2x bare documents");
}

BENCHMARK(BM_GoalTranscriptHeights)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    // Set before the benchmarks run, because text documents without a font of their own take the
    // application's, and another font would change line breaks and heights.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    // Runs after QApplication has removed the Qt options it knows from `argv`, which leaves the
    // benchmark flags to be read here.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
