// The turn entry and the round loop.

#include "core/engine_loop.hpp"
#include "core/error_codes.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine_locks.hpp"
#include "core/engine_loop_internal.hpp"
#include "core/prompt_composer.hpp"
#include "core/snapshot_progress.hpp"
#include "core/turn_constitution.hpp"
#include "core/turn_receipt_builder.hpp"
#include "core/turn_usage.hpp"
#include "domain/prefix_and_manifest.hpp"
#include "domain/prompt_spec.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using namespace domain::types;
using engine_loop::RoundLoopInputs;
using engine_loop::RoundLoopState;

// Carries one user request from admission to a finished TurnOutput. run_turn either answers
// without the model or opens a session frame, installs the turn's security settings, captures an
// undo point and passes everything to run_round_loop as RoundLoopInputs. Each round composes a
// request, calls the provider, then runs the requested tools or takes the text as the answer; what
// builds up between rounds lives in RoundLoopState. The end_ functions settle the conversation,
// emit a closing progress event and go through finish_turn, which builds the receipt. Session,
// prefix tracker and cached prompt are shared with the engine and reached through EngineLocks.
constexpr std::string_view kRememberPrefixes[] = {"remember:", "Remember:"};
constexpr std::string_view kMemoryCategory = "fact";
constexpr std::string_view kPreTurnLabel = "pre-turn";
// The placeholder takes the capture's failure text. It is used only when the turn has a snapshot
// from before it, so that a partial undo is still worth describing.
constexpr std::string_view kAfterSnapshotFailedWarning =
    "The workspace snapshot after this turn could not be taken ({}): undo can put back only what "
    "the turn's file tools wrote.";
// Applies only when the configuration sets no limit. A configured 0 does not fall back to this
// value: run_turn raises it to 1.
constexpr std::uint64_t kDefaultMaxRounds = 32;

// The Response texts go to the caller and into progress events; the bracketed Note texts go into
// the session as assistant messages, where the model reads them in later requests.
constexpr std::string_view kCancelledResponse = "Turn cancelled by user.";
constexpr std::string_view kCancelledNote = "[Turn cancelled by user]";
constexpr std::string_view kDeferredResponse = "Turn deferred between tool rounds.";
constexpr std::string_view kDeferredNote = "[Turn deferred between tool rounds]";
constexpr std::string_view kProviderErrorNote = "[Turn halted due to provider error]";
constexpr std::string_view kHostDeferral = "Turn deferred due to higher-priority host activity.";

// Both values are unsigned, so a clock that stepped back would wrap to a huge duration. Started at
// 1000 and read at 990, this gives 0; read at 1250, it gives 250.
std::uint64_t elapsed_since(std::uint64_t now, std::uint64_t started) {
    return now > started ? now - started : 0;
}

