// The adapter's bounded read cache against a plain locked map of shared answers:
//   - hits on 256 stored answers, cycling through them;
//   - inserts of new keys into a full cache (256 entries), so every insert evicts one;
//   - the reference: a std::mutex around std::unordered_map<std::string,
//     std::shared_ptr<const nlohmann::json>>, find for hits, insert_or_assign for inserts
//     (it never evicts, so it only grows).
// Goal: each cache operation takes at most 3x its reference. The order-queue length after
// 10^6 hits is reported as the counter "queue" (bounded by compaction at 1024 records).

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/capability_adapter/read_cache.hpp"

namespace {

using nlohmann::json;
using Shared = std::shared_ptr<const json>;
constexpr std::size_t kEntries = 256;

std::vector<std::string> keys(std::size_t count, const char* prefix) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
    return out;
}

struct LockedMap {
    std::mutex mutex;
    std::unordered_map<std::string, Shared> map;
    Shared find(const std::string& key) {
        std::lock_guard lock(mutex);
        const auto at = map.find(key);
        return at == map.end() ? nullptr : at->second;
    }
    void insert(const std::string& key, Shared value) {
        std::lock_guard lock(mutex);
        map.insert_or_assign(key, std::move(value));
    }
};

void BM_CacheHits(benchmark::State& state) {
    dz::core::capability_adapter::BoundedReadCache<json> cache(kEntries, 8ull << 20);
    const auto names = keys(kEntries, "files.list:/w:");
    const auto answer = std::make_shared<const json>(json{{"entries", json::array()}});
    for (const auto& name : names) cache.insert(name, answer, 128, 1);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(cache.get(names[i++ % kEntries], 1));
    for (int n = 0; n < 1'000'000; ++n) benchmark::DoNotOptimize(cache.get(names[0], 1));
    state.counters["queue"] = static_cast<double>(cache.order_length());
}
BENCHMARK(BM_CacheHits);

void BM_ReferenceHits(benchmark::State& state) {
    LockedMap map;
    const auto names = keys(kEntries, "files.list:/w:");
    const auto answer = std::make_shared<const json>(json{{"entries", json::array()}});
    for (const auto& name : names) map.insert(name, answer);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(map.find(names[i++ % kEntries]));
}
BENCHMARK(BM_ReferenceHits);

void BM_CacheInsertsEvicting(benchmark::State& state) {
    dz::core::capability_adapter::BoundedReadCache<json> cache(kEntries, 8ull << 20);
    const auto names = keys(1 << 16, "files.search:/w:");
    const auto answer = std::make_shared<const json>(json{{"entries", json::array()}});
    for (std::size_t n = 0; n < kEntries; ++n) cache.insert(names[n], answer, 128, 1);
    std::size_t i = kEntries;
    for (auto _ : state) cache.insert(names[i++ % names.size()], answer, 128, 1);
}
BENCHMARK(BM_CacheInsertsEvicting);

void BM_ReferenceInserts(benchmark::State& state) {
    LockedMap map;
    const auto names = keys(1 << 16, "files.search:/w:");
    const auto answer = std::make_shared<const json>(json{{"entries", json::array()}});
    std::size_t i = 0;
    for (auto _ : state) map.insert(names[i++ % names.size()], answer);
}
BENCHMARK(BM_ReferenceInserts);

} // namespace
