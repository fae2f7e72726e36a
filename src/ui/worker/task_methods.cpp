#include "ui/worker/task_methods.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"
#include "ui/error_codes.hpp"
#include "ui/worker/approval_gate.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/worker/project_methods.hpp"
#include "ui/worker/run_attachments.hpp"
#include "ui/worker/run_records.hpp"
#include "ui/worker/turn_runner.hpp"
#include "ui/worker/turn_task.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using domain::types::CancellationToken;
using domain::types::ExecutionPosture;
using nlohmann::json;
namespace pj = plumbing::json;

constexpr std::int64_t kParameterError = -32602;

void refuse(const WorkerRequest& request, WorkerHandles& handles, json code, std::string_view message) {
    emit_jsonl_line(*handles.out, response_error(request.id, std::move(code), message));
}

// The refusal of an instruction text, or none when it can run.
std::optional<std::string_view> instruction_problem(std::string_view text) {
    if (plumbing::utf8::is_blank(text)) return "Instruction is empty.";
    if (plumbing::utf8::char_count(text) > kMaxInstructionCharacters) {
        return "Instruction exceeds 16000 character limit.";
    }
    return std::nullopt;
}

json* find_run(WorkerSharedState& state, std::string_view id) {
    auto it = std::ranges::find_if(state.runs, [&](const json& run) { return run_id_of_record(run) == id; });
    return it == state.runs.end() ? nullptr : &*it;
}

// The first present member among `keys` as a string; "" when it is not one.
std::string run_identifier(const json& params, std::initializer_list<std::string_view> keys) {
    for (const auto key : keys) {
        if (const json* value = pj::member(params, key)) {
            const std::string* text = pj::string_of(value);
            return text != nullptr ? *text : std::string();
        }
    }
    return {};
}

std::size_t count_in_state(const WorkerSharedState& state, std::string_view wanted) {
    return static_cast<std::size_t>(
        std::ranges::count_if(state.runs, [&](const json& run) { return state_of(run) == wanted; }));
}

std::size_t count_unfinished(const WorkerSharedState& state) {
    return static_cast<std::size_t>(
        std::ranges::count_if(state.runs, [](const json& run) { return !is_final_run_state(state_of(run)); }));
}

// ---------------------------------------------------------------- task.submit