// Uses the steady clock, which wall-clock adjustments do not move, so the difference cannot be
// negative. The engine's own clock service is used for timestamps and turn durations instead.
std::uint64_t monotonic_ms_since(std::chrono::steady_clock::time_point since) {
    const auto d = std::chrono::steady_clock::now() - since;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A turn without a token can never be cancelled; the missing token reads as false.
bool is_cancelled(const std::optional<CancellationToken>& token) {
    return token && token->is_cancelled();
}

ChatMessage stamped(ChatRole role, std::string content, std::uint64_t now) {
    ChatMessage m;
    m.role = role;
    m.content = std::move(content);
    m.timestamp = now;
    return m;
}

// The fact of a "remember:" instruction, or none when the input is an ordinary turn.
std::optional<std::string_view> remembered_fact(std::string_view input) {
    // The prefix must lead the trimmed input and match one of the two spellings exactly. "
    // Remember: tea " yields "tea", while "REMEMBER: tea" is an ordinary turn. The result is a
    // view into the caller's input, which has to outlive it.
    const auto trimmed = plumbing::utf8::trim(input);
    for (const auto prefix : kRememberPrefixes) {
        if (!trimmed.starts_with(prefix)) continue;
        const auto fact = plumbing::utf8::trim(trimmed.substr(prefix.size()));
        // A prefix with nothing after it saves no empty fact: the loop runs out and the input goes
        // on to the model.
        if (!fact.empty()) return fact;
    }
    return std::nullopt;
}

// "fact_<ms>", or "fact_<ms>_<k>" with the first free k from 2 when two facts are saved in
// the same millisecond: a second save must not silently replace the first.
std::string free_fact_key(const domain::MemoryStore& store, std::uint64_t now_ms) {
    // The check and the later save are separate calls, so the caller must hold the memory lock
    // across both. With fact_500 and fact_500_2 already stored, the loop stops at fact_500_3.
    auto key = fmt::format("fact_{}", now_ms);
    for (std::uint64_t k = 2; store.has_memory(key); ++k)
        key = fmt::format("fact_{}_{}", now_ms, k);
    return key;
}

// ---------------------------------------------------------------- endings

struct Ending {
    ExecutionOutcome outcome;
    std::string response;
};

// Shared exit of the turns that entered the round loop. It empties the tool records out of the
// state, so it must be the last use of st and run once per turn.
TurnOutput finish_turn(AgentEngine& engine, const RoundLoopInputs& in, RoundLoopState& st,
                       Ending ending) {
    st.metrics.retries = st.call.provider_retries;
    const auto now = engine.services().clock();
    // The receipt names the route that served the turn: the fallback's provider and endpoint when
    // one was taken, the configured pair otherwise.
    const auto [provider, endpoint] =
        st.call.fallback_route
            ? std::pair{st.call.fallback_route->provider_id, st.call.fallback_route->endpoint}
            : std::pair{in.config.provider, in.config.base_url};
    TurnReceiptInputs receipt_in;
    // Two numberings are kept apart here. turn_number is the session's sequence plus the base of
    // stored receipts, and it also selects the journal entries; frame_index is the engine's own
    // turn counter.
    receipt_in.turn_number = in.session_turn;
    receipt_in.frame_index = in.turn_number;
    receipt_in.provider = provider;
    receipt_in.endpoint = endpoint;
    receipt_in.model = st.call.model;
    receipt_in.posture = in.posture;
    receipt_in.outcome = ending.outcome;
    receipt_in.duration_ms = elapsed_since(now, in.started_ms);
    receipt_in.usage = st.usage;
    receipt_in.prefix_hash = st.prefix_hash;
    receipt_in.prefix_status = st.prefix_status;
    receipt_in.snapshot_before = in.snapshot_before;
    receipt_in.pre_snapshot_error = in.pre_snapshot_error;
    // Copied, not moved, because the same records are handed to the output after the receipt is
    // built.
    receipt_in.tool_results = st.tool_records;
    receipt_in.ci_gate = st.ci_gate;

    TurnOutput out;
    // The notes are copied first because building the receipt appends its own warnings to the
    // output's list.
    out.notes = in.notes;
    out.receipt = engine_loop::TurnAccess::build_and_persist_turn_receipt(engine, receipt_in,
                                                                          st.metrics, out.notes);
    out.active_model = st.call.model;
    out.composed_prompt = st.composed_summary;
    out.response = std::move(ending.response);
    out.tool_results = std::move(st.tool_records);
    out.frame_index = in.turn_number;
    // The clock is read again, so this duration includes building and saving the receipt, while
    // the receipt's own duration stops before that work.
    out.duration_ms = elapsed_since(engine.services().clock(), in.started_ms);
    out.is_fallback_model = st.call.model_substituted;
    // Once a batch of tool calls has started, a retry could repeat its side effects, so the turn
    // no longer counts as repeatable.
    out.safe_to_retry = !st.tools_ran;
    out.outcome = ending.outcome;
    return out;
}

void emit_turn_event(AgentEngine& engine, const RoundLoopInputs& in, ProgressPhase phase,
                     ProgressStatus status, std::string message) {
    engine_loop::TurnAccess::emit_turn_progress(engine, in.progress, in.turn_id, phase, status,
                                                std::move(message), std::nullopt, in.started_ms,
                                                std::nullopt);
}

// Appends the note only when the conversation ends in a tool result, so that the next request
// does not open on an unanswered tool message.
void add_note_after_tool_results(AgentEngine& engine, std::string_view note) {
    const auto now = engine.services().clock();
    // The look at the last message and the append share one hold of the session lock, so no other
    // message can come between them. An empty conversation, or one ending in a user or assistant
    // message, is left unchanged.
    EngineLocks::with_session(engine, [&](SessionStore& session) {
        const auto messages = session.active_messages();
        if (!messages.empty() && messages.back().role == ChatRole::Tool) {
            session.add_message(stamped(ChatRole::Assistant, std::string(note), now));
        }
    });
}

TurnOutput end_cancelled(AgentEngine& engine, const RoundLoopInputs& in, RoundLoopState& st) {
    add_note_after_tool_results(engine, kCancelledNote);
    emit_turn_event(engine, in, ProgressPhase::Cancelled, ProgressStatus::Cancelled,
                    std::string(kCancelledResponse));
    return finish_turn(engine, in, st,
                       {ExecutionOutcome::Cancelled, std::string(kCancelledResponse)});
}

TurnOutput end_deferred(AgentEngine& engine, const RoundLoopInputs& in, RoundLoopState& st) {
    add_note_after_tool_results(engine, kDeferredNote);
    emit_turn_event(engine, in, ProgressPhase::Deferred, ProgressStatus::Deferred,
                    std::string(kDeferredResponse));
    return finish_turn(engine, in, st,
                       {ExecutionOutcome::Deferred, std::string(kDeferredResponse)});
}

// "[code] message — hint", or the failure's own display text without a classification;
// redacted and bounded, since an error body can be large and can echo a credential.
std::string provider_error_text(const RoundFailure& failure) {
    // Without an envelope there is no code or remedy to show. With one, code "E1", message "no
    // key" and remedy "set one" give "[E1] no key — set one"; an empty code drops the bracketed
    // part.
    if (!failure.envelope) return render_provider_failure_for_display(failure.error);
    const auto& e = *failure.envelope;
    auto text = e.code.empty() ? std::string() : fmt::format("[{}] ", e.code);
    text += fmt::format("{} — {}", e.message, e.remedy);
    return render_failure_text_for_display(text);
}

TurnOutput end_provider_error(AgentEngine& engine, const RoundLoopInputs& in, RoundLoopState& st,
                              const RoundFailure& failure) {
    auto text = provider_error_text(failure);
    // The tools_ran test matters: after a tool round the newest messages are no longer the user's
    // instruction, and removing one would damage the record of what ran.
    const bool unsent =
        failure.envelope && failure.envelope->code == error_codes::kUnsentAuthRejected && !st.tools_ran;
    if (unsent) {
        // The provider never saw the instruction: take it back, so a retry after fixing the
        // key does not send it twice.
        EngineLocks::with_session(
            engine, [](SessionStore& session) { session.truncate_active_messages(1); });
    } else {
        add_note_after_tool_results(engine, kProviderErrorNote);
    }
    emit_turn_event(engine, in, ProgressPhase::Failed, ProgressStatus::Failed, text);
    // The text is moved only here, after the progress event has copied it.
    auto out = finish_turn(engine, in, st, {ExecutionOutcome::Failed, std::move(text)});
    // A failure without an envelope leaves failure_code at its default, so callers cannot rely on
    // a code for each failed turn.
    if (failure.envelope) out.failure_code = failure.envelope->code;
    return out;
}

// The session's latest round cannot reach the model: sending an older request instead would
// hide from the model what ran, so the turn stops.
TurnOutput end_composition_failed(AgentEngine& engine, const RoundLoopInputs& in,
                                  RoundLoopState& st, const Error& error) {
    // The error text itself serves as the note, so a conversation that ends in tool results
    // records why no answer followed them.
    add_note_after_tool_results(engine, error.message);
    emit_turn_event(engine, in, ProgressPhase::Failed, ProgressStatus::Failed, error.message);
    return finish_turn(engine, in, st, {ExecutionOutcome::Failed, error.message});
}

// Steps after the last round, after an accepted answer and after a gate failure with no
// round left.
TurnOutput end_turn(AgentEngine& engine, const RoundLoopInputs& in, RoundLoopState& st) {
    // A recorded answer outranks a late cancel: it is already in the session, so reporting the
    // turn as cancelled would contradict the history.
    const bool cancelled = !st.final_recorded && is_cancelled(in.cancel);
    if (cancelled) {
        st.final_text = kCancelledResponse;
    } else if (plumbing::utf8::is_blank(st.final_text)) {
        if (st.tool_records.empty()) {
            st.final_text = "Turn completed with no text response from model.";
        } else {
            std::size_t succeeded = 0;
            std::string names;
            for (const auto& r : st.tool_records) {
                if (r.success) ++succeeded;
                if (!names.empty()) names += ", ";
                names += r.tool;
            }
            st.final_text =
                fmt::format("Completed {} tool action(s) successfully: {}.", succeeded, names);
        }
        // Without this the summary reads like a finished task.
        if (st.round_limit_reached) {
            // Wraps whichever summary was just chosen. With a limit of 32 and no text from the
            // model, the result starts with "Stopped at the round limit (32 rounds)."
            st.final_text = fmt::format("Stopped at the round limit ({} rounds). {}", in.max_rounds,
                                        st.final_text);
        }
    }
    // A recorded answer already closes the conversation. Otherwise the final text, or the cancel
    // note, follows any trailing tool result so that the next turn's user message does not come
    // right after it.
    if (!st.final_recorded)
        add_note_after_tool_results(engine, cancelled ? kCancelledNote : st.final_text);

    // Cancellation is tested before the gate, so a turn that is both cancelled and failed at the
    // gate is reported as cancelled.
    if (cancelled) {
        emit_turn_event(engine, in, ProgressPhase::Cancelled, ProgressStatus::Cancelled,
                        std::string(kCancelledResponse));
        return finish_turn(engine, in, st, {ExecutionOutcome::Cancelled, st.final_text});
    }
    if (st.gate_failed_closed) {
        // The message separates a checker that could not run, with its summary, from a check that
        // ran and failed. The outcome is Failed for both.
        emit_turn_event(engine, in, ProgressPhase::Failed, ProgressStatus::Failed,
                        st.ci_gate && st.ci_gate->checkerUnavailable
                            ? "VAVEVIV-DAZ CI gate could not run (fail_closed=true): " + st.ci_gate->summary
                            : std::string("VAVEVIV-DAZ CI gate failed (fail_closed=true)"));
        return finish_turn(engine, in, st, {ExecutionOutcome::Failed, st.final_text});
    }
    emit_turn_event(engine, in, ProgressPhase::Completed, ProgressStatus::Completed,
                    "Turn completed");
    return finish_turn(engine, in, st, {ExecutionOutcome::Completed, st.final_text});
}

// The receipt entries of the files the journal recorded for one turn.
std::vector<domain::FileChangeReceipt> journal_file_changes(ToolRegistry& registry,
                                                            const std::string& workspace_root,
                                                            const std::string& journal_turn) {
    std::vector<domain::FileChangeReceipt> out;
    const auto& journal = registry.journal();
    // Without a journal the receipt simply lists no file changes; this is not an error.
    if (!journal) return out;
    nlohmann::json diff;
    {
        // The journal's mutex covers only the making of the diff. The JSON is a local copy, so it
        // can be read after the lock is gone.
        std::lock_guard lock(journal->mutex);
        diff = journal->journal->generate_session_diff(workspace_root, journal_turn);
    }
    const auto changes = diff.find("changes");
    // A diff without a "changes" array counts as no changes, and entries that are not objects are
    // skipped, so an unexpected shape shortens the list rather than stopping the receipt.
    if (changes == diff.end() || !changes->is_array()) return out;
    for (const auto& c : *changes) {
        if (!c.is_object()) continue;
        domain::FileChangeReceipt change;
        // The second argument stands in for a missing key: an entry without line counts is listed
        // with 0 added and 0 removed.
        change.path = c.value("path", "");
        change.kind = c.value("kind", "");
        change.linesAdded = c.value("linesAdded", std::uint64_t{0});
        change.linesRemoved = c.value("linesRemoved", std::uint64_t{0});
        change.afterHash = c.value("afterHash", "");
        out.push_back(std::move(change));
    }
    return out;
}

// What is still possible after the pre-turn capture failed: with a file journal the undo
// puts back what the file tools wrote, but not what commands changed.
std::string snapshot_failure_warning(std::string_view reason, bool journal_can_undo) {
    // The templates add their own full stop, so one at the end of the reason would be doubled.
    // "disk full. " becomes "disk full"; a reason made only of dots and spaces becomes empty.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
        reason.remove_suffix(1);
    if (journal_can_undo) {
        return fmt::format("The workspace snapshot failed: {}. Undo of this turn will use the edit journal "
                           "only; files changed by commands cannot be restored.",
                           reason);
    }
    return fmt::format("Workspace snapshot failed: {}. This turn's changes cannot be undone.",
                       reason);
}

// Announces a prefix change when the unlocked tools changed, so that the next recording
// repins instead of reporting drift.
void announce_if_unlocked_changed(AgentEngine& engine, const std::vector<std::string>& before) {
    // The list in before has to be taken ahead of the call that may unlock tools. The vectors are
    // compared element by element, so a different order counts as a change too.
    if (engine.tool_registry()->deferred_tools().unlocked_tools() != before) {
        EngineLocks::with_prefix_tracker(
            engine, [](domain::PrefixStabilityTracker& t) { t.announce("tool_schema_unlock"); });
    }
}

} // namespace

