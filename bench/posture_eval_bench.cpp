// Posture evaluation of one call, as every dispatch runs it: a file write against a
// constitution of 32 rules, and a unified diff naming 1 to 64 files (one candidate each, so
// the time should grow about linearly with the file count). An evaluation should stay in
// the low microseconds next to the tool it guards.
//
//   build/bench/dz_benchmarks --benchmark_filter='BM_WriteAgainstConstitution|BM_UnifiedDiffCandidates'

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "domain/types/posture_eval.hpp"

namespace {

namespace types = dz::domain::types;

types::RepoConstitution constitution_of_rules(int count) {
    nlohmann::json rules = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        rules.push_back({{"id", "r" + std::to_string(i)},
                         {"action", i % 2 == 0 ? "ask" : "deny"},
                         {"paths", {"guarded" + std::to_string(i) + "/**", "file" + std::to_string(i) + ".txt"}}});
    }
    return types::RepoConstitution::parse_strict(nlohmann::json{{"version", 1}, {"rules", rules}}.dump());
}

void BM_WriteAgainstConstitution(benchmark::State& state) {
    const auto constitution = constitution_of_rules(32);
    const nlohmann::json arguments = {{"path", "src/module/deep/file.cpp"}, {"content", "x"}};
    const std::vector<std::string> approvals = {"edit:view_file", "shell:mkdir"};
    for (auto _ : state) {
        auto decision = types::evaluate_tool_posture(types::ExecutionPosture::AcceptEdits, "write_file", arguments,
                                                     true, &constitution, approvals);
        benchmark::DoNotOptimize(decision);
    }
}
BENCHMARK(BM_WriteAgainstConstitution);

void BM_UnifiedDiffCandidates(benchmark::State& state) {
    const auto constitution = constitution_of_rules(32);
    std::string diff;
    for (int i = 0; i < state.range(0); ++i) {
        const std::string name = "src/f" + std::to_string(i) + ".cpp";
        diff += "--- a/" + name + "\t2024-01-01\n+++ b/" + name + "\n@@ -1 +1 @@\n-old\n+new\n";
    }
    const nlohmann::json arguments = {{"diff", diff}};
    for (auto _ : state) {
        auto decision = types::evaluate_tool_posture(types::ExecutionPosture::AutoReview, "apply_unified_diff",
                                                     arguments, true, &constitution, {});
        benchmark::DoNotOptimize(decision);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UnifiedDiffCandidates)->RangeMultiplier(4)->Range(1, 64)->Complexity();

} // namespace
