/*
 * Builds the JSON declarations that describe tools and their parameters to a model. A declaration
 * is assembled parameter by parameter: each schema takes its type name from the parameter's kind,
 * and a list also gets an element schema guessed from its description. Nothing is cached, so every
 * call builds a fresh value.
 */
#include "plumbing/ascii_text.hpp"
#include "domain/types/tool_types.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace dz::domain::types {

namespace {

nlohmann::json param_schema(const ToolParam& param) {
    nlohmann::json schema = nlohmann::json::object();
    schema["type"] = tool_param_type_name(param.kind);
    schema["description"] = param.description;
    // With no default label, a compiler can warn here when a new kind is not handled.
    switch (param.kind) {
    case ToolParamKind::Object: schema["properties"] = nlohmann::json::object(); break;
    case ToolParamKind::Array: schema["items"] = array_items_schema(param.description); break;
    case ToolParamKind::String:
    case ToolParamKind::Number:
    case ToolParamKind::Integer:
    case ToolParamKind::Boolean: break;
    }
    return schema;
}

} // namespace

std::string_view tool_param_type_name(ToolParamKind kind) {
    switch (kind) {
    case ToolParamKind::String: return "string";
    case ToolParamKind::Number: return "number";
    case ToolParamKind::Integer: return "integer";
    case ToolParamKind::Boolean: return "boolean";
    case ToolParamKind::Array: return "array";
    case ToolParamKind::Object: return "object";
    }
    // Reached only by a value outside the enumerators, such as one cast from a stray byte.
    return "string";
}

// Plain substring tests on the lower-cased text, first match wins: "{" or "object" (so
// "object_ids" too) gives objects, then "[x, y]", "coordinate" or "number" gives numbers.
nlohmann::json array_items_schema(std::string_view description) {
    // The needles must be lower-case to match. "Number of objects" gives objects, as that test
    // comes first; "Numbered names" gives numbers; "File paths" falls through to strings.
    const std::string lower = plumbing::ascii_lower(description);
    auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
    if (has("{") || has("object")) {
        return nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}};
    }
    if (has("[x, y]") || has("coordinate") || has("number")) return nlohmann::json{{"type", "number"}};
    return nlohmann::json{{"type", "string"}};
}

nlohmann::json ToolSpec::to_openai_tool() const {
    nlohmann::json properties = nlohmann::json::object();
    // Created as an array so that a tool with no required parameters yields [] and not null.
    nlohmann::json required = nlohmann::json::array();
    for (const auto& param : parameters) {
        // A later parameter of the same name replaces the earlier schema.
        properties[std::string(param.name)] = param_schema(param);
        // Names here keep declaration order, whereas `properties` is sorted by key.
        if (param.required) required.push_back(param.name);
    }
    nlohmann::json parameters_schema = nlohmann::json::object();
    parameters_schema["type"] = "object";
    parameters_schema["properties"] = std::move(properties);
    parameters_schema["required"] = std::move(required);

    nlohmann::json function = nlohmann::json::object();
    // The JSON value copies the viewed text, so the declaration may outlive the specification.
    function["name"] = name;
    function["description"] = description;
    function["parameters"] = std::move(parameters_schema);

    nlohmann::json declaration = nlohmann::json::object();
    declaration["type"] = "function";
    declaration["function"] = std::move(function);
    return declaration;
}

} // namespace dz::domain::types
