#pragma once
// The five stops of the execution posture dial, from the most careful to full access.

#include <optional>
#include <string_view>

namespace vaveviv::core {

struct ExecutionPostureStop {
    enum Value { ask, acceptEdits, plan, autoReview, fullAccess };

    Value value = autoReview;

    // "ask", "accept-edits", "plan", "auto-review", "full-access".
    std::string_view rawValue() const;
    // The stop a posture word names. The engine answers with underscored names
    // ("accept_edits") where the application writes hyphens; both are accepted. None for any
    // other word.
    static std::optional<ExecutionPostureStop> parse(std::string_view word);

    friend bool operator==(const ExecutionPostureStop&, const ExecutionPostureStop&) = default;
};

} // namespace vaveviv::core
