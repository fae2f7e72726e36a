// Reading a 5 MB transcript through `context.history` page by page, from a transcript that
// just changed (so the text is rendered and hashed afresh), against one SHA-256 of the same
// text measured in the same run. Goal: at most 10x the digest. Each page must cost its own
// bytes, not the whole text again.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "best_time.hpp"
#include "core/engine_locks.hpp"
#include "core/engine_support.hpp"
#include "plumbing/sha256.hpp"
#include "ui/worker/inspection_payloads.hpp"

namespace {

using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;

constexpr std::size_t kTranscriptBytes = 5 * 1000 * 1000;

std::shared_ptr<dz::core::AgentEngine> engine_with_transcript() {
    static dz::testing::EngineHarness harness;
    auto engine = harness.engine();
    dz::core::EngineLocks::with_session(*engine, [](dz::core::SessionStore& session) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; bytes < kTranscriptBytes; ++i) {
            std::string text =
                "message " + std::to_string(i) + ": " + std::string(1000, 'x') + " ünïcode";
            bytes += text.size() + 16;
            session.add_message(ChatMessage::make(i % 2 == 0 ? ChatRole::User : ChatRole::Assistant,
                                                  std::move(text)));
        }
    });
    return engine;
}

void BM_HistoryPagesGoal(benchmark::State& state) {
    auto engine = engine_with_transcript();
    const std::string text =
        dz::core::EngineLocks::with_session(*engine, [](dz::core::SessionStore& session) {
            return dz::ui::worker::render_history_text(session.transcript());
        });
    double reference = 0;
    double measured = 0;
    std::size_t pages = 0;
    for (auto _ : state) {
        reference =
            best_seconds([&] { benchmark::DoNotOptimize(dz::plumbing::sha256_hex(text)); }, 7);
        measured = best_seconds(
            [&] {
                // A changed transcript: the first page renders and hashes the text again.
                dz::core::EngineLocks::with_session(*engine, [](dz::core::SessionStore& session) {
                    session.add_message(ChatMessage::make(ChatRole::Tool, "x"));
                });
                pages = 0;
                std::uint64_t offset = 0;
                for (;;) {
                    const auto page =
                        dz::ui::worker::build_context_history_response("c", offset, *engine);
                    ++pages;
                    offset = page["nextOffset"].get<std::uint64_t>();
                    if (!page["more"].get<bool>()) break;
                }
            },
            5);
    }
    const double ratio = measured / reference;
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["vs_sha256"] = ratio;
    state.counters["goal_met"] = ratio <= 10.0 ? 1 : 0;
}
BENCHMARK(BM_HistoryPagesGoal)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
