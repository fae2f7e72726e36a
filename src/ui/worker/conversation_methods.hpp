#pragma once
// The worker's conversations. Only one of them is loaded in the engine session at a time
// (`current_conversation`); the others are kept as saved message lists with the prompt-cache
// key each last used, and switching moves the session from one to the other.
//
// `conversation.create`, `conversation.select` and `conversation.delete` are refused while a
// turn is submitted or running (their rows say so, and the worker loop refuses them), so no
// turn sees its session swapped. Each holds the state
// lock from its check of the records to its answer; the engine's session lock is taken
// inside it.

#include <string_view>

#include "core/engine.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

// `conversation.create` and `conversation.select`: the conversation of the "id" (else
// "conversation") parameter, made when it is new, becomes the current one.
void conversation_create(const WorkerRequest& request, WorkerHandles& handles);
void conversation_select(const WorkerRequest& request, WorkerHandles& handles);
// `conversation.delete`: the named conversation goes; the first one left (a fresh default
// when none is) becomes the current one.
void conversation_delete(const WorkerRequest& request, WorkerHandles& handles);

// `conversation.list`: the records, in the order they were made; never refused.
void answer_conversation_list(const WorkerRequest& request, WorkerHandles& handles);

// Saves the current conversation's session and cache key (when it is still listed) and loads
// the target's (a fresh session with the configured system prompt when it has none).
// Called with the state lock held.
void switch_worker_conversation(WorkerSharedState& state, core::AgentEngine& engine, std::string_view target);

} // namespace dz::ui::worker
