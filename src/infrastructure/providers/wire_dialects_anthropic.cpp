// The Anthropic Messages request body.

#include <algorithm>
#include <array>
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

constexpr std::string_view kSystemSeparator = "\n\n";
// Used as the id of a tool result whose message carries no tool_call_id.
constexpr std::string_view kFallbackToolUseId = "tool-call";

// Below this many output tokens there is no room for a thinking budget.
constexpr std::uint64_t kMinTokensForThinkingBudget = 2048;
// Part of the output kept for the answer itself when a budget is set.
constexpr std::uint64_t kAnswerReserveTokens = 512;

// Model names of the generations that take adaptive thinking. "-5" also matches older names
// such as claude-3-5-...; the catalog is the judge of what those models accept.
constexpr std::array kAdaptiveThinkingMarkers = {"4.6", "4-6", "4.7", "4-7", "4.8", "4-8", "-5", "fable"};
// Routes whose models think unless the request turns it off.
constexpr std::array kThinkByDefaultRoutes = {"deepseek", "minimax", "qwen"};

using plumbing::contains;

Json ephemeral_cache_control() { return Json{{"type", "ephemeral"}}; }

Json text_block(std::string_view text) { return Json{{"type", "text"}, {"text", text}}; }

// Stands in for an answer that never came. It carries the same text that the Tool case of
// build_anthropic_body looks for, so both kinds of interrupted call go out with is_error set.
Json interrupted_result(const Json& id) {
    return Json{{"type", "tool_result"},
                {"tool_use_id", id},
                {"is_error", true},
                {"content", kInterruptedToolResultText}};
}

bool is_tool_result(const Json& block) {
    const std::string* type = string_of(member(block, "type"));
    return type != nullptr && *type == "tool_result";
}

// Position right after the leading run of tool results: results go before any text.
Json::iterator after_leading_results(Json& content) {
    // For [result, result, text] this points at the text. Without a leading result it is begin(),
    // and with nothing but results it is end(), so an insert there appends.
    return std::find_if(content.begin(), content.end(), [](const Json& block) { return !is_tool_result(block); });
}

bool has_role(const Json& message, std::string_view role) {
    const std::string* text = string_of(member(message, "role"));
    return text != nullptr && *text == role;
}

} // namespace

// Surrounding white space and letter case are ignored. A word not listed, "high" among them,
// becomes Other, which the Anthropic and Gemini encoders both turn into their high level. Blank
// text would also become Other, so both check for it before they call.
ThinkingEffortClass classify_thinking_effort(std::string_view effort) {
    const std::string e = plumbing::ascii_lower(plumbing::utf8::trim(effort));
    if (e == "off" || e == "none" || e == "disabled") return ThinkingEffortClass::Off;
    if (e == "low" || e == "minimal") return ThinkingEffortClass::Low;
    if (e == "med" || e == "medium") return ThinkingEffortClass::Medium;
    if (e == "max" || e == "xhigh") return ThinkingEffortClass::Max;
    return ThinkingEffortClass::Other;
}

// Joins the block to the last message when that is a user message with an array as content, and
// otherwise starts a new one. This keeps neighbouring user turns in one message. A result goes
// behind the results that already lead: adding r2 to [r1, text] gives [r1, r2, text].
void append_anthropic_user_block(Json& messages, Json block) {
    if (!messages.empty() && has_role(messages.back(), "user")) {
        if (Json* content = member(messages.back(), "content"); content != nullptr && content->is_array()) {
            if (is_tool_result(block)) content->insert(after_leading_results(*content), std::move(block));
            else content->push_back(std::move(block));
            return;
        }
    }
    messages.push_back(Json{{"role", "user"}, {"content", Json::array({std::move(block)})}});
}

// Gives null when the tool has no "function" object or that object has no string name;
// build_anthropic_body then leaves the tool out. A missing description becomes an empty string.
std::optional<Json> anthropic_tool_declaration(const Json& tool) {
    const Json* function = member(tool, "function");
    if (function == nullptr || !function->is_object()) return std::nullopt;
    const std::string* name = string_of(member(*function, "name"));
    if (name == nullptr) return std::nullopt;

    const Json* given = member(*function, "parameters");
    // The sanitiser edits in place, so it works on a copy and the request's own tool stays as it
    // was. A tool without parameters gets an object schema with no properties.
    Json schema = given != nullptr ? *given : Json{{"type", "object"}, {"properties", Json::object()}};
    plumbing::sanitize_tool_schema(schema);
    const std::string* description = string_of(member(*function, "description"));
    return Json{{"name", *name},
                {"description", description != nullptr ? *description : std::string()},
                {"input_schema", std::move(schema)}};
}