domain::TurnReceipt
AgentEngine::build_and_persist_turn_receipt(const TurnReceiptInputs& inputs,
                                            domain::OrchestrationMetrics& orchestration,
                                            std::vector<std::string>& notes) {
    // The store handles are copied out: the store takes its own lock for each operation, and
    // no engine lock is held while it works.
    const auto store = with_workspace_store([](WorkspaceStoreHandles& h) { return h; });
    const auto catalog = services().pricing->snapshot_catalog();
    // Stands in when the pricing service has no catalog. Being static, it outlives any reference
    // to it.
    static const domain::types::ModelPricingCatalog kNoCatalog;
    // Selects the turn's journal entries: session turn 43 gives "turn_43". The number has to be
    // the one run_turn passed to begin_turn.
    const std::string journal_turn = "turn_" + std::to_string(inputs.turn_number);
    // Several of these callbacks capture this, notes or journal_turn by reference, so the object
    // must not be kept beyond this call.
    TurnReceiptServices receipt_services{
        store.snapshots.get(),
        store.receipts.get(),
        catalog ? *catalog : kNoCatalog,
        tool_registry()->approval_log(),
        [this](const domain::TurnReceipt& receipt) {
            with_recent_receipts([&](std::vector<domain::TurnReceipt>& recent) {
                remember_recent_receipt(recent, receipt);
            });
        },
        services().clock,
        [this, &journal_turn] {
            return journal_file_changes(*tool_registry(), workspace_root(), journal_turn);
        },
        [this, &notes](const Error& error) {
            auto warning = fmt::format("Turn receipt was not saved: {}", error.message);
            if (services().warn) services().warn(warning);
            notes.push_back(std::move(warning));
        }};
    auto receipt = core::build_and_persist_turn_receipt(inputs, orchestration, receipt_services);
    // What keeps the turn from being undone is said before it ends, not found out at the undo:
    // its captures (or the checkpoint before it) removed a snapshot an undo needs, or the
    // capture after it failed.
    std::vector<std::string> warnings;
    // Collected after the receipt is built, so that warnings from captures made during that step
    // are included.
    if (store.snapshots) warnings = store.snapshots->take_capture_warnings();
    // Without a snapshot from before the turn there is nothing for a snapshot undo to restore, so
    // a failed later capture would add no news.
    if (const auto failed = domain::post_snapshot_failure(receipt); failed && receipt.snapshotBefore) {
        warnings.push_back(fmt::format(kAfterSnapshotFailedWarning, *failed));
    }
    for (auto& warning : warnings) {
        if (services().warn) services().warn(warning);
        // The move comes after the warn callback, which still needs the text. That callback is
        // optional and tested before each use.
        notes.push_back(std::move(warning));
    }
    return receipt;
}

