#pragma once
// What the save-point and undo operations of the engine share: the reset of the tool
// registry's per-file state and the rewrite of the workspace's receipts log.

#include <functional>
#include <vector>

#include "core/engine.hpp"
#include "domain/turn_receipt.hpp"

namespace dz::core::engine_snapshots {

// After the workspace files were put back, cached tool results and read stamps may describe
// contents that are gone: the execution cache is cleared, then the read stamps, each under
// its own lock.
void reset_tool_file_state(ToolRegistry& registry);

// Rewrites the receipts log without the receipts `drop_from_log` removes from it. The log is
// read whole and filtered rather than replaced by the engine's in-memory list, which holds
// only the newest receipts: replacing it would lose every older turn's receipt. A log that
// reads as empty is replaced by `kept_in_memory` instead.
void rewrite_receipts_log(
    AgentEngine& engine, const std::vector<domain::TurnReceipt>& kept_in_memory,
    const std::function<void(std::vector<domain::TurnReceipt>&)>& drop_from_log);

}  // namespace dz::core::engine_snapshots
