// What the dispatcher adds to a tool call, against its reference in the same run:
//   - dispatch_tool of a call whose body does nothing (a browser snapshot on a display that
//     answers at once), every call with other arguments so that the loop breaker stays quiet;
//   - prepare_arguments of the same arguments plus one SHA-256 of them, measured alone.
// Goal: the dispatch takes at most 4x the reference.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "domain/tool_parser.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/sha256.hpp"

namespace {

using nlohmann::json;

class IdleDisplay : public dz::domain::interfaces::IVirtualDisplayState {
public:
    dz::Result<json> execute_action(const json&) override { return json::object(); }
    dz::Result<json> execute_browser_action(const json&) override { return json::object(); }
};

std::shared_ptr<dz::core::ToolRegistry> registry_with_idle_display() {
    dz::core::ToolRegistryServices services;
    services.tool_families = [](dz::domain::interfaces::MemorySaver) {
        dz::core::ToolFamilyServices families;
        families.display = std::make_shared<IdleDisplay>();
        return families;
    };
    auto registry = dz::core::ToolRegistry::create(std::make_shared<dz::core::SharedMemoryStore>(),
                                                   std::move(services));
    registry->configure_turn_security(dz::domain::types::ExecutionPosture::AcceptEdits,
                                      std::nullopt, nullptr);
    return registry;
}

json arguments_for(std::uint64_t n) {
    return json{{"action", "snapshot"}, {"url", "http://127.0.0.1:5173/page/" + std::to_string(n)}};
}

void BM_DispatchNoOpBody(benchmark::State& state) {
    auto registry = registry_with_idle_display();
    const std::filesystem::path root = "/tmp";
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto record = registry->dispatch_tool(
            dz::core::DispatchCall{"call", "browser_use", arguments_for(++n)}, root, std::nullopt,
            1);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_DispatchNoOpBody);

void BM_PrepareAndHashAlone(benchmark::State& state) {
    auto registry = registry_with_idle_display();
    const auto* spec = registry->get_spec("browser_use");
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto prepared =
            dz::domain::ToolCallArgParser::prepare_arguments(arguments_for(++n), spec->parameters);
        auto digest = dz::plumbing::sha256_hex(dz::plumbing::json::to_compact(prepared.arguments));
        benchmark::DoNotOptimize(prepared);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_PrepareAndHashAlone);

} // namespace