// The conversation repair already pairs every call with a result; this holds the body to the
// rule whatever merging of neighbouring messages did to it.
void pair_anthropic_tool_results(Json& messages) {
    // The size is read again on each pass because the end of the body may insert a message. That
    // message has the role user, so the next pass steps over it.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // This reference and content below point into the array. The insert at the end of the body
        // may invalidate them, so neither may be used after it.
        const Json& message = messages[i];
        if (!message.is_object() || !has_role(message, "assistant")) continue;
        const Json* content = member(message, "content");
        if (content == nullptr || !content->is_array()) continue;
        std::vector<Json> ids;
        for (const auto& block : *content) {
            const std::string* type = string_of(member(block, "type"));
            const Json* id = member(block, "id");
            if (type != nullptr && *type == "tool_use" && id != nullptr && id->is_string()) ids.push_back(*id);
        }
        if (ids.empty()) continue;

        if (i + 1 < messages.size() && has_role(messages[i + 1], "user")) {
            Json* next_content = member(messages[i + 1], "content");
            if (next_content == nullptr || !next_content->is_array()) continue;
            // Only the missing answers are made. With calls a and b followed by [result a, text],
            // the content becomes [result a, interrupted b, text].
            Json made = Json::array();
            for (const auto& id : ids) {
                const bool answered = std::any_of(next_content->begin(), next_content->end(), [&](const Json& block) {
                    const Json* answer = member(block, "tool_use_id");
                    return is_tool_result(block) && answer != nullptr && *answer == id;
                });
                if (!answered) made.push_back(interrupted_result(id));
            }
            if (!made.empty()) next_content->insert(after_leading_results(*next_content), made.cbegin(), made.cend());
            continue;
        }
        // No user message follows, either because the assistant message is the last one or because
        // another role comes next. A new user message right behind it answers each call, in call
        // order.
        Json results = Json::array();
        for (const auto& id : ids) results.push_back(interrupted_result(id));
        messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(i + 1),
                        Json{{"role", "user"}, {"content", std::move(results)}});
    }
}

// Changes a body that already holds its temperature, because both thinking branches take that
// member out again. Without an effort the body stays untouched.
void apply_anthropic_thinking(Json& body, std::string_view provider_id, std::string_view endpoint,
                              const domain::types::ProviderRequest& request) {
    if (!request.reasoning_effort || is_blank(*request.reasoning_effort)) return;
    const auto effort = classify_thinking_effort(*request.reasoning_effort);
    const std::string model = plumbing::ascii_lower(request.model);
    const std::string provider = plumbing::ascii_lower(provider_id);

    if (effort == ThinkingEffortClass::Off) {
        // Only routes that think by default need to be told to stop; elsewhere leaving the member
        // out is enough. The names match anywhere in the provider id, and the temperature stays.
        if (std::any_of(kThinkByDefaultRoutes.begin(), kThinkByDefaultRoutes.end(),
                        [&](std::string_view route) { return contains(provider, route); })) {
            body["thinking"] = Json{{"type", "disabled"}};
        }
        return;
    }

    // The endpoint's host or the provider's name can each mark the route as native. Adaptive
    // thinking needs a native route and a matching model; an adaptive model behind another route
    // falls through to the token budget below.
    const bool anthropic_native = contains(plumbing::ascii_lower(endpoint), kAnthropicPublicApiHost) ||
                                  provider == "anthropic" || contains(provider, "claude");
    const bool adaptive_model = std::any_of(kAdaptiveThinkingMarkers.begin(), kAdaptiveThinkingMarkers.end(),
                                            [&](std::string_view marker) { return contains(model, marker); });
    if (anthropic_native && adaptive_model) {
        // Other keeps "high". The level goes into output_config, since adaptive thinking takes no
        // token budget.
        std::string_view level = "high";
        if (effort == ThinkingEffortClass::Low) level = "low";
        else if (effort == ThinkingEffortClass::Medium) level = "medium";
        else if (effort == ThinkingEffortClass::Max) level = "max";
        body["thinking"] = Json{{"type", "adaptive"}};
        body["output_config"] = Json{{"effort", level}};
        // Anthropic does not accept a changed temperature together with thinking.
        body.erase("temperature");
        return;
    }

    // Also keeps the subtraction below from wrapping: the smallest value that gets past is 2048,
    // which leaves 1536.
    if (request.max_output_tokens < kMinTokensForThinkingBudget) return;
    std::uint64_t cap = 8192;
    if (effort == ThinkingEffortClass::Low) cap = 1024;
    else if (effort == ThinkingEffortClass::Medium) cap = 4096;
    else if (effort == ThinkingEffortClass::Max) cap = 16384;
    // The budget stays below max_tokens, as the API demands. With 4096 output tokens, Medium gives
    // min(3584, 4096) = 3584 and Low gives min(3584, 1024) = 1024.
    const std::uint64_t budget = std::min(request.max_output_tokens - kAnswerReserveTokens, cap);
    body["thinking"] = Json{{"type", "enabled"}, {"budget_tokens", budget}};
    body.erase("temperature");
}

