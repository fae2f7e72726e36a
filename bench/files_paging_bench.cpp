// Paging through large files the way the application's document and inspector views do, each
// page a request dispatched through the worker (lane task, answer written as a JSON line):
//   - "files.readBinary" of a 16 MiB binary file in pages of 512 KiB;
//   - "files.read" of an 8 MiB text file (whole lines of UTF-8) in pages of 64 KiB;
// each from offset 0, following "nextOffset" until "more" is false. Every total (and the first
// page alone) is compared with reading and hashing the same file once in the same run.
// Goals: each whole pass at most 3x its reference, each first page at most 1.5x.
// Prints the ratios; exits 1 when a goal is missed. An argument "binary" or "text" runs only
// that method's passes (for profiling one of them).

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/engine_support.hpp"
#include "infrastructure/project_runner/project_runner.hpp"
#include "plumbing/sha256.hpp"
#include "ui/worker/stdio_worker.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct Pass {
    double first = 0;
    double total = 0;
    double cpu = 0;
    int pages = 0;
};

// Processor time of the whole process (every thread), which a machine busy with other work
// does not inflate the way it inflates the wait for each page's task.
double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The number after `"key":` in an answer line, or -1; the answer's page text is not parsed,
// which would measure the client rather than the worker. The keys come out in byte order, so
// the page's "data" or "text" never stands before the small members looked for here, and a
// quote inside the text is escaped: a forward search finds the member without stepping
// through the page byte by byte (as searching back from the end would).
long long number_after(const std::string& line, std::string_view key) {
    const std::string needle = "\"" + std::string(key) + "\":";
    const auto at = line.find(needle);
    if (at == std::string::npos) return -1;
    return std::strtoll(line.c_str() + at + needle.size(), nullptr, 10);
}

bool more_in(const std::string& line) { return line.find("\"more\":true") != std::string::npos; }

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Reference {
    double wall = 0;
    double cpu = 0;
};

Reference read_and_hash(const fs::path& file) {
    const auto start = Clock::now();
    const double cpu_start = process_cpu_seconds();
    std::ifstream in(file, std::ios::binary);
    std::string bytes(fs::file_size(file), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    (void)dz::plumbing::sha256_hex(bytes);
    return {seconds_since(start), process_cpu_seconds() - cpu_start};
}

} // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    char pattern[] = "/tmp/dz-paging-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    {
        std::mt19937_64 random(7);
        std::string bytes(16 * 1024 * 1024, '\0');
        for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + k, &word, 8);
        }
        std::ofstream(root / "big.bin", std::ios::binary) << bytes;
        std::string text;
        for (int line = 0; text.size() <= 8 * 1024 * 1024; ++line)
            text += "line " + std::to_string(line) + " of a long log, caf\xC3\xA9 and so on\n";
        text.resize(text.rfind('\n', 8 * 1024 * 1024 - 1) + 1);
        std::ofstream(root / "big.txt", std::ios::binary) << text;
    }

    dz::testing::EngineHarness harness;
    auto engine = dz::core::AgentEngine::create(root.string(), dz::testing::EngineHarness::config(),
                                                std::make_shared<dz::testing::FakeLlmProvider>("openai"),
                                                harness.services());
    auto mutex = std::make_shared<std::mutex>();
    auto last = std::make_shared<std::string>();
    auto out = dz::ui::worker::WorkerStdout::with_sink([mutex, last](std::string_view line) {
        std::lock_guard lock(*mutex);
        last->assign(line);
        return true;
    });
    auto handles = dz::ui::worker::make_worker_handles(
        engine, std::make_shared<dz::infrastructure::ProjectRunner>(), out,
        dz::ui::worker::WorkerSharedState::with_initial_model(engine->config_snapshot().model, 1000));

    int request = 0;
    // One pass from offset 0 to the end; the workspace epoch is raised first, so nothing the
    // previous pass cached is served.
    const auto page_through = [&](const char* method, const char* file, std::uint64_t limit) {
        handles.lanes->advance_epoch();
        Pass pass;
        long long offset = 0;
        const auto start = Clock::now();
        const double cpu_start = process_cpu_seconds();
        for (;;) {
            auto frame = json{{"id", std::to_string(++request)},
                              {"method", method},
                              {"params", {{"path", file}, {"offset", offset}, {"limit", limit}}}};
            dz::ui::worker::dispatch_worker_request(
                dz::ui::worker::build_worker_request(std::move(frame), "w", "s"), handles);
            if (!handles.tasks.wait_all(std::chrono::seconds(60))) std::abort();
            if (pass.pages++ == 0) pass.first = seconds_since(start);
            std::lock_guard lock(*mutex);
            const long long next = number_after(*last, "nextOffset");
            if (!more_in(*last) || next <= offset) break;
            offset = next;
        }
        pass.total = seconds_since(start);
        pass.cpu = process_cpu_seconds() - cpu_start;
        return pass;
    };

    bool met = true;
    const auto report = [&](const char* label, const char* method, const char* file, std::uint64_t limit) {
        // The best of several passes against the best of as many references, taken in turn:
        // a busy machine slows single runs of either, never speeds one up, so each minimum is
        // the nearest to its true cost. (Pairing each pass with the reference before it lets a
        // slow reference hide a slow pass.)
        Reference best_reference{1e300, 1e300};
        Pass best{1e300, 1e300, 1e300, 0};
        for (int round = 0; round < 7; ++round) {
            const Reference reference = read_and_hash(root / file);
            const Pass pass = page_through(method, file, limit);
            best_reference.wall = std::min(best_reference.wall, reference.wall);
            best_reference.cpu = std::min(best_reference.cpu, reference.cpu);
            best.total = std::min(best.total, pass.total);
            best.first = std::min(best.first, pass.first);
            best.cpu = std::min(best.cpu, pass.cpu);
            best.pages = pass.pages;
        }
        const double total = best.total / best_reference.wall;
        const double first = best.first / best_reference.wall;
        std::printf("%s: %d pages, whole pass %.2fx read + sha256 (goal <= 3x), first page %.2fx (goal <= 1.5x); "
                    "processor time of the pass %.2fx [read + sha256 %.2f ms, pass %.2f ms, first page %.2f ms]\n",
                    label, best.pages, total, first, best.cpu / best_reference.cpu, best_reference.wall * 1e3,
                    best.total * 1e3, best.first * 1e3);
        met = met && total <= 3.0 && first <= 1.5;
    };
    if (only != "text") report("files.readBinary 16 MiB / 512 KiB", "files.readBinary", "big.bin", 512 * 1024);
    if (only != "binary") report("files.read 8 MiB / 64 KiB", "files.read", "big.txt", 64 * 1024);
    fs::remove_all(root);
    return met ? 0 : 1;
}
