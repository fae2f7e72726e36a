#pragma once
// The five stops of the execution posture dial, from the most careful to full access: how freely
// the agent may act in the workspace during a turn. The application always writes a stop by its
// wire name and reads every posture the engine reports through parse(), which also takes the
// engine's underscored names, labels and a few aliases.

#include <array>
#include <optional>
#include <string_view>

namespace vaveviv::core {

struct ExecutionPostureStop {
    enum Value { ask, acceptEdits, plan, autoReview, fullAccess };

    Value value = autoReview;

    // Every stop, in stepping order.
    static const std::array<ExecutionPostureStop, 5>& all();

    // "ask", "accept-edits", "plan", "auto-review", "full-access".
    std::string_view rawValue() const;
    // "Ask", "Accept Edits", "Plan", "Auto-Review", "Full Access".
    std::string_view label() const;
    // The symbol image's name ("hand.raised", ...).
    std::string_view symbol() const;
    std::string_view toolTip() const;
    // The stop after this one, wrapping from the last to the first.
    ExecutionPostureStop next() const;

    // Only the five exact, lower-case wire names give a stop.
    static std::optional<ExecutionPostureStop> fromRawValue(std::string_view raw);
    // Any posture text: trimmed, lower-cased, "_" and " " read as "-", then looked up among the
    // wire names and their aliases ("confirm", "edits", "read-only", "review", "yolo", ...).
    // None for any other text.
    static std::optional<ExecutionPostureStop> parse(std::string_view word);

    friend bool operator==(const ExecutionPostureStop&, const ExecutionPostureStop&) = default;
};

} // namespace vaveviv::core
