// Healing and patching at file-tool scale. Goals, each measured in the same run:
// - heal_fuzzy_patch on an 8 MiB file of about 100,000 lines, with a 200-line old text that
//   matches only at the end and only after re-indenting (the line-window rung), takes at
//   most 20x a std::string_view::find of the same old text over the same file;
// - the adversarial files, where every line equals the old text's first line (and, harder,
//   where every line of both is the same statement but the last), take at most 100x that
//   find (the window search must stay linear in lines);
// - apply_hunks of a three-hunk unified diff on an 8 MiB file takes no longer than GNU
//   `patch` applying the same diff (the process included).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "plumbing/fuzzy_patch.hpp"
#include "best_time.hpp"

extern char** environ;

namespace {

using dz::plumbing::DeterministicPatchEngine;
namespace fp = dz::plumbing::fuzzy_patch;

// The file tools' read limit: a file of exactly this many bytes is still read, one more is
// refused, so every file below stays within it.
constexpr std::size_t kPatchedFileBytes = 8 * 1024 * 1024;
constexpr std::size_t kOldTextLines = 200;

std::string indented_source_line(std::size_t i, std::string_view indent) {
    std::string line(indent);
    line += "value_" + std::to_string(i) + " = compute(table[" + std::to_string(i % 977) + "], offset + " +
            std::to_string(i * 7) + ");  // step " + std::to_string(i);
    line.resize(std::max<std::size_t>(line.size(), 83), ' ');
    return line;
}

// A file of source-like lines; the old text is its last 200 lines indented differently, so
// only the line windows can find it.
struct HealCase {
    std::string file;
    std::string old_text;
};

HealCase indented_case() {
    HealCase c;
    std::vector<std::string> lines;
    for (std::string line = indented_source_line(0, "    "); c.file.size() + line.size() + 1 <= kPatchedFileBytes;
         line = indented_source_line(lines.size(), "    ")) {
        c.file += line;
        c.file += '\n';
        lines.push_back(std::move(line));
    }
    for (std::size_t i = lines.size() - kOldTextLines; i < lines.size(); ++i) {
        c.old_text += "\t" + lines[i].substr(4);
        if (i + 1 < lines.size()) c.old_text += '\n';
    }
    return c;
}

// Every line of the file equals (once trimmed) the old text's first line, except the last
// lines, which complete the old text.
HealCase adversarial_case() {
    HealCase c;
    const std::string first = indented_source_line(0, "    ");
    std::vector<std::string> tail;
    for (std::size_t i = 1; i < kOldTextLines; ++i) tail.push_back(indented_source_line(i, "    "));
    std::size_t tail_bytes = 0;
    for (const auto& t : tail) tail_bytes += t.size() + 1;
    while (c.file.size() + tail_bytes < kPatchedFileBytes) c.file += first + '\n';
    for (const auto& t : tail) c.file += t + '\n';
    c.old_text = "  " + first.substr(4);
    for (const auto& t : tail) c.old_text += "\n  " + t.substr(4);
    return c;
}

// Every line of the file and of the old text is the same statement, except the last one:
// every line is a candidate, and windows only fail at their end.
HealCase uniform_case() {
    HealCase c;
    const std::string same = indented_source_line(0, "    ");
    const std::string last = indented_source_line(1, "    ");
    while (c.file.size() + last.size() + 1 < kPatchedFileBytes) c.file += same + '\n';
    c.file += last + '\n';
    for (std::size_t i = 0; i + 1 < kOldTextLines; ++i) c.old_text += "  " + same.substr(4) + '\n';
    c.old_text += "  " + last.substr(4);
    return c;
}

const HealCase& indented() {
    static const HealCase c = indented_case();
    return c;
}
const HealCase& adversarial() {
    static const HealCase c = adversarial_case();
    return c;
}
const HealCase& uniform() {
    static const HealCase c = uniform_case();
    return c;
}

// ---------------------------------------------------------------------------------------
// Patching

struct PatchCase {
    std::string content;
    std::string diff;
    std::filesystem::path dir;
    std::filesystem::path file;
    std::filesystem::path patch;
    std::filesystem::path output;

