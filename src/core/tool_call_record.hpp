#pragma once
// What running one tool call produces: the body's outcome and the record the engine keeps.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "plumbing/result.hpp"

namespace dz::core {

// A tool's success value. `denied` is set when a step of a batch was refused.
struct ToolOutput {
    nlohmann::json value;
    bool denied = false;
};

// The outcome of the built-in tool body and of the tool families: a value, or the failure
// text as the error's message. A failure is an answer for the model, never an engine error.
using ToolCallOutcome = Result<ToolOutput>;

inline constexpr std::uint8_t kDenialClassRefused = 1;  // posture, approval or permission
inline constexpr std::uint8_t kDenialClassOther = 2;
inline constexpr std::uint8_t kThirdStateDefault = 2;

// One executed tool call, as the model gets it back.
struct ToolCallRecord {
    std::string tool;                    // as the call named it
    std::optional<std::string> call_id;  // the provider's id, or "batch_step_<n>"
    std::optional<std::string> error;    // absent on success
    std::string error_code;              // the failure's code, when it has one
    nlohmann::json output;               // the result; {"error": <text>} for a failure
    nlohmann::json arguments;            // as the tool received them, after repair
    std::uint64_t duration_ms = 0;       // the call's own time, without the approval wait
    std::uint64_t approval_wait_ms = 0;  // how long the call waited for the person's answer
    bool success = false;
    std::uint8_t denial_class = kDenialClassOther;
    // Copied unchanged by the turn loop; every record of the registry sets 2.
    std::uint8_t third_state = kThirdStateDefault;
    // Set by the turn loop when the output governor cut what the model was shown.
    bool output_limited = false;
};

// What a call works on, as people are told it: its path, command or query ("README.md"), the
// first of these keys it has; nothing when that one is not a text or is empty.
inline std::optional<std::string> call_main_argument(const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    for (const char* key : {"path", "CommandLine", "command", "query"}) {
        const auto it = arguments.find(key);
        if (it == arguments.end()) continue;
        if (it->is_string() && !it->template get_ref<const std::string&>().empty()) {
            return it->template get<std::string>();
        }
        break;
    }
    return std::nullopt;
}

} // namespace dz::core
