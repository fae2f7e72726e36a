// Tool-call argument preparation and per-request schema lists, each against its reference
// in the same run:
//   - prepare_arguments on a clean 200-byte argument object against the JSON reader parsing
//     the same bytes (goal: at most 2x), and on five model-written fixtures;
//   - active_tool_schemas_for_prompt for a 2 KB instruction against rendering the 17 core
//     schemas with to_openai_tool (goal: less time than the rendering).

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "core/tool_specs.hpp"
#include "domain/tool_parser.hpp"
#include "plumbing/json/value.hpp"

namespace {

using dz::domain::ToolCallArgParser;
using nlohmann::json;

const dz::domain::types::ToolSpec& spec_named(std::string_view name) {
    for (const auto& spec : dz::core::tool_specs::builtin_tool_specs()) {
        if (spec.name == name) return spec;
    }
    std::abort();
}

// 200 bytes exactly, every declared parameter present and of its kind.
std::string clean_arguments() {
    std::string text = R"({"path":"src/plumbing/json_repair.cpp","target":"std::string repair(std::string_view text) {","replacement":"std::string repair_json_string(std::string_view text) {"})";
    text.insert(text.size() - 2, std::string(200 - text.size(), 'x'));
    return text;
}

void BM_ReaderParsesCleanArguments(benchmark::State& state) {
    const std::string text = clean_arguments();
    for (auto _ : state) {
        auto value = dz::plumbing::json::parse_value(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReaderParsesCleanArguments);

void BM_PrepareCleanArguments(benchmark::State& state) {
    const json sent = clean_arguments();
    const auto& spec = spec_named("replace_file_content");
    for (auto _ : state) {
        auto prepared = ToolCallArgParser::prepare_arguments(sent, spec.parameters);
        benchmark::DoNotOptimize(prepared);
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(sent.get_ref<const std::string&>().size()));
}
BENCHMARK(BM_PrepareCleanArguments);

// The five parser fixtures of the benchmark scenarios, each with the tool it is written for.
struct Fixture {
    std::string_view tool;
    std::string text;
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"view_file", "```json\n{'file_path': 'src/main.rs', 'start_line': '10', trailing: True,}\n```"},
        {"run_command", R"({"command": "npm test -s", "timeout": 5000 /* comment */ })"},
        {"grep_search", "```\n{\"query\": \"fn main\", \"case_sensitive\": false,}\n```"},
        {"computer_use", "{action: 'click', coordinates: [100, 200], target_id: 'btn-submit',}"},
        {"apply_unified_diff",
         R"({"patch": "--- a/file\n+++ b/file\n@@ -1,3 +1,3 @@\n-old\n+new\n", "dry_run": false})"},
    };
    return all;
}

void BM_PrepareFixture(benchmark::State& state) {
    const auto& fixture = fixtures()[static_cast<std::size_t>(state.range(0))];
    const json sent = fixture.text;
    const auto& spec = spec_named(fixture.tool);
    for (auto _ : state) {
        auto prepared = ToolCallArgParser::prepare_arguments(sent, spec.parameters);
        benchmark::DoNotOptimize(prepared);
    }
}
BENCHMARK(BM_PrepareFixture)->DenseRange(0, 4);

// ---------------------------------------------------------------- schema lists

void BM_RenderCoreSchemas(benchmark::State& state) {
    std::vector<const dz::domain::types::ToolSpec*> core;
    for (const auto& spec : dz::core::tool_specs::builtin_tool_specs()) {
        if (spec.core) core.push_back(&spec);
    }
    for (auto _ : state) {
        std::vector<json> schemas;
        schemas.reserve(core.size());
        for (const auto* spec : core) schemas.push_back(spec->to_openai_tool());
        benchmark::DoNotOptimize(schemas);
    }
}
BENCHMARK(BM_RenderCoreSchemas);

// Ordinary prose that names no deferred tool, about 2 KB.
std::string instruction_2kb() {
    const std::string sentence =
        "Please update the request handler so that it validates the incoming payload, returns a clear error "
        "when a field is missing, and add unit tests covering the empty body and the oversized body cases. ";
    std::string text;
    while (text.size() < 2048) text += sentence;
    text.resize(2048);
    return text;
}

void BM_ActiveSchemasForPrompt(benchmark::State& state) {
    const auto registry = dz::core::ToolRegistry::create(std::make_shared<dz::core::SharedMemoryStore>());
    const std::string prompt = instruction_2kb();
    for (auto _ : state) {
        auto schemas = registry->active_tool_schemas_for_prompt(prompt, false, true);
        benchmark::DoNotOptimize(schemas);
    }
}
BENCHMARK(BM_ActiveSchemasForPrompt);

} // namespace
