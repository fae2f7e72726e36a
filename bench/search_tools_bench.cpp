// Workspace search at repository scale, on a generated tree of about 1,450 source files
// (about 30 MB, at most six folders deep) beside a ".git" and a "node_modules" folder that
// every search skips. Goals, each against `rg -j1` visiting the same files in the same run
// (`--hidden --no-ignore -g '!.git' -g '!node_modules'`, the process included):
// - grep_search for a literal that occurs a few dozen times takes at most 5x rg's search for
//   it, and a regular-expression query at most 10x rg's search for the same expression;
// - search_symbols over the tree, and a dry-run batch_replace_regex of the literal, each take
//   at most 5x rg's literal search.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "infrastructure/file_tools/batch_replace.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "infrastructure/file_tools/transaction_journal.hpp"
#include "best_time.hpp"
#include "rg_reference.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = dz::infrastructure::search_tools;

constexpr int kSourceFiles = 1450;
constexpr std::size_t kSearchedFileBytes = 20 * 1024;
constexpr int kLiteralFiles = 36;
constexpr std::string_view kLiteral = "zebra_quota_marker";
constexpr std::string_view kRegex = R"(fn\s+handle_[a-z]+_event\()";

// One line of generated source; each "@" becomes a number.
std::string random_source_line(std::mt19937& rng, int file, int line) {
    static const char* const kShapes[] = {
        "    let value_@ = compute(table[@], offset + @);",
        "    if count_@ > limit { return Err(Error::Overflow(@)); } // @",
        "fn helper_@_@(input: &[u8]) -> usize { input.len() + @ }",
        "    // The cache keeps @ entries; older ones go first (@, @).",
        "pub struct Record@ { id: u64, weight: f32, tag: [u8; @] } // @",
        "    total += weights[@] * factor_@ - @;",
    };
    std::string out = kShapes[rng() % std::size(kShapes)];
    for (int v : {file, line, static_cast<int>(rng() % 1000)}) {
        const auto at = out.find('@');
        if (at == std::string::npos) break;
        out.replace(at, 1, std::to_string(v));
    }
    return out;
}

struct Tree {
    fs::path root;

