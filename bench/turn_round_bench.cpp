// One round of a turn on a long session: composing the prompt from a 40-message session whose
// tool results are 1 MiB each, fingerprinting the prefix with 60 tool schemas, and encoding
// the Chat Completions body. The round should cost at most 10 times a memcpy of the body's
// bytes measured in the same run; a slower run reports an error. The whole scripted turn
// (one tool round and an answer, over in-memory services) is reported for information.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/engine.hpp"
#include "core/prompt_composer.hpp"
#include "core/turn_support.hpp"
#include "domain/prefix_and_manifest.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "infrastructure/providers/scripted_provider.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/json/writer.hpp"

namespace {

using namespace dz::domain::types;
using nlohmann::json;

constexpr std::size_t kSessionMessages = 40;
constexpr std::size_t kToolOutputBytes = 1024 * 1024;
constexpr std::size_t kToolSchemas = 60;
constexpr double kAllowedRatio = 10.0;

// A private home, so that nothing the benchmark builds touches the user's.
void private_home() {
    static const bool done = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "turn-round-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        const std::filesystem::path base = made ? made : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base / "home");
        ::setenv("HOME", (base / "home").c_str(), 1);
        ::setenv("VAVEVIV_OFFLINE_PRICING", "1", 1);
        return true;
    }();
    (void)done;
}

std::vector<json> tool_schemas() {
    std::vector<json> out;
    for (std::size_t i = 0; i < kToolSchemas; ++i) {
        const auto name = "tool_" + std::to_string(i);
        out.push_back({{"type", "function"},
                       {"function",
                        {{"name", name},
                         {"description", "Does the work of " + name + " on workspace files."},
                         {"parameters",
                          {{"type", "object"},
                           {"properties",
                            {{"path", {{"type", "string"}, {"description", "Target file path"}}}}},
                           {"required", {"path"}}}}}}});
    }
    return out;
}

// System message, then rounds of user, assistant with a call, and a 1 MiB tool result.
dz::core::SessionStore long_session() {
    auto session =
        dz::core::SessionStore::with_system_prompt("/ws/bench", std::string(kDefaultSystemPrompt));
    const std::string output(kToolOutputBytes, 'x');
    for (std::size_t i = 1; session.active_messages().size() < kSessionMessages; ++i) {
        session.add_message(ChatMessage::make(ChatRole::User, "step " + std::to_string(i)));
        auto assistant = ChatMessage::make(ChatRole::Assistant, "");
        assistant.tool_calls =
            std::vector<ToolCall>{ToolCall{"c" + std::to_string(i), "function", "view_file",
                                           R"({"path":"big.txt"})", std::nullopt}};
        session.add_message(std::move(assistant));
        auto tool =
            ChatMessage::make(ChatRole::Tool, R"({"output":")" + output + R"(","success":true})");
        tool.tool_call_id = "c" + std::to_string(i);
        tool.name = "view_file";
        session.add_message(std::move(tool));
    }
    return session;
}

void BM_OneRoundAgainstMemcpy(benchmark::State& state) {
    private_home();
    auto config =
        AgentConfig::make_default([](const std::string&) { return std::optional<std::string>(); });
    // Room for the whole session, so that every byte of it is composed and encoded.
    config.context_window_tokens = 64ull * 1024 * 1024;
    const auto session = long_session();
    const dz::domain::MemoryStore memory;
    const auto schemas = tool_schemas();
    dz::testing::FakeWorkspacePromptProbe probe;
    dz::testing::FakeSkillsIngestor skills;
    const dz::core::PromptComposer composer(probe, skills);
    dz::domain::SystemPromptSpec spec;
    const auto hosts = dz::domain::types::route_table::default_provider_host_settings();

    double round_seconds = 0.0;
    double copy_seconds = 0.0;
    std::size_t body_bytes = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        dz::plumbing::json::Writer w;
        w.begin_array();
        for (const auto& s : schemas) w.value(s);
        w.end_array();
        const std::uint64_t schema_tokens = (w.str().size() + 3) / 4;
        auto composed =
            *composer.compose_with_posture(config, "/ws/bench", session, memory, schema_tokens, spec,
                                           ExecutionPosture::AcceptEdits);

        const auto fingerprint = dz::domain::PrefixFingerprint::from_wire_prefix(
            composed.messages.front().content, schemas);
        ProviderRequest request;
        request.model = config.model;
        request.messages = std::move(composed.messages);
        request.tools = schemas;
        // Encoded as the provider sends it.
        const auto body =
            dz::plumbing::json::to_compact(dz::infrastructure::build_chat_completions_body(
                config.provider, config.base_url, request, hosts));
        const auto round_done = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fingerprint);

        // Into fresh memory, as the round's own output goes: both pay for first touching it.
        const auto copy_started = std::chrono::steady_clock::now();
        auto copy = std::make_unique_for_overwrite<char[]>(body.size());
        std::memcpy(copy.get(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
        const auto copy_done = std::chrono::steady_clock::now();

        round_seconds += std::chrono::duration<double>(round_done - started).count();
        copy_seconds += std::chrono::duration<double>(copy_done - copy_started).count();
        body_bytes = body.size();
    }
    const double ratio = copy_seconds > 0 ? round_seconds / copy_seconds : 0.0;
    state.counters["body_MiB"] = static_cast<double>(body_bytes) / (1024.0 * 1024.0);
    state.counters["round_vs_memcpy"] = ratio;
    state.counters["allowed_ratio"] = kAllowedRatio;
    if (ratio > kAllowedRatio) {
        static std::string message;
        message = "one round costs " + std::to_string(ratio) + " memcpys of its " +
                  std::to_string(body_bytes) + "-byte body (allowed: 10)";
        state.SkipWithError(message.c_str());
    }
}

void BM_WholeScriptedTurn(benchmark::State& state) {
    private_home();
    for (auto _ : state) {
        dz::testing::TurnHarness h;
        auto scripted = std::make_shared<dz::infrastructure::ScriptedProvider>(
            std::vector<dz::infrastructure::ScriptedReply>{
                dz::infrastructure::scripted_tool_call("c1", "view_file", {{"path", "README.md"}},
                                                       ""),
                dz::infrastructure::ScriptedReply{
                    dz::infrastructure::ScriptedReply::Response{{}, "Done."}}});
        auto engine = h.turn_engine(scripted);
        dz::core::TurnRequest request;
        request.input = "read the readme";
        benchmark::DoNotOptimize(engine->run_turn(request));
    }
}

BENCHMARK(BM_OneRoundAgainstMemcpy)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeScriptedTurn)->Unit(benchmark::kMillisecond);

} // namespace
