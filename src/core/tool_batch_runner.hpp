#pragma once
// How a turn runs the tool calls of one model answer and bounds what goes back to the model:
// the registry's batch executor (dependency waves, single flight, per-call dispatch) and its
// output governor. The turn reaches both through this interface so that the round loop does
// not depend on how the scheduler is built; tests hand in a scripted runner.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/meow_scheduler.hpp"
#include "core/tool_call_record.hpp"
#include "core/tool_governor.hpp"
#include "domain/types/messages.hpp"
#include "domain/types/runtime.hpp"

namespace dz::core {

class ToolRegistry;

// The records of one batch in the calls' order, the number of calls answered by an
// identical call's result, and the largest number of calls that ran at once.
struct ToolBatchResult {
    std::vector<ToolCallRecord> records;
    std::uint64_t coalesced_reads = 0;
    std::uint64_t peak_parallelism = 0;
};

// Called once per finished call with (calls finished so far, calls in the batch, record), on
// whichever thread finished it.
using ToolBatchStep = BatchProgress;

class IToolBatchRunner {
public:
    virtual ~IToolBatchRunner() = default;

    // Runs the calls in dependency waves and blocks until every call has a record. Calls the
    // turn's cancellation kept from being dispatched get a failed record with the error
    // "Tool execution cancelled by user before dispatch". `authority` (0 to 4) is handed to
    // every dispatched call.
    virtual ToolBatchResult
    execute_batch_meow(ToolRegistry& registry, const std::vector<domain::types::ToolCall>& calls,
                       const std::filesystem::path& workspace_root,
                       const std::optional<domain::types::CancellationToken>& cancel,
                       std::uint8_t authority, const ToolBatchStep& step) const = 0;

    // Bounds one output under the registry's output-governor lock.
    virtual GovernedOutput govern(ToolRegistry& registry, const nlohmann::json& output) const = 0;
};

// The registry's own wave executor and output governor.
std::shared_ptr<const IToolBatchRunner> registry_tool_batch_runner();

} // namespace dz::core