    Tree() {
        char templ[] = "/tmp/dz-search-bench-XXXXXX";
        if (::mkdtemp(templ) == nullptr) std::abort();
        root = templ;
        std::mt19937 rng(7);
        for (int i = 0; i < kSourceFiles; ++i) {
            // Up to five folders below the root: depth at most six with the file.
            fs::path folder = root;
            const int depth = 1 + i % 5;
            for (int d = 0; d < depth; ++d) folder /= "mod" + std::to_string((i / (d + 1)) % 7);
            fs::create_directories(folder);
            std::string text;
            int line = 0;
            while (text.size() < kSearchedFileBytes) {
                text += random_source_line(rng, i, ++line);
                text += '\n';
                if (line == 40 && i % 9 == 0) {
                    text += "fn handle_" + std::string(1, static_cast<char>('a' + i % 26)) + "_event(e: Event) {}\n";
                }
            }
            if (i % (kSourceFiles / kLiteralFiles) == 0) text += "    let key = \"" + std::string(kLiteral) + "\";\n";
            std::ofstream(folder / ("file" + std::to_string(i) + ".rs"), std::ios::binary) << text;
        }
        // Folders every search leaves alone, holding the literal too.
        for (const char* skipped : {".git/objects", "node_modules/pkg/lib"}) {
            fs::create_directories(root / skipped);
            for (int i = 0; i < 200; ++i) {
                std::ofstream(root / skipped / ("f" + std::to_string(i) + ".js")) << std::string(kLiteral) << "\n"
                                                                                   << std::string(8000, 'q') << "\n";
            }
        }
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

const Tree& tree() {
    static const Tree t;
    return t;
}

// rg -j1 visiting the files the searches visit, its output discarded.
void run_rg(std::string_view pattern, bool fixed) {
    std::vector<std::string> extra;
    if (fixed) extra.push_back("-F");
    extra.push_back("-e");
    extra.push_back(std::string(pattern));
    run_rg_reference(tree().root.string(), std::move(extra));
}

std::size_t grep(std::string_view pattern) {
    auto found = st::execute_grep_search_cancellable(tree().root, pattern, false, 1000, std::nullopt);
    return found ? found->size() : 0;
}

// Every definition of the tree: no record limit cuts the walk short.
std::size_t symbols() {
    return st::extract_workspace_symbols_cancellable(tree().root, tree().root, "", std::nullopt, 10'000'000,
                                                     std::nullopt)
        .size();
}

std::size_t dry_run_replace() {
    dz::infrastructure::SharedJournal journal;
    auto result = st::batch_replace_regex_files(tree().root, tree().root, kLiteral, "x", true, journal);
    return result ? (*result)["totalReplacements"].get<std::size_t>() : 0;
}

void BM_GrepLiteral(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(grep(kLiteral));
}
BENCHMARK(BM_GrepLiteral)->Unit(benchmark::kMillisecond);

void BM_GrepRegex(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(grep(kRegex));
}
BENCHMARK(BM_GrepRegex)->Unit(benchmark::kMillisecond);

void BM_SearchSymbols(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(symbols());
}
BENCHMARK(BM_SearchSymbols)->Unit(benchmark::kMillisecond);

void BM_BatchReplaceDryRun(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dry_run_replace());
}
BENCHMARK(BM_BatchReplaceDryRun)->Unit(benchmark::kMillisecond);

void BM_RipgrepLiteralReference(benchmark::State& state) {
    for (auto _ : state) run_rg(kLiteral, true);
}
BENCHMARK(BM_RipgrepLiteralReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepRegexReference(benchmark::State& state) {
    for (auto _ : state) run_rg(kRegex, false);
}
BENCHMARK(BM_RipgrepRegexReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchGoals(benchmark::State& state) {
    std::size_t literal_hits = 0, regex_hits = 0, symbol_count = 0, replace_count = 0;
    double literal = 0, regex = 0, symbol = 0, replace = 0, rg_literal = 0, rg_regex = 0;
    for (auto _ : state) {
        literal = best_seconds([&] { literal_hits = grep(kLiteral); }, 5);
        regex = best_seconds([&] { regex_hits = grep(kRegex); }, 5);
        symbol = best_seconds([&] { symbol_count = symbols(); }, 5);
        replace = best_seconds([&] { replace_count = dry_run_replace(); }, 5);
        rg_literal = best_seconds([&] { run_rg(kLiteral, true); }, 5);
        rg_regex = best_seconds([&] { run_rg(kRegex, false); }, 5);
    }
    state.counters["literal_hits"] = static_cast<double>(literal_hits);
    state.counters["regex_hits"] = static_cast<double>(regex_hits);
    state.counters["symbols"] = static_cast<double>(symbol_count);
    state.counters["replacements"] = static_cast<double>(replace_count);
    state.counters["grep_literal_ms"] = literal * 1e3;
    state.counters["grep_regex_ms"] = regex * 1e3;
    state.counters["symbols_ms"] = symbol * 1e3;
    state.counters["replace_dry_ms"] = replace * 1e3;
    state.counters["rg_literal_ms"] = rg_literal * 1e3;
    state.counters["rg_regex_ms"] = rg_regex * 1e3;
    state.counters["literal_over_rg"] = literal / rg_literal;
    state.counters["regex_over_rg"] = regex / rg_regex;
    state.counters["symbols_over_rg"] = symbol / rg_literal;
    state.counters["replace_over_rg"] = replace / rg_literal;
    const bool met = literal_hits > 0 && regex_hits > 0 && literal <= 5 * rg_literal && regex <= 10 * rg_regex &&
                     symbol <= 5 * rg_literal && replace <= 5 * rg_literal;
    state.counters["goals_met"] = met ? 1 : 0;
}
BENCHMARK(BM_SearchGoals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