namespace engine_loop {

TurnOutput run_round_loop(AgentEngine& engine, RoundLoopInputs in) {
    RoundLoopState st;
    // The routed model is only the starting value; st.call goes into each provider call and holds
    // the model that the request accounting and the receipt read afterwards.
    st.call.model = in.routed_model;
    st.metrics.casMs = in.cas_ms;
    auto& registry = *engine.tool_registry();
    const bool specialist = engine.specialist();
    const std::filesystem::path root(engine.workspace_root());

    const auto unlocked_before = registry.deferred_tools().unlocked_tools();
    // Called for its effect on the unlocked tools, so its result is dropped. It sees the user's
    // input once per turn; the rounds below ask for the current set instead.
    registry.active_tool_schemas_for_prompt(in.input, specialist, true);
    announce_if_unlocked_changed(engine, unlocked_before);

    const auto& services = engine.services();
    const PromptComposer composer(workspace_probe_or_none(services.prompt_probe),
                                  skills_or_none(services.skills));

    std::uint64_t round = 0;
    for (; round < in.max_rounds; ++round) {
        if (is_cancelled(in.cancel)) return end_cancelled(engine, in, st);
        // Round 0 skips this probe because answer_without_model asked it before the turn began.
        // From round 1 on, the turn can yield between tool batches, never in the middle of one.
        if (round >= 1 && in.defer_probe && *in.defer_probe && (*in.defer_probe)()) {
            return end_deferred(engine, in, st);
        }

        // Composition.
        std::vector<nlohmann::json> schemas;
        // Read anew each round, so a tool set changed by the previous batch shows in the next
        // request.
        for (const auto& schema : registry.current_active_tool_schemas(specialist))
            schemas.push_back(*schema);
        const auto schema_bytes = domain::compact_tool_array(schemas).size();
        // Estimates one token per four bytes, rounded up: 9 bytes count as 3 tokens and an empty
        // string as 0. The composer receives it as the share that tool schemas take of the
        // request.
        const std::uint64_t schema_tokens = (schema_bytes + 3) / 4;

        domain::SystemPromptSpec spec;
        spec.agent_profile = engine.active_profile();
        spec.profile_explicit = engine.profile_explicit();
        spec.prompt_profile = domain::PromptProfile::select(in.config);
        spec.authority = in.authority;
        spec.soul = registry.active_soul();

        // The prompt is copied out under its lock. The composer gets a view of this local copy,
        // which stays valid even if the cached one is replaced meanwhile.
        const auto pinned = EngineLocks::with_cached_system_prompt(
            engine, [](std::optional<std::string>& p) { return p; });
        auto composition = EngineLocks::with_session(engine, [&](SessionStore& session) {
            // The memory lock is taken while the session lock is held. Code that needs both must
            // use the same order, or two threads can block each other.
            std::lock_guard memory_lock(engine.memory()->mutex);
            return composer.compose_with_posture(
                in.config, root, session, engine.memory()->store, schema_tokens, spec, in.posture,
                pinned ? std::optional<std::string_view>(*pinned) : std::nullopt);
        });
        if (!composition) return end_composition_failed(engine, in, st, composition.error());
        auto& composed = *composition;
        st.composed_summary = composed.summary;
        const bool leads_with_system =
            !composed.messages.empty() && composed.messages.front().role == ChatRole::System;
        // Caches the system prompt the first time one is composed; later rounds pass it back in as
        // pinned. The role check keeps a user message from being cached as the prompt when no
        // system message leads.
        if (!pinned && leads_with_system) {
            EngineLocks::with_cached_system_prompt(engine, [&](std::optional<std::string>& p) {
                p = composed.messages.front().content;
            });
        }

        // A view into composed.messages, so the fingerprint must be computed before the messages
        // and schemas are moved away below.
        const std::string_view system_bytes =
            composed.messages.empty() ? std::string_view()
                                      : std::string_view(composed.messages.front().content);
        const auto fingerprint = domain::PrefixFingerprint::from_wire_prefix(system_bytes, schemas);
        st.prefix_hash = fingerprint.combinedHash;
        // Recorded before the call, so the tracker compares the prefix even in a round whose
        // request then fails. The label goes both into the receipt's state and to the engine.
        const auto pin =
            EngineLocks::with_prefix_tracker(engine, [&](domain::PrefixStabilityTracker& t) {
                return t.record_prefix(fingerprint);
            });
        st.prefix_status = pin.label();
        engine_loop::TurnAccess::set_prefix_status_label(engine, st.prefix_status);

        // Provider call.
        const auto call_started = std::chrono::steady_clock::now();
        // Counted before the call, and the wait is added before the result is examined, so failed
        // and cancelled calls show in the metrics too.
        plumbing::add_saturating(st.metrics.llmRounds, 1);
        const RoundCallInput call_in{in.config, composed.messages, schemas,
                                     round,     in.max_rounds,     in.started_ms,
                                     in.cancel, in.progress,       st.tools_ran};
        auto result = engine.request_round_completion(call_in, st.call);
        plumbing::add_saturating(st.metrics.llmWaitMs, monotonic_ms_since(call_started));
        if (!result) {
            // A cancel during the request comes back as an error value. It is sorted out first so
            // that the user's own stop is not reported as a provider failure.
            if (result.error().error.as<ProviderError::Cancelled>() != nullptr)
                return end_cancelled(engine, in, st);
            return end_provider_error(engine, in, st, result.error());
        }

        // Rebuilds the request for usage accounting. The messages and schemas are moved because
        // the call is over and this round does not need them again; the model is read after the
        // call, which may have substituted another.
        ProviderRequest sent;
        sent.model = st.call.model;
        sent.messages = std::move(composed.messages);
        sent.tools = std::move(schemas);
        accumulate_round_usage(st.usage, sent, *result);

        const auto now = engine.services().clock();
        if (!result->tool_calls.empty()) {
            // Set before the batch runs, so a batch that stops halfway still marks the turn as not
            // repeatable.
            st.tools_ran = true;
            EngineLocks::with_session(engine, [&](SessionStore& session) {
                auto message = stamped(ChatRole::Assistant, result->content.value_or(""), now);
                // The assistant message carrying the calls must enter the session before their
                // results do, since chat providers expect each tool result to follow the call it
                // answers. The session lock is released before the batch starts.
                message.tool_calls = result->tool_calls;
                session.add_message(std::move(message));
            });
            run_tool_batch(engine, in, st, result->tool_calls, round);
            // Any text sent along with tool calls is kept in the session but is not taken as the
            // final answer.
            continue;
        }

        const auto answer = result->content.value_or("");
        const auto gate = run_ci_gate_if_due(engine, in, st, answer, round);
        // Leaves with final_recorded still false, so end_turn closes the conversation itself and
        // looks at gate_failed_closed.
        if (gate == GateOutcome::FinalFailure) break;
        // The model gets another round to react to the failure. That round counts towards
        // max_rounds like any other.
        if (gate == GateOutcome::FailureInjected) continue;

        st.final_text = answer;
        // From here on end_turn ignores a cancel and adds no closing note.
        st.final_recorded = true;
        EngineLocks::with_session(engine, [&](SessionStore& session) {
            session.add_message(stamped(ChatRole::Assistant, st.final_text, now));
            // Compaction starts only above the limit: with a limit of 100, the 101st message
            // triggers it and the 100th does not. It runs after the answer is added, so the answer
            // counts.
            if (session.active_messages().size() > in.config.max_history_messages) {
                CompactionPolicy policy;
                policy.max_messages = in.config.max_history_messages;
                session.compact_session(engine.compaction_policy(), policy);
            }
        });
        break;
    }
    // A break leaves round below the limit, so this is true only when the last permitted round
    // ended in a continue. With a limit of 2, tool calls in rounds 0 and 1 leave round at 2.
    st.round_limit_reached = round >= in.max_rounds;
    return end_turn(engine, in, st);
}

} // namespace engine_loop

