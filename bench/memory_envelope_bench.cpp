// The memory envelope of a full store: 128 facts whose key, value and category are 2 KiB
// each, against one serialisation of those facts. The envelope redacts and serialises each
// fact once and stops at the size limit, so it should take at most twice the serialisation.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/memory.hpp"
#include "plumbing/json/writer.hpp"

namespace {

using dz::domain::MemoryStore;
using dz::domain::types::MemoryFact;

constexpr int kFacts = 128;
constexpr std::size_t kFieldBytes = 2048;

std::string field(char c, int i) {
    std::string out(kFieldBytes, c);
    out.replace(0, 4, std::to_string(1000 + i));
    return out;
}

const MemoryStore& full_store() {
    static const MemoryStore store = [] {
        MemoryStore s;
        for (int i = 0; i < kFacts; ++i) s.save_memory(field('k', i), field('v', i) + " note", field('c', i));
        return s;
    }();
    return store;
}

void BM_SerialiseFactsOnce(benchmark::State& state) {
    const std::vector<MemoryFact> facts = full_store().search_memories("");
    for (auto _ : state) {
        dz::plumbing::json::Writer w;
        w.begin_array();
        for (const auto& f : facts) {
            w.begin_object();
            w.key("category");
            w.string(f.category);
            w.key("key");
            w.string(f.key);
            w.key("timestamp");
            w.u64(f.timestamp);
            w.key("value");
            w.string(f.value);
            w.end_object();
        }
        w.end_array();
        benchmark::DoNotOptimize(w.str());
    }
}
BENCHMARK(BM_SerialiseFactsOnce)->Unit(benchmark::kMicrosecond);

void BM_FormatMemoryEnvelope(benchmark::State& state) {
    const MemoryStore& store = full_store();
    for (auto _ : state) benchmark::DoNotOptimize(store.format_memory_envelope());
}
BENCHMARK(BM_FormatMemoryEnvelope)->Unit(benchmark::kMicrosecond);

} // namespace
