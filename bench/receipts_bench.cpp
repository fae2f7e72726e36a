// Reading the receipts log: 10,000 lines into TurnReceipt records, against parsing the same
// lines into untyped trees with nlohmann's own parser as the reference. Reading records
// should take no longer than the reference.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "domain/turn_receipt.hpp"

namespace {

// Both benchmarks walk the same compact receipt strings, which are built on first use and then
// kept for the life of the process. Each takes its reference to them before its timed loop, so
// building and serialising the receipts never counts towards a result. Destroying each parsed
// value does count, on both sides.
constexpr std::size_t kLines = 10000;

const std::vector<std::string>& receipt_lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        out.reserve(kLines);
        for (std::size_t i = 0; i < kLines; ++i) {
            dz::domain::TurnReceipt r;
            r.turnId = "turn-" + std::to_string(i);
            r.frameIndex = i + 1;
            // The index varies the numbers from line to line: i = 41 gives turn-41, frame index
            // 42, a duration of 8041 and a first usage figure of 1241.
            r.timestampMs = 1794326871123 + i;
            r.provider = "openai";
            r.model = "gpt-6-luna";
            r.posture = "accept_edits";
            r.outcome = "completed";
            r.durationMs = 8000 + i;
            r.usage = {1200 + i, 300, 1000, true};
            r.billingDisplay = "$0.0123";
            r.billingKind = "metered";
            r.prefixHash = "0a1b2c3d";
            r.prefixStatus = "stable";
            r.snapshotBefore = "snap_" + std::to_string(i) + "_44136fa3";
            r.snapshotAfter = "snap_" + std::to_string(i) + "_9f86d081";
            for (int f = 0; f < 3; ++f) {
                r.fileChanges.push_back({"src/module_" + std::to_string(f) + ".rs", "modified", 12, 4, "9f86d081"});
            }
            r.commands.push_back({"cargo test --workspace", "exit_0", true, 5000});
            r.commands.push_back({"git status", "exit_0", true, 30});
            r.approvals.push_back("run_command: allow_once (shell_default)");
            r.toolsRun = 7;
            r.notRecorded = dz::domain::not_recorded(std::nullopt);
            // This must follow the pushes above, because it takes the number of file changes (3
            // here) and the two commands as they stand at the call.
            r.claimCeiling = dz::domain::claim_ceiling(false, r.fileChanges.size(), r.commands);
            r.orchestration = dz::domain::OrchestrationMetrics{3, 6000, 1500, 40, 1, 2, 1, 0};
            out.push_back(dz::domain::receipt_to_compact(r));
        }
        return out;
    }();
    return lines;
}

void BM_ReadReceiptRecords(benchmark::State& state) {
    const auto& lines = receipt_lines();
    for (auto _ : state) {
        // Counted afresh in each iteration, so the check below compares one pass with the 10,000
        // lines. Without it, reads that fail early would show up as a fast time.
        std::size_t ok = 0;
        for (const auto& line : lines) {
            auto r = dz::domain::read_receipt(line);
            ok += r.has_value() ? 1u : 0u;
            benchmark::DoNotOptimize(r);
        }
        if (ok != lines.size()) state.SkipWithError("a receipt line failed to read");
    }
    // Items are lines, so the reported rate is receipts per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_ReadReceiptRecords)->Unit(benchmark::kMillisecond);

void BM_ReferenceParseReceiptLines(benchmark::State& state) {
    const auto& lines = receipt_lines();
    for (auto _ : state) {
        for (const auto& line : lines) {
            // No success count is needed here: parse throws on malformed input by default.
            auto v = nlohmann::json::parse(line);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_ReferenceParseReceiptLines)->Unit(benchmark::kMillisecond);

} // namespace
