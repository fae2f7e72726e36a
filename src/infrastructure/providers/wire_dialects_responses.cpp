// The OpenAI Responses request body.

#include <string>
#include <utility>

#include "domain/types/provider_catalog_data.hpp"
#include "infrastructure/providers/wire_dialects.hpp"
#include "infrastructure/providers/wire_dialects_internal.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/schema_and_sse.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::ChatRole;
using Json = nlohmann::json;
using namespace wire_detail;

// Sent when no system text comes before the conversation, so that "instructions" is never empty.
constexpr std::string_view kDefaultInstructions = "You are DOVOZAD-UDIZA, a riveruvu software engineering agent.";
constexpr std::string_view kInstructionSeparator = "\n\n";
// Used as the call id of a tool message that carries none.
constexpr std::string_view kFallbackCallId = "call_1";

// Reasoning protocols of the route table; a route without one, and an identifier the table
// does not hold, take reasoning parameters the standard way.
constexpr std::string_view kStandardProtocol = "standard";
// Takes no temperature, and gets no reasoning member when the effort is Off.
constexpr std::string_view kCodexProtocol = "codex";
// Takes no "store" member and has an effort scale of its own, sent without a summary.
constexpr std::string_view kDeepseekProtocol = "deepseek_stateless_plain_reasoning";
// Gets the effort without a summary, and no reasoning member when the effort is Off.
constexpr std::string_view kConcentrateProtocol = "concentrate";

const domain::types::ProviderDescriptor* route_of(std::string_view provider_id) {
    return domain::types::provider_catalog_data::lookup_provider_descriptor(provider_id);
}

std::string_view protocol_of(const domain::types::ProviderDescriptor* route) {
    if (route == nullptr || !route->request_profile) return kStandardProtocol;
    return *route->request_profile;
}

// The part type depends on who speaks: build_responses_body passes "input_text" for user items and
// "output_text" for assistant items.
Json message_item(std::string_view role, std::string_view part_type, std::string_view text) {
    return Json{{"type", "message"},
                {"role", role},
                {"content", Json::array({Json{{"type", part_type}, {"text", text}}})}};
}

// Keeps the order of the texts and puts a blank line between them: "A" and "B" give "A\n\nB".
std::string join_instructions(const std::vector<std::string>& texts) {
    if (texts.empty()) return std::string(kDefaultInstructions);
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += kInstructionSeparator;
        joined += texts[i];
    }
    return joined;
}

// The "reasoning" member for an effort class on a route, or null for none.
std::optional<Json> reasoning_member(std::string_view protocol, ResponsesEffortClass effort) {
    // The switch sets the level of the standard scale; the branches below adapt it to the route or
    // drop it. Max, for example, is "xhigh" on a standard route and "max" on the DeepSeek one.
    std::string_view level;
    switch (effort) {
    case ResponsesEffortClass::Skip: return std::nullopt;
    case ResponsesEffortClass::Off: level = "none"; break;
    case ResponsesEffortClass::Max: level = "xhigh"; break;
    case ResponsesEffortClass::High: level = "high"; break;
    case ResponsesEffortClass::Medium: level = "medium"; break;
    case ResponsesEffortClass::Low: level = "low"; break;
    }
    // Off still goes out here, as the effort "none".
    if (protocol == kDeepseekProtocol) {
        // DeepSeek's scale has no medium and calls its top level "max".
        if (effort == ResponsesEffortClass::Max) level = "max";
        if (effort == ResponsesEffortClass::Medium) level = "high";
        return Json{{"effort", level}};
    }
    if (protocol == kConcentrateProtocol) {
        if (effort == ResponsesEffortClass::Off) return std::nullopt;
        return Json{{"effort", level}};
    }
    // A standard route is told outright not to reason. The summary is left out because there would
    // be nothing to sum up.
    if (effort == ResponsesEffortClass::Off) {
        if (protocol == kCodexProtocol) return std::nullopt;
        return Json{{"effort", level}};
    }
    return Json{{"effort", level}, {"summary", "auto"}};
}

} // namespace

// Hyphens and underscores are dropped before the comparison, so "X-High" and "extra_high" become
// "xhigh" and "extrahigh", both Max. The word lists therefore must hold neither sign. An unlisted
// word counts as Low, unlike in classify_thinking_effort, where it ends as the high level.
ResponsesEffortClass classify_responses_effort(std::string_view effort) {
    std::string word;
    for (char c : plumbing::utf8::trim(effort)) {
        if (c != '-' && c != '_') word += plumbing::ascii_lower_char(c);
    }
    // These words ask for the provider's own default, so no reasoning member is sent for them.
    if (word == "auto" || word == "clear" || word == "default") return ResponsesEffortClass::Skip;
    if (word == "off" || word == "none" || word == "false" || word == "disable" || word == "disabled") {
        return ResponsesEffortClass::Off;
    }
    if (word == "max" || word == "xhigh" || word == "ultra" || word == "highest" || word == "extrahigh" ||
        word == "ultracode") {
        return ResponsesEffortClass::Max;
    }
    if (word == "high" || word == "deep") return ResponsesEffortClass::High;
    if (word == "med" || word == "mid" || word == "medium" || word == "balanced") return ResponsesEffortClass::Medium;
    return ResponsesEffortClass::Low;
}

