#pragma once
// Conversation messages, the tool calls a model asks for, and the request handed to a
// provider. The session store owns messages; every request carries copies.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

enum class ChatRole : std::uint8_t { System, User, Assistant, Tool };

// One tool invocation requested by the model. On the wire the name and arguments sit in a
// nested "function" object.
struct ToolCall {
    std::string id;                  // chosen by the provider, or "txt_call_<n>" for tagged text
    std::string type = "function";
    std::string name;                // tool to run
    std::string arguments;           // JSON text, normally one object
    // Opaque signature a Gemini model attaches to a call; sent back unchanged with it.
    std::optional<std::string> thought_signature;

    bool operator==(const ToolCall&) const = default;
};

struct ChatMessage {
    ChatRole role = ChatRole::User;
    std::string content;
    std::optional<std::string> tool_call_id;         // tool message: the call it answers
    std::optional<std::string> name;                 // tool message: the tool's name
    std::optional<std::vector<ToolCall>> tool_calls; // assistant message: the calls requested
    std::uint64_t timestamp = 0;                     // epoch milliseconds at creation

    // A message of the given role, stamped with the current time, without tool fields.
    static ChatMessage make(ChatRole role, std::string content);
    static ChatMessage system(std::string content);

    bool operator==(const ChatMessage&) const = default;
};

// What the engine hands to a provider for one model call; the call owns it.
struct ProviderRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    // Tool declarations in the OpenAI function-tool form: {"type":"function","function":{...}}.
    std::vector<nlohmann::json> tools;
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> prompt_cache_key;
    std::uint64_t max_output_tokens = 0;
    float temperature = 0.0F;
};

// Recovers tool calls that a model wrote into its text as <tool_call>{...}</tool_call>
// instead of native calls. Malformed tags are skipped; the ids "txt_call_1", "txt_call_2",
// ... count only the calls produced.
std::vector<ToolCall> extract_text_tool_calls(std::string_view text);

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct EnumTraits<domain::types::ChatRole> {
    using R = domain::types::ChatRole;
    static constexpr std::array values = {
        std::pair{R::System, std::string_view("system")},
        std::pair{R::User, std::string_view("user")},
        std::pair{R::Assistant, std::string_view("assistant")},
        std::pair{R::Tool, std::string_view("tool")},
    };
};

// {"id":..,"type":..,"function":{"name":..,"arguments":".."},"thoughtSignature":..}; the
// arguments stay a JSON string, never a nested object.
template <>
struct Codec<domain::types::ToolCall> {
    static Status read(Reader& r, domain::types::ToolCall& out);
    static void write(Writer& w, const domain::types::ToolCall& call);
};

template <>
struct RecordTraits<domain::types::ChatMessage> {
    using M = domain::types::ChatMessage;
    static constexpr std::string_view name = "ChatMessage";
    static constexpr auto fields = std::make_tuple(
        field("role", &M::role),
        field("content", &M::content),
        optional("toolCallId", &M::tool_call_id),
        optional("name", &M::name),
        optional("tool_calls", &M::tool_calls),
        field("timestamp", &M::timestamp));
};

} // namespace dz::plumbing::json
