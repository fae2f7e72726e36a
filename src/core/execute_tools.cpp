// The `execute_tools` meta-tool: up to 32 tool calls run in dependency waves inside one call,
// each step dispatched (posture, approval, caches, loop breaker) like a call of its own.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/tool_outcome.hpp"
#include "core/tool_registry.hpp"
#include "domain/types/builtin_tool_names.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kMaxBatchSteps = 32;

// The step's tool name: "tool" when present (it must then be text), else "name".
const std::string* step_tool_name(const json& step) {
    auto value = step.find("tool");
    if (value == step.end()) value = step.find("name");
    if (value == step.end() || !value->is_string()) return nullptr;
    return &value->get_ref<const std::string&>();
}

json step_arguments(const json& step) {
    if (const auto args = step.find("args"); args != step.end()) return *args;
    if (const auto args = step.find("arguments"); args != step.end()) return *args;
    return json::object();
}

// The shell details a `run_command` step reports next to its governed output.
void add_command_details(json& object, const ToolCallRecord& record) {
    if (record.arguments.is_object()) {
        const auto command = record.arguments.find("command");
        const auto command_line = record.arguments.find("CommandLine");
        if (command != record.arguments.end() && command->is_string()) {
            object["command"] = *command;
        } else if (command_line != record.arguments.end() && command_line->is_string()) {
            object["command"] = *command_line;
        }
    }
    if (record.output.is_object()) {
        const auto sandboxed = record.output.find("sandboxed");
        if (sandboxed != record.output.end() && sandboxed->is_boolean())
            object["sandboxed"] = *sandboxed;
        const auto exit_code = record.output.find("exitCode");
        if (exit_code != record.output.end()) {
            if (exit_code->is_number_integer() && !exit_code->is_number_unsigned()) {
                object["exitCode"] = exit_code->get<std::int64_t>();
            } else if (exit_code->is_number_unsigned() &&
                       exit_code->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
                object["exitCode"] = static_cast<std::int64_t>(exit_code->get<std::uint64_t>());
            }
        }
    }
}

} // namespace

ToolCallOutcome ToolRegistry::execute_tools(const json& arguments, const fs::path& workspace_root,
                                            std::uint8_t requested_posture,
                                            const std::optional<CancellationToken>& token) {
    static const json kNoCalls = json::array();
    const auto calls_at = arguments.find("calls");
    const json& calls = calls_at != arguments.end() && calls_at->is_array() ? *calls_at : kNoCalls;
    const auto stop_at = arguments.find("stopOnError");
    const bool stop_on_error =
        stop_at != arguments.end() && stop_at->is_boolean() ? stop_at->get<bool>() : true;

    if (calls.empty()) return fail("execute_tools 'calls' array cannot be empty");
    if (calls.size() > kMaxBatchSteps) {
        return fail(fmt::format("execute_tools exceeds maximum step budget ({} > {})", calls.size(),
                                kMaxBatchSteps));
    }

    std::vector<DispatchCall> steps;
    steps.reserve(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const json& step = calls[i];
        if (!step.is_object())
            return fail(fmt::format("execute_tools step #{} must be a JSON object", i));
        const std::string* name = step_tool_name(step);
        if (!name) return fail(fmt::format("execute_tools step #{} missing 'tool' string", i));
        const auto canonical = domain::types::canonical_tool_name(*name);
        if (canonical == "engage_swarm")
            return fail("engage_swarm cannot be invoked inside execute_tools");
        if (canonical == "execute_tools")
            return fail("Nested execute_tools recursion is forbidden");
        steps.push_back(
            DispatchCall{fmt::format("batch_step_{}", i + 1), *name, step_arguments(step)});
    }

    auto outcome =
        batch_scheduler_.execute_batch_meow_raw(steps, workspace_root, requested_posture, token, stop_on_error);
    const std::size_t wave_count = batch_scheduler_.partition_waves(steps, workspace_root).size();

    json step_objects = json::array();
    std::size_t executed = 0;
    std::size_t succeeded = 0;
    bool denied = false;
    for (const auto& slot : outcome.records) {
        if (!slot) continue;
        const ToolCallRecord& record = *slot;
        ++executed;
        denied = denied || record.denial_class == kDenialClassRefused;

        // Encoding and redaction need no lock; only the spill does.
        std::string text = output_governor_.model_text(record.output);
        GovernedOutput governed = with_output_governor(
            [&](ToolOutputGovernor& g) { return g.govern_text(std::move(text)); });

        json object = json::object();
        object["step"] = record.call_id ? json(*record.call_id) : json(nullptr);
        object["tool"] = record.tool;
        object["success"] = record.success;
        object["denied"] = record.denial_class == kDenialClassRefused;
        object["durationMs"] = record.duration_ms;
        object["error"] = record.error ? json(*record.error) : json(nullptr);
        if (!record.error_code.empty()) object["errorCode"] = record.error_code;
        object["output"] = std::move(governed.text);
        object["spillId"] = governed.spill_id ? json(*governed.spill_id) : json(nullptr);
        if (domain::types::canonical_tool_name(record.tool) == "run_command") {
            add_command_details(object, record);
        }
        if (record.success) ++succeeded;
        step_objects.push_back(std::move(object));
    }

    json summary = json::object();
    summary["totalRequested"] = calls.size();
    summary["executedCount"] = executed;
    summary["succeededCount"] = succeeded;
    summary["waveCount"] = wave_count;
    summary["coalescedCount"] = outcome.coalesced;
    summary["maxConcurrentObserved"] = outcome.peak_parallelism;
    summary["haltedEarly"] = outcome.halted;
    summary["steps"] = std::move(step_objects);
    return ToolOutput{std::move(summary), denied};
}

} // namespace dz::core
