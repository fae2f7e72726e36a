// The worker's method lookup over every row of its table and 25 names it does not list.
// Goals: no allocation at all (a counting operator new in this program), and no slower per
// name than a std::unordered_map<std::string_view, int> of the same names.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "best_time.hpp"
#include "counting_allocator.hpp"

#include "ui/worker/worker_methods.hpp"

using dz::bench::g_allocations;

namespace {

using dz::ui::worker::find_worker_method;
using dz::ui::worker::worker_methods;

// One set of names feeds both sides of the comparison, so the lookup and the map answer the same
// hits and misses. The entries are views, so the names in the worker's rows must outlive this
// table.
struct MethodTable {
    std::vector<std::string_view> lookups;  // every listed name, then the others
    std::unordered_map<std::string_view, int> map;
};

const MethodTable& method_table() {
    // Built once, on the first call, and shared by both benchmarks. Callers fetch it before
    // reading the allocation counter, which keeps the vector's and map's own allocations out of
    // the count.
    static const MethodTable built = [] {
        MethodTable t;
        int index = 0;
        for (const auto& row : worker_methods()) {
            t.lookups.push_back(row.name);
            // Numbering starts at 1, which leaves 0 free to mean "not found" in map_lookup.
            t.map.emplace(row.name, ++index);
        }
        static const char* const kOthers[] = {
            "Ping",          "task.submit",       "files.list",     "git.status",      "hello",
            "openai.status", "openrouter.saveKey", "x.clearKey",    "models.list",     "snapshot",
            "history.list",  "checkpoint.restore", "turn.undo",     "conversation.new", "nope",
            "",              "a",                  "computer.click", "agentSwarm.forms", "project.tasks",
            "memory.clear",  "profile.reset",      "spatial.plan",  "soul.Status",     "chat2",
        };
        // These go into the lookups but not the map, so they are misses there; the empty name is
        // one of them.
        for (const char* name : kOthers) t.lookups.emplace_back(name);
        return t;
    }();
    return built;
}

int map_lookup(const MethodTable& t, std::string_view name) {
    auto it = t.map.find(name);
    return it == t.map.end() ? 0 : it->second;
}

void BM_ExtendedMethodMatch(benchmark::State& state) {
    const auto& names = method_table().lookups;
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        for (std::string_view name : names) benchmark::DoNotOptimize(find_worker_method(name));
    }
    // The counter covers the whole program, so an allocation by any code between the two loads
    // shows up here, not just one made by the lookup.
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
    // An inverted rate is elapsed seconds divided by lookups: 1,000 iterations over 100 names in 2
    // ms give 2e-8, that is 20 ns.
    state.counters["ns_per_lookup"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(names.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExtendedMethodMatch);

void BM_ExtendedMethodGoals(benchmark::State& state) {
    const auto& t = method_table();
    double ours = 0;
    double map = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = g_allocations.load();
        ours = best_ns_per_item(
            [&] {
                for (std::string_view name : t.lookups) benchmark::DoNotOptimize(find_worker_method(name));
            },
            t.lookups.size());
        // Taken before the map is timed, so nothing the map pass allocates is charged to the
        // worker's lookup.
        allocations = g_allocations.load() - before;
        map = best_ns_per_item(
            [&] {
                for (std::string_view name : t.lookups) benchmark::DoNotOptimize(map_lookup(t, name));
            },
            t.lookups.size());
    }
    state.counters["ns_per_lookup"] = ours;
    state.counters["map_ns_per_lookup"] = map;
    state.counters["allocations"] = static_cast<double>(allocations);
    // The conjunction binds tighter than the conditional: 1 needs both zero allocations and a time
    // no worse than the map's, and a tie passes.
    state.counters["goals_met"] = allocations == 0 && ours <= map ? 1 : 0;
}
BENCHMARK(BM_ExtendedMethodGoals)->Iterations(1);

} // namespace
