#pragma once
// Building a tool call's outcome: the helpers every tool body and the dispatch share.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/tool_call_record.hpp"

namespace dz::core {

inline constexpr std::string_view kCancelledText = "Tool execution cancelled by user";

// A failure: the text is what the model reads.
ToolCallOutcome fail(std::string_view message);
ToolCallOutcome succeed(nlohmann::json value);

// A tool whose service this build does not carry.
ToolCallOutcome unavailable(std::string_view tool);

} // namespace dz::core
