#pragma once
// Building a tool call's outcome: the helpers every tool body and the dispatch share.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/tool_call_record.hpp"

namespace dz::core {

inline constexpr std::string_view kCancelledText = "Tool execution cancelled by user";

// A failure: the text is what the model reads.
inline ToolCallOutcome fail(std::string_view message) {
    return std::unexpected(Error::text(std::string(message)));
}
inline ToolCallOutcome succeed(nlohmann::json value) { return ToolOutput{std::move(value), false}; }

// A tool whose service this build does not carry.
inline ToolCallOutcome unavailable(std::string_view tool) {
    return fail(fmt::format("The {} tool is not available in this build.", tool));
}

} // namespace dz::core
