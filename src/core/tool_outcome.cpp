/*
 * Wraps a message or a JSON value into a tool call's outcome: fail fills the error side, succeed
 * the value side, and unavailable goes through fail.
 */
#include "core/tool_outcome.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace dz::core {

ToolCallOutcome fail(std::string_view message) { return std::unexpected(Error::text(std::string(message))); }

ToolCallOutcome succeed(nlohmann::json value) { return ToolOutput{std::move(value), false}; }

ToolCallOutcome unavailable(std::string_view tool) {
    return fail(fmt::format("The {} tool is not available in this build.", tool));
}

} // namespace dz::core
