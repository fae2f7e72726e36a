// The command risk classifier and the terminal-read check on long mixed commands
// (pipelines, quotes, command substitutions, redirections) of 8, 16, 32 and 64 KiB. Both
// are meant to be linear: the 64 KiB time should be at most 10 times the 8 KiB time.
//
//   build/bench/dz_benchmarks --benchmark_filter='BM_ClassifyCommandRisk|BM_DetectTerminalFileRead'

#include <array>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "plumbing/seatbelt_profile.hpp"
#include "plumbing/shell_guard.hpp"

namespace {

namespace sp = dz::plumbing::seatbelt_profile;
using dz::plumbing::shell_guard::ShellCommandGuard;

// Statements that neither decide the classification early nor carry a file-dump
// advisory, so both functions read the whole text.
constexpr std::array<std::string_view, 6> kPieces = {
    "grep -rn 'needle in a haystack' src/ include/ | sort -u | wc -l; ",
    "echo \"build $(date +%s) done\" > /dev/null && ls -la \"some dir\" | cut -d' ' -f1; ",
    "FOO=bar env -u HOME nice -n 5 make -j4 all 2>&1 | tr a-z A-Z || true; ",
    "find . -name '*.cpp' -newer \"$(git rev-parse --show-toplevel)/CMakeLists.txt\" | xargs -n 1 wc -c; ",
    "git -C repo log --oneline --graph | uniq | rg -i \"fix(es)?\\s+#[0-9]+\" `pwd`; ",
    "printf '%s\\n' a b c | sed -e 's/a/b/g' -e \"s|x|y|\" > out.txt & wait; ",
};

std::string mixed_command(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) text.append(kPieces[i % kPieces.size()]);
    text.resize(bytes);
    return text;
}

void BM_ClassifyCommandRisk(benchmark::State& state) {
    const auto text = mixed_command(static_cast<std::size_t>(state.range(0)));
    if (sp::classify_command_risk(text, 0).level != sp::CommandRisk::Level::Mutating) {
        state.SkipWithError("the sample command should be rated mutating after a full read");
        return;
    }
    for (auto _ : state) {
        auto risk = sp::classify_command_risk(text, 0);
        benchmark::DoNotOptimize(risk);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ClassifyCommandRisk)->RangeMultiplier(2)->Range(8 << 10, 64 << 10)->Complexity(benchmark::oN);

void BM_DetectTerminalFileRead(benchmark::State& state) {
    const auto text = mixed_command(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto advisory = ShellCommandGuard::detect_terminal_file_read(text);
        benchmark::DoNotOptimize(advisory);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DetectTerminalFileRead)->RangeMultiplier(2)->Range(8 << 10, 64 << 10)->Complexity(benchmark::oN);

} // namespace
