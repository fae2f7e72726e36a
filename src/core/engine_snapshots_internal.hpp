#pragma once
// What the save-point and undo operations of the engine share: the reset of the tool
// registry's per-file state and the rewrite of the workspace's receipts log.

#include <functional>
#include <string_view>
#include <vector>

#include "core/engine.hpp"
#include "domain/turn_receipt.hpp"

namespace dz::core::engine_snapshots {

// An engine built without a snapshot store (only tests build one) cannot restore or diff.
inline constexpr std::string_view kNoWorkspaceStore =
    "The workspace snapshot store is not available";

// After the workspace files were put back, cached tool results and read stamps may describe
// contents that are gone: the execution cache is cleared, then the read stamps, each under
// its own lock.
void reset_tool_file_state(ToolRegistry& registry);

// Rewrites the receipts log without the receipts `drop_from_log` removes from it. The log is
// read whole and filtered rather than replaced by the engine's in-memory list, which holds
// only the newest receipts: replacing it would lose every older turn's receipt. When the log
// cannot be read it is not rewritten at all, and the read's error is returned.
Result<void> rewrite_receipts_log(
    AgentEngine& engine,
    const std::function<void(std::vector<domain::TurnReceipt>&)>& drop_from_log);

// Reports a receipts log that undo or rewind left unchanged because it could not be read or
// rewritten. The undo or rewind itself stands: its files and conversation were put back.
void report_receipts_log_kept(const Error& error);

}  // namespace dz::core::engine_snapshots
