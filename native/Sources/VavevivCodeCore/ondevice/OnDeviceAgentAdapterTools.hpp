#pragma once
// The on-device agent's model of the offered tools: each tool reduced to at most 12 arguments
// of eight kinds that constrained generation can express, the check of the arguments the model
// filled in, and the text helpers the agent's prompts share.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

// Text helpers of the on-device agent. Lengths count characters (grapheme clusters).
struct OnDeviceText {
    // Runs of white space (line breaks included) folded to one space, ends trimmed.
    static std::string collapse(std::string_view text);
    // The collapsed text's first sentence, kept to `limit` characters.
    static std::string firstSentence(std::string_view text, std::size_t limit);
    // Texts longer than `limit` characters keep their first max(limit - 1, 1) characters and
    // end with "…"; keepEnd keeps the last ones behind a leading "…".
    static std::string keepStart(std::string_view text, std::size_t limit);
    static std::string keepEnd(std::string_view text, std::size_t limit);
};

struct ArgKind {
    struct StringEnum {
        std::vector<std::string> values;
        bool operator==(const StringEnum&) const = default;
    };
    // Any JSON value, written by the model as JSON text; carries the schema type it stands for.
    struct JsonText {
        std::string typeName;
        bool operator==(const JsonText&) const = default;
    };
    struct String {
        bool operator==(const String&) const = default;
    };
    struct Integer {
        bool operator==(const Integer&) const = default;
    };
    struct Number {
        bool operator==(const Number&) const = default;
    };
    struct Boolean {
        bool operator==(const Boolean&) const = default;
    };
    struct StringArray {
        bool operator==(const StringArray&) const = default;
    };
    struct NumberArray {
        bool operator==(const NumberArray&) const = default;
    };

    std::variant<StringEnum, JsonText, String, Integer, Number, Boolean, StringArray, NumberArray>
        value;
    bool operator==(const ArgKind&) const = default;
};

struct ArgSpec {
    std::string name;
    std::string description;
    ArgKind kind;
    bool required = false;
    bool operator==(const ArgSpec&) const = default;
};

struct AgentTool {
    static constexpr std::size_t kMaxArgs = 12;
    static constexpr std::size_t kMaxEnumValues = 12;
    static constexpr std::size_t kArgDescriptionLimit = 90;

    std::string name;
    std::string description;
    std::vector<ArgSpec> args;
    bool operator==(const AgentTool&) const = default;

    // The offered tools in request order; entries without a usable function name and later
    // entries of a name already taken are left out.
    static std::vector<AgentTool> parse(const Json::array_t& rawTools);
    // Required arguments first, each group by name in code-point order, at most 12.
    static std::vector<ArgSpec> parseArgs(const Json& parameters);
    // Argument names whose values are bulk text, where an empty value is legitimate.
    static bool isBulkArgName(std::string_view name);
};

struct NormalizedArguments {
    Json args = Json::object();
    std::vector<std::string> problems;
};

struct ArgumentCheck {
    // Checks presence, enumerations, JSON text and emptiness of the tool's arguments; keeps
    // only the tool's own arguments. Problems come in the order of the tool's arguments.
    static NormalizedArguments normalize(const Json& raw, const AgentTool& tool);
};

} // namespace vaveviv::core
