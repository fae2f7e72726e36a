// Compaction of a long session: a transcript of 10,000 messages (about 50 MB of text),
// compacted once and then again after one more message, against one SHA-256 pass over the
// same bytes. Message references are kept between calls, so the repeated compaction should
// take less than that one pass; the first call costs about one pass.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/session_compactor.hpp"
#include "plumbing/sha256.hpp"

namespace {

using dz::core::CompactionPolicy;
using dz::core::MessageReferenceCache;
using dz::core::SessionCompactor;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;

constexpr std::size_t kMessages = 10000;
constexpr std::size_t kMessageBytes = 5000;

ChatMessage message(std::size_t i) {
    ChatMessage m;
    m.role = i == 0 ? ChatRole::System : (i % 2 == 1 ? ChatRole::User : ChatRole::Assistant);
    m.content.assign(kMessageBytes, static_cast<char>('a' + i % 26));
    m.content.replace(0, 8, std::to_string(10'000'000 + i));
    m.timestamp = 1'794'326'871'000 + i;
    return m;
}

const std::vector<ChatMessage>& transcript() {
    static const std::vector<ChatMessage> messages = [] {
        std::vector<ChatMessage> out;
        out.reserve(kMessages + 1024);
        for (std::size_t i = 0; i < kMessages; ++i) out.push_back(message(i));
        return out;
    }();
    return messages;
}

CompactionPolicy engine_policy() {
    CompactionPolicy policy;
    policy.max_messages = 40;
    policy.keep_recent_turns = 4;
    return policy;
}

void BM_Sha256OnePass(benchmark::State& state) {
    const auto& messages = transcript();
    std::size_t bytes = 0;
    for (auto _ : state) {
        dz::plumbing::Sha256 hasher;
        bytes = 0;
        for (const auto& m : messages) {
            hasher.update(m.content);
            bytes += m.content.size();
        }
        benchmark::DoNotOptimize(hasher.finish());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Sha256OnePass)->Unit(benchmark::kMillisecond);

void BM_CompactFirstCall(benchmark::State& state) {
    const auto& messages = transcript();
    for (auto _ : state) {
        MessageReferenceCache references;
        auto report = SessionCompactor{}.compact(messages, engine_policy(), messages, &references);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_CompactFirstCall)->Unit(benchmark::kMillisecond);

void BM_CompactAgainAfterOneMoreMessage(benchmark::State& state) {
    std::vector<ChatMessage> messages = transcript();
    MessageReferenceCache references;
    benchmark::DoNotOptimize(SessionCompactor{}.compact(messages, engine_policy(), messages, &references));
    for (auto _ : state) {
        state.PauseTiming();
        messages.push_back(message(messages.size()));
        state.ResumeTiming();
        auto report = SessionCompactor{}.compact(messages, engine_policy(), messages, &references);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_CompactAgainAfterOneMoreMessage)->Unit(benchmark::kMillisecond);

} // namespace
