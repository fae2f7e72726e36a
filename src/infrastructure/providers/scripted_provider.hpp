#pragma once
// A provider that answers from a queue the test prepared, for flight tests that run real
// turns without a network. It records every request so the test can inspect what the engine
// sent. The engine recognises it by its name "scripted".

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/interfaces/llm_provider.hpp"

namespace dz::infrastructure {

// One canned answer.
struct ScriptedReply {
    struct Response {
        std::vector<domain::types::ToolCall> tool_calls;
        std::string text;
    };
    struct HttpError {
        std::string message;
        std::uint16_t status = 0;
    };
    // Never answers: ends only by cancellation, or after the stall limit without a token.
    struct Stall {};

    std::variant<Response, HttpError, Stall> kind;
};

// A response with one tool call of that id and name, its arguments written as compact JSON.
ScriptedReply scripted_tool_call(std::string id, std::string name, const nlohmann::json& arguments, std::string text);

inline constexpr std::string_view kScriptedQueueExhausted = "Scripted provider queue exhausted.";
inline constexpr std::chrono::milliseconds kScriptedStallLimit{30000};

class ScriptedProvider final : public domain::interfaces::ILlmProvider {
public:
    explicit ScriptedProvider(std::vector<ScriptedReply> replies = {},
                              std::chrono::milliseconds stall_limit = kScriptedStallLimit);

    std::string name() const override { return "scripted"; }
    domain::interfaces::ProviderResult complete(domain::types::ProviderRequest request,
                                                std::optional<domain::types::CancellationToken> cancel) const override;

    // Adds replies at the end of the queue.
    void push_reply(ScriptedReply reply) const;

    std::size_t request_count() const;
    // Per received request, in order: how many of its messages are tool results.
    std::vector<std::size_t> tool_reply_count_by_request() const;
    std::vector<std::vector<domain::types::ChatMessage>> tool_messages_by_request() const;
    std::vector<domain::types::ProviderRequest> requests() const;

    // Blocks until at least `count` requests arrived or the time is up; true when they did.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    std::optional<ScriptedReply> pop_reply() const;

    std::chrono::milliseconds stall_limit_;
    // The two locks are never held together, and neither across a wait for a reply.
    mutable std::mutex queue_mutex_;
    mutable std::deque<ScriptedReply> queue_;
    mutable std::mutex requests_mutex_;
    mutable std::condition_variable request_arrived_;
    mutable std::vector<domain::types::ProviderRequest> requests_;
};

} // namespace dz::infrastructure
