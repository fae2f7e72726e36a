#pragma once
// The on-device service's records. The service itself, with prompt assembly and the tagged-text
// tool-call protocol among its operations, is declared in OnDevicePlaygroundService.hpp.

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// What one chat-completion request asks of the model.
struct InferencePrompt {
    std::string model;
    std::string instructions;
    std::string prompt;
    bool stream = false;
    // The request's "tools" is an array of objects with at least one entry, usable or not.
    bool hasTools = false;
    std::optional<std::string> imageConcept;
    // The tools whose signatures made it into the instructions.
    std::set<std::string> offeredTools;
    bool operator==(const InferencePrompt&) const = default;
};

// One offered tool as the tagged-text protocol describes it.
struct PromptTool {
    std::string name;
    std::string description;
    Json::object_t parameters;
    bool operator==(const PromptTool&) const = default;
};

// One tool call of a completion reply.
struct ToolCallPayload {
    std::string id;
    std::string name;
    std::string argumentsJSON;
    bool operator==(const ToolCallPayload&) const = default;
};

// A computed answer or a live stream ran past its time limit.
struct InferenceError {
    enum class Kind { timedOut };
    Kind kind = Kind::timedOut;
    bool operator==(const InferenceError&) const = default;
};

// The one shape in which an inference failure leaves the service.
struct ClassifiedFailure {
    int status = 500;
    std::string code;
    std::string message;
    bool operator==(const ClassifiedFailure&) const = default;
};

// {"error":{"message":…,"code":…}}, the body of every error reply and stream error event.
Json errorBody(const std::string& message, const std::string& code);

// The token estimate of a text of `characters` characters: a quarter, at least 1.
std::size_t estimatedTokens(std::size_t characters);
std::size_t estimatedTokens(std::string_view text);

// Tool names in the order in which they are preferred when offered to the model.
inline constexpr std::array<std::string_view, 16> kToolPriorityList = {
    "write_file",         "replace_file_content",
    "view_file",          "run_command",
    "list_dir",           "grep_search",
    "find_files",         "delete_file",
    "search_and_replace", "append_file",
    "create_directory",   "move_file",
    "batch_write_files",  "multi_replace_file_content",
    "batch_view_files",   "workspace_summary",
};
// The name's position in kToolPriorityList, or its size for a name not listed.
std::size_t toolPriority(std::string_view name);

// "call_" and 16 upper-case hexadecimal digits from a fresh random UUID.
std::string makeToolCallId();

struct ToolInstructions {
    std::string text;
    // The names whose signature lines were kept, in order.
    std::vector<std::string> offered;
};

struct ParsedToolCalls {
    std::string cleanedText;
    std::vector<ToolCallPayload> toolCalls;
};

} // namespace vaveviv::core