std::function<void(std::uint64_t, std::uint64_t)> snapshot_progress_reporter(AgentEngine& engine,
                                                                             ProgressListener listener,
                                                                             std::string activity_id,
                                                                             std::uint64_t started_ms) {
    // Returns an empty function when nobody listens, so the caller has to test it before calling.
    if (!listener || !*listener) return {};
    // The listener and id are owned by the callback, but the engine is held by reference and must
    // outlive it.
    return [&engine, listener = std::move(listener), activity_id = std::move(activity_id),
            started_ms](std::uint64_t done, std::uint64_t total) {
        ActivityMetadata metadata;
        metadata.completed_steps = done;
        metadata.total_steps = total;
        metadata.source = "engine";
        metadata.scope = std::string(domain::types::kSnapshotProgressScope);
        engine_loop::TurnAccess::emit_turn_progress(engine, listener, activity_id, ProgressPhase::Planning,
                                                    ProgressStatus::InProgress,
                                                    domain::types::snapshot_progress_text(done, total),
                                                    std::nullopt, started_ms, std::move(metadata));
    };
}

std::function<void()> snapshot_recount_reporter(AgentEngine& engine, ProgressListener listener,
                                                std::string activity_id, std::uint64_t started_ms) {
    if (!listener || !*listener) return {};
    // Sends no step counts, unlike the progress reporter, and has the same lifetime rule: the
    // engine must outlive the returned callback.
    return [&engine, listener = std::move(listener), activity_id = std::move(activity_id), started_ms] {
        ActivityMetadata metadata;
        metadata.source = "engine";
        metadata.scope = std::string(domain::types::kSnapshotProgressScope);
        engine_loop::TurnAccess::emit_turn_progress(engine, listener, activity_id, ProgressPhase::Planning,
                                                    ProgressStatus::InProgress,
                                                    std::string(domain::types::kSnapshotRecountText), std::nullopt,
                                                    started_ms, std::move(metadata));
    };
}

