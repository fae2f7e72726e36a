#include "ui/worker/conversation_methods.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/engine_locks.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

// The "id" member when present, else "conversation"; null when neither is there.
const json* id_parameter(const json& params) {
    if (const json* id = pj::member(params, "id")) return id;
    return pj::member(params, "conversation");
}

bool has_record(const WorkerSharedState& state, std::string_view id) {
    return std::ranges::any_of(state.conversations, [&](const json& record) {
        const std::string* other = pj::string_of(pj::member(record, "id"));
        return other != nullptr && *other == id;
    });
}

json current_answer(const WorkerSharedState& state) {
    return json{{"id", state.current_conversation}, {"conversation", state.current_conversation}};
}

void create_or_select(const WorkerRequest& request, WorkerHandles& handles) {
    const std::uint64_t now = plumbing::now_epoch_ms();
    const std::string* given = pj::non_empty_string_of(id_parameter(request.params));
    const std::string id = given != nullptr ? *given : "conv-" + std::to_string(now);
    const std::string* title = pj::non_empty_string_of(pj::member(request.params, "title"));

    handles.state->with([&](WorkerSharedState& state) {
        if (!has_record(state, id)) {
            const std::string fallback_title = "Session " + std::to_string(state.conversations.size() + 1);
            state.conversations.push_back(conversation_record(id, title != nullptr ? *title : fallback_title, now));
        }
        switch_worker_conversation(state, *handles.engine, id);
        emit_jsonl_line(*handles.out, response_result(request.id, current_answer(state)));
    });
}

void delete_conversation(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string* given = pj::string_of(id_parameter(request.params));
    handles.state->with([&](WorkerSharedState& state) {
        if (given != nullptr) {
            std::erase_if(state.conversations, [&](const json& record) {
                const std::string* id = pj::string_of(pj::member(record, "id"));
                return id != nullptr && *id == *given;
            });
            state.conversation_sessions.erase(*given);
            state.conversation_cache_keys.erase(*given);
        }
        if (state.conversations.empty()) {
            state.conversations.push_back(
                conversation_record(kDefaultConversationId, kDefaultConversationTitle, plumbing::now_epoch_ms()));
        }
        const std::string* first = pj::string_of(pj::member(state.conversations.front(), "id"));
        const std::string next = first != nullptr ? *first : std::string(kDefaultConversationId);
        // The deleted current conversation came back as the recreated default: clearing the
        // current id makes the switch load a fresh session instead of keeping the old one.
        if (given != nullptr && *given == state.current_conversation && next == *given) {
            state.current_conversation.clear();
        }
        switch_worker_conversation(state, *handles.engine, next);
        emit_jsonl_line(*handles.out, response_result(request.id, current_answer(state)));
    });
}

} // namespace

void conversation_create(const WorkerRequest& request, WorkerHandles& handles) { create_or_select(request, handles); }

void conversation_select(const WorkerRequest& request, WorkerHandles& handles) { create_or_select(request, handles); }

void conversation_delete(const WorkerRequest& request, WorkerHandles& handles) { delete_conversation(request, handles); }

void answer_conversation_list(const WorkerRequest& request, WorkerHandles& handles) {
    auto conversations = handles.state->with([](WorkerSharedState& state) { return state.conversations; });
    emit_jsonl_line(*handles.out, response_result(request.id, json{{"conversations", std::move(conversations)}}));
}

void switch_worker_conversation(WorkerSharedState& state, core::AgentEngine& engine, std::string_view target) {
    if (target == state.current_conversation) return;
    const std::string system_prompt = engine.config_snapshot().system_prompt;
    const bool save_current = has_record(state, state.current_conversation);
    if (save_current) state.conversation_cache_keys[state.current_conversation] = engine.session_cache_key();

    const std::string target_id(target);
    core::EngineLocks::with_session(engine, [&](core::SessionStore& session) {
        if (save_current) {
            const auto messages = session.active_messages();
            state.conversation_sessions[state.current_conversation].assign(messages.begin(), messages.end());
        }
        session.clear();
        auto saved = state.conversation_sessions.find(target_id);
        if (saved != state.conversation_sessions.end() && !saved->second.empty()) {
            for (const auto& message : saved->second) session.add_message(message);
        } else {
            session.add_message(domain::types::ChatMessage::system(system_prompt));
        }
    });

    std::optional<std::string> saved_key;
    if (auto key = state.conversation_cache_keys.find(target_id); key != state.conversation_cache_keys.end()) {
        saved_key = key->second;
    }
    state.conversation_cache_keys[target_id] = engine.switch_conversation_cache_key(saved_key);
    state.current_conversation = target_id;
}

} // namespace dz::ui::worker