// Name, description and parameters sit beside "type" here, not inside a "function" object as in
// the tool given. A tool without such an object or without a string name gives null and is left
// out by the caller.
std::optional<Json> responses_tool_declaration(const Json& tool) {
    const Json* function = plumbing::json::member(tool, "function");
    if (function == nullptr || !function->is_object()) return std::nullopt;
    const std::string* name = plumbing::json::string_of(plumbing::json::member(*function, "name"));
    if (name == nullptr) return std::nullopt;

    const Json* given = plumbing::json::member(*function, "parameters");
    // A copy, because the sanitiser edits in place and the request's tool must not change.
    Json parameters = given != nullptr ? *given : Json{{"type", "object"}, {"properties", Json::object()}};
    plumbing::sanitize_tool_schema_for_responses(parameters);
    const std::string* description = plumbing::json::string_of(plumbing::json::member(*function, "description"));
    return Json{{"type", "function"},
                {"name", *name},
                {"description", description != nullptr ? *description : std::string()},
                {"parameters", std::move(parameters)}};
}

void apply_responses_reasoning(Json& body, std::string_view provider_id,
                               const std::optional<std::string>& reasoning_effort) {
    const auto* route = route_of(provider_id);
    const auto protocol = protocol_of(route);
    // Stands before the check for an effort, so "store" goes away on this route even when no
    // reasoning is asked for. It only works on a body that already has the member.
    if (route != nullptr && protocol == kDeepseekProtocol && body.is_object()) body.erase("store");

    if (!reasoning_effort || is_blank(*reasoning_effort)) return;
    if (auto reasoning = reasoning_member(protocol, classify_responses_effort(*reasoning_effort))) {
        body["reasoning"] = std::move(*reasoning);
    }
}

// Unlike the Anthropic and Gemini encoders, this one merges nothing: each text, call and tool
// answer becomes an item of its own, in conversation order. System texts before the first other
// message become the instructions, and later ones go in as user notes.
Json build_responses_body(std::string_view provider_id, const domain::types::ProviderRequest& request) {
    Json input = Json::array();
    std::vector<std::string> instructions;
    bool started = false;
    for (const auto& message : prepare_wire_messages(request.messages)) {
        switch (message.role) {
        case ChatRole::System:
            if (is_blank(message.content)) break;
            if (!started) instructions.push_back(message.content);
            else input.push_back(message_item("user", "input_text", system_note(message.content)));
            break;
        case ChatRole::User:
            input.push_back(message_item("user", "input_text", message.content));
            started = true;
            break;
        case ChatRole::Assistant:
            // The text goes ahead of the calls of the same message. A blank text adds no item, but
            // the calls still go out.
            if (!is_blank(message.content)) input.push_back(message_item("assistant", "output_text", message.content));
            if (message.tool_calls) {
                for (const auto& call : *message.tool_calls) {
                    // The arguments stay the text they are, since this API takes them as a string
                    // and not as an object.
                    input.push_back(Json{{"type", "function_call"},
                                         {"call_id", call.id},
                                         {"name", call.name},
                                         {"arguments", call.arguments}});
                }
            }
            started = true;
            break;
        case ChatRole::Tool:
            // The call_id ties the output to its function_call item, so both must carry the same
            // id.
            input.push_back(Json{{"type", "function_call_output"},
                                 {"call_id", message.tool_call_id.value_or(std::string(kFallbackCallId))},
                                 {"output", message.content}});
            started = true;
            break;
        }
    }

    Json body = Json::object();
    body["input"] = std::move(input);
    body["instructions"] = join_instructions(instructions);
    body["max_output_tokens"] = request.max_output_tokens;
    body["model"] = request.model;
    // The input carries the conversation itself, so the request does not depend on a response kept
    // by the provider.
    body["store"] = false;

    Json tools = Json::array();
    for (const auto& tool : request.tools) {
        if (auto declaration = responses_tool_declaration(tool)) tools.push_back(std::move(*declaration));
    }
    // The choice and parallel settings mean something only with tools, so they are sent with them
    // or not at all.
    if (!tools.empty()) {
        body["tools"] = std::move(tools);
        body["tool_choice"] = "auto";
        body["parallel_tool_calls"] = true;
    }

    if (request.prompt_cache_key) {
        // The key is sent without surrounding white space, and one that is blank is left out.
        if (auto key = plumbing::utf8::trim(*request.prompt_cache_key); !key.empty()) body["prompt_cache_key"] = key;
    }

    const auto* route = route_of(provider_id);
    // A provider id that the route table does not hold still gets a temperature.
    if (!(route != nullptr && protocol_of(route) == kCodexProtocol)) {
        body["temperature"] = temperature_value(request.temperature);
    }

    // Has to follow the setting of "store", which it may erase.
    apply_responses_reasoning(body, provider_id, request.reasoning_effort);
    return body;
}

} // namespace dz::infrastructure
