#include "infrastructure/providers/scripted_provider.hpp"

#include <thread>
#include <utility>

#include "plumbing/json/value.hpp"

namespace dz::infrastructure {

using domain::types::ChatRole;
using domain::types::ProviderError;

ScriptedReply scripted_tool_call(std::string id, std::string name, const nlohmann::json& arguments, std::string text) {
    domain::types::ToolCall call;
    call.id = std::move(id);
    call.type = "function";
    call.name = std::move(name);
    call.arguments = plumbing::json::to_compact(arguments);
    return ScriptedReply{ScriptedReply::Response{{std::move(call)}, std::move(text)}};
}

ScriptedProvider::ScriptedProvider(std::vector<ScriptedReply> replies, std::chrono::milliseconds stall_limit)
    : stall_limit_(stall_limit), queue_(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end())) {}

void ScriptedProvider::push_reply(ScriptedReply reply) const {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(reply));
}

std::optional<ScriptedReply> ScriptedProvider::pop_reply() const {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) return std::nullopt;
    ScriptedReply reply = std::move(queue_.front());
    queue_.pop_front();
    return reply;
}

domain::interfaces::ProviderResult ScriptedProvider::complete(domain::types::ProviderRequest request,
                                                              std::optional<domain::types::CancellationToken> cancel) const {
    {
        std::lock_guard lock(requests_mutex_);
        requests_.push_back(std::move(request));
    }
    request_arrived_.notify_all();
    if (cancel && cancel->is_cancelled()) return std::unexpected(ProviderError{ProviderError::Cancelled{}});

    auto reply = pop_reply();
    if (!reply) reply = ScriptedReply{ScriptedReply::Response{{}, std::string(kScriptedQueueExhausted)}};

    if (auto* response = std::get_if<ScriptedReply::Response>(&reply->kind)) {
        return domain::types::finalize_provider_response(std::move(response->text), std::move(response->tool_calls),
                                                         "scripted");
    }
    if (auto* error = std::get_if<ScriptedReply::HttpError>(&reply->kind)) {
        return std::unexpected(ProviderError{ProviderError::Http{
            error->status, std::move(error->message), std::nullopt,
            domain::types::is_retryable_provider_status(error->status)}});
    }
    // A stall: only cancellation ends it early.
    if (cancel) {
        cancel->wait();
        return std::unexpected(ProviderError{ProviderError::Cancelled{}});
    }
    std::this_thread::sleep_for(stall_limit_);
    return std::unexpected(ProviderError{ProviderError::Timeout{}});
}

std::size_t ScriptedProvider::request_count() const {
    std::lock_guard lock(requests_mutex_);
    return requests_.size();
}

std::vector<std::size_t> ScriptedProvider::tool_reply_count_by_request() const {
    std::lock_guard lock(requests_mutex_);
    std::vector<std::size_t> out;
    for (const auto& request : requests_) {
        std::size_t n = 0;
        for (const auto& message : request.messages) n += message.role == ChatRole::Tool ? 1 : 0;
        out.push_back(n);
    }
    return out;
}

std::vector<std::vector<domain::types::ChatMessage>> ScriptedProvider::tool_messages_by_request() const {
    std::lock_guard lock(requests_mutex_);
    std::vector<std::vector<domain::types::ChatMessage>> out;
    for (const auto& request : requests_) {
        auto& tools = out.emplace_back();
        for (const auto& message : request.messages) {
            if (message.role == ChatRole::Tool) tools.push_back(message);
        }
    }
    return out;
}

std::vector<domain::types::ProviderRequest> ScriptedProvider::requests() const {
    std::lock_guard lock(requests_mutex_);
    return requests_;
}

bool ScriptedProvider::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(requests_mutex_);
    return request_arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

} // namespace dz::infrastructure
