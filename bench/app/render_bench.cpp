// Code rendering against plain references measured in the same run:
//   - highlighting a 1 MB Swift-like source: at most 10 times one global match of \w+ over it;
//   - a 20,000-line diff in diff mode: at most 10 times splitting it into lines;
//   - formatting a 50 KB message with 20 fences: at most 3 times highlighting the fence bodies;
//   - the changed declarations of 100 declarations over a 5,000-line diff: at most 2 times 100
//     plain passes over its lines (the work is declarations x lines by design).
//
//   build/bench/render --benchmark_filter=Goal

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/transcript/ChatMarkdownFormatter.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/tutor/CodePedagogy.hpp"
#include "best_time.hpp"

namespace {

using namespace vaveviv::core;

// Cycles through the twelve pieces until the text has at least `bytes` bytes. Pieces go in whole,
// so the result can run over by less than one piece and does not end inside a token or inside the
// two-byte é. Zero gives an empty string.
std::string swiftSource(std::size_t bytes) {
    static constexpr std::string_view kPieces[] = {
        "/// Loads the settings.\n",
        "@MainActor public final class SettingsStore: ObservableObject {\n",
        "    private var cache: [String: Int] = [:] // keyed by name\n",
        "    func load(from url: URL) async throws -> Int {\n",
        "        guard let data = try? Data(contentsOf: url) else { return 0x1F_FF }\n",
        "        let text = \"caf\xC3\xA9 \\(data.count) bytes\" /* inline */\n",
        "        return Self.parse(text) ?? 1_000.5\n",
        "    }\n",
        "}\n",
        "#if DEBUG\n",
        "extension SettingsStore { static let sample = Some(42) }\n",
        "#endif\n",
    };
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) out += kPieces[i % std::size(kPieces)];
    return out;
}

// A pass writes one hunk header and nine body lines, ten in total, so 20,000 lines take 2,000
// passes with hunks starting at 1, 11, 21 and so on. The three file header lines come on top, and
// a count that is no multiple of ten rounds up: 15 gives 20 lines. Changing the number of lines in
// a pass means changing the step of 10 with it.
std::string unifiedDiff(std::size_t lines) {
    std::string out = "diff --git a/x.swift b/x.swift\n--- a/x.swift\n+++ b/x.swift\n";
    for (std::size_t i = 0; i < lines; i += 10) {
        out += "@@ -" + std::to_string(i + 1) + ",8 +" + std::to_string(i + 1) + ",8 @@ func f\n";
        out += "     let value = compute(" + std::to_string(i) + ")\n";
        out += "-    let total = value * 2 + offset\n";
        out += "-    print(\"old \\(total)\")\n";
        out += "+    let total = value * 3 + offset\n";
        out += "+    print(\"new \\(total)\")\n";
        out += "     return total\n";
        out += "     }\n";
        out += "+    // added note " + std::to_string(i) + "\n";
        out += "-    // removed note\n";
    }
    return out;
}

// Copies the pieces between newlines into strings of their own. What follows the last newline
// counts as a line even when it is empty: "a\nb\n" gives "a", "b" and "", and an empty text gives
// one empty line.
std::vector<std::string> splitIntoLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The bodies are the same bytes that stand between the fence markers in `markdown`, so
// highlighting them alone is the share of the formatter's input that is code.
struct Message {
    std::string markdown;
    std::vector<std::string> fenceBodies;
};

Message fencedMessage(std::size_t bytes, std::size_t fences) {
    Message message;
    // 50 KiB over 20 fences gives 2,560 bytes a step. `fences` must not be zero.
    const std::size_t share = bytes / fences;
    for (std::size_t f = 0; f < fences; ++f) {
        std::string prose = "## Step " + std::to_string(f) + "\n\nThe **store** now uses `cache` "
                            "and [the docs](https://example.test) say *why*.\n- one\n- two\n";
        // The body gets what the prose leaves of the share, less 20 bytes that cover the 14 bytes
        // of fence markers. For step 0 the prose is 102 bytes, so the body is asked for 2,438. The
        // sizes are unsigned: a share below the prose plus 20 would wrap to a huge request.
        // Trailing newlines are then dropped, because the closing fence brings its own and a blank
        // last line would otherwise appear in the code.
        std::string body = swiftSource(share - prose.size() - 20);
        while (!body.empty() && body.back() == '\n') body.pop_back();
        message.markdown += prose + "```swift\n" + body + "\n```\n";
        // Moved last, since the markdown above still reads the body.
        message.fenceBodies.push_back(std::move(body));
    }
    return message;
}

