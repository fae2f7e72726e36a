/*
 * Reduces the offered tools to small typed descriptions and checks the arguments a model filled in
 * against them. AgentTool::parse reads the function entries, parseArgs turns their schema
 * properties into sorted and capped ArgSpecs, and the kind chosen by kindOf later selects the
 * checks that ArgumentCheck::normalize applies. Problems are gathered as texts, so a caller can
 * hand them back to the model. The text helpers shorten by grapheme cluster, so a cut does not
 * split a visible character.
 */
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterTools.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// A mark ends a sentence only before white space or the end of the text: "Reads v1.2 files. Fast."
// stops after "files.", not inside "1.2".
const Regex& sentenceEnd() {
    static const Regex pattern(R"([.!?](\s|$))");
    return pattern;
}


// Names are matched exactly, case included. A required argument with one of these names may be
// empty, as when new_string is "" to delete text.
constexpr std::array<std::string_view, 10> kBulkArgNames = {
    "content",    "text",       "body",        "patch", "code",
    "new_string", "old_string", "replacement", "data",  "diff",
};

// For a list of types the first name other than "null" counts: ["null", "string"] gives "string",
// while ["null"] alone gives nothing.
std::optional<std::string> typeName(const Json& schema) {
    if (const auto* name = jsonText(schema, "type")) return *name;
    if (auto names = jsonTextList(jsonMember(schema, "type"))) {
        for (const auto& name : *names)
            if (name != "null") return name;
    }
    return std::nullopt;
}

ArgKind kindOf(const Json& schema) {
    // The enumeration is tested before the type. One with 13 values exceeds kMaxEnumValues and
    // falls through to its type, so a string argument is then accepted with any text.
    if (auto values = jsonTextList(jsonMember(schema, "enum"))) {
        if (!values->empty() && values->size() <= AgentTool::kMaxEnumValues)
            return ArgKind{ArgKind::StringEnum{std::move(*values)}};
    }
    const auto type = typeName(schema);
    // A schema that names no type is handled as an object written in JSON text.
    if (!type) return ArgKind{ArgKind::JsonText{"object"}};
    if (*type == "string") return ArgKind{ArgKind::String{}};
    if (*type == "integer") return ArgKind{ArgKind::Integer{}};
    if (*type == "number") return ArgKind{ArgKind::Number{}};
    if (*type == "boolean") return ArgKind{ArgKind::Boolean{}};
    if (*type == "array") {
        const auto* items = jsonMember(schema, "items");
        const auto* itemType =
            items != nullptr && items->is_object() ? jsonText(*items, "type") : nullptr;
        if (itemType != nullptr && *itemType == "string") return ArgKind{ArgKind::StringArray{}};
        if (itemType != nullptr && (*itemType == "number" || *itemType == "integer"))
            return ArgKind{ArgKind::NumberArray{}};
        // Arrays of other or unstated items are asked for as JSON text, which normalize decodes.
        return ArgKind{ArgKind::JsonText{"array"}};
    }
    return ArgKind{ArgKind::JsonText{*type}};
}

} // namespace

