// The tagged-text tool-call protocol: the offered tools as one-line signatures in the model's
// instructions, and the search of a reply for calls in the tagged form and three looser forms.

#include <algorithm>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterTools.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"

namespace vaveviv::core {

namespace {

// An enum with more values than this is shown by its declared type instead of its value list.
constexpr std::size_t kMaxEnumValues = 6;
constexpr std::size_t kMaxSignatureParameters = 8;
constexpr std::size_t kSummaryLimit = 110;
// Covers the signature lines with their newlines only; the fixed sentences and the example call
// around them are not counted.
constexpr std::size_t kSignatureBudget = 2800;
constexpr std::size_t kExampleArguments = 3;

const Regex& taggedCall() {
    static const Regex pattern(R"((?i)<tool_call>\s*([\s\S]*?)\s*</tool_call>)");
    return pattern;
}

const Regex& toolFence() {
    static const Regex pattern(R"((?i)```(?:tool_call|tool)\s*\n([\s\S]*?)\n```)");
    return pattern;
}

// The language tag is optional, so a plain fence matches too. That breadth is why parseToolCalls
// accepts only known tool names from this pattern.
const Regex& jsonFence() {
    static const Regex pattern(R"((?i)```(?:json)?\s*\n([\s\S]*?)\n```)");
    return pattern;
}

const Regex& emptyFence() {
    static const Regex pattern(R"(```[a-zA-Z_]*\s*```)");
    return pattern;
}

// Strings come out without quotes and booleans as 1 or 0. The replace handler matters for the
// remaining kinds: invalid UTF-8 nested in them would otherwise make dump throw.
std::string plainValue(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> requiredNames(const Json& parameters) {
    auto names = jsonTextList(jsonMember(parameters, "required"));
    return names ? std::move(*names) : std::vector<std::string>{};
}

// Builds the sample call from the required parameters, or from the declared properties when none
// are required, cut to three. With "path" required and of type string, the arguments become
// {"path":"<path>"}. Other types get null, and so does a string parameter with a short enum,
// because schemaType then returns its value list rather than "string".
std::string exampleCall(const PromptTool& tool) {
    const Json parameters(tool.parameters);
    const auto* properties = jsonObject(parameters, "properties");
    std::vector<std::string> names = requiredNames(parameters);
    if (names.empty() && properties != nullptr)
        for (const auto& [name, schema] : *properties) names.push_back(name);
    if (names.size() > kExampleArguments) names.resize(kExampleArguments);
    Json arguments = Json::object();
    for (const auto& name : names) {
        const Json* schema = jsonMember(parameters, "properties");
        schema = schema ? jsonMember(*schema, name) : nullptr;
        if (OnDevicePlaygroundService::schemaType(schema) == "string")
            arguments[name] = "<" + name + ">";
        else
            arguments[name] = nullptr;
    }
    return compactJson(Json{{"name", tool.name}, {"arguments", std::move(arguments)}})
        .value_or("{}");
}

} // namespace

// Only the exact value "legacy" switches the adapter off; an unset variable or any other text
// leaves it on.
bool OnDevicePlaygroundService::adapterEnabled(const Environment& environment) {
    const auto it = environment.find("VAVEVIV_ONDEVICE_ADAPTER");
    return it == environment.end() || it->second != "legacy";
}

// A short enum wins over the declared type: values "a" and "b" give "a|b", while seven values fall
// through to the type. An array of strings gives "string[]", and an array whose item type is
// unknown gives "any[]". Null is accepted, so callers can pass on a failed lookup.
std::string OnDevicePlaygroundService::schemaType(const Json* schema) {
    if (schema == nullptr || !schema->is_object()) return "any";
    if (const auto* values = jsonArray(*schema, "enum");
        values != nullptr && !values->empty() && values->size() <= kMaxEnumValues) {
        std::string out;
        for (std::size_t i = 0; i < values->size(); ++i) {
            if (i > 0) out += "|";
            out += plainValue((*values)[i]);
        }
        return out;
    }
    const auto* type = jsonText(*schema, "type");
    if (type == nullptr) return "any";
    if (*type != "array") return *type;
    const auto* items = jsonMember(*schema, "items");
    const auto* itemType =
        items != nullptr && items->is_object() ? jsonText(*items, "type") : nullptr;
    return (itemType ? *itemType : std::string("any")) + "[]";
}

// Yields one line such as "- view_file(limit?: integer, path: string) - Reads a file", where "?"
// marks a parameter that is not in the required list.
std::string OnDevicePlaygroundService::compactToolSignature(const PromptTool& tool) {
    const Json parameters(tool.parameters);
    const auto required = requiredNames(parameters);
    std::string joined;
    if (const auto* properties = jsonObject(parameters, "properties")) {
        std::size_t kept = 0;
        for (const auto& [name, schema] : *properties) {
            // The increment happens after the comparison, so kept is already 1 for the first
            // parameter, which therefore gets no comma, and the loop ends on reaching a ninth.
            if (kept++ == kMaxSignatureParameters) break;
            if (kept > 1) joined += ", ";
            joined += name;
            if (std::find(required.begin(), required.end(), name) == required.end()) joined += "?";
            joined += ": " + schemaType(&schema);
        }
    }
    std::string line = "- " + tool.name + "(" + joined + ")";
    const auto summary = OnDeviceText::firstSentence(tool.description, kSummaryLimit);
    if (!summary.empty()) line += " - " + summary;
    return line;
}

ToolInstructions OnDevicePlaygroundService::toolInstructions(const std::vector<PromptTool>& tools) {
    ToolInstructions out;
    if (tools.empty()) return out;
    std::string text = "You are an agent with workspace tools. Available tools:\n";
    std::size_t total = 0;
    for (const auto& tool : tools) {
        const auto line = compactToolSignature(tool);
        // The extra 1 is the newline appended below. A line counted at the full 2800 thus comes to
        // 2801 and does not fit even when it is the first.
        const std::size_t size = graphemeCountUpTo(line, kSignatureBudget) + 1;
        // Stopping here, rather than skipping to a shorter tool, keeps the offered names an
        // unbroken leading run of the input. The caller's order therefore decides which tools
        // survive the budget.
        if (total + size > kSignatureBudget) break;
        total += size;
        text += line + "\n";
        out.offered.push_back(tool.name);
    }
    text += "\nTo use a tool, reply with ONLY a tool call, no other text:\n";
    text += "<tool_call>" + exampleCall(tools.front()) + "</tool_call>\n";
    text += "When asked to create, edit, or delete a file or run a command, you MUST call the "
            "matching tool; never paste file contents or commands into chat instead.\n";
    text += "After a Tool Result, call another tool if more work is needed, otherwise answer "
            "briefly.";
    out.text = std::move(text);
    return out;
}

// Accepts content either as plain text or as an array of parts, whose texts are joined with
// newlines. Null or any other shape gives an empty string.
std::string OnDevicePlaygroundService::extractMessageText(const Json* content) {
    if (const auto* text = jsonText(content)) return *text;
    const auto* parts = jsonArray(content);
    if (parts == nullptr) return {};
    // A single part that is not an object empties the whole result, whereas an object without text
    // is merely skipped further down.
    if (!std::all_of(parts->begin(), parts->end(), [](const Json& p) { return p.is_object(); }))
        return {};
    std::string out;
    bool first = true;
    for (const auto& part : *parts) {
        const auto* piece = jsonText(part, "text");
        if (piece == nullptr) piece = jsonText(part, "input_text");
        if (piece == nullptr) continue;
        // Tracked with a flag instead of testing whether out is empty, so an empty first piece
        // still counts: "" and "a" give "\na".
        if (!first) out += "\n";
        out += *piece;
        first = false;
    }
    return out;
}

std::optional<ToolCallPayload> OnDevicePlaygroundService::decodeToolCallJSON(
    std::string_view candidate) {
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so fails the next check.
    const Json call = Json::parse(candidate, nullptr, false);
    if (!call.is_object()) return std::nullopt;
    const auto* rawName = jsonText(call, "name");
    if (rawName == nullptr) return std::nullopt;
    const auto name = trimWhiteSpace(*rawName);
    if (name.empty()) return std::nullopt;
    const Json* arguments = jsonMember(call, "arguments");
    if (arguments == nullptr) arguments = jsonMember(call, "args");
    // Stays "{}" when arguments are missing, null, a number or a boolean. A string is passed on
    // unparsed, so argumentsJSON is not guaranteed to hold valid JSON.
    std::string argumentsJSON = "{}";
    if (arguments == nullptr)
        argumentsJSON = "{}";
    else if (arguments->is_string())
        argumentsJSON = arguments->get<std::string>();
    else if (arguments->is_object() || arguments->is_array())
        argumentsJSON = compactJson(*arguments).value_or("{}");
    const auto* id = jsonText(call, "id");
    return ToolCallPayload{id ? *id : makeToolCallId(), std::string(name),
                           std::move(argumentsJSON)};
}

// Runs from the most explicit form to the loosest, with all passes sharing the working text. Each
// accepted call is cut out of it, so a later pass cannot find the same call again, and what
// remains becomes the cleaned text.
ParsedToolCalls OnDevicePlaygroundService::parseToolCalls(std::string_view reply,
                                                          const std::set<std::string>& knownTools) {
    std::string working(reply);
    std::vector<ToolCallPayload> calls;
    const auto known = [&](const ToolCallPayload& call) { return knownTools.contains(call.name); };
    const auto applyPattern = [&](const Regex& pattern, bool onlyKnown) {
        std::vector<ToolCallPayload> found;
        const auto matches = pattern.findAll(working);
        // Matches are handled from last to first because their offsets refer to the text before
        // any removal. Erasing bytes 50 to 80 leaves a match at 10 to 30 in place, while the
        // opposite order would shift every later offset.
        for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
            const auto group = trimWhiteSpace(std::string_view(working).substr(
                match->groupBegin, match->groupEnd - match->groupBegin));
            auto call = decodeToolCallJSON(group);
            // A rejected match stays in the text, so the reader still sees it and a later pass may
            // try it.
            if (!call || (onlyKnown && !known(*call))) continue;
            // Inserting at the front undoes the backward walk and restores reading order. The
            // erase below must come after decoding, since group is a view into working.
            found.insert(found.begin(), std::move(*call));
            working.erase(match->begin, match->end - match->begin);
        }
        calls.insert(calls.begin(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    };
    applyPattern(taggedCall(), false);
    applyPattern(toolFence(), false);
    // An ordinary JSON sample in an answer looks just like a call here, so only a known tool name
    // counts; without known tools the pass is skipped.
    if (!knownTools.empty()) applyPattern(jsonFence(), true);
    // Last resort when nothing else matched: the entire remaining text must parse as one object,
    // so prose after the closing brace rules it out.
    if (!knownTools.empty() && calls.empty()) {
        const auto trimmed = trimWhiteSpace(working);
        if (trimmed.starts_with("{")) {
            auto call = decodeToolCallJSON(trimmed);
            if (call && known(*call)) {
                calls.push_back(std::move(*call));
                working.clear();
            }
        }
    }
    // Cutting a tagged call out of a surrounding code fence leaves the bare fence behind, which
    // would otherwise show up in the answer.
    working = emptyFence().removeAll(working);
    return ParsedToolCalls{std::string(trimWhiteSpace(working)), std::move(calls)};
}

} // namespace vaveviv::core
