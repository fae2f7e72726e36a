#pragma once
// What the worker loop took for a request before its handler runs, from the request's row of
// the method table: the permit of the row's lane, the turn gate as the row uses it, and what
// the row says the work's end changes. The handler moves them into the work it spawns;
// dropped, each is given back.

#include <cstdint>
#include <memory>
#include <optional>

#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/turn_gate.hpp"

namespace dz::ui::worker {

// What a method's end changes besides its answer.
enum class MethodEffect : std::uint8_t {
    None,
    // The workspace (the lanes' epoch moves when it ends).
    Workspace,
    // A remote, or the repository's link to one.
    Remote,
};

struct MethodAdmission {
    // The row's lane; none for a row answered on the loop.
    std::optional<LanePermit> lane;
    // A place at the turn gate, in arrival order, for a row that runs under it.
    std::shared_ptr<TurnGate::Place> turn_place;
    // The gate itself, for a row that takes it only when it is free.
    std::optional<TurnGateHolder> turn_gate;
    // The row's effect, for the work to apply (`apply_method_effect`) once it has ended and
    // before it answers; the row decides what it is, the work only when its end is.
    MethodEffect effect = MethodEffect::None;

    // The permit as a handle a spawned task can copy; call once.
    std::shared_ptr<LanePermit> shared_lane() { return std::make_shared<LanePermit>(std::move(*lane)); }
};

} // namespace dz::ui::worker