std::string OnDeviceText::collapse(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        c = nextCodePoint(text, i);
        // A negative code point is not tested as white space; its bytes are copied through
        // unchanged.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            // The space is written only when another character follows, which trims the end, and
            // is not noted while out is empty, which trims the start: "  a \n b " becomes "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.append(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

std::string OnDeviceText::firstSentence(std::string_view text, std::size_t limit) {
    const std::string collapsed = collapse(text);
    std::string_view sentence = collapsed;
    // The match includes the white space after the mark, hence the trim. Without a match the whole
    // collapsed text stands as the sentence.
    if (auto match = sentenceEnd().findFirst(collapsed))
        sentence = trimSpacesAndTabs(sentence.substr(0, match->end));
    return keepStart(sentence, limit);
}

std::string OnDeviceText::keepStart(std::string_view text, std::size_t limit) {
    if (hasAtMostGraphemes(text, limit)) return std::string(text);
    // One character is reserved for the ellipsis: "abcdefgh" with limit 5 becomes "abcd…". Limits
    // 0 and 1 act like 2, so a shortened text still shows one character.
    std::string out(prefixGraphemes(text, std::max<std::size_t>(limit, 2) - 1));
    out.append(kEllipsis);
    return out;
}

std::string OnDeviceText::keepEnd(std::string_view text, std::size_t limit) {
    if (hasAtMostGraphemes(text, limit)) return std::string(text);
    std::string out(kEllipsis);
    // The mirror case: "abcdefgh" with limit 5 becomes "…efgh".
    out.append(suffixGraphemes(text, std::max<std::size_t>(limit, 2) - 1));
    return out;
}

bool AgentTool::isBulkArgName(std::string_view name) {
    return std::find(kBulkArgNames.begin(), kBulkArgNames.end(), name) != kBulkArgNames.end();
}

std::vector<AgentTool> AgentTool::parse(const Json::array_t& rawTools) {
    std::vector<AgentTool> tools;
    std::set<std::string, std::less<>> taken;
    for (const auto& entry : rawTools) {
        const auto* function = jsonMember(entry, "function");
        if (function == nullptr || !function->is_object()) continue;
        const auto* name = jsonText(*function, "name");
        // The insert comes last in the condition, so an entry with no name or an empty one never
        // reserves it. The first entry of a name wins, even if its parameters are unusable and it
        // ends up without arguments.
        if (name == nullptr || name->empty() || !taken.insert(*name).second) continue;
        const auto* description = jsonText(*function, "description");
        const auto* parameters = jsonMember(*function, "parameters");
        tools.push_back(AgentTool{*name, description ? *description : std::string(),
                                  parameters != nullptr && parameters->is_object()
                                      ? parseArgs(*parameters)
                                      : std::vector<ArgSpec>{}});
    }
    return tools;
}

std::vector<ArgSpec> AgentTool::parseArgs(const Json& parameters) {
    std::vector<ArgSpec> specs;
    const auto* properties = jsonObject(parameters, "properties");
    if (properties == nullptr) return specs;
    std::set<std::string, std::less<>> required;
    // A required name without a matching property gets no ArgSpec, so normalize never reports it
    // as missing.
    if (auto names = jsonTextList(jsonMember(parameters, "required")))
        required.insert(names->begin(), names->end());
    for (const auto& [name, schema] : *properties) {
        if (!schema.is_object()) continue;
        const auto* description = jsonText(schema, "description");
        specs.push_back(
            ArgSpec{name,
                    OnDeviceText::firstSentence(description ? *description : std::string_view(),
                                                kArgDescriptionLimit),
                    kindOf(schema), required.contains(name)});
    }
    std::stable_sort(specs.begin(), specs.end(), [](const ArgSpec& a, const ArgSpec& b) {
        if (a.required != b.required) return a.required;
        return a.name < b.name;
    });
    // Cutting after the sort drops optional arguments first: of 10 required and 5 optional ones,
    // all 10 and the first 2 optional names remain.
    if (specs.size() > kMaxArgs) specs.resize(kMaxArgs);
    return specs;
}

NormalizedArguments ArgumentCheck::normalize(const Json& raw, const AgentTool& tool) {
    NormalizedArguments out;
    for (const auto& spec : tool.args) {
        const auto* member = jsonMember(raw, spec.name);
        // Null counts as absent: it is a problem for a required argument and is silently dropped
        // for an optional one.
        if (member == nullptr || member->is_null()) {
            if (spec.required)
                out.problems.push_back("missing required argument '" + spec.name + "'");
            continue;
        }
        Json value = *member;
        // Text for a JSON argument is decoded, so the string "[1,2]" is passed on as an array.
        // Parsing runs without exceptions and marks bad input as discarded. A value that is not a
        // string is kept as it is.
        if (std::holds_alternative<ArgKind::JsonText>(spec.kind.value) && value.is_string()) {
            Json decoded = Json::parse(value.get_ref<const std::string&>(), nullptr, false);
            if (decoded.is_discarded()) {
                out.problems.push_back("argument '" + spec.name + "' must be valid JSON");
                continue;
            }
            value = std::move(decoded);
        }
        if (const auto* choice = std::get_if<ArgKind::StringEnum>(&spec.kind.value);
            choice != nullptr && value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (std::find(choice->values.begin(), choice->values.end(), text) ==
                choice->values.end()) {
                out.problems.push_back("argument '" + spec.name + "' must be one of " +
                                       joined(choice->values, ", "));
                continue;
            }
        }
        // A required path of "  " is a problem, but a required content of "" passes, and so does a
        // blank optional argument.
        if (spec.required && value.is_string() &&
            trimWhiteSpace(value.get_ref<const std::string&>()).empty() &&
            !AgentTool::isBulkArgName(spec.name)) {
            out.problems.push_back("required argument '" + spec.name + "' is empty");
            continue;
        }
        // Only declared arguments get here, so extra members from the model vanish. A rejected
        // argument is left out, which makes args complete only when problems is empty.
        out.args[spec.name] = std::move(value);
    }
    return out;
}

} // namespace vaveviv::core
