/*
 * Holds a tool call until a decision arrives, and carries that decision back to it. The gate
 * publishes the run as awaiting approval, stores a sender in the shared pending_approvals under
 * the approval id, and blocks on a slot. handle_approval_resolve, running on another thread, takes
 * the sender out and calls it, which fills the slot and wakes the gate. The gate then clears its
 * entry, publishes the run as running and returns the choice. A timeout or a cancellation counts
 * as a denial.
 */
#include "ui/worker/approval_gate.hpp"

#include <algorithm>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "ui/error_codes.hpp"
#include "ui/worker/run_records.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

// The one answer a waiting approval can receive, and whether its gate still waits.
struct DecisionSlot {
    // Guards all the fields below, which the gate, the sender and the cancel callback touch from
    // different threads.
    std::mutex mutex;
    std::condition_variable changed;
    // Set at most once; the sender refuses a second answer.
    std::optional<ApprovalChoice> choice;
    // Cleared when the gate stops waiting, so that a late answer is reported as undelivered.
    bool waiting = true;
    bool cancelled = false;
};

std::string lower_choice_name(ApprovalChoice choice) {
    return plumbing::ascii_lower(approval_choice_name(choice));
}

void replace_run(WorkerSharedState& state, const std::string& run_id, json record) {
    // Only a run that is still listed is stored, so a late approval update does not bring back one
    // that has left the list.
    const bool listed = std::ranges::any_of(state.runs, [&](const json& run) { return run_id_of_record(run) == run_id; });
    if (listed) state.store_run(std::move(record));
}

ApprovalChoice wait_for_choice(DecisionSlot& slot, const domain::types::CancellationToken& cancel,
                               std::chrono::steady_clock::duration limit) {
    // Fixed once, so wakeups without an answer do not extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Registered before the slot's lock is taken: on a cancelled token it runs at once here.
    const auto callback = cancel.on_cancel([&slot] {
        // Registering with this mutex already held would deadlock when the callback runs at once.
        std::lock_guard lock(slot.mutex);
        slot.cancelled = true;
        slot.changed.notify_all();
    });
    // Stays Deny unless an answer is found below.
    ApprovalChoice choice = ApprovalChoice::Deny;
    {
        std::unique_lock lock(slot.mutex);
        // The condition is tested before sleeping too, so an answer or a cancellation that came
        // earlier is not missed.
        slot.changed.wait_until(lock, deadline, [&] { return slot.choice.has_value() || slot.cancelled; });
        // Cancellation wins even when an answer is already in the slot.
        if (slot.choice && !slot.cancelled) choice = *slot.choice;
        // Changed under the same lock as the check in the sender: an answer either arrives before
        // this and counts, or is refused.
        slot.waiting = false;
    }
    // The callback refers to the slot, so it is removed before this function returns.
    if (callback != domain::types::CancellationToken::kNoCallback) (void)cancel.remove_callback(callback);
    return choice;
}

} // namespace

std::string approval_scope(const std::string& tool, const std::string& arguments_json, const std::string& root) {
    const auto arguments = plumbing::json::parse_value(arguments_json);
    // Arguments that cannot be read as an object fall back to the root.
    if (!arguments || !arguments->is_object()) return root;
    // A command runs in its folder; a file tool touches its file (a move, its source).
    const auto text_at = [&](const char* key) -> const std::string* {
        const std::string* text = pj::string_of(pj::member(*arguments, key));
        // An empty string counts as missing, so an empty "path" still lets "source" be used.
        return text != nullptr && !text->empty() ? text : nullptr;
    };
    const std::string* named = nullptr;
    if (tool == "run_command") {
        named = text_at("cwd");
    } else {
        named = text_at("path");
        if (named == nullptr) named = text_at("source");
    }
    if (named == nullptr) return root;
    // Shown, never opened: the tool itself confines the path when it runs.
    std::filesystem::path touched = std::filesystem::path(root) / *named;
    // The loop below stops at one character, so that the root folder "/" is not reduced to
    // nothing.
    std::string text = touched.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // File names can hold bytes that are not UTF-8, which the JSON serialiser would reject.
    return plumbing::utf8::decode_lossy(text);
}

