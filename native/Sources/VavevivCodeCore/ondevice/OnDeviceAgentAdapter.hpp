#pragma once
// Records of the on-device agent: its errors, the failures its model calls report, and the one
// decision it makes for a request.

#include <string>
#include <variant>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/ondevice/LocalLanguageModel.hpp"

namespace vaveviv::core {

struct OnDeviceAgentError {
    enum class Kind { adapterUnavailable, contextOverflow, timedOut };
    Kind kind = Kind::adapterUnavailable;
    // Why no decision could be made; only `adapterUnavailable` carries one.
    std::string text;

    static OnDeviceAgentError adapterUnavailable(std::string text) {
        return {Kind::adapterUnavailable, std::move(text)};
    }
    static OnDeviceAgentError contextOverflow() { return {Kind::contextOverflow, {}}; }
    static OnDeviceAgentError timedOut() { return {Kind::timedOut, {}}; }
    bool operator==(const OnDeviceAgentError&) const = default;
};

// The calling request was cancelled.
struct Cancellation {
    bool operator==(const Cancellation&) const = default;
};

// What a model call or a decision can end with instead of a value: an agent error, a
// generation failure passed through unchanged for the service to classify, or cancellation.
using AgentFailure = std::variant<OnDeviceAgentError, GenError, Cancellation>;

struct ToolCallDecision {
    std::string name;
    // A JSON object that has passed the argument check.
    Json arguments = Json::object();
    bool operator==(const ToolCallDecision&) const = default;
};

// The instructions and prompt of one plain generation that writes the reply to the user.
struct AnswerDecision {
    std::string instructions;
    std::string prompt;
    bool operator==(const AnswerDecision&) const = default;
};

using AgentDecision = std::variant<ToolCallDecision, AnswerDecision>;

} // namespace vaveviv::core
