#pragma once
// Specifications of the agent's built-in tools and the function declarations offered to the
// model. Specifications are static: the built-in table holds program constants only, so the
// record keeps views of them and the registry shares the table.

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::domain::types {

// The JSON type of a parameter's value, in the order of its stored byte.
enum class ToolParamKind : std::uint8_t { String, Number, Integer, Boolean, Array, Object };

// The schema type name of a kind: "string", "number", "integer", "boolean", "array", "object".
std::string_view tool_param_type_name(ToolParamKind kind);

struct ToolParam {
    std::string_view name;         // the key in the arguments object
    std::string_view description;  // one line for the model; for lists it also picks the element type
    ToolParamKind kind = ToolParamKind::String;
    bool required = false;
};

// Some callers name a parameter declaration `ToolParamSpec`; it is the same record.
using ToolParamSpec = ToolParam;

struct ToolSpec {
    std::string_view name;
    std::string_view description;
    std::span<const ToolParam> parameters;  // in the order the tool declares them
    // The tool changes files, runs commands or rolls back: posture evaluation, caching and
    // scheduling treat it as a writer.
    bool mutating = false;
    // Core tools are offered in every request; the others are deferred until unlocked.
    bool core = false;

    // The OpenAI function-tool declaration of this tool:
    // {"function":{"description","name","parameters":{"properties","required","type":"object"}},
    //  "type":"function"}. The provider client rewrites it for the other wire dialects.
    nlohmann::json to_openai_tool() const;
};

// The element schema of a list parameter, chosen from the wording of its description.
nlohmann::json array_items_schema(std::string_view description);

} // namespace dz::domain::types
