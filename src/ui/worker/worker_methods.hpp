#pragma once
// The worker's methods, one row each: the name a client sends, the handler that answers it,
// the capability lane its work runs on (none: answered on the loop itself) and how it uses
// the turn gate. worker_methods.cpp is the protocol's index; the family files next to it
// hold only the handlers.
//
// The loop finds a row with one lookup: a jump on the name's length followed by whole-name
// comparisons within that length, with no hashing and nothing allocated. Names are exact and
// case-sensitive. Three rows are patterns rather than names ("*.status", "*.saveKey",
// "*.clearKey": a provider's credential methods); a listed name wins over them, so
// "project.status" and "soul.status" are their own rows and "openai.status" is a provider's.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

// Answers one request, now or from a task it spawns.
using WorkerMethodHandler = void (*)(const WorkerRequest& request, WorkerHandles& handles);

enum class TurnGateUse : std::uint8_t {
    None,
    // Runs under the gate (or waits for it in arrival order).
    Holds,
    // Takes the gate only when it is free this moment, and is refused otherwise.
    HoldsWhenFree,
    // Refused while a turn is submitted or running; never holds the gate.
    RefusedDuringTurn,
};

struct WorkerMethod {
    std::string_view name;
    WorkerMethodHandler handler = nullptr;
    // The lane the handler admits its work to; none when it answers on the loop.
    std::optional<CapabilityLane> lane;
    TurnGateUse gate = TurnGateUse::None;
    // The worker loop ends after the answer (`exit`, `shutdown`).
    bool ends_worker = false;
};

// Every row, in the order of the protocol's families.
std::span<const WorkerMethod> worker_methods();

// The row of a method name, a listed name before a provider pattern; none when the worker
// does not know the name.
const WorkerMethod* find_worker_method(std::string_view method) noexcept;

// Whether a row's name is a pattern ("*.suffix") rather than a name.
constexpr bool is_pattern_row(const WorkerMethod& row) noexcept { return row.name.starts_with('*'); }

} // namespace dz::ui::worker
