/*
 * Converts posture stops to their words and back through one shared table, so both directions
 * agree on the spelling.
 */
#include "VavevivCodeCore/ExecutionPostureStop.hpp"

#include <array>
#include <utility>

namespace vaveviv::core {

namespace {

using Stop = ExecutionPostureStop;

constexpr std::array<std::pair<Stop::Value, std::string_view>, 5> kStops = {{
    {Stop::ask, "ask"},
    {Stop::acceptEdits, "accept-edits"},
    {Stop::plan, "plan"},
    {Stop::autoReview, "auto-review"},
    {Stop::fullAccess, "full-access"},
}};

} // namespace

std::string_view ExecutionPostureStop::rawValue() const {
    for (const auto& [stop, raw] : kStops)
        if (stop == value) return raw;
    return "auto-review";
}

std::optional<ExecutionPostureStop> ExecutionPostureStop::parse(std::string_view word) {
    for (const auto& [stop, raw] : kStops) {
        if (raw.size() != word.size()) continue;
        bool same = true;
        // An underscore passes only where the table has a hyphen, so "accept_edits" and
        // "accept-edits" both give acceptEdits. Letters must match in case: "Ask" names no stop.
        for (std::size_t i = 0; i < raw.size() && same; ++i)
            same = raw[i] == word[i] || (raw[i] == '-' && word[i] == '_');
        if (same) return ExecutionPostureStop{stop};
    }
    return std::nullopt;
}

} // namespace vaveviv::core