std::string_view approval_choice_name(ApprovalChoice choice) {
    switch (choice) {
    case ApprovalChoice::AllowOnce:
        return "AllowOnce";
    case ApprovalChoice::AllowSession:
        return "AllowSession";
    case ApprovalChoice::Deny:
        break;
    }
    return "Deny";
}

domain::types::TurnApprovalGate make_run_approval_gate(RunApprovalSetup setup) {
    // Shared so that copies of the gate function use one setup.
    auto shared = std::make_shared<const RunApprovalSetup>(std::move(setup));
    return domain::types::make_turn_approval_gate([shared](const std::string& tool, const std::string& reason,
                                                           const std::string& approval_key,
                                                           const std::string& arguments_json) -> std::uint8_t {
        const RunApprovalSetup& gate = *shared;
        // fetch_add returns the old value: from a counter of 0 the first approval is number 1, and
        // at time 1700 its id is apr_1700_1. The number keeps ids apart within one millisecond.
        const std::uint64_t n = gate.approval_numbers->fetch_add(1) + 1;
        const std::string approval_id = "apr_" + std::to_string(gate.now_ms()) + "_" + std::to_string(n);

        // Each approval starts from a fresh copy of the run's record, so nothing of an earlier
        // approval remains in it.
        json pending = gate.run_record;
        pending["state"] = "awaiting_approval";
        // Every published state takes a new revision: from 4, this one is 5 and the resolved one 6
        // if nothing else advances the counter.
        pending["revision"] = gate.revision->fetch_add(1) + 1;
        if (gate.activities) {
            auto done = gate.activities->summary();
            pending["activities"] = std::move(done.activities);
            pending["activitySequence"] = done.highest_sequence;
            pending["activityCount"] = done.count;
        }
        pending["approval"] = json{{"id", approval_id},
                                   {"operation", approval_id},
                                   {"tool", tool},
                                   {"args", arguments_json},
                                   {"key", approval_key},
                                   {"scope", approval_scope(tool, arguments_json, gate.scope)},
                                   {"reason", reason},
                                   {"choices", json::array({"allow_once", "allow_session", "deny"})}};

        // Shared with the sender, because the resolve handler may still be calling it when the
        // gate has timed out and returned.
        auto slot = std::make_shared<DecisionSlot>();
        ApprovalDecisionSender sender = [slot](ApprovalChoice choice) {
            std::lock_guard lock(slot->mutex);
            // Returning false makes the resolve handler answer that no approval is waiting.
            if (!slot->waiting || slot->choice || slot->cancelled) return false;
            slot->choice = choice;
            slot->changed.notify_all();
            return true;
        };
        // The sender is registered before the event goes out, so a client that answers at once
        // finds it.
        gate.state->with([&](WorkerSharedState& state) {
            state.pending_approvals.insert_or_assign(approval_id, std::move(sender));
            replace_run(state, gate.run_id, pending);
        });
        emit_seq_event(*gate.out, *gate.events,
                       run_event("approval.requested", gate.workspace, gate.session, pending, gate.run_id));

        // Must wait outside the shared-state lock, since the resolve handler needs that lock to
        // find the sender.
        const ApprovalChoice choice = wait_for_choice(*slot, gate.cancel, gate.wait_limit);

        json resolved = std::move(pending);
        resolved["state"] = "running";
        resolved["revision"] = gate.revision->fetch_add(1) + 1;
        resolved["approval"]["decision"] = lower_choice_name(choice);
        gate.state->with([&](WorkerSharedState& state) {
            // Does nothing when the resolve handler has taken the entry already; after a timeout
            // or cancellation it removes the unused sender.
            state.pending_approvals.erase(approval_id);
            replace_run(state, gate.run_id, resolved);
        });
        emit_seq_event(*gate.out, *gate.events,
                       run_event("approval.resolved", gate.workspace, gate.session, resolved, gate.run_id));
        return static_cast<std::uint8_t>(choice);
    });
}

