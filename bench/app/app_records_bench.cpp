// Validating engine replies into the application's records, against the JSON parse of the
// same text that the reply has to go through anyway. Each goal: the validation takes at most
// twice the parse time, measured in the same run.
//
//   build/bench/app_records --benchmark_filter=Goals
//
// A valid catalog names each provider once, so it holds at most the 65 known providers (a
// frame of 128 would be refused at the 66th); the catalog here has all 65 and fills a
// 256 KiB frame with model ids of 8 to 200 bytes.

#include <string>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/models/WorkspaceModelCatalog.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WalkthroughActivity;
using vaveviv::core::WorkspaceModelCatalog;
using vaveviv::core::WorkspaceModelSelection;

// Upper limit for the catalog text: 262,144 bytes.
constexpr std::size_t kFrameBytes = 256 * 1024;
constexpr std::size_t kActivityBatch = 120;
constexpr double kGoalRatio = 2.0;

// Makes a repeatable id from the two numbers. Provider 0 with index 1 gets length 8 + 37 = 45: the
// prefix "org-0/m1:" has 9 bytes and the loop adds 36 from the tail.
std::string modelId(std::size_t provider, std::size_t index) {
    // Lengths cycle from 8 to 200 bytes, with the characters ids really use.
    const std::size_t length = 8 + (index * 37 + provider) % 193;
    std::string id = "org-" + std::to_string(provider) + "/m" + std::to_string(index) + ":";
    static constexpr std::string_view kTail = "abcdefghijklmnopqrstuvwxyz0123456789._-[]@+";
    while (id.size() < length) id += kTail[(id.size() * 7 + index) % kTail.size()];
    // Matters only when the prefix is already longer than the target. Provider 0 with index 0 has
    // length 8 but a prefix of 9 bytes, so the colon is cut and "org-0/m0" remains.
    id.resize(length);
    return id;
}

// Writes the fixed part first, measures it, then adds model ids until the next one would pass the
// limit. The result depends on no random input, so each run measures the same text.
std::string catalogFrame() {
    const auto& ids = WorkspaceModelSelection::providerIds();
    Json catalog = {{"provider", "openai"},
                    {"model", "gpt-4o"},
                    {"revision", 42},
                    {"reasoningEffort", "high"},
                    {"reasoningOptions", {"low", "medium", "high"}},
                    {"busy", false},
                    {"providers", Json::array()},
                    {"recent", Json::array()}};
    // Entries are added in the order of ids, so position p in the array is the same provider in
    // the fill loop below.
    for (std::size_t p = 0; p < ids.size(); ++p) {
        catalog["providers"].push_back({{"id", ids[p]},
                                        {"label", "Provider " + std::string(ids[p])},
                                        {"detail", "Models served through " + std::string(ids[p]) +
                                                       " with the provider's own credentials."},
                                        {"models", Json::array()}});
    }
    for (std::size_t r = 0; r < 8; ++r)
        catalog["recent"].push_back(
            {{"provider", ids[r]}, {"model", modelId(r, r)}, {"revision", 1}});
    // Fill the providers round-robin until the frame is full.
    std::size_t size = catalog.dump().size();
    // The loop ends only through the break. With 65 providers, i = 130 gives provider 0 and its
    // index 2, so the lists grow evenly.
    for (std::size_t i = 0;; ++i) {
        const auto p = i % ids.size();
        auto id = modelId(p, i / ids.size());
        // Adding up lengths avoids dumping the whole catalog for each id. It works because the ids
        // contain nothing that JSON must escape. The first id in a list has no comma, so the sum
        // is never below the real size and the frame cannot exceed the limit.
        const auto added = id.size() + 3; // quotes and comma
        if (size + added > kFrameBytes) break;
        catalog["providers"][p]["models"].push_back(std::move(id));
        size += added;
    }
    return catalog.dump();
}

// Builds a record with long texts and many fields filled; n changes the id, sequence numbers,
// timestamp and paths.
Json maximalActivity(std::size_t n) {
    // Repeats whole pieces and stops before passing the byte count, so a multi-byte character is
    // never split. "verifying" with 80 bytes gives 8 copies, 72 bytes. The piece must not be
    // empty, or the loop would not end.
    auto text = [&](std::size_t bytes, std::string_view piece) {
        std::string out;
        while (out.size() + piece.size() <= bytes) out += piece;
        return out;
    };
    // The 17-byte piece fits exactly 120 times into 2040. The remainder of n adds one digit, so
    // the path has 2041 bytes for each record.
    const std::string path = text(2040, "src/caf\xC3\xA9/module_") + std::to_string(n % 10);
    return Json{
        {"activityId", text(300, "run-4f2a:item-") + std::to_string(n)},
        {"sequence", 1000 + n},
        {"startedSequence", 900 + n},
        {"phase", text(80, "verifying")},
        {"status", "in_progress"},
        {"message", text(1200, "Updated the parser \xE2\x80\x94 ")},
        {"detail", text(2400, "Ran the suite; 3 of 412 tests failed. ")},
        {"elapsedMs", 15234.5},
        {"timestamp", 1765000000000.0 + static_cast<double>(n)},
        {"metadata",
         {{"scope", "activity"},
          {"source", text(60, "engine")},
          {"itemType", "run_command"},
          {"operation", "command"},
          {"files", {"../escape", path, "/abs", path + "b", path + "c", path + "d"}},
          {"exitCode", 1},
          {"attempt", 2},
          {"outputBytes", 123456},
          {"outputLines", 800},
          {"outputIdleMs", 12000},
          {"completedSteps", 3},
          {"totalSteps", 9},
          {"linesAdded", 120},
          {"linesRemoved", 45}}},
        {"preview",
         {{"kind", "diff"}, {"text", text(4096, "+ line of the diff\n")}, {"limited", true}}}};
}

