#pragma once
// Turns whatever a model wrote as a tool call's arguments into one JSON object checked
// against the tool's declared parameters. Models wrap arguments in code fences, surround them
// with prose, send two objects in a row, use other key names, write numbers and booleans as
// text or leave required values out; the parser copes with the first ones and describes the
// rest in sentences that go back to the model.
//
// Every operation is a pure function of its inputs and may run on any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/tool_types.hpp"

namespace dz::domain {

// The one key of an argument map that stands for several different JSON payloads sent for a
// single call; validation reports its text instead of checking the parameters.
inline constexpr std::string_view kConcatenationErrorKey = "__toolArgumentConcatenationError";
inline constexpr std::string_view kConcatenationHint = "Emit a single valid JSON object per tool call.";
// The same for arguments that are not a JSON object at all, even after repair: the model is
// told that, not that each required parameter is missing.
inline constexpr std::string_view kInvalidArgumentsErrorKey = "__toolArgumentInvalidJson";
inline constexpr std::string_view kInvalidArgumentsText = "Tool arguments are not valid JSON";
// A path is handed to the system as a C string, which a NUL would silently cut.
inline constexpr std::string_view kPathNulText = "Path contains a NUL character";

struct ParsedArguments {
    nlohmann::json arguments = nlohmann::json::object();
    // The map came out of the tolerant path rather than from the text as it stood.
    bool repaired = false;
};

struct ValidatedArguments {
    nlohmann::json arguments = nlohmann::json::object();
    std::vector<std::string> errors;  // one sentence per problem, in parameter order
    std::vector<std::string> hints;   // one per missing required parameter
    bool valid = true;                // exactly when `errors` is empty
};

class ToolCallArgParser {
public:
    using Params = std::span<const types::ToolParamSpec>;

    // The argument object of a call's raw text; an empty object for an empty text, "null"
    // or "undefined"; an object holding only `kInvalidArgumentsErrorKey` when nothing usable
    // is found.
    static ParsedArguments parse_raw_arguments(std::string_view text);

    // Copies values written under alias or near-miss keys to the declared keys. Never removes
    // or overwrites a key.
    static nlohmann::json normalize_aliases(nlohmann::json arguments, Params parameters);

    // Converts values to the declared kinds and reports what is still wrong.
    static ValidatedArguments coerce_and_validate(nlohmann::json arguments, Params parameters);

    // The three above in a row. `arguments` is what the call carries: an object, or its
    // argument text as a JSON string; null counts as no arguments, any other value as
    // arguments that are not valid JSON.
    static ValidatedArguments prepare_arguments(const nlohmann::json& arguments, Params parameters);
};

} // namespace dz::domain
