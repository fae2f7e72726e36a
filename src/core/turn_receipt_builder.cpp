/*
 * Condenses a finished turn's tool records, token usage and workspace snapshots into one receipt.
 * The build function takes the post-turn snapshot first, derives commands, price and claim ceiling
 * from the results, then sends the finished receipt to the log and after that to the recent list.
 * Two walks split the same tool records between them: shell commands go to one list and other
 * refused calls to the other, and both open up the steps of a batched call. Step data is loosely
 * shaped JSON, so the small readers at the top treat a missing or wrongly typed member as absent.
 */
#include "core/turn_receipt_builder.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/error_codes.hpp"
#include "core/workspace_file_tools.hpp"
#include "domain/pricing_and_taxonomy.hpp"
#include "domain/types/builtin_tool_names.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/secret_redactor.hpp"

namespace dz::core {

namespace {

using domain::CommandCallFacts;
using domain::CommandRunReceipt;
using domain::TurnReceipt;
using nlohmann::json;

constexpr std::string_view kRunCommand = "run_command";
constexpr std::string_view kExecuteTools = "execute_tools";
constexpr std::string_view kPostTurnLabel = "post-turn";
constexpr std::string_view kNoSnapshotStore = "the workspace snapshot store is not available";

// Steps go through the same name mapping as whole calls, so both are classed by one rule.
bool is_run_command(std::string_view tool) {
    return domain::types::canonical_tool_name(tool) == kRunCommand;
}

// The pointer looks into `object` and is valid only while that lives unchanged. A non-object gives
// null, so callers can pass a value without checking its type first; a member that holds JSON null
// still gives a pointer.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// Empty text is a value, not an absence, so it stops the fallbacks that callers chain behind this.
std::optional<std::string> text_member(const json& object, std::string_view key) {
    const auto* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool true_member(const json& object, std::string_view key) {
    const auto* v = member(object, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

// A floating-point number such as 1.0 gives none, as does a number written as text.
std::optional<std::int64_t> integer_member(const json& object, std::string_view key) {
    const auto* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(v->get<std::uint64_t>());
    }
    return std::nullopt;
}

// The "command" text of an argument object, else its "CommandLine" text.
std::optional<std::string> command_text_of(const json& arguments) {
    // A "command" that is present but not text falls through to "CommandLine"; an empty one does
    // not.
    if (auto text = text_member(arguments, "command")) return text;
    return text_member(arguments, "CommandLine");
}

// The exit code, signal and error-text rules shared by calls and steps.
void fill_failure_facts(CommandCallFacts& facts, const json& source,
                        std::optional<std::string> error) {
    facts.exit_code = integer_member(source, "exitCode");
    // The signal name is looked up only beside an integer exit code.
    if (facts.exit_code) facts.signal = text_member(source, "signalName");
    facts.error_text = std::move(error);
}

// Denial, success, error text and duration come from the record itself, while timeout, exit code
// and sandboxing come from its output. A call without command text still gets a receipt, with an
// empty command.
CommandRunReceipt run_command_receipt(const ToolCallRecord& record) {
    CommandCallFacts facts;
    facts.denied = record.denial_class == kDenialClassRefused;
    facts.timed_out =
        true_member(record.output, "timed_out") || true_member(record.output, "timedOut");
    facts.succeeded = record.success;
    fill_failure_facts(facts, record.output, record.error);
    return CommandRunReceipt{command_text_of(record.arguments).value_or(""),
                             domain::command_outcome(facts),
                             true_member(record.output, "sandboxed"), record.duration_ms};
}

// The command of step `index` as the `execute_tools` call asked for it.
std::optional<std::string> planned_step_command(const json& call_arguments, std::size_t index) {
    // Steps are paired with planned calls by position, so `index` has to be the step's place in
    // the whole list, not its place among the commands.
    const auto* calls = member(call_arguments, "calls");
    if (calls == nullptr || !calls->is_array() || index >= calls->size()) return std::nullopt;
    const auto& planned = (*calls)[index];
    // The first of the two keys that holds an object decides, even when that object has no command
    // text.
    for (const auto key : {"args", "arguments"}) {
        if (const auto* args = member(planned, key); args != nullptr && args->is_object()) {
            return command_text_of(*args);
        }
    }
    return std::nullopt;
}

// "results" is consulted only when "steps" is missing or not an array; an empty "steps" array ends
// the search with no receipts.
void append_step_receipts(const ToolCallRecord& record, std::vector<CommandRunReceipt>& out) {
    const auto* steps = member(record.output, "steps");
    if (steps == nullptr || !steps->is_array()) steps = member(record.output, "results");
    if (steps == nullptr || !steps->is_array()) return;
    for (std::size_t i = 0; i < steps->size(); ++i) {
        const auto& step = (*steps)[i];
        if (!step.is_object()) continue;
        auto tool = text_member(step, "tool");
        if (!tool) tool = text_member(step, "name");
        if (!tool || !is_run_command(*tool)) continue;

        // The step's own text wins, then its arguments, then the plan of the call.
        auto command = text_member(step, "command");
        if (!command) {
            if (const auto* args = member(step, "args"); args != nullptr && args->is_object()) {
                command = command_text_of(*args);
            }
        }
        // `i` also counts the skipped entries. With a file read at 0 and a command at 1, the
        // command looks at planned call 1, which is the one that asked for it.
        if (!command) command = planned_step_command(record.arguments, i);

        const auto* output = member(step, "output");
        // The sandbox flag is read from the step's output when that is an object, otherwise from
        // the step itself.
        const json& sandbox_source = output != nullptr && output->is_object() ? *output : step;
        std::uint64_t duration = 0;
        // A negative duration would wrap to a huge unsigned number, so it stays 0, like a missing
        // one.
        if (const auto d = integer_member(step, "durationMs"); d && *d >= 0)
            duration = static_cast<std::uint64_t>(*d);

        CommandCallFacts facts;
        facts.denied = true_member(step, "denied");
        facts.succeeded = true_member(step, "success");
        fill_failure_facts(facts, step, text_member(step, "error"));
        out.push_back(CommandRunReceipt{command.value_or(""), domain::command_outcome(facts),
                                        true_member(sandbox_source, "sandboxed"), duration});
    }
}

// Either sign is enough: a path refused by a file tool counts through its error code alone,
// without being marked as denied.
bool is_refusal(bool denied, std::string_view error_code) {
    return denied || error_code == error_codes::kWorkspaceAccessDenied;
}

// The refusal text of a call or a step: its error, else its output's error.
std::string refusal_reason(const std::optional<std::string>& error, const json& output) {
    if (error) return *error;
    return text_member(output, "error").value_or("");
}

// Command steps are skipped because `append_step_receipts` already reports them with their denial;
// listing them here would show one refusal twice.
void append_refused_steps(const ToolCallRecord& record,
                          std::vector<domain::RefusedCallReceipt>& out) {
    const auto* steps = member(record.output, "steps");
    if (steps == nullptr || !steps->is_array()) steps = member(record.output, "results");
    if (steps == nullptr || !steps->is_array()) return;
    for (const auto& step : *steps) {
        if (!step.is_object()) continue;
        auto tool = text_member(step, "tool");
        if (!tool) tool = text_member(step, "name");
        if (!tool || is_run_command(*tool)) continue;
        if (!is_refusal(true_member(step, "denied"), text_member(step, "errorCode").value_or("")))
            continue;
        out.push_back({*tool, text_member(step, "error").value_or("")});
    }
}

// The steady clock does not go backwards, so the cast to unsigned never meets a negative span.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto d = std::chrono::steady_clock::now() - since;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Empty `changes` can mean that nothing changed or that no comparison was made; `note` carries
// what is known about the difference.
struct SnapshotFacts {
    std::optional<std::string> after;
    std::vector<domain::FileChangeReceipt> changes;
    std::optional<std::string> note;
};

SnapshotFacts post_turn_snapshot(IWorkspaceSnapshotCas* cas, const TurnReceiptInputs& inputs) {
    SnapshotFacts facts;
    // A turn cancelled before it had an undo point and before any tool ran changed nothing
    // and has nothing to compare with: capturing now would only hold the cancel up (a first
    // capture of a large tree takes seconds).
    if (inputs.outcome == domain::types::ExecutionOutcome::Cancelled && !inputs.snapshot_before &&
        inputs.tool_results.empty()) {
        facts.note = domain::snapshot_note(std::nullopt, false, std::nullopt);
        return facts;
    }
    // A missing store is turned into a failed capture, so the code below handles both cases in one
    // way.
    auto captured =
        cas != nullptr
            ? cas->capture_snapshot(kPostTurnLabel, inputs.turn_number)
            : Result<std::string>(std::unexpected(Error::text(std::string(kNoSnapshotStore))));
    std::optional<std::string> capture_error;
    if (captured) {
        // An empty id is neither an error nor a snapshot: `after` stays unset and no diff is run.
        if (!captured->empty()) facts.after = std::move(*captured);
    } else {
        capture_error = captured.error().rendered();
    }
    const bool has_before = inputs.snapshot_before.has_value();

    std::optional<std::string> diff_error;
    // Equal ids need no diff, and `changes` stays empty. `cas` is not null inside this branch,
    // because a null store has already set `capture_error`.
    if (!capture_error && has_before && facts.after && *facts.after != *inputs.snapshot_before) {
        auto diff = cas->diff_between(*inputs.snapshot_before, std::string_view(*facts.after));
        if (diff)
            facts.changes = std::move(diff->changes);
        else
            diff_error = diff.error().rendered();
    }
    facts.note = domain::snapshot_note(capture_error, has_before, diff_error);
    return facts;
}

} // namespace

std::vector<CommandRunReceipt> command_receipts(const std::vector<ToolCallRecord>& tool_results) {
    std::vector<CommandRunReceipt> out;
    for (const auto& record : tool_results) {
        const auto tool = domain::types::canonical_tool_name(record.tool);
        if (tool == kRunCommand)
            out.push_back(run_command_receipt(record));
        else if (tool == kExecuteTools)
            append_step_receipts(record, out);
    }
    // Redacting once after the loop covers direct calls and steps alike; a new source of commands
    // has to be added before this point.
    for (auto& command : out)
        command.command = plumbing::DeterministicSecretRedactor::redact(command.command);
    return out;
}

std::vector<domain::RefusedCallReceipt>
refused_call_receipts(const std::vector<ToolCallRecord>& tool_results) {
    std::vector<domain::RefusedCallReceipt> out;
    for (const auto& record : tool_results) {
        const auto tool = domain::types::canonical_tool_name(record.tool);
        // A refused shell command is left out here because its command receipt already carries the
        // denial.
        if (tool == kRunCommand) continue;
        if (tool == kExecuteTools) {
            append_refused_steps(record, out);
            continue;
        }
        if (!is_refusal(record.denial_class == kDenialClassRefused, record.error_code)) continue;
        // The name is listed as recorded, not in its canonical form.
        out.push_back({record.tool, refusal_reason(record.error, record.output)});
    }
    // A refusal can quote the caller's input, such as the raw path, so its text is redacted like a
    // command.
    for (auto& refused : out)
        refused.reason = plumbing::DeterministicSecretRedactor::redact(refused.reason);
    return out;
}

// `services.clock` must be callable, since it is called unchecked; `keep_recent`,
// `journal_changes` and `append_failed` may be empty.
TurnReceipt build_and_persist_turn_receipt(const TurnReceiptInputs& inputs,
                                           domain::OrchestrationMetrics& orchestration,
                                           const TurnReceiptServices& services) {
    const auto cas_started = std::chrono::steady_clock::now();
    auto snapshot = post_turn_snapshot(services.cas, inputs);
    // Covers capture and diff together, and has to come before `orchestration` is copied into the
    // receipt, or the receipt would lack its own snapshot time.
    plumbing::add_saturating(orchestration.casMs, elapsed_ms(cas_started));

    auto commands = command_receipts(inputs.tool_results);
    const auto billing = domain::BillingMetering::evaluate_with_catalog(
        inputs.provider, inputs.model, inputs.endpoint, inputs.usage, services.catalog);

    TurnReceipt receipt;
    // Turn number 7 without an explicit id gives "turn-7".
    receipt.turnId = inputs.turn_id ? *inputs.turn_id : "turn-" + std::to_string(inputs.turn_number);
    receipt.frameIndex = inputs.frame_index;
    receipt.timestampMs = services.clock();
    receipt.provider = inputs.provider;
    receipt.model = inputs.model;
    receipt.posture = std::string(inputs.posture.wire_name());
    receipt.outcome = std::string(plumbing::json::enum_text(inputs.outcome));
    receipt.durationMs = inputs.duration_ms;
    receipt.usage = inputs.usage;
    receipt.billingDisplay = domain::BillingMetering::format_honest(billing);
    receipt.billingKind = std::string(billing.label());
    receipt.prefixHash = inputs.prefix_hash;
    receipt.prefixStatus = inputs.prefix_status;
    receipt.snapshotBefore = inputs.snapshot_before;
    receipt.snapshotAfter = snapshot.after;
    // Reads the changes and commands before the next statements move them out; placed later it
    // would see emptied lists. Files taken from the journal further down are not counted in it.
    receipt.claimCeiling =
        domain::claim_ceiling(snapshot.note.has_value(), snapshot.changes.size(), commands);
    receipt.fileChanges = std::move(snapshot.changes);
    receipt.commands = std::move(commands);
    receipt.approvals = services.approvals;
    // Counts records, so a batched call with five steps adds one.
    receipt.toolsRun = inputs.tool_results.size();
    receipt.notRecorded = domain::not_recorded(snapshot.note);
    if (inputs.pre_snapshot_error) {
        // Said as a failure, not as a store that was never there; the journal still knows
        // which files the tools wrote, so the receipt does not claim none.
        std::string failed = std::string(kPreSnapshotFailedNote) + *inputs.pre_snapshot_error;
        std::erase(receipt.notRecorded, std::string("cas_pre_snapshot_unavailable"));
        receipt.notRecorded.push_back(std::move(failed));
        // The journal is asked only when the snapshots gave no changes, so its entries never mix
        // with those of a diff.
        if (receipt.fileChanges.empty() && services.journal_changes) {
            receipt.fileChanges = services.journal_changes();
        }
    }
    receipt.ciGate = inputs.ci_gate;
    receipt.orchestration = orchestration;
    receipt.refusedCalls = refused_call_receipts(inputs.tool_results);
    if (receipt.refusedCalls.size() > domain::kMaxRefusedCallsListed) {
        // A model that keeps trying the same way out must not grow the log line without end.
        const auto unlisted = receipt.refusedCalls.size() - domain::kMaxRefusedCallsListed;
        // The earliest refusals are kept. Were the limit 50, 53 refusals would leave 50 listed and
        // a note ending in 3, which is why the surplus is computed before the resize.
        receipt.refusedCalls.resize(domain::kMaxRefusedCallsListed);
        receipt.notRecorded.push_back(std::string(kRefusedCallsNotListedNote) +
                                      std::to_string(unlisted));
    }

    // Each field has to be final by now, since later changes do not reach the logged receipt.
    if (services.receipt_log != nullptr) {
        if (auto appended = services.receipt_log->append_turn_receipt(receipt); !appended) {
            receipt.notRecorded.push_back(std::string(kReceiptNotSavedNote) +
                                          appended.error().message);
            if (services.append_failed) services.append_failed(appended.error());
        }
    }
    // Runs after the append so that the kept copy includes the note of a failed one.
    if (services.keep_recent) services.keep_recent(receipt);
    return receipt;
}

// `receipt` must not refer to an element of `recent`, because erasing shifts or destroys the
// elements. At 128 entries one is dropped and the list ends at 128 again; the loop also trims a
// list that is longer.
void remember_recent_receipt(std::vector<TurnReceipt>& recent, const TurnReceipt& receipt) {
    while (recent.size() >= kMaxRecentReceipts) recent.erase(recent.begin());
    recent.push_back(receipt);
}

} // namespace dz::core
