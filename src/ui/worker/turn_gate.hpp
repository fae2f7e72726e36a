#pragma once
// The worker's turn gate and its count of submitted turns.
//
// One run holds the gate for its whole execution; further submissions wait inside their own
// tasks in arrival order, and a cancelled token ends a wait. The holder is a guard that keeps
// the gate alive and may be given back on any thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/approval_permit.hpp"

namespace dz::ui::worker {

using TurnGate = core::ApprovalPermit;
using TurnGateHandle = std::shared_ptr<TurnGate>;
using TurnGateHolder = core::ApprovalPermit::Guard;

// Turns submitted and not yet ended.
using PendingTurnCount = std::shared_ptr<std::atomic<std::uint64_t>>;

inline TurnGateHandle make_turn_gate() { return std::make_shared<TurnGate>(); }
inline PendingTurnCount make_pending_turn_count() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// Whether a turn is submitted or running: the count is above zero, or the gate cannot be
// taken this moment (taken and given back at once; never waits).
inline bool is_turn_active(const TurnGateHandle& gate, const PendingTurnCount& pending) {
    if (pending->load() > 0) return true;
    return !gate->try_acquire().has_value();
}

} // namespace dz::ui::worker
