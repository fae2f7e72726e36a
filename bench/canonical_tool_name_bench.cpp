// canonical_tool_name over every alias and 20 unknown names. Goals: no allocation at all (a
// counting operator new in this program), and no slower per lookup than a
// std::unordered_map<std::string_view, std::string_view> of the same table.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "best_time.hpp"
#include "counting_allocator.hpp"

#include "domain/types/builtin_tool_names.hpp"
#include "domain/types/builtin_tools.hpp"

using dz::bench::g_allocations;

namespace {

using dz::domain::types::canonical_tool_name;

// Holds views only and owns no text, so the tool rows and the literals behind them must outlive
// it.
struct AliasTable {
    std::vector<std::string_view> lookups;  // every alias, then the unknown names
    std::unordered_map<std::string_view, std::string_view> map;  // aliases and identifiers
};

const AliasTable& alias_table() {
    // Built on the first call and shared afterwards. Callers that count allocations fetch the
    // table before reading the counter, which keeps the table's own allocations out of the result.
    static const AliasTable built = [] {
        AliasTable t;
        for (const auto& row : dz::domain::types::kBuiltinToolRows) {
            // An identifier maps to itself. `emplace` keeps an existing entry, so the first row to
            // claim a name wins.
            t.map.emplace(row.spec.name, row.spec.name);
            std::string_view rest = row.aliases;
            // Splits the aliases at single spaces. "a bc" gives "a", then "bc", where no space is
            // found and `substr` takes the remainder. Two spaces in a row would add an empty
            // alias, and an empty list adds nothing.
            while (!rest.empty()) {
                std::size_t space = rest.find(' ');
                std::string_view alias = rest.substr(0, space);
                t.lookups.push_back(alias);
                t.map.emplace(alias, row.spec.name);
                // The check for `npos` ends the loop: `npos + 1` wraps to 0, so `substr` would
                // return the same text forever.
                rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
            }
        }
        static const char* const kUnknown[] = {
            "Bash", "READFILE", "my_custom_tool", "readfile", "Read_File", "shell", "python", "fetch",
            "web_search", "think", "todo_write", "notebook_edit", "str_replace_editor", "x", "computer",
            "browser", "apply_diff", "list_code_definition_names", "ask_followup_question", "attempt_completion",
        };
        // These go into the lookups but not into the map, so the reference also pays for misses.
        for (const char* name : kUnknown) t.lookups.emplace_back(name);
        return t;
    }();
    return built;
}

void BM_CanonicalToolName(benchmark::State& state) {
    const auto& names = alias_table().lookups;
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        for (std::string_view name : names) benchmark::DoNotOptimize(canonical_tool_name(name));
    }
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
    // Rate and invert together turn the lookup count into seconds per lookup: 50,000 lookups in 1
    // ms come out as 2e-8, which is 20 ns.
    state.counters["ns_per_lookup"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(names.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CanonicalToolName);

void BM_UnorderedMapReference(benchmark::State& state) {
    const auto& t = alias_table();
    for (auto _ : state) {
        for (std::string_view name : t.lookups) {
            auto it = t.map.find(name);
            // A miss yields the name itself, so both outcomes hand over a view.
            benchmark::DoNotOptimize(it == t.map.end() ? name : it->second);
        }
    }
    state.counters["ns_per_lookup"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(t.lookups.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnorderedMapReference);

// Both lookups timed side by side in one run (best of several rounds of each).

void BM_ToolNameGoals(benchmark::State& state) {
    const auto& t = alias_table();
    double ours = 0;
    double map = 0;
    const std::size_t before = g_allocations.load();
    std::size_t allocations = 0;
    for (auto _ : state) {
        ours = best_ns_per_item(
            [&] {
                for (std::string_view name : t.lookups) benchmark::DoNotOptimize(canonical_tool_name(name));
            },
            t.lookups.size());
        // Read before the map is timed, so the figure covers only the rounds of
        // `canonical_tool_name`, including the small timing wrapper around them.
        allocations = g_allocations.load() - before;
        map = best_ns_per_item(
            [&] {
                for (std::string_view name : t.lookups) {
                    auto it = t.map.find(name);
                    benchmark::DoNotOptimize(it == t.map.end() ? name : it->second);
                }
            },
            t.lookups.size());
    }
    state.counters["ns_per_lookup"] = ours;
    state.counters["map_ns_per_lookup"] = map;
    state.counters["allocations"] = static_cast<double>(allocations);
    // Needs both goals at once. A miss shows only as 0 in this counter and does not mark the
    // benchmark as failed.
    state.counters["goals_met"] = allocations == 0 && ours <= map ? 1 : 0;
}
BENCHMARK(BM_ToolNameGoals)->Iterations(1);

} // namespace
