#include "domain/types/messages.hpp"

#include <optional>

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

// TODO(utf8): use the shared UTF-8 helper's White_Space trim once it is in the tree.
std::optional<char32_t> decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    std::size_t n = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07;
    else return std::nullopt;
    if (pos + n > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    length = n;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        auto c = decode_at(s, begin, len);
        if (!c || !is_white_space(*c)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len = 0;
        auto c = decode_at(s, start, len);
        if (!c || start + len != end || !is_white_space(*c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// The value of the first of two keys that is present, or null when neither is: a model
// may write either spelling, and the first one found decides even when it is unusable.
const nlohmann::json* first_present(const nlohmann::json& object, const char* preferred, const char* alternative) {
    if (auto it = object.find(preferred); it != object.end()) return &*it;
    if (auto it = object.find(alternative); it != object.end()) return &*it;
    return nullptr;
}

// One tagged call, or nothing when the body is not a usable call.
std::optional<ToolCall> read_tagged_call(std::string_view body) {
    auto value = plumbing::json::parse_value(trim_white_space(body));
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