std::string activityBatch() {
    Json batch = Json::array();
    for (std::size_t i = 0; i < kActivityBatch; ++i) batch.push_back(maximalActivity(i));
    return batch.dump();
}

// Parses each record even after one has failed, because the parse is a statement of its own before
// the && test. The amount of work therefore does not depend on the results.
bool decodeAll(const Json& batch) {
    bool all = true;
    for (const auto& record : batch) {
        auto activity = WalkthroughActivity::parse(record);
        all = all && activity.has_value();
        // Keeps the compiler from dropping a decoded record whose content is not read.
        benchmark::DoNotOptimize(activity);
    }
    return all;
}

// Times the validation alone; the JSON parse happens once, outside the loop.
void BM_CatalogParse(benchmark::State& state) {
    const auto frame = catalogFrame();
    const auto value = Json::parse(frame);
    // Checked before timing, because a rejected catalog could return early and look fast.
    if (!WorkspaceModelCatalog::parse(value)) {
        state.SkipWithError("the sample catalog does not parse");
        return;
    }
    for (auto _ : state) {
        auto catalog = WorkspaceModelCatalog::parse(value);
        benchmark::DoNotOptimize(catalog);
    }
    // Counts the bytes of the text although the loop reads the parsed value, so the rate can be
    // compared directly with the JSON benchmark below.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_CatalogParse)->Unit(benchmark::kMicrosecond);

void BM_CatalogJsonParse(benchmark::State& state) {
    const auto frame = catalogFrame();
    for (auto _ : state) {
        auto value = Json::parse(frame);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_CatalogJsonParse)->Unit(benchmark::kMicrosecond);

// Items are single activities, so the rate is per record and not per batch of 120.
void BM_ActivityBatchDecode(benchmark::State& state) {
    const auto value = Json::parse(activityBatch());
    if (!decodeAll(value)) {
        state.SkipWithError("a sample activity does not decode");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(decodeAll(value));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kActivityBatch));
}
BENCHMARK(BM_ActivityBatchDecode)->Unit(benchmark::kMicrosecond);

// The reference for the decode above, over the same batch and with the same item count.
void BM_ActivityBatchJsonParse(benchmark::State& state) {
    const auto text = activityBatch();
    for (auto _ : state) {
        auto value = Json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kActivityBatch));
}
BENCHMARK(BM_ActivityBatchJsonParse)->Unit(benchmark::kMicrosecond);

// Both goals in one run, each against its reference, with the best of several rounds.
void BM_Goals(benchmark::State& state) {
    const auto frame = catalogFrame();
    const auto catalogValue = Json::parse(frame);
    const auto batch = activityBatch();
    const auto batchValue = Json::parse(batch);
    // The frame must have between 261,888 and 262,144 bytes. A smaller one, or a sample that does
    // not validate, would give ratios for a different workload.
    if (frame.size() > kFrameBytes || frame.size() < kFrameBytes - 256 ||
        !WorkspaceModelCatalog::parse(catalogValue) || !decodeAll(batchValue)) {
        state.SkipWithError("the samples are not what the goals describe");
        return;
    }
    double catalogParse = 0, catalogJson = 0, activityDecode = 0, activityJson = 0;
    for (auto _ : state) {
        catalogParse = best_seconds(
            [&] { benchmark::DoNotOptimize(WorkspaceModelCatalog::parse(catalogValue)); }, 15);
        catalogJson = best_seconds([&] { benchmark::DoNotOptimize(Json::parse(frame)); }, 15);
        activityDecode = best_seconds([&] { benchmark::DoNotOptimize(decodeAll(batchValue)); }, 15);
        activityJson = best_seconds([&] { benchmark::DoNotOptimize(Json::parse(batch)); }, 15);
    }
    // A validation of 1.5 ms against a parse of 1.0 ms gives 1.5, within the limit of 2.
    const double catalogRatio = catalogParse / catalogJson;
    const double activityRatio = activityDecode / activityJson;
    state.counters["catalog_frame_bytes"] = static_cast<double>(frame.size());
    state.counters["catalog_parse_us"] = catalogParse * 1e6;
    state.counters["catalog_json_us"] = catalogJson * 1e6;
    state.counters["catalog_over_json"] = catalogRatio;
    state.counters["activities_decode_us"] = activityDecode * 1e6;
    state.counters["activities_json_us"] = activityJson * 1e6;
    state.counters["activities_over_json"] = activityRatio;
    const bool met = catalogRatio <= kGoalRatio && activityRatio <= kGoalRatio;
    state.counters["goals_met"] = met ? 1 : 0;
    // Reports a missed goal as a benchmark error, in addition to the counter being 0.
    if (!met) state.SkipWithError("a record check took more than twice its JSON parse");
}
BENCHMARK(BM_Goals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
