// Secret redaction over build output. The reference is a match-only scan of the same 17
// compiled patterns over the same bytes; goals: a clean log costs at most 1.2x the
// reference, a log with a secret every 4 KiB at most 2x the clean log.
// Every key written here is fabricated.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "plumbing/regex.hpp"
#include "plumbing/secret_redactor.hpp"
#include "best_time.hpp"

namespace {

using dz::plumbing::DeterministicSecretRedactor;

constexpr std::size_t kLogBytes = 4 * 1024 * 1024;
constexpr std::size_t kSecretEvery = 4 * 1024;
constexpr std::size_t kSmallOutputBytes = 2 * 1024;

std::string build_log_line(std::size_t i) {
    switch (i % 6) {
    case 0: return "[ " + std::to_string(i % 100) + "%] Building CXX object src/core/module_" + std::to_string(i) +
                   ".cpp.o\n";
    case 1: return "/usr/bin/c++ -DNDEBUG -I/work/src -O2 -Wall -Wextra -std=c++23 -o obj_" + std::to_string(i) +
                   ".o -c src/file_" + std::to_string(i) + ".cpp\n";
    case 2: return "src/parser.cpp:" + std::to_string(i % 900) +
                   ":12: warning: unused variable 'token' [-Wunused-variable]\n";
    case 3: return "test_" + std::to_string(i) + " ... ok (0.0" + std::to_string(i % 10) + "s)\n";
    case 4: return "Downloading package artifact-" + std::to_string(i) + ".tar.gz from cache, size 1843 KiB\n";
    default: return "  => passing value of type 'const std::string&' to parameter 'access' of 'open_file'\n";
    }
}

std::string clean_log() {
    std::string log;
    log.reserve(kLogBytes + 256);
    for (std::size_t i = 0; log.size() < kLogBytes; ++i) log += build_log_line(i);
    log.resize(kLogBytes);
    return log;
}

std::string fabricated_secret(std::size_t i) {
    switch (i % 8) {
    case 0: return " OPENAI_API_KEY=sk-proj-" + std::string(32, 'F') + " ";
    case 1: return " Authorization: Bearer " + std::string(24, 'b') + " ";
    case 2: return " postgres://ci:fakepassword@db.internal:5432/app ";
    case 3: return " ghp_" + std::string(36, 'G') + " ";
    case 4: return " \"password\": \"" + std::string(16, 'p') + "\" ";
    case 5: return " aws_secret_access_key = " + std::string(20, 'w') + "/" + std::string(19, 'W') + " ";
    case 6: return " password = \"fake pass\" ";
    default: return " AKIAFAKEFAKEFAKEFAKE ";
    }
}

std::string log_with_secrets() {
    std::string log = clean_log();
    std::string out;
    out.reserve(log.size() + log.size() / kSecretEvery * 64);
    for (std::size_t off = 0, i = 0; off < log.size(); off += kSecretEvery, ++i) {
        out.append(log, off, kSecretEvery);
        out.append(fabricated_secret(i));
    }
    return out;
}

const std::string& clean() {
    static const std::string log = clean_log();
    return log;
}

const std::string& secrets() {
    static const std::string log = log_with_secrets();
    return log;
}

bool reference_scan(const std::string& text) {
    bool any = false;
    for (const auto* pattern : DeterministicSecretRedactor::compiled_patterns()) any |= pattern->matches(text);
    return any;
}

void BM_ReferenceMatchOnlyScan(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(reference_scan(clean()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(clean().size()));
}
BENCHMARK(BM_ReferenceMatchOnlyScan)->Unit(benchmark::kMillisecond);

void BM_RedactCleanLog(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DeterministicSecretRedactor::redact(clean()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(clean().size()));
}
BENCHMARK(BM_RedactCleanLog)->Unit(benchmark::kMillisecond);

void BM_RedactLogWithSecretEvery4KiB(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DeterministicSecretRedactor::redact(secrets()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(secrets().size()));
}
BENCHMARK(BM_RedactLogWithSecretEvery4KiB)->Unit(benchmark::kMillisecond);

// For information: one typical tool output.
void BM_RedactSmallOutput(benchmark::State& state) {
    const std::string output = secrets().substr(0, kSmallOutputBytes);
    for (auto _ : state) benchmark::DoNotOptimize(DeterministicSecretRedactor::redact(output));
}
BENCHMARK(BM_RedactSmallOutput)->Unit(benchmark::kMicrosecond);

// The goals, measured side by side in one run: the best of several timings of each, so
// that noise from other work on the machine affects both alike.
void BM_RedactionGoals(benchmark::State& state) {
    double reference = 0;
    double clean_time = 0;
    double secrets_time = 0;
    for (auto _ : state) {
        reference = best_seconds([] { benchmark::DoNotOptimize(reference_scan(clean())); }, 7);
        clean_time = best_seconds([] { benchmark::DoNotOptimize(DeterministicSecretRedactor::redact(clean())); }, 7);
        secrets_time =
            best_seconds([] { benchmark::DoNotOptimize(DeterministicSecretRedactor::redact(secrets())); }, 7);
    }
    const double clean_ratio = clean_time / reference;
    const double secrets_ratio = secrets_time / clean_time;
    state.counters["clean_vs_reference"] = clean_ratio;
    state.counters["secrets_vs_clean"] = secrets_ratio;
    state.counters["goals_met"] = clean_ratio <= 1.2 && secrets_ratio <= 2.0 ? 1 : 0;
}
BENCHMARK(BM_RedactionGoals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