    PatchCase() {
        // The patched file is longer by the three " // patched" marks; it stays within the
        // limit too.
        constexpr std::size_t kGrowth = 3 * std::string_view(" // patched").size();
        std::vector<std::string> lines;
        for (std::string line = indented_source_line(0, "    "); content.size() + line.size() + 1 + kGrowth <= kPatchedFileBytes;
             line = indented_source_line(lines.size(), "    ")) {
            content += line + '\n';
            lines.push_back(std::move(line));
        }
        diff = "--- a/big.txt\n+++ b/big.txt\n";
        for (std::size_t at : {lines.size() / 4, lines.size() / 2, 3 * lines.size() / 4}) {
            diff += "@@ -" + std::to_string(at - 2) + ",7 +" + std::to_string(at - 2) + ",7 @@\n";
            for (std::size_t i = at - 3; i < at; ++i) diff += " " + lines[i] + "\n";
            diff += "-" + lines[at] + "\n+" + lines[at] + " // patched\n";
            for (std::size_t i = at + 1; i <= at + 3; ++i) diff += " " + lines[i] + "\n";
        }
        char templ[] = "/tmp/dz-patch-bench-XXXXXX";
        if (::mkdtemp(templ) == nullptr) std::abort();
        dir = templ;
        file = dir / "big.txt";
        patch = dir / "change.diff";
        output = dir / "out.txt";
        std::ofstream(file, std::ios::binary) << content;
        std::ofstream(patch, std::ios::binary) << diff;
    }
    ~PatchCase() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    PatchCase(const PatchCase&) = delete;
    PatchCase& operator=(const PatchCase&) = delete;
};

const PatchCase& patch_case() {
    static const PatchCase c;
    return c;
}

// `patch -s -o out big.txt change.diff`: the diff applied to a copy of the file.
void run_gnu_patch(const PatchCase& c) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string out = c.output.string();
    std::string in = c.file.string();
    std::string diff = c.patch.string();
    char* argv[] = {const_cast<char*>("patch"), const_cast<char*>("-s"), const_cast<char*>("-o"), out.data(),
                    in.data(), diff.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "patch", &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_HealIndentedAtTheEnd(benchmark::State& state) {
    const auto& c = indented();
    for (auto _ : state) benchmark::DoNotOptimize(fp::heal_fuzzy_patch(c.file, c.old_text));
}
BENCHMARK(BM_HealIndentedAtTheEnd)->Unit(benchmark::kMillisecond);

void BM_HealAdversarialRepeatedFirstLine(benchmark::State& state) {
    const auto& c = adversarial();
    for (auto _ : state) benchmark::DoNotOptimize(fp::heal_fuzzy_patch(c.file, c.old_text));
}
BENCHMARK(BM_HealAdversarialRepeatedFirstLine)->Unit(benchmark::kMillisecond);

void BM_HealAdversarialUniformLines(benchmark::State& state) {
    const auto& c = uniform();
    for (auto _ : state) benchmark::DoNotOptimize(fp::heal_fuzzy_patch(c.file, c.old_text));
}
BENCHMARK(BM_HealAdversarialUniformLines)->Unit(benchmark::kMillisecond);

void BM_FindReference(benchmark::State& state) {
    const auto& c = indented();
    for (auto _ : state) benchmark::DoNotOptimize(std::string_view(c.file).find(c.old_text));
}
BENCHMARK(BM_FindReference)->Unit(benchmark::kMillisecond);

void BM_ApplyThreeHunks(benchmark::State& state) {
    const auto& c = patch_case();
    const auto hunks = DeterministicPatchEngine::parse(c.diff).at(0).hunks;
    for (auto _ : state) benchmark::DoNotOptimize(DeterministicPatchEngine::apply_hunks(c.content, hunks));
}
BENCHMARK(BM_ApplyThreeHunks)->Unit(benchmark::kMillisecond);

void BM_GnuPatchProcessReference(benchmark::State& state) {
    const auto& c = patch_case();
    for (auto _ : state) run_gnu_patch(c);
}
BENCHMARK(BM_GnuPatchProcessReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FuzzyPatchGoals(benchmark::State& state) {
    const auto& ind = indented();
    const auto& adv = adversarial();
    const auto& uni = uniform();
    const auto& pc = patch_case();
    const auto hunks = DeterministicPatchEngine::parse(pc.diff).at(0).hunks;
    bool healed = false;
    bool patched = false;
    double heal = 0, heal_adv = 0, heal_uni = 0, find_ref = 0, find_adv = 0, apply = 0, gnu = 0;
    for (auto _ : state) {
        heal = best_seconds([&] { healed = fp::heal_fuzzy_patch(ind.file, ind.old_text).has_value(); }, 5);
        heal_adv = best_seconds([&] { benchmark::DoNotOptimize(fp::heal_fuzzy_patch(adv.file, adv.old_text)); }, 5);
        heal_uni = best_seconds([&] { benchmark::DoNotOptimize(fp::heal_fuzzy_patch(uni.file, uni.old_text)); }, 5);
        find_ref = best_seconds([&] { benchmark::DoNotOptimize(std::string_view(ind.file).find(ind.old_text)); }, 5);
        find_adv = best_seconds([&] { benchmark::DoNotOptimize(std::string_view(adv.file).find(adv.old_text)); }, 5);
        apply = best_seconds([&] { patched = DeterministicPatchEngine::apply_hunks(pc.content, hunks).has_value(); }, 5);
        gnu = best_seconds([&] { run_gnu_patch(pc); }, 5);
    }
    state.counters["heal_ms"] = heal * 1e3;
    state.counters["find_ms"] = find_ref * 1e3;
    state.counters["heal_over_find"] = heal / find_ref;
    state.counters["adversarial_ms"] = heal_adv * 1e3;
    state.counters["adversarial_find_ms"] = find_adv * 1e3;
    state.counters["adversarial_over_find"] = heal_adv / find_ref;
    state.counters["uniform_ms"] = heal_uni * 1e3;
    state.counters["uniform_over_find"] = heal_uni / find_ref;
    state.counters["apply_ms"] = apply * 1e3;
    state.counters["gnu_patch_ms"] = gnu * 1e3;
    const bool met = healed && patched && heal <= 20 * find_ref && heal_adv <= 100 * find_ref && heal_uni <= 100 * find_ref &&
                     apply <= gnu;
    state.counters["goals_met"] = met ? 1 : 0;
}
BENCHMARK(BM_FuzzyPatchGoals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