ApprovalChoice approval_choice_of(const json& params) {
    const json* decision = pj::member(params, "decision");
    // "choice" is read only when "decision" is absent.
    if (decision == nullptr) decision = pj::member(params, "choice");
    std::optional<ApprovalChoice> allowed;
    if (const std::string* text = pj::string_of(decision)) {
        const std::string word = plumbing::ascii_lower(*text);
        if (word == "allow_session") return ApprovalChoice::AllowSession;
        if (word == "y" || word == "yes" || word == "allow" || word == "approve" || word == "approved" ||
            word == "allow_once") {
            allowed = ApprovalChoice::AllowOnce;
        } else {
            // An unknown word denies at once, and "approved": true beside it is not looked at.
            return ApprovalChoice::Deny;
        }
    } else {
        const json* approved = pj::member(params, "approved");
        // Only a JSON true counts, not the text "true".
        if (approved != nullptr && approved->is_boolean() && approved->get<bool>()) allowed = ApprovalChoice::AllowOnce;
    }
    // Scope and remember widen a permission but never grant one.
    if (!allowed) return ApprovalChoice::Deny;
    const std::string* scope = pj::string_of(pj::member(params, "scope"));
    const json* remember = pj::member(params, "remember");
    // "yes" with "remember": true gives AllowSession, while "no" with the same flag was denied
    // above.
    const bool widen = (scope != nullptr && plumbing::ascii_lower(*scope) == "session") ||
                       (remember != nullptr && remember->is_boolean() && remember->get<bool>());
    return widen ? ApprovalChoice::AllowSession : *allowed;
}

void handle_approval_resolve(const WorkerRequest& request, WorkerHandles& handles) {
    const json* id = nullptr;
    for (const char* key : {"operation", "id", "approvalId"}) {
        id = pj::member(request.params, key);
        // The first key present decides, even if its value is not a string; the later keys are not
        // tried then.
        if (id != nullptr) break;
    }
    const std::string* approval_id = pj::string_of(id);
    if (approval_id == nullptr) {
        emit_jsonl_line(*handles.out,
                        response_error(request.id, error_codes::kInvalidParams, "approval.resolve needs the approval id."));
        return;
    }
    const ApprovalChoice choice = approval_choice_of(request.params);
    // Taken out under the lock but called after it, so the slot's mutex is not locked inside the
    // shared state's. Removing the entry also means a second resolve finds nothing.
    ApprovalDecisionSender sender;
    handles.state->with([&](WorkerSharedState& state) {
        auto entry = state.pending_approvals.find(*approval_id);
        if (entry == state.pending_approvals.end()) return;
        sender = std::move(entry->second);
        state.pending_approvals.erase(entry);
    });
    // False both when no entry was found and when the slot refused the answer.
    const bool delivered = sender ? sender(choice) : false;
    if (!delivered) {
        // Nothing was waiting (never asked, already answered, or its gate gave up). The error
        // is what a client acts on; the result beside it keeps the reply's object for readers
        // that look there, saying the same.
        auto reply = response_error(request.id, error_codes::kApprovalNotFound, "No approval is waiting with that id.");
        reply["result"] = json{{"resolved", false}, {"delivered", false}, {"choice", approval_choice_name(choice)}};
        emit_jsonl_line(*handles.out, reply);
        return;
    }
    emit_jsonl_line(*handles.out, response_result(request.id, json{{"resolved", true},
                                                                   {"delivered", true},
                                                                   {"choice", approval_choice_name(choice)}}));
}

} // namespace dz::ui::worker