void submit(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted,
            std::chrono::steady_clock::duration approval_wait_limit) {
    const json* typed = pj::member(request.params, "text");
    if (typed == nullptr) typed = pj::member(request.frame, "prompt");
    const std::string* typed_text = pj::string_of(typed);
    auto resolved = resolve_repair_project_prompt(request.params, typed_text != nullptr ? *typed_text : std::string(),
                                                  *handles.project_runner);
    if (auto problem = instruction_problem(resolved.instruction)) {
        refuse(request, handles, kParameterError, *problem);
        return;
    }

    const json* posture_member = pj::member(request.params, "posture");
    if (posture_member == nullptr) posture_member = pj::member(request.params, "mode");
    std::optional<ExecutionPosture> requested;
    if (const std::string* label = pj::string_of(posture_member)) requested = ExecutionPosture::parse_label(*label);
    const ExecutionPosture posture = requested.value_or(handles.engine->current_posture());
    const json* interactive = pj::member(request.params, "interactiveApproval");
    const bool interactive_approval = interactive == nullptr || !interactive->is_boolean() || interactive->get<bool>();
    const std::string* chosen_conversation = pj::non_empty_string_of(pj::member(request.params, "conversation"));
    const json* continue_from = pj::member(request.params, "continueFrom");
    const std::string* continued_run = continue_from != nullptr ? pj::string_of(pj::member(*continue_from, "run")) : nullptr;
    const json* attachments_member = pj::member(request.params, "attachments");
    const AttachedFiles attached =
        attachments_member != nullptr ? read_attachments(*attachments_member) : AttachedFiles{};

    SubmittedTurn turn;
    turn.request_id = request.id;
    turn.workspace = request.workspace;
    turn.session = request.session;
    turn.instruction = resolved.instruction;
    turn.repair_launch_id = resolved.launch_id;
    turn.current_shape = request.current_shape;
    turn.interactive_approval = interactive_approval;
    turn.posture = posture;

    enum class Admission { Accepted, QueueFull, RunChanged };
    const Admission admission = handles.state->with([&](WorkerSharedState& state) {
        std::string continued_text;
        if (continued_run != nullptr) {
            if (const json* earlier = find_run(state, *continued_run)) {
                const auto offered = pj::non_negative_integer(pj::member(*continue_from, "revision"));
                if (offered != earlier->value("revision", std::uint64_t{0})) return Admission::RunChanged;
                const std::string* earlier_text = pj::string_of(pj::member(*earlier, "text"));
                continued_text = "\n\nOriginal instruction:\n" + (earlier_text != nullptr ? *earlier_text : std::string());
            }
        }
        if (count_unfinished(state) >= kMaxUnfinishedRuns) return Admission::QueueFull;
        turn.instruction_suffix = continued_text + attached.instruction_suffix;
        const std::uint64_t now = plumbing::now_epoch_ms();
        turn.run_id = make_run_id(now, handles.run_numbers->fetch_add(1) + 1);
        state.run_cancel_tokens.insert_or_assign(turn.run_id, turn.cancel);
        turn.queued_record = queued_run_record(QueuedRun{
            .id = turn.run_id,
            .request_id = request.id,
            .text = turn.instruction,
            .session = request.session,
            .conversation = chosen_conversation != nullptr ? *chosen_conversation : state.current_conversation,
            .posture = std::string(posture.wire_name()),
            .queue_order = ++state.next_queue_order,
            .created_ms = now,
        });
        if (continued_run != nullptr) turn.queued_record["continueFrom"] = *continue_from;
        if (attachments_member != nullptr) turn.queued_record["attachments"] = attached.paths;
        state.store_run(turn.queued_record);
        turn.gate_place = std::move(admitted.turn_place);
        return Admission::Accepted;
    });
    if (admission == Admission::RunChanged) {
        refuse(request, handles, error_codes::kRunChanged, "That run changed since it was offered. Review it and continue again.");
        return;
    }
    if (admission == Admission::QueueFull) {
        refuse(request, handles, error_codes::kRuntimeQueueFull,
               "The instruction queue is full. Send it when a queued instruction has started.");
        return;
    }
    if (request.current_shape) {
        reply_result(handles, request.id, json{{"accepted", true}, {"run", turn.queued_record}});
        emit_seq_event(*handles.out, *handles.events,
                       run_event("run.state", request.workspace, request.session, turn.queued_record));
    }
    handles.pending_turns->fetch_add(1);
    spawn_turn_task(handles, std::make_shared<WorkerTurnRunner>(approval_wait_limit), std::move(*admitted.lane),
                    admitted.effect, std::move(turn));
}

// ---------------------------------------------------------------- cancel

void answer_cancelled(const WorkerRequest& request, WorkerHandles& handles) {
    emit_jsonl_line(*handles.out, request.current_shape
                                      ? response_result(request.id, json{{"requested", true}})
                                      : json{{"v", kProtocolVersion}, {"id", request.id}, {"type", "result"},
                                             {"cancelled", true}});
}

void cancel(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string id(plumbing::utf8::trim(run_identifier(request.params, {"run", "id"})));
    if (id.empty()) {
        // An empty id once stopped every run; stopping everything has a method of its own.
        constexpr std::string_view message = "task.cancel needs a run id; use task.cancelAll to stop all work.";
        emit_jsonl_line(*handles.out, request.current_shape
                                          ? response_error(request.id, error_codes::kInvalidParams, message)
                                          : legacy_error(request.id, error_codes::kInvalidParams, message));
        return;
    }
    const json* if_queued = pj::member(request.params, "ifQueued");
    const bool only_queued = if_queued != nullptr && if_queued->is_boolean() && if_queued->get<bool>();
    std::optional<CancellationToken> token;
    bool started = false;
    handles.state->with([&](WorkerSharedState& state) {
        if (only_queued) {
            const json* run = find_run(state, id);
            started = run != nullptr && state_of(*run) != "queued";
            if (started) return;
        }
        if (auto it = state.run_cancel_tokens.find(id); it != state.run_cancel_tokens.end()) token = it->second;
    });
    if (started) {
        refuse(request, handles, error_codes::kRunNotQueued, "This instruction is no longer waiting.");
        return;
    }
    // Cancelled after the unlock: the token's callbacks may need the state themselves.
    if (token) token->cancel();
    answer_cancelled(request, handles);
}

void cancel_all(const WorkerRequest& request, WorkerHandles& handles) {
    const auto tokens = handles.state->with([](WorkerSharedState& state) { return state.run_cancel_tokens; });
    for (const auto& [run, token] : tokens) token.cancel();
    answer_cancelled(request, handles);
}

// ---------------------------------------------------------------- edit, remove, lookup

