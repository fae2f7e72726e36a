// The binary document loader on a 16 MiB file served by the built engine, against a reference
// measured in the same run:
//
//   build/bench/binary_document_load --benchmark_filter=Goals
//
// 1. Loading the file through the loader (decoding and verifying every page) takes at most
//    1.3 times a bare loop of the same `files.readBinary` requests that neither decodes nor
//    checks anything.
// 2. While the loader reads, the program's live heap grows by less than 2.5 times the file size.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/inspector/BinaryDocumentLoader.hpp"
#include "best_time.hpp"

namespace {

// Usable bytes currently held through operator new. Both counters are constant-initialized, so
// they are ready for allocations made by other static objects during startup.
std::atomic<std::int64_t> g_live{0};
// Highest value of the live count since it was last set; the benchmark sets it again before
// measuring.
std::atomic<std::int64_t> g_peak{0};

// Takes a positive delta for an allocation and a negative one for a release. fetch_add returns the
// old value, so delta is added once more: 100 held plus 48 new gives 148.
void count(std::int64_t delta) {
    const auto now = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
    auto peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has stored one at least as high. Relaxed order is enough because no other data depends on
    // these numbers.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}

} // namespace

// The live heap, counted by usable size.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // malloc may return null for zero bytes, which the next line would take for a failure, while
    // operator new has to return a valid pointer.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // The plain delete is not told the requested size, so both sides count the usable size and
    // cancel out exactly.
    count(static_cast<std::int64_t>(::malloc_usable_size(p)));
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    // The size has to be read before the block is freed.
    count(-static_cast<std::int64_t>(::malloc_usable_size(p)));
    std::free(p);
}
// Forwards to the plain form, so releases with a known size go through the same count.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

namespace core = vaveviv::core;
using core::Json;

constexpr std::size_t kFileBytes = 16u * 1024 * 1024;
constexpr double kTimeGoal = 1.3;
constexpr double kMemoryGoal = 2.5;

// Owns everything one client needs. The queue and the settings are declared before the client
// because it is given their addresses; members are destroyed in reverse order, so the client's
// pointer is released first.
struct Engine {
    std::string home;
    std::string workspace;
    core::MainQueue main;
    core::SettingsStore defaults;
    std::shared_ptr<core::RuntimeClient> client;

    explicit Engine(std::string folder)
        : home(folder), workspace(folder + "/workspace"), defaults(folder + "/config") {
        std::filesystem::create_directories(workspace);
        // The fixed seed gives the same file content in each run.
        std::mt19937_64 random(7);
        std::string bytes(kFileBytes, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        // The temporary stream closes here, so the complete file is on disk before the client
        // starts.
        std::ofstream(workspace + "/large.pdf", std::ios::binary) << bytes;
        core::RuntimeClient::Dependencies deps;
        deps.main = &main;
        deps.engines = core::EngineManager({home + "/app", home + "/app", home, false});
        deps.environment = {{"HOME", home},
                            {"PATH", "/usr/bin:/bin"},
                            {"VAVEVIV_MICRO", VAVEVIV_ENGINE_PATH},
                            {"VAVEVIV_OFFLINE_PRICING", "1"},
                            {"OPENAI_API_KEY", "sk-test"},
                            {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}};
        deps.workerEnvironment = [] { return core::Environment{}; };
        deps.defaults = &defaults;
        deps.admissionLock = home + "/admission.lock";
        client = core::RuntimeClient::create(
            std::move(deps), std::nullopt, std::nullopt, 15,
            std::make_shared<core::RunSleepAssertion>(
                [] { return std::optional<std::uint32_t>(1); }, [](std::uint32_t) {}));
        client->onConnection = [](const std::string&) {};
        client->onEvent = [](const Json&) {};
        client->onExit = [] {};
        client->start(workspace);
        // Waits up to 30 seconds. A failure only prints a line, and the benchmark goes on to its
        // size check.
        main.runUntil([&] { return client->isReady(); }, std::chrono::seconds(30));
        if (!client->isReady()) std::fprintf(stderr, "the engine did not become ready\n");
    }
    // Ends the client only if it has not closed by itself.
    ~Engine() {
        if (!client->closed()) client->fail("Benchmark over.");
    }

    // The bare loop: the same page requests one after another, nothing decoded or checked.
    std::size_t bareLoop() {
        // Sends one request at a time, and each reply supplies the offset for the next one.
        std::int64_t offset = 0;
        std::size_t pages = 0;
        bool more = true;
        while (more) {
            bool done = false;
            client->request("files.readBinary", Json{{"path", "large.pdf"}, {"offset", offset}},
                            core::makeUuid(), [&](core::RequestResult result) {
                                done = true;
                                // An error reply, or one without "more", ends the loop.
                                more = result && result->value("more", false);
                                if (result) offset = result->value("nextOffset", offset);
                            });
            main.runUntil([&] { return done; }, std::chrono::seconds(60));
            ++pages;
        }
        return pages;
    }

    // Returns the number of bytes loaded, or 0 when the loader fails or gives no outcome in time.
    std::size_t load() {
        std::optional<core::BinaryDocumentLoader::Outcome> outcome;
        // The loader sends its pages through the same client request as the bare loop, so the
        // difference in time is the loader's own work.
        auto loader = core::BinaryDocumentLoader::create(
            "large.pdf", [this](Json params, core::Completion completion) {
                client->request("files.readBinary", std::move(params), core::makeUuid(),
                                std::move(completion));
            });
        // Set before start, so the outcome cannot arrive without a receiver.
        loader->onComplete = [&](core::BinaryDocumentLoader::Outcome o) { outcome = std::move(o); };
        loader->start();
        main.runUntil([&] { return outcome.has_value(); }, std::chrono::minutes(20));
        // The first test asks whether an outcome arrived, the second whether it holds a document.
        return outcome && *outcome ? (*outcome)->size() : 0;
    }
};

void BM_Goals(benchmark::State& state) {
    char pattern[] = "/tmp/vaveviv-bench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    double loaded = 0, bare = 0, growth = 0;
    std::size_t size = 0;
    {
        // The inner block destroys the engine before its folder is removed.
        Engine engine(folder);
        // Each round reads 256 pages from the engine, which dominates both sides: one timed
        // round of each shows the ratio. The heap's peak is taken over the loader's round.
        for (auto _ : state) {
            bare = best_seconds([&] { benchmark::DoNotOptimize(engine.bareLoop()); }, 1);
            loaded = best_seconds(
                [&] {
                    // Sets the peak to the present level, so memory held earlier does not count.
                    // With 40 MiB before and a peak of 70 MiB, growth is 30 MiB, or 1.875 times
                    // the file.
                    const auto before = g_live.load();
                    g_peak.store(before);
                    size = engine.load();
                    growth = std::max(growth, static_cast<double>(g_peak.load() - before));
                },
                1);
        }
    }
    std::filesystem::remove_all(folder);
    state.counters["file_bytes"] = static_cast<double>(size);
    state.counters["loader_ms"] = loaded * 1e3;
    state.counters["bare_loop_ms"] = bare * 1e3;
    state.counters["loader_over_bare"] = loaded / bare;
    state.counters["heap_growth_over_file"] = growth / static_cast<double>(kFileBytes);
    // The size test keeps a load that failed quickly from meeting the goals.
    const bool met = size == kFileBytes && loaded <= kTimeGoal * bare &&
                     growth < kMemoryGoal * static_cast<double>(kFileBytes);
    state.counters["goals_met"] = met ? 1 : 0;
}
// Wall time is reported because the main thread spends much of the run waiting for another
// process, which its CPU time would not show.
BENCHMARK(BM_Goals)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
