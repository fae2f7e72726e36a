/*
 * Starts work that runs on tasks of its own: turns from deprecated methods, the flight suite, and
 * single questions to the provider. Each function takes what its task needs out of the request and
 * the admission first, by copy or move, because the task can outlive the call. A legacy turn is
 * recorded in the shared state and handed to the common turn task, which gets its lane and gate
 * place. The other two write their own answer and release their permit after it.
 */
#include "ui/worker/side_task_methods.hpp"

#include <algorithm>

#include "core/prompt_composer.hpp"
#include "domain/prompt_spec.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/utf8.hpp"
#include "ui/error_codes.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/worker/worker_services.hpp"
#include "ui/worker/run_records.hpp"
#include "ui/worker/turn_runner.hpp"
#include "ui/worker/turn_task.hpp"
#include "ui/worker/worker_frames.hpp"
#include "plumbing/json/value.hpp"

namespace dz::ui::worker {

namespace {

using domain::types::ChatMessage;
using domain::types::ChatRole;
using nlohmann::json;
namespace pj = plumbing::json;

// "prompt" when the member exists (a non-string gives ""), else "command".
std::string legacy_instruction(const json& params) {
    const json* given = pj::member(params, "prompt");
    if (given == nullptr) given = pj::member(params, "command");
    const std::string* text = pj::string_of(given);
    return text != nullptr ? *text : std::string();
}

void announce_deprecation(const WorkerRequest& request, WorkerHandles& handles) {
    emit_seq_event(*handles.out, *handles.events,
                   event_frame("deprecation.notice", request.workspace, request.session,
                               json{{"method", request.method},
                                    {"replacement", "task.submit"},
                                    {"message", "Method '" + request.method +
                                                    "' is deprecated; migrate to 'task.submit'."}}));
}

} // namespace

// The deprecation notice goes out first, even for an instruction that is then refused.
void spawn_legacy_turn(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    announce_deprecation(request, handles);
    const std::string instruction = legacy_instruction(request.params);
    // Counts characters, not bytes, and returns before a run id, cancel token or record exists.
    // The message spells out the number, so it must change together with
    // `kMaxInstructionCharacters`.
    if (plumbing::utf8::char_count(instruction) > kMaxInstructionCharacters) {
        emit_jsonl_line(*handles.out, legacy_error(request.id, error_codes::kInvalidParams,
                                                   "Instruction exceeds 16000 character limit."));
        return;
    }

    SubmittedTurn turn;
    turn.request_id = request.id;
    turn.workspace = request.workspace;
    turn.session = request.session;
    turn.instruction = instruction;
    turn.current_shape = request.current_shape;
    // Older clients cannot answer an approval question: what the posture does not allow
    // outright is refused.
    turn.interactive_approval = false;
    // Taken once at submission; the turn and its record carry this same value.
    turn.posture = handles.engine->current_posture();
    // The id, cancel token, queue order and stored record are made in one `with` call, so that the
    // run enters the shared state with its token already registered.
    handles.state->with([&](WorkerSharedState& state) {
        const std::uint64_t now = plumbing::now_epoch_ms();
        // `fetch_add` returns the value before the addition, so a counter at 0 gives the first run
        // number 1.
        turn.run_id = make_run_id(now, handles.run_numbers->fetch_add(1) + 1);
        state.run_cancel_tokens.insert_or_assign(turn.run_id, turn.cancel);
        turn.queued_record = queued_run_record(QueuedRun{
            .id = turn.run_id,
            .request_id = request.id,
            .text = turn.instruction,
            .session = request.session,
            .conversation = state.current_conversation,
            .posture = std::string(turn.posture.wire_name()),
            .queue_order = ++state.next_queue_order,
            .created_ms = now,
        });
        // The turn's own record is still needed below for the reply and the event, so it must not
        // be moved from here.
        state.store_run(turn.queued_record);
        turn.gate_place = std::move(admitted.turn_place);
    });
    // The reply precedes the event, so the client has the run before the first event about it. An
    // older-shape request gets neither at this point.
    if (request.current_shape) {
        reply_result(handles, request.id, json{{"accepted", true}, {"run", turn.queued_record}});
        emit_seq_event(*handles.out, *handles.events,
                       run_event("run.state", request.workspace, request.session, turn.queued_record));
    }
    // Counted before the spawn, so the task cannot run while it is still missing from the count.
    handles.pending_turns->fetch_add(1);
    // The admission must carry a lane, as it is dereferenced without a test.
    spawn_turn_task(handles, std::make_shared<WorkerTurnRunner>(), std::move(*admitted.lane), admitted.effect,
                    std::move(turn));
}

void spawn_flight_task(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    // Everything is captured by value or move, nothing by reference to the request or the handles.
    // `turn_place` must be set, since the task dereferences it.
    handles.tasks.add(spawn_dedicated_task([place = std::move(admitted.turn_place), services = handles.extended,
                                            out = handles.out, id = request.id,
                                            permit = admitted.shared_lane()]() mutable {
        auto held = TurnGate::acquire_at(*place, std::nullopt);
        json report = pj::to_value(services->flight_suite());
        // The answer goes out while the gate is held, so that it precedes anything the
        // next turn writes.
        emit_jsonl_line(*out, json{{"v", kProtocolVersion},
                                   {"id", id},
                                   {"type", "result"},
                                   {"report", std::move(report)}});
        // The gate is given up first and the lane permit after it, both once the report is
        // written.
        held.reset();
        permit.reset();
    }));
}

void spawn_side_query(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    auto permit = admitted.shared_lane();
    // Resolved before the task starts, so a later change of the current conversation does not
    // alter the answer. It only labels the reply: the provider gets the system prompt and the
    // question, with no earlier messages.
    const std::string conversation = handles.state->with([&](WorkerSharedState& state) {
        const std::string* given = pj::string_of(pj::member(request.params, "conversation"));
        return given != nullptr ? *given : state.current_conversation;
    });
    const std::string question = text_param(request.params, "question", "");
    handles.tasks.add(spawn_dedicated_task(
        [engine = handles.engine, out = handles.out, id = request.id, conversation, question, permit]() mutable {
            const auto config = engine->config_snapshot();
            const std::filesystem::path root(engine->workspace_root());
            const auto probe = core::workspace_probe_or_none(engine->services().prompt_probe).probe_cached(root);
            const domain::SystemPromptSpec spec;
            domain::types::ProviderRequest ask;
            ask.model = config.model;
            ask.messages.push_back(ChatMessage::system(spec.render(config, root, probe, {})));
            ask.messages.push_back(ChatMessage::make(ChatRole::User, question));
            ask.reasoning_effort = config.reasoning_effort;
            ask.temperature = config.temperature;
            // A configured limit below the side-query cap still holds; a higher one is cut to the
            // cap.
            ask.max_output_tokens = std::min<std::uint64_t>(config.max_output_tokens, kSideQueryOutputTokens);
            const auto answer = engine->provider_arc()->complete(std::move(ask), std::nullopt);
            if (!answer) {
                emit_jsonl_line(*out, response_error(id, error_codes::kSideQueryFailed, answer.error().text()));
            } else {
                // Missing content becomes "" and so meets the same blank test as whitespace: the
                // client gets an error, not an empty result.
                const std::string text = answer->content.value_or("");
                if (plumbing::utf8::is_blank(text)) {
                    emit_jsonl_line(*out, response_error(id, error_codes::kSideQueryEmpty, "Provider returned an empty response."));
                } else {
                    emit_jsonl_line(*out, response_result(id, json{{"conversation", conversation},
                                                                   {"response", text},
                                                                   {"contextLimited", false}}));
                }
            }
            // Reached after each of the three outcomes, so the permit is held until the answer
            // line has been written.
            permit.reset();
        }));
}

} // namespace dz::ui::worker