Json build_anthropic_body(std::string_view provider_id, std::string_view endpoint,
                          const domain::types::ProviderRequest& request) {
    Json messages = Json::array();
    std::vector<std::string> system_texts;
    // Turns true at the first message that is not a system message, even a blank one. System texts
    // before that go to "system"; later ones become notes in the conversation. For system A, user
    // "hi", system B, the system block holds A and the user message holds "hi" and the wrapped B.
    bool started = false;
    for (const auto& message : prepare_wire_messages(request.messages)) {
        switch (message.role) {
        case ChatRole::System:
            if (is_blank(message.content)) break;
            if (!started) system_texts.push_back(message.content);
            else append_anthropic_user_block(messages, text_block(system_note(message.content)));
            break;
        case ChatRole::User:
            if (!is_blank(message.content)) append_anthropic_user_block(messages, text_block(message.content));
            started = true;
            break;
        case ChatRole::Assistant: {
            started = true;
            Json blocks = Json::array();
            if (!is_blank(message.content)) blocks.push_back(text_block(message.content));
            if (message.tool_calls) {
                for (const auto& call : *message.tool_calls) {
                    blocks.push_back(Json{{"type", "tool_use"},
                                          {"id", call.id},
                                          {"name", call.name},
                                          {"input", arguments_object(call.arguments)}});
                }
            }
            // A blank reply without calls adds no message, as the API takes no empty content.
            if (blocks.empty()) break;
            // The list has to open with a user turn, so a conversation that begins with the
            // assistant gets one put in front. It also makes back() below valid.
            if (messages.empty()) {
                messages.push_back(
                    Json{{"role", "user"}, {"content", Json::array({text_block(kResumedSessionContextText)})}});
            }
            // Consecutive assistant messages become one, so that the roles alternate.
            Json& last = messages.back();
            if (Json* content = member(last, "content");
                has_role(last, "assistant") && content != nullptr && content->is_array()) {
                for (auto& block : blocks) content->push_back(std::move(block));
            } else {
                messages.push_back(Json{{"role", "assistant"}, {"content", std::move(blocks)}});
            }
            break;
        }
        case ChatRole::Tool: {
            Json result = {{"type", "tool_result"},
                           {"tool_use_id", message.tool_call_id.value_or(std::string(kFallbackToolUseId))},
                           {"content", message.content}};
            if (message.content == kInterruptedToolResultText) result["is_error"] = true;
            // Anthropic has no tool role: results travel in user messages, and those of several
            // tool messages in a row gather in the same one.
            append_anthropic_user_block(messages, std::move(result));
            started = true;
            break;
        }
        }
    }
    // Has to wait until the list is complete, because an answer can arrive several messages after
    // its call.
    pair_anthropic_tool_results(messages);

    Json body = Json::object();
    body["max_tokens"] = request.max_output_tokens;
    body["messages"] = std::move(messages);
    body["model"] = request.model;
    body["temperature"] = temperature_value(request.temperature);

    // The texts are joined into one block, so a single cache mark covers them all: "A" and "B"
    // give "A\n\nB". Without system texts the member is left out.
    if (!system_texts.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < system_texts.size(); ++i) {
            if (i > 0) joined += kSystemSeparator;
            joined += system_texts[i];
        }
        Json block = text_block(joined);
        block["cache_control"] = ephemeral_cache_control();
        body["system"] = Json::array({std::move(block)});
    }

    Json tools = Json::array();
    for (const auto& tool : request.tools) {
        if (auto declaration = anthropic_tool_declaration(tool)) tools.push_back(std::move(*declaration));
    }
    if (!tools.empty()) {
        // The cache breakpoint after the last tool covers the whole tool list.
        tools.back()["cache_control"] = ephemeral_cache_control();
        body["tools"] = std::move(tools);
    }

    // Comes last because it may remove the temperature set above.
    apply_anthropic_thinking(body, provider_id, endpoint, request);
    return body;
}

} // namespace dz::infrastructure