namespace {

// Who the turn is and when it started: what every answer and progress event of the turn
// carries.
struct TurnStart {
    AgentEngine& engine;
    // A reference to run_turn's parameter, so a TurnStart must not outlive that call and the
    // request must stay intact while it is in use.
    const TurnRequest& request;
    std::string turn_id;
    std::uint64_t turn_number = 0;
    std::uint64_t started_ms = 0;

    void emit(ProgressPhase phase, ProgressStatus status, std::string message) const {
        engine_loop::TurnAccess::emit_turn_progress(engine, request.progress, turn_id, phase,
                                                    status, std::move(message), std::nullopt,
                                                    started_ms, std::nullopt);
    }

    // An answer given without a round of the model.
    TurnOutput answer(ExecutionOutcome outcome, std::string response, std::string composed,
                      std::string model) const {
        // No receipt is built and no tool record is attached; fields not set here keep the
        // defaults of TurnOutput.
        TurnOutput out;
        out.active_model = std::move(model);
        out.composed_prompt = std::move(composed);
        out.response = std::move(response);
        out.frame_index = turn_number;
        out.duration_ms = elapsed_since(engine.services().clock(), started_ms);
        out.outcome = outcome;
        return out;
    }
};

// The turns that end before the model is asked: deferred for the host, a slash command, or
// a fact to remember. None when the turn goes to the model.
std::optional<TurnOutput> answer_without_model(AgentEngine& engine, const TurnStart& turn,
                                               const std::string& model) {
    const TurnRequest& request = turn.request;
    // Asked first, so a busy host also puts off slash commands and facts. Nothing has been written
    // to the session yet, so the deferred input leaves no trace there.
    if (request.defer_probe && *request.defer_probe && (*request.defer_probe)()) {
        turn.emit(ProgressPhase::Deferred, ProgressStatus::Deferred, std::string(kHostDeferral));
        return turn.answer(ExecutionOutcome::Deferred, std::string(kHostDeferral), {}, model);
    }

    // A text_only request is never read as a command. When the handler gives no reply, the input
    // falls through to the remember check and then to the model.
    if (const auto& slash = engine.services().slash_commands; slash && !request.text_only) {
        if (auto reply = slash->handle_slash_command(engine, request.input)) {
            auto changed_model = engine.config_snapshot().model; // the command may have changed it
            turn.emit(ProgressPhase::Completed, ProgressStatus::Completed,
                      "Slash command executed");
            auto out = turn.answer(ExecutionOutcome::Completed, std::move(*reply), request.input,
                                   std::move(changed_model));
            out.is_slash_command = true;
            return out;
        }
    }

    if (const auto fact = remembered_fact(request.input)) {
        // One hold of the memory lock covers both finding a free key and saving under it;
        // otherwise two turns could pick the same key. The reply is formatted after the lock is
        // released.
        const auto saved = [&] {
            std::lock_guard lock(engine.memory()->mutex);
            auto& store = engine.memory()->store;
            return store.save_memory(free_fact_key(store, engine.services().clock()), *fact,
                                     kMemoryCategory);
        }();
        return turn.answer(ExecutionOutcome::Completed,
                           fmt::format("Saved to ZIVI-MEMORY/1 ({}): {}", saved.key, saved.value),
                           request.input, model);
    }
    return std::nullopt;
}

// The user message: the input, with the context update when it changed since the last turn.
std::string user_message_text(AgentEngine& engine, const std::string& input,
                              ExecutionPosture posture) {
    const auto envelope = [&] {
        // The envelope is taken out under the memory lock, which is released before the prefix
        // tracker's lock is requested.
        std::lock_guard lock(engine.memory()->mutex);
        return engine.memory()->store.format_memory_envelope();
    }();
    const auto update = domain::format_append_only_context_update(
        envelope ? std::optional<std::string_view>(*envelope) : std::nullopt, posture);
    std::string message_text = input;
    if (update) {
        const auto hash = plumbing::fnv1a_32(*update);
        const bool changed =
            EngineLocks::with_prefix_tracker(engine, [&](domain::PrefixStabilityTracker& t) {
                // Comparing and storing happen under one lock, so two turns cannot both see the
                // same update as new. If memory and posture give the same update twice in a row,
                // the second message is just the input.
                if (t.last_context_update_hash == hash) return false;
                t.last_context_update_hash = hash;
                return true;
            });
        if (changed) message_text += "\n\n" + *update;
    }
    return message_text;
}

// Opens the session's next frame with the user message, compacting a history grown past the
// configured length; the session's turn sequence.
std::uint64_t open_session_frame(AgentEngine& engine, std::string message_text,
                                 const AgentConfig& config) {
    // Advancing the frame, adding the message and compacting form one step under the session lock,
    // so another session user cannot see the new frame without its message.
    return EngineLocks::with_session(engine, [&](SessionStore& session) {
        const auto s = session.advance_frame();
        session.add_message(
            stamped(ChatRole::User, std::move(message_text), engine.services().clock()));
        if (session.active_messages().size() > config.max_history_messages) {
            CompactionPolicy policy;
            policy.max_messages = config.max_history_messages;
            session.compact_session(engine.compaction_policy(), policy);
        }
        return s;
    });
}

// The undo point before the turn: the caller's, or one captured now. A first capture of a
// large tree takes seconds: it says how far it got, so nobody takes the wait for the model's,
// and a cancel of the turn stops it: no warning then, the turn ends cancelled before any round.
struct PreTurnSnapshot {
    // At most one of id and error is set. Both stay empty when there is no snapshot store, when
    // the capture was cancelled and when it returned an empty id.
    std::optional<std::string> id;
    std::optional<std::string> error;
    std::uint64_t ms = 0;
};

PreTurnSnapshot take_pre_turn_snapshot(const TurnStart& turn, std::uint64_t session_turn) {
    const auto cas_started = std::chrono::steady_clock::now();
    const TurnRequest& request = turn.request;
    PreTurnSnapshot snapshot;
    // An empty id from the caller counts as none given and leads to a capture here. With a real id
    // no capture is made and the measured time stays near zero.
    if (request.snapshot_before && !request.snapshot_before->empty()) {
        snapshot.id = request.snapshot_before;
    } else {
        // The store handle is copied out, so the workspace store lock is not held during a capture
        // that can take seconds.
        const auto store = EngineLocks::with_workspace_store(
            turn.engine, [](WorkspaceStoreHandles& h) { return h.snapshots; });
        if (store) {
            CaptureWatch watch;
            watch.stop = [&request] { return is_cancelled(request.cancel); };
            watch.progress = snapshot_progress_reporter(turn.engine, request.progress, turn.turn_id, turn.started_ms);
            watch.recounted = snapshot_recount_reporter(turn.engine, request.progress, turn.turn_id, turn.started_ms);
            auto id = capture_watched(*store, kPreTurnLabel, session_turn, watch);
            if (!id) {
                // A stopped capture sets neither field, hence no warning. The round loop tests the
                // same token before its first round and ends the turn there.
                if (id.error().code != kCaptureStopped) snapshot.error = id.error().message;
            } else if (!id->empty()) {
                snapshot.id = std::move(*id);
            }
        }
    }
    snapshot.ms = monotonic_ms_since(cas_started);
    return snapshot;
}

// The turn goes on without its undo point, but nobody may believe it has one: the warning
// is shown, logged and kept among the turn's notes.
std::vector<std::string> warn_of_missing_snapshot(const AgentEngine& engine, const TurnStart& turn,
                                                  const std::optional<std::string>& error) {
    std::vector<std::string> notes;
    if (!error) return notes;
    // Whether a journal exists decides which of the two warnings is honest: a partial undo through
    // the journal, or none at all.
    auto warning = snapshot_failure_warning(*error, engine.tool_registry()->journal() != nullptr);
    turn.emit(ProgressPhase::Planning, ProgressStatus::InProgress, warning);
    if (engine.services().warn) engine.services().warn(warning);
    notes.push_back(std::move(warning));
    return notes;
}

void announce_planning(const TurnStart& turn, std::uint64_t max_rounds) {
    ActivityMetadata metadata;
    metadata.completed_steps = 0;
    // Gives listeners the upper bound of rounds, not a forecast; a turn may finish after the
    // first.
    metadata.total_steps = max_rounds;
    metadata.source = "engine";
    metadata.scope = "turn";
    metadata.attempt = 1;
    engine_loop::TurnAccess::emit_turn_progress(turn.engine, turn.request.progress, turn.turn_id,
                                                ProgressPhase::Planning, ProgressStatus::Started,
                                                "Preparing context and starting agent turn",
                                                std::nullopt, turn.started_ms, metadata);
}

} // namespace

