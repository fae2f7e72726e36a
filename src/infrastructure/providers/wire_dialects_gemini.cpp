// The Gemini generateContent request body. The model travels in the URL, not in the body.

#include <string>
#include <utility>

#include "infrastructure/providers/wire_dialects.hpp"
#include "infrastructure/providers/wire_dialects_internal.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/schema_and_sse.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::ChatRole;
using Json = nlohmann::json;
using plumbing::json::member;
using plumbing::json::string_of;
using namespace wire_detail;

// Used when a tool message has no name. The answer is tied to its call by function name here, as
// no call id is sent.
constexpr std::string_view kFallbackFunctionName = "tool";
constexpr std::string_view kUserRole = "user";
constexpr std::string_view kModelRole = "model";

Json text_part(std::string_view text) { return Json{{"text", text}}; }

// "thinkingConfig" for an effort, or null for none. Models that cannot stop thinking get no
// setting when asked not to think.
std::optional<Json> thinking_config(std::string_view model_name, std::string_view effort_text) {
    // Low and Medium have levels of their own, while Max and Other both end as "HIGH".
    const auto effort = classify_thinking_effort(effort_text);
    if (effort == ThinkingEffortClass::Off) {
        const std::string model = plumbing::ascii_lower(model_name);
        // "gemini-2.5-pro" gives null here, whereas "gemini-2.5-flash" goes on to the zero budget,
        // which turns thinking off.
        if (model.find("2.5-pro") != std::string::npos || model.starts_with("gemini-3")) return std::nullopt;
        return Json{{"thinkingBudget", 0}};
    }
    std::string_view level = "HIGH";
    if (effort == ThinkingEffortClass::Low) level = "LOW";
    else if (effort == ThinkingEffortClass::Medium) level = "MEDIUM";
    return Json{{"thinkingLevel", level}};
}

} // namespace

// Adds the parts to the last entry when it has the same role, and otherwise opens a new entry, so
// that user and model turns alternate. Two tool answers in a row thus end up as two parts of one
// user entry. An empty list adds nothing, which is how an assistant message without text and calls
// disappears.
void append_gemini_parts(Json& contents, std::string_view role, Json parts) {
    if (!parts.is_array() || parts.empty()) return;
    if (!contents.empty()) {
        Json& last = contents.back();
        const std::string* last_role = string_of(member(last, "role"));
        if (Json* existing = member(last, "parts");
            last_role != nullptr && *last_role == role && existing != nullptr && existing->is_array()) {
            for (auto& part : parts) existing->push_back(std::move(part));
            return;
        }
    }
    contents.push_back(Json{{"role", role}, {"parts", std::move(parts)}});
}

// Copies the whole function object, so its other members pass through as given and only the schema
// is cleaned. A function without "parameters" stays without them. Null comes back only when the
// tool has no "function" member.
std::optional<Json> gemini_function_declaration(const Json& tool) {
    const Json* function = member(tool, "function");
    if (function == nullptr) return std::nullopt;
    Json declaration = *function;
    if (Json* parameters = member(declaration, "parameters")) {
        plumbing::sanitize_tool_schema_for_responses(*parameters);
        plumbing::strip_gemini_schema_keywords(*parameters);
    }
    return declaration;
}

// Sorts the messages into system parts and conversation entries, then adds the generation settings
// and the tools. A system message counts as an instruction only while started is false; after that
// it joins the conversation as a user note.
Json build_gemini_body(const domain::types::ProviderRequest& request) {
    Json contents = Json::array();
    Json system_parts = Json::array();
    bool started = false;
    for (const auto& message : prepare_wire_messages(request.messages)) {
        switch (message.role) {
        case ChatRole::System:
            if (is_blank(message.content)) break;
            if (!started) system_parts.push_back(text_part(message.content));
            else append_gemini_parts(contents, kUserRole, Json::array({text_part(system_note(message.content))}));
            break;
        case ChatRole::User:
            append_gemini_parts(contents, kUserRole, Json::array({text_part(message.content)}));
            started = true;
            break;
        case ChatRole::Assistant: {
            // The conversation has to open with a user turn, so one is put in front when the
            // assistant speaks first.
            if (contents.empty()) {
                append_gemini_parts(contents, kUserRole, Json::array({text_part(kResumedSessionContextText)}));
            }
            Json parts = Json::array();
            if (!message.content.empty()) parts.push_back(text_part(message.content));
            if (message.tool_calls) {
                for (const auto& call : *message.tool_calls) {
                    // Argument text that is not a JSON object goes out as empty args, so the call
                    // itself is kept.
                    Json part = {{"functionCall", {{"name", call.name}, {"args", arguments_object(call.arguments)}}}};
                    // The signature belongs beside functionCall in the same part, not inside it,
                    // and has to return with the call it came with.
                    if (call.thought_signature && !call.thought_signature->empty()) {
                        part["thoughtSignature"] = *call.thought_signature;
                    }
                    parts.push_back(std::move(part));
                }
            }
            append_gemini_parts(contents, kModelRole, std::move(parts));
            started = true;
            break;
        }
        case ChatRole::Tool: {
            // Gemini expects an object as the response, so the plain text is wrapped under
            // "result".
            Json response = {{"result", message.content}};
            Json part = {{"functionResponse",
                          {{"name", message.name.value_or(std::string(kFallbackFunctionName))},
                           {"response", std::move(response)}}}};
            append_gemini_parts(contents, kUserRole, Json::array({std::move(part)}));
            started = true;
            break;
        }
        }
    }

    Json generation = Json::object();
    generation["maxOutputTokens"] = request.max_output_tokens;
    generation["temperature"] = temperature_value(request.temperature);
    // No effort, a blank one, or a null from thinking_config leaves the member out, and the
    // model's own default applies. The temperature stays in each case.
    if (request.reasoning_effort && !is_blank(*request.reasoning_effort)) {
        if (auto config = thinking_config(request.model, *request.reasoning_effort)) {
            generation["thinkingConfig"] = std::move(*config);
        }
    }

    Json body = Json::object();
    body["contents"] = std::move(contents);
    body["generationConfig"] = std::move(generation);
    if (!system_parts.empty()) body["systemInstruction"] = Json{{"parts", std::move(system_parts)}};

    Json declarations = Json::array();
    for (const auto& tool : request.tools) {
        if (auto declaration = gemini_function_declaration(tool)) declarations.push_back(std::move(*declaration));
    }
    // The declarations share a single entry of the tools array. Without any, the member is left
    // out.
    if (!declarations.empty()) body["tools"] = Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
    return body;
}

} // namespace dz::infrastructure
