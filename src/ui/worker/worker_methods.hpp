#pragma once
// The worker's methods, one row each: the name a client sends, the handler that answers it,
// the capability lane its work runs on (none: answered on the loop itself), how it uses the
// turn gate and what its end changes. The row is the rule: the loop admits a request to the
// row's lane and gate before it calls the handler and hands the work the row's effect to apply
// when it ends, and nothing else states them.
// worker_methods.cpp is the protocol's index; the family files next to it hold only the
// handlers.
//
// The loop finds a row with one lookup: a jump on the name's length followed by whole-name
// comparisons within that length, with no hashing and nothing allocated. Names are exact and
// case-sensitive. Three rows are patterns rather than names ("*.status", "*.saveKey",
// "*.clearKey": a provider's credential methods); a listed name wins over them, so
// "project.status" and "soul.status" are their own rows and "openai.status" is a provider's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

// Answers one request on the loop, now or from a task it spawns without a lane.
using WorkerLoopHandler = void (*)(const WorkerRequest& request, WorkerHandles& handles);
// Answers one request with what the loop admitted it to: the permit of the row's lane and,
// as the row says, the turn gate.
using WorkerLaneHandler = void (*)(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

// A row's handler, of either kind. A row with a lane has a lane handler and a row answered
// on the loop a loop handler (checked over the table when it compiles).
class WorkerMethodHandler {
public:
    constexpr WorkerMethodHandler() = default;
    constexpr WorkerMethodHandler(WorkerLoopHandler on_loop) : on_loop_(on_loop) {}
    constexpr WorkerMethodHandler(WorkerLaneHandler on_lane) : on_lane_(on_lane), takes_admission_(true) {}

    // Kept apart from the pointers: under the sanitizers a function's address cannot be
    // compared in a constant expression, and the table's check of kinds runs at compile time.
    constexpr bool takes_admission() const noexcept { return takes_admission_; }
    void operator()(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) const {
        if (on_lane_ != nullptr) on_lane_(request, handles, std::move(admitted));
        else on_loop_(request, handles);
    }
    friend constexpr bool operator==(const WorkerMethodHandler&, const WorkerMethodHandler&) noexcept = default;
    friend constexpr bool operator==(const WorkerMethodHandler& handler, std::nullptr_t) noexcept {
        return handler.on_loop_ == nullptr && handler.on_lane_ == nullptr;
    }

private:
    WorkerLoopHandler on_loop_ = nullptr;
    WorkerLaneHandler on_lane_ = nullptr;
    bool takes_admission_ = false;
};

enum class TurnGateUse : std::uint8_t {
    None,
    // Runs under the gate, waiting for it in arrival order from a place the loop takes.
    Holds,
    // Takes the gate only when it is free this moment and no turn is pending, and is refused
    // otherwise.
    HoldsWhenFree,
    // Refused while a turn is submitted or running; never holds the gate.
    RefusedDuringTurn,
};

struct WorkerMethod {
    std::string_view name;
    WorkerMethodHandler handler;
    // The lane the loop admits the request to before its handler runs; none when it is
    // answered on the loop.
    std::optional<CapabilityLane> lane;
    TurnGateUse gate = TurnGateUse::None;
    // What its end changes (a row with an effect has a lane: its work ends in a task).
    MethodEffect effect = MethodEffect::None;
    // The message of the "TURN_IN_PROGRESS" refusal, for a row the gate can refuse.
    std::string_view turn_refusal = {};
    // The worker loop ends after the answer (`exit`, `shutdown`).
    bool ends_worker = false;
};

// Every row, in the order of the protocol's families.
std::span<const WorkerMethod> worker_methods();

// The row of a method name, a listed name before a provider pattern; none when the worker
// does not know the name.
const WorkerMethod* find_worker_method(std::string_view method) noexcept;

// Applies what a row's end changes: for the workspace or a remote the lanes' epoch moves
// forward, so nothing cached before the change is served again, and a change to a remote
// also drops the cached GitHub status; nothing for a row without an effect.
void apply_method_effect(MethodEffect effect, const WorkerHandles& handles);

// Whether a row's name is a pattern ("*.suffix") rather than a name.
constexpr bool is_pattern_row(const WorkerMethod& row) noexcept { return row.name.starts_with('*'); }

} // namespace dz::ui::worker