struct Tutor {
    std::string diff;
    std::vector<CodeDeclaration> declarations;
    int totalLines;
};

Tutor tutorSample() {
    Tutor tutor;
    tutor.totalLines = 4000;
    for (int i = 0; i < 100; ++i) {
        CodeDeclaration d;
        d.title = "func f" + std::to_string(i);
        d.name = "f" + std::to_string(i);
        d.line = 1 + i * 40;
        tutor.declarations.push_back(std::move(d));
    }
    tutor.diff = unifiedDiff(5000);
    return tutor;
}

// Publishes both times in milliseconds and fails the run with `failure` when the ratio is above
// the goal. A ratio equal to the goal passes. The times must come from the same run, as the ratio
// is what makes the limit hold across machines of different speed.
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

void BM_GoalHighlightSource(benchmark::State& state) {
    const std::string source = swiftSource(1024 * 1024);
    // Built before the timing, so compiling the pattern does not count towards the reference.
    const Regex words(R"(\w+)");
    double highlight = 0, match = 0;
    for (auto _ : state) {
        highlight = best_seconds(
            [&] { benchmark::DoNotOptimize(CodeOutline::highlight(source, false, 12)); }, 5);
        match = best_seconds([&] { benchmark::DoNotOptimize(words.findAll(source)); }, 5);
    }
    ratioGoal(state, 10, highlight, match, "highlighting is over ten times one word match");
}
// One iteration is enough because the repeated rounds happen inside `best_seconds`; more
// iterations would overwrite the two times, not combine them.
BENCHMARK(BM_GoalHighlightSource)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GoalHighlightDiff(benchmark::State& state) {
    const std::string diff = unifiedDiff(20000);
    double highlight = 0, split = 0;
    for (auto _ : state) {
        highlight =
            best_seconds([&] { benchmark::DoNotOptimize(CodeOutline::highlight(diff, true, 12)); },
                         7);
        split = best_seconds([&] { benchmark::DoNotOptimize(splitIntoLines(diff)); }, 7);
    }
    ratioGoal(state, 10, highlight, split, "diff styling is over ten times splitting the lines");
}
BENCHMARK(BM_GoalHighlightDiff)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GoalFormatMessage(benchmark::State& state) {
    const Message message = fencedMessage(50 * 1024, 20);
    double format = 0, fences = 0;
    for (auto _ : state) {
        format = best_seconds(
            [&] {
                benchmark::DoNotOptimize(
                    ChatMarkdownFormatter::format(message.markdown, 13, false));
            },
            9);
        // The reference covers the code alone. If the fences cost as much inside the formatter, a
        // goal of 3 leaves twice that time for prose, lists and block splitting.
        fences = best_seconds(
            [&] {
                for (const auto& body : message.fenceBodies)
                    benchmark::DoNotOptimize(CodeOutline::highlight(body, false, 11.5));
            },
            9);
    }
    ratioGoal(state, 3, format, fences, "formatting is over three times its fences' highlighting");
}
BENCHMARK(BM_GoalFormatMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GoalChangedSymbols(benchmark::State& state) {
    const Tutor tutor = tutorSample();
    double changed = 0, passes = 0;
    for (auto _ : state) {
        changed = best_seconds(
            [&] {
                benchmark::DoNotOptimize(CodePedagogy::changedSymbolNames(
                    tutor.diff, tutor.declarations, tutor.totalLines));
            },
            5);
        // One plain pass per declaration: walk the lines and look at each first character.
        passes = best_seconds(
            [&] {
                // Counting gives the passes a result that `DoNotOptimize` can keep alive; without
                // it the loops could be removed. A pass finds three '+' lines in each of the 500
                // hunks plus the "+++" header, 1,501 in total, and 100 passes make 150,100.
                std::size_t marks = 0;
                for (std::size_t d = 0; d < tutor.declarations.size(); ++d) {
                    std::size_t start = 0;
                    while (start < tutor.diff.size()) {
                        auto end = tutor.diff.find('\n', start);
                        // A last line without a newline ends at the end of the text. Setting
                        // `start` to one past that then stops the loop.
                        if (end == std::string::npos) end = tutor.diff.size();
                        if (end > start && tutor.diff[start] == '+') ++marks;
                        start = end + 1;
                    }
                }
                benchmark::DoNotOptimize(marks);
            },
            5);
    }
    ratioGoal(state, 2, changed, passes, "changed declarations take over twice the plain passes");
}
BENCHMARK(BM_GoalChangedSymbols)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
