// Building engines: 16 engines for one workspace, with the resident memory they add set
// against 16 x 16 MiB, what their session arenas would cost if construction touched them. The
// arenas are requested zero-filled and stay unmapped until text is written, so the 16 engines
// together should add less than 16 MiB (a sixteenth of the untouched arenas' size). A run that
// grows by more reports an error.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/engine.hpp"
#include "infrastructure/engine_service_wiring.hpp"
#include "support/fakes/fake_agent_profile_source.hpp"
#include "support/fakes/fake_llm_provider.hpp"
#include "support/fakes/fake_pricing_registry.hpp"
#include "support/fakes/in_memory_session_vfs.hpp"

namespace {

constexpr std::size_t kEngines = 16;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kArenaMiB = 16.0;
constexpr double kAllowedGrowthMiB = kEngines * kArenaMiB / 16.0;

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long total_pages = 0;
    long resident_pages = 0;
    statm >> total_pages >> resident_pages;
    return static_cast<double>(resident_pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / kMiB;
}

// A private home and workspace, so that opening the snapshot store never touches the user's.
const std::filesystem::path& bench_workspace() {
    static const std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "engine-build-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        std::filesystem::path base = made ? made : std::filesystem::temp_directory_path();
        ::setenv("HOME", (base / "home").c_str(), 1);
        ::setenv("VAVEVIV_OFFLINE_PRICING", "1", 1);
        std::filesystem::create_directories(base / "home");
        std::filesystem::create_directories(base / "workspace");
        return base / "workspace";
    }();
    return root;
}

dz::core::EngineServices bench_services() {
    auto services = dz::infrastructure::make_engine_services();
    services.make_session_vfs = [] { return std::make_unique<dz::testing::InMemorySessionVfs>(); };
    services.profiles = std::make_shared<dz::testing::FakeAgentProfileSource>();
    services.pricing = std::make_shared<dz::testing::FakePricingRegistry>();
    return services;
}

void BM_BuildSixteenEngines(benchmark::State& state) {
    const std::string root = bench_workspace().string();
    const auto config =
        dz::domain::types::AgentConfig::make_default([](const std::string&) { return std::optional<std::string>(); });
    const auto provider = std::make_shared<dz::testing::FakeLlmProvider>("openai");
    double growth = 0.0;
    for (auto _ : state) {
        std::vector<std::shared_ptr<dz::core::AgentEngine>> engines;
        engines.reserve(kEngines);
        const double before = resident_mib();
        for (std::size_t i = 0; i < kEngines; ++i) {
            engines.push_back(dz::core::AgentEngine::create(root, config, provider, bench_services()));
        }
        growth = resident_mib() - before;
        benchmark::DoNotOptimize(engines.data());
        state.PauseTiming();
        engines.clear();
        state.ResumeTiming();
    }
    state.counters["rss_growth_MiB"] = growth;
    state.counters["untouched_arenas_MiB"] = kEngines * kArenaMiB;
    state.counters["allowed_growth_MiB"] = kAllowedGrowthMiB;
    if (growth >= kAllowedGrowthMiB) state.SkipWithError("building the engines made their arenas resident");
}

BENCHMARK(BM_BuildSixteenEngines)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace
