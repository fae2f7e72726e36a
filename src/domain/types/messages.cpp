#include "domain/types/messages.hpp"

#include <optional>

#include "plumbing/utf8.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/value.hpp"

namespace dz::domain::types {

namespace {

// The wire shape of a tool call, read through the field tables so that it follows the
// same rules as every other record (unknown keys skipped, repeats refused).
struct ToolCallFunctionWire {
    std::string name;
    std::string arguments;
};

struct ToolCallWire {
    std::string id;
    std::string type;
    ToolCallFunctionWire function;
    std::optional<std::string> thought_signature;
};


// The value of the first of two keys that is present, or null when neither is: a model
// may write either spelling, and the first one found decides even when it is unusable.
const nlohmann::json* first_present(const nlohmann::json& object, const char* preferred, const char* alternative) {
    if (auto it = object.find(preferred); it != object.end()) return &*it;
    if (auto it = object.find(alternative); it != object.end()) return &*it;
    return nullptr;
}

// One tagged call, or nothing when the body is not a usable call.
std::optional<ToolCall> read_tagged_call(std::string_view body) {
    auto value = plumbing::json::parse_value(plumbing::utf8::trim(body));
    if (!value || !value->is_object() || value->empty()) return std::nullopt;

    const auto* name = first_present(*value, "name", "tool");
    if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) return std::nullopt;

    ToolCall call;
    call.name = name->get<std::string>();
    const auto* arguments = first_present(*value, "arguments", "args");
    if (arguments == nullptr) call.arguments = "{}";
    else if (arguments->is_string()) call.arguments = arguments->get<std::string>();
    else call.arguments = plumbing::json::to_compact(*arguments);
    return call;
}

} // namespace

ChatMessage ChatMessage::make(ChatRole role, std::string content) {
    ChatMessage message;
    message.role = role;
    message.content = std::move(content);
    message.timestamp = plumbing::now_epoch_ms();
    return message;
}

ChatMessage ChatMessage::system(std::string content) { return make(ChatRole::System, std::move(content)); }

std::vector<ToolCall> extract_text_tool_calls(std::string_view text) {
    static constexpr std::string_view kOpen = "<tool_call>";
    static constexpr std::string_view kClose = "</tool_call>";

    std::vector<ToolCall> calls;
    std::size_t cursor = 0;
    while (true) {
        const std::size_t open = text.find(kOpen, cursor);
        if (open == std::string_view::npos) break;
        const std::size_t body_start = open + kOpen.size();
        // A nested opening tag is not special: the body ends at the first closing tag.
        const std::size_t close = text.find(kClose, body_start);
        if (close == std::string_view::npos) break;
        cursor = close + kClose.size();

        auto call = read_tagged_call(text.substr(body_start, close - body_start));
        if (!call) continue;
        call->id = "txt_call_" + std::to_string(calls.size() + 1);
        calls.push_back(std::move(*call));
    }
    return calls;
}

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct RecordTraits<domain::types::ToolCallFunctionWire> {
    using W = domain::types::ToolCallFunctionWire;
    static constexpr std::string_view name = "ToolCallFunction";
    static constexpr auto fields = std::make_tuple(field("name", &W::name), field("arguments", &W::arguments));
};

template <>
struct RecordTraits<domain::types::ToolCallWire> {
    using W = domain::types::ToolCallWire;
    static constexpr std::string_view name = "ToolCall";
    static constexpr auto fields = std::make_tuple(
        field("id", &W::id),
        field("type", &W::type),
        field("function", &W::function),
        optional("thoughtSignature", &W::thought_signature));
};

Status Codec<domain::types::ToolCall>::read(Reader& r, domain::types::ToolCall& out) {
    domain::types::ToolCallWire wire;
    auto st = Codec<domain::types::ToolCallWire>::read(r, wire);
    if (!st) return st;
    out.id = std::move(wire.id);
    out.type = std::move(wire.type);
    out.name = std::move(wire.function.name);
    out.arguments = std::move(wire.function.arguments);
    out.thought_signature = std::move(wire.thought_signature);
    return {};
}

void Codec<domain::types::ToolCall>::write(Writer& w, const domain::types::ToolCall& call) {
    w.begin_object();
    w.key("id");
    w.string(call.id);
    w.key("type");
    w.string(call.type);
    w.key("function");
    w.begin_object();
    w.key("name");
    w.string(call.name);
    w.key("arguments");
    w.string(call.arguments);
    w.end_object();
    if (call.thought_signature) {
        w.key("thoughtSignature");
        w.string(*call.thought_signature);
    }
    w.end_object();
}

} // namespace dz::plumbing::json