void edit(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string id = run_identifier(request.params, {"run", "id"});
    const std::string* text = pj::string_of(pj::member(request.params, "text"));
    if (text != nullptr) {
        if (auto problem = instruction_problem(*text)) {
            refuse(request, handles, kParameterError, *problem);
            return;
        }
    }
    const auto expected = pj::non_negative_integer(pj::member(request.params, "revision"));
    struct Outcome {
        std::string_view code;
        std::string_view message;
        json run;
    };
    const Outcome outcome = handles.state->with([&](WorkerSharedState& state) -> Outcome {
        json* run = find_run(state, id);
        if (run == nullptr) return {error_codes::kRunNotFound, "No run has that id.", nullptr};
        if (state_of(*run) != "queued") return {error_codes::kRunNotQueued, "This instruction is no longer waiting.", nullptr};
        const std::uint64_t revision = run->value("revision", std::uint64_t{1});
        if (expected && *expected != revision) {
            return {error_codes::kRevisionMismatch, "This instruction changed since you read it.", nullptr};
        }
        json changed = *run;
        if (text != nullptr) changed["text"] = *text;
        changed["revision"] = revision + 1;
        state.store_run(changed);
        return {{}, {}, std::move(changed)};
    });
    if (!outcome.code.empty()) {
        refuse(request, handles, outcome.code, outcome.message);
        return;
    }
    reply_result(handles, request.id, json{{"updated", true}, {"run", outcome.run}});
}

void remove(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string id = run_identifier(request.params, {"run", "id"});
    std::optional<CancellationToken> queued_token;
    const bool removed = handles.state->with([&](WorkerSharedState& state) {
        const json* run = find_run(state, id);
        if (run == nullptr) return false;
        // A queued run taken off the list must not start later.
        if (state_of(*run) == "queued") {
            if (auto it = state.run_cancel_tokens.find(id); it != state.run_cancel_tokens.end()) {
                queued_token = it->second;
            }
        }
        std::erase_if(state.runs, [&](const json& other) { return run_id_of_record(other) == id; });
        state.run_seals.erase(id);
        return true;
    });
    if (queued_token) queued_token->cancel();
    reply_result(handles, request.id, json{{"removed", removed}});
}

void lookup(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string id = run_identifier(request.params, {"id", "request"});
    const json found = handles.state->with([&](WorkerSharedState& state) -> json {
        for (const auto& run : state.runs) {
            if (run_id_of_record(run) == id) return run;
            const std::string* request_id = pj::string_of(pj::member(run, "requestId"));
            if (request_id != nullptr && *request_id == id) return run;
        }
        return nullptr;
    });
    reply_result(handles, request.id, found.is_null() ? json{{"found", false}} : json{{"found", true}, {"run", found}});
}

// ---------------------------------------------------------------- deferral

enum class Deferral : std::uint8_t { Defer, Resume, Status };

void deferral(const WorkerRequest& request, WorkerHandles& handles, Deferral change) {
    const json* enabled = pj::member(request.params, "enabled");
    json result = handles.state->with([&](WorkerSharedState& state) {
        if (change == Deferral::Defer) state.turns_deferred = enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
        if (change == Deferral::Resume) state.turns_deferred = false;
        json answer{{"enabled", true}, {"deferred", state.turns_deferred}, {"queued", count_in_state(state, "queued")}};
        if (change == Deferral::Defer) {
            const bool running = count_unfinished(state) > count_in_state(state, "queued");
            answer["boundary"] = running ? "between_rounds" : "before_turn";
        }
        return answer;
    });
    reply_result(handles, request.id, std::move(result));
}

} // namespace

void task_submit(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    submit(request, handles, std::move(admitted), kApprovalWaitLimit);
}
void task_cancel(const WorkerRequest& request, WorkerHandles& handles) { cancel(request, handles); }
void task_cancel_all(const WorkerRequest& request, WorkerHandles& handles) { cancel_all(request, handles); }
void task_edit(const WorkerRequest& request, WorkerHandles& handles) { edit(request, handles); }
void task_remove(const WorkerRequest& request, WorkerHandles& handles) { remove(request, handles); }
void task_lookup(const WorkerRequest& request, WorkerHandles& handles) { lookup(request, handles); }
void task_defer(const WorkerRequest& request, WorkerHandles& handles) { deferral(request, handles, Deferral::Defer); }
void task_resume(const WorkerRequest& request, WorkerHandles& handles) { deferral(request, handles, Deferral::Resume); }
void task_defer_status(const WorkerRequest& request, WorkerHandles& handles) {
    deferral(request, handles, Deferral::Status);
}

} // namespace dz::ui::worker
