/*
 * Repairs a conversation in one forward pass, building a new list and leaving the input untouched.
 * Two lists carry the state between messages: calls still waiting for a result, and system
 * messages held back until those calls are settled. A user or assistant message, a result with an
 * unknown id, or the end of the input closes the open calls with made results. Tool messages
 * either settle one open call or are rewritten as quoted user text.
 */
#include "infrastructure/providers/wire_dialects.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "plumbing/prompt_fence.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::ChatMessage;
using domain::types::ChatRole;

constexpr std::string_view kOrphanFallbackToolName = "tool";

struct PendingCall {
    std::string id;
    std::string name;
};

// A tool result that answers no pending call cannot go out as a tool result; the model still
// sees its output, quoted as context. The output is text of unknown origin, so neither it nor
// the name may close the block.
std::string orphan_wrapper(const ChatMessage& message) {
    const std::string_view name =
        message.name && !message.name->empty() ? std::string_view(*message.name) : kOrphanFallbackToolName;
    std::string text = "<tool_output_context name=\"";
    text += plumbing::escape_fence_attribute(name);
    text += "\">\n";
    text += plumbing::escape_angle_brackets(message.content);
    text += "\n</tool_output_context>";
    return text;
}

// Made results for every pending call, then the system messages held back meanwhile.
void flush_pending_tool_calls(std::vector<ChatMessage>& out, std::vector<PendingCall>& pending,
                              std::vector<ChatMessage>& deferred) {
    // Strings are moved out of the entries, which is fine because both lists are cleared below.
    // Made results go out before the held system messages, so nothing separates them from the real
    // results already written.
    for (auto& call : pending) {
        auto made = ChatMessage::make(ChatRole::Tool, std::string(kInterruptedToolResultText));
        made.tool_call_id = std::move(call.id);
        made.name = std::move(call.name);
        out.push_back(std::move(made));
    }
    for (auto& message : deferred) out.push_back(std::move(message));
    pending.clear();
    deferred.clear();
}

bool has_text(const std::optional<std::string>& value) { return value && !value->empty(); }

} // namespace

std::vector<ChatMessage> prepare_wire_messages(std::span<const ChatMessage> messages) {
    std::vector<ChatMessage> out;
    out.reserve(messages.size());
    std::vector<PendingCall> pending;
    // Holds messages only while `pending` is non-empty: whatever empties `pending` also releases
    // these.
    std::vector<ChatMessage> deferred;

    for (const auto& message : messages) {
        switch (message.role) {
        case ChatRole::System:
            (pending.empty() ? out : deferred).push_back(message);
            break;
        case ChatRole::User:
            if (!pending.empty()) flush_pending_tool_calls(out, pending, deferred);
            out.push_back(message);
            break;
        case ChatRole::Assistant: {
            if (!pending.empty()) flush_pending_tool_calls(out, pending, deferred);
            ChatMessage copy = message;
            if (copy.tool_calls) {
                std::size_t n = 0;
                for (auto& call : *copy.tool_calls) {
                    ++n;
                    // The id is written into the copy and into `pending` alike, so call and result
                    // match. `n` counts calls that have ids too: ids "a" and "" become "a" and
                    // "call_2".
                    if (plumbing::utf8::is_blank(call.id)) call.id = fmt::format("call_{}", n);
                    pending.push_back({call.id, call.name});
                }
            }
            out.push_back(std::move(copy));
            break;
        }
        case ChatRole::Tool: {
            std::optional<std::size_t> answered;
            if (has_text(message.tool_call_id)) {
                if (!pending.empty()) {
                    auto it = std::find_if(pending.begin(), pending.end(),
                                           [&](const PendingCall& call) { return call.id == *message.tool_call_id; });
                    // An unknown id closes all open calls first, so the quoted user message cannot
                    // land between a call and its result. A real result arriving later for one of
                    // them is then quoted as well.
                    if (it != pending.end()) answered = static_cast<std::size_t>(it - pending.begin());
                    else flush_pending_tool_calls(out, pending, deferred);
                }
            } else if (!pending.empty()) {
                // Without an id, the result is taken to answer the oldest open call.
                answered = 0;
            }

            if (!answered) {
                out.push_back(ChatMessage::make(ChatRole::User, orphan_wrapper(message)));
                break;
            }
            // Taken out before the erase, which invalidates the element; its id and name may be
            // needed below.
            PendingCall call = std::move(pending[*answered]);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*answered));
            ChatMessage copy = message;
            if (!has_text(copy.tool_call_id)) copy.tool_call_id = std::move(call.id);
            if (!has_text(copy.name)) copy.name = std::move(call.name);
            out.push_back(std::move(copy));
            // With calls a and b, the input "result a, system, result b" goes out as "result a,
            // result b, system".
            if (pending.empty()) {
                for (auto& held : deferred) out.push_back(std::move(held));
                deferred.clear();
            }
            break;
        }
        }
    }

    if (!pending.empty()) flush_pending_tool_calls(out, pending, deferred);
    for (auto& held : deferred) out.push_back(std::move(held));
    return out;
}

} // namespace dz::infrastructure
