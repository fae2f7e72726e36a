#pragma once
// What the batch scheduler takes and gives: the calls of one model response (or of one
// `execute_tools` call), and the records and statistics of running them in dependency waves.
// The planning and running operations themselves are members of `BatchScheduler`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tool_call_record.hpp"
#include "domain/types/meow_schedule.hpp"
#include "domain/types/messages.hpp"

namespace dz::core {

// One tool call on its way to dispatch: the provider's id (or "batch_step_<n>"), the name
// as the model wrote it, and the arguments: an object, the argument text as a JSON string,
// or whatever an `execute_tools` step carried.
struct DispatchCall {
    DispatchCall() = default;
    DispatchCall(std::string call_id, std::string call_name, nlohmann::json call_arguments)
        : id(std::move(call_id)), name(std::move(call_name)), arguments(std::move(call_arguments)) {
    }
    // A provider's call, whose arguments are text.
    DispatchCall(const domain::types::ToolCall& call)
        : id(call.id), name(call.name), arguments(call.arguments) {}

    std::string id;
    std::string name;
    nlohmann::json arguments;
};

// The path a call's argument text names: the trimmed text when it is absolute, else the
// text joined onto the workspace root. Checks nothing; confinement is the tools' concern.
std::filesystem::path resolve_call_path(const std::filesystem::path& workspace_root,
                                        std::string_view raw);

// The folder a `use_skill` call with "materialize" true writes: the tracker key of
// .agents/skills/<name> under the workspace root. None for every other call. The arguments
// are an object or its JSON text.
std::optional<std::string> materialized_skill_target(std::string_view tool,
                                                     const nlohmann::json& arguments,
                                                     const std::filesystem::path& workspace_root);

// The normalised paths a call names (tracker keys, no two the same), in key order.
std::vector<std::string> extract_target_resources(const DispatchCall& call,
                                                  const std::filesystem::path& workspace_root);
std::vector<std::string> extract_target_resources_from_map(std::string_view tool,
                                                           const nlohmann::json& arguments,
                                                           const std::filesystem::path& workspace_root);

// Called once per finished call with (calls finished so far, calls in the batch, record).
using BatchProgress =
    std::function<void(std::size_t completed, std::size_t total, const ToolCallRecord& record)>;

// Statistics of one run, shared by both entry points.
struct MeowBatchStats {
    std::optional<std::uint64_t> first_result_ms;
    domain::types::MeowBatchPlan plan; // as run, with the extra edges of stop on error
    std::uint64_t coalesced = 0;       // calls answered by an identical call's record
    std::uint64_t peak_parallelism = 0;
    std::uint64_t elapsed_ms = 0;
    bool halted = false; // stopped early, by cancellation or by stop on error
};

// A run whose calls may not all have run: empty slots are calls never started or abandoned.
struct MeowBatchOutcome : MeowBatchStats {
    std::vector<std::optional<ToolCallRecord>> records;
    // When each call was handed to its thread; none for a call that never started.
    std::vector<std::optional<std::chrono::steady_clock::time_point>> dispatched_at;
};

// A run with every slot filled: a call that never produced a record has a failed one.
struct MeowBatchResult : MeowBatchStats {
    std::vector<ToolCallRecord> records;
};

} // namespace dz::core