TurnOutput AgentEngine::run_turn(TurnRequest request) {
    const auto turn_number = next_turn_number();
    const TurnStart turn{*this, request, fmt::format("turn-{}", turn_number), turn_number,
                         services().clock()};
    // The turn works on this copy, so a settings change made while it runs does not alter its
    // limits or provider halfway.
    auto config = config_snapshot();
    const std::uint8_t authority = request.authority.value_or(0);
    // A posture in the request wins outright; otherwise it is derived from the engine's setting
    // and the request's authority, which counts as 0 when absent.
    const auto posture = request.posture ? *request.posture
                                         : ExecutionPosture::in_force(posture_setting(), authority);

    // Admission; the permit is held until the turn returns.
    auto permit = request_queue()->try_acquire(request.input.size());
    if (!permit) {
        turn.emit(ProgressPhase::Failed, ProgressStatus::Failed, permit.error().rendered());
        return turn.answer(ExecutionOutcome::Failed, permit.error().rendered(), {}, config.model);
    }
    // Comes before the session frame is opened, so commands and saved facts use no session turn,
    // capture no snapshot and build no receipt.
    if (auto answered = answer_without_model(*this, turn, config.model))
        return std::move(*answered);

    // The session's turn, numbered after the receipts earlier processes stored here.
    const auto session_turn =
        open_session_frame(*this, user_message_text(*this, request.input, posture), config) +
        workspace_store_.receipt_number_base();

    // Security context; the approval gate stays installed until the turn returns.
    tool_registry()->configure_turn_security(posture, load_workspace_constitution(workspace_root()),
                                             request.approval_gate);
    // A destructor removes the gate, so it also happens when a later step throws, and the next
    // turn cannot inherit this turn's approval gate.
    struct GateRemoval {
        ToolRegistry& registry;
        ~GateRemoval() { registry.clear_turn_approval_gate(); }
    } gate_removal{*tool_registry()};
    // Uses the same number as the receipt, which finds the turn's file changes in the journal by
    // it.
    tool_registry()->begin_turn(session_turn);
    tool_registry()->remove_stale_temp_files(workspace_root(), turn.started_ms);

    // Must come before the round loop, whose tools may change files; the snapshot would otherwise
    // already contain the turn's own edits.
    PreTurnSnapshot snapshot = take_pre_turn_snapshot(turn, session_turn);

    // A configured 0 becomes 1, since a loop without rounds would end the turn without asking the
    // model. An unset limit gives 32.
    const std::uint64_t max_rounds =
        config.max_rounds ? std::max<std::uint64_t>(*config.max_rounds, 1) : kDefaultMaxRounds;
    auto routed = provider_switcher_.route_turn_model(config.provider, config.model, request.input);
    announce_planning(turn, max_rounds);

    RoundLoopInputs in;
    in.input = request.input;
    // Reads snapshot.error, so it has to stay ahead of the line that moves the error away.
    in.notes = warn_of_missing_snapshot(*this, turn, snapshot.error);
    in.snapshot_before = std::move(snapshot.id);
    in.pre_snapshot_error = std::move(snapshot.error);
    in.cancel = request.cancel;
    in.defer_probe = request.defer_probe;
    in.progress = request.progress;
    in.authority = authority;
    in.posture = posture;
    in.routed_model = std::move(routed.model);
    // Moved only now, after the round limit and the routing have read the configuration.
    in.config = std::move(config);
    in.turn_id = turn.turn_id;
    in.session_turn = session_turn;
    in.turn_number = turn_number;
    in.cas_ms = snapshot.ms;
    in.started_ms = turn.started_ms;
    in.max_rounds = max_rounds;
    return engine_loop::run_round_loop(*this, std::move(in));
}

} // namespace dz::core
