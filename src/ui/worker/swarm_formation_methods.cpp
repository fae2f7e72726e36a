/*
 * Runs and records swarm formations, and answers the fixed swarm settings, command action and
 * project task requests. A formation's assignments come from the request, from the planner's
 * classification, or from a stored record being resumed; they are then either stored as a pending
 * plan or run on a dedicated task that waits for its place at the turn gate. Records live in the
 * shared worker state, and the status, history, stream and reconcile answers are read from there.
 * Resuming depends on the keys and status texts the record builders write, so those builders and
 * unfinished_assignments must change together. Tokens, the pending-turn count and the gate place
 * are settled on the loop before a task starts, and the task gives them back.
 */
#include "ui/worker/swarm_formation_methods.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "domain/swarm.hpp"
#include "plumbing/json/access.hpp"
#include "ui/error_codes.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/worker/worker_services.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_methods.hpp"

namespace dz::ui::worker {

namespace {

using domain::types::CancellationToken;
using domain::types::ExecutionOutcome;
using domain::types::SwarmAssignment;
using domain::types::SwarmRunResult;
using nlohmann::json;
namespace pj = plumbing::json;


// Looks the outcome up in the enum's own JSON table, so the text matches what that table gives
// elsewhere; a value the table does not list reads "failed".
std::string outcome_text(ExecutionOutcome outcome) {
    for (const auto& [value, text] : plumbing::json::EnumTraits<ExecutionOutcome>::values) {
        if (value == outcome) return std::string(text);
    }
    return "failed";
}

// The application accepts "completed", "deferred" and "partial_failure" for a formation.
std::string formation_status(ExecutionOutcome outcome) {
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when an outcome is added. Failed and cancelled runs both leave the switch and share the last
    // return.
    switch (outcome) {
    case ExecutionOutcome::Completed:
        return "completed";
    case ExecutionOutcome::Deferred:
        return "deferred";
    case ExecutionOutcome::Failed:
    case ExecutionOutcome::Cancelled:
        break;
    }
    return "partial_failure";
}

// A specialist's report status: "completed", "deferred" or "failed" (a cancelled
// specialist did not finish its work).
std::string report_status(ExecutionOutcome outcome) {
    // unfinished_assignments compares with exactly "completed": with any other text here, a resume
    // would run finished specialists again.
    if (outcome == ExecutionOutcome::Completed) return "completed";
    if (outcome == ExecutionOutcome::Deferred) return "deferred";
    return "failed";
}

// Counts from one by list position, not by assignment id: index 0 gives "cs-1", index 2 gives
// "cs-3".
std::string child_session_id(std::size_t index) { return "cs-" + std::to_string(index + 1); }

// One assignment as a record keeps it. The objective is written under both "objective" and
// "summary"; unfinished_assignments reads the first and falls back to the second, and it also
// needs "id", "role", "dependsOn", "assignedFiles" and "status" under these names.
json assignment_entry(const SwarmAssignment& assignment, std::size_t index, std::string status) {
    return json{{"id", assignment.id},
                {"role", assignment.role},
                {"objective", assignment.objective},
                {"summary", assignment.objective},
                {"dependsOn", assignment.dependsOn},
                {"assignedFiles", assignment.assignedFiles},
                {"status", std::move(status)},
                {"childSessionId", child_session_id(index)}};
}

// An absent value and one that does not decode both give an empty list, which the formation
// methods treat as "no plan given". A caller that must tell the two apart cannot use this.
std::vector<SwarmAssignment> readable_assignments(const json* value) {
    if (value == nullptr) return {};
    auto decoded = domain::types::decode_swarm_assignments(*value);
    return decoded ? std::move(*decoded) : std::vector<SwarmAssignment>{};
}

// Anything that is not a non-negative integer counts as not given and takes the caller's fallback,
// which differs between classifying and forming.
std::uint64_t specialists_param(const json& params, std::uint64_t fallback) {
    return pj::non_negative_integer(pj::member(params, "maxSpecialists")).value_or(fallback);
}

// Runs on the calling thread. The handlers reach it from the worker loop, so the next request line
// is not read until the planner has returned.
json classify(WorkerHandles& handles, std::string_view objective, const std::vector<std::string>& targets,
              const std::optional<std::string>& strategy, std::uint64_t max_specialists) {
    return swarm_planner(*handles.extended, *handles.engine)
        .classify_task_for_diridu(objective, targets, strategy, max_specialists);
}

// Call it inside state->with, as both callers do, so that taking the number and storing the record
// that bears it happen in one step. The counter is raised first: from 0 it gives "formation-1".
std::string next_formation_id(WorkerSharedState& state) {
    return "formation-" + std::to_string(++state.formation_counter);
}

// Returns a copy of the record, so the caller may read it or move from it after with() has
// returned, whatever happens to the stored list meanwhile.
std::optional<json> find_formation(WorkerHandles& handles, const std::string& id) {
    return handles.state->with([&](WorkerSharedState& state) -> std::optional<json> {
        for (const auto& record : state.swarm_formations) {
            const std::string* own = pj::string_of(pj::member(record, "id"));
            if (own != nullptr && *own == id) return record;
        }
        return std::nullopt;
    });
}

void formation_not_found(WorkerHandles& handles, const WorkerRequest& request, const std::string& id) {
    reply_error(handles, request.id, error_codes::kNotFound, "Formation '" + id + "' was not found.");
}

// ---------------------------------------------------------------- running specialists

struct SwarmJob {
    // Both spawners fill this struct by position, so a field added or moved here must be matched
    // in each of those initialisers.
    std::string request_id;
    std::string objective;
    std::vector<SwarmAssignment> assignments;
    // The token registered under the request id and the one the run watches; unregister_token also
    // uses it to tell this run from a later one with the same id.
    CancellationToken cancel;
    // Keeps the lane occupied while the job waits and runs; the task resets it after writing the
    // answer.
    std::shared_ptr<LanePermit> permit;
    // The job's place at the turn gate, taken when the request arrived.
    std::shared_ptr<TurnGate::Place> place;
    // What its row says the run's end changes.
    MethodEffect effect = MethodEffect::None;
};

// A swarm run and the turn gate it ran under, still held so that the caller can answer
// before the next turn starts; none when the run was cancelled while it waited.
struct GatedSwarmRun {
    SwarmRunResult result;
    std::optional<TurnGateHolder> held;
};

// Waits for the turn gate and runs the assignments; a run cancelled while it waited ends
// "cancelled" without a report.
GatedSwarmRun run_under_turn_gate(const WorkerHandles& handles, const SwarmJob& job) {
    GatedSwarmRun run;
    // Blocks the task's thread, not the worker loop, until the place comes up or the token is
    // cancelled. An empty holder means cancelled, and nothing has run.
    run.held = TurnGate::acquire_at(*job.place, job.cancel);
    if (!run.held) {
        // With no reports in the result, live_formation_record marks every assignment "pending",
        // so a formation cancelled while it waited can still be resumed in full.
        run.result.objective = job.objective;
        run.result.outcome = ExecutionOutcome::Cancelled;
        return run;
    }
    // Reached only with the gate held. The row's effect is applied straight after the run, before
    // the holder goes back to the caller, so the next turn cannot start ahead of it.
    run.result =
        handles.extended->run_swarm(*handles.engine, job.objective, job.assignments, job.cancel);
    // The specialists may have changed the workspace: cached reads are not served again.
    apply_method_effect(job.effect, handles);
    return run;
}

// Replaces an entry already stored under the same id, which is why removal has to compare tokens
// and not just ids.
void register_token(WorkerHandles& handles, const std::string& id, const CancellationToken& token) {
    handles.state->with([&](WorkerSharedState& state) { state.run_cancel_tokens.insert_or_assign(id, token); });
}

// Removes the entry only while it is still this run's: a later request with the same id
// replaced it.
void unregister_token(const WorkerHandles& handles, const std::string& id, const CancellationToken& token) {
    handles.state->with([&](WorkerSharedState& state) {
        auto it = state.run_cancel_tokens.find(id);
        if (it != state.run_cancel_tokens.end() && it->second.same_token(token)) state.run_cancel_tokens.erase(it);
    });
}

// Starts the run and returns at once; the answer is written by the task. It takes the gate place
// out of the admission and a share of its lane, so call it at most once per request and return
// afterwards.
void spawn_live_formation(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission& admitted,
                          std::string objective, std::vector<SwarmAssignment> assignments) {
    auto job = std::make_shared<SwarmJob>(SwarmJob{request.id, std::move(objective), std::move(assignments),
                                                   CancellationToken(), admitted.shared_lane(),
                                                   std::move(admitted.turn_place), admitted.effect});
    // Registered on the loop before the task exists, so a request read next already finds the
    // token even if the run has not begun to wait.
    register_token(handles, job->request_id, job->cancel);
    // Raised here and not in the task: admission of the next line checks this count, and a task
    // that had not been scheduled yet would otherwise go unnoticed.
    handles.pending_turns->fetch_add(1);
    // The task outlives this call, so it works on its own shared handles and never on the loop's
    // reference.
    auto shared = share_for_task(handles);
    handles.tasks.add(spawn_dedicated_task([shared, job] {
        // Undoes the registration and the pending count in a destructor, so both are undone on an
        // exception too. A count left raised would make later requests that need a free gate be
        // refused as if a turn were still active.
        struct Settle {
            WorkerHandles& handles;
            SwarmJob& job;
            ~Settle() {
                unregister_token(handles, job.request_id, job.cancel);
                handles.pending_turns->fetch_sub(1);
            }
        };
        json record;
        {
            // The inner block ends before the answer is written. A client that sends its next
            // request on seeing the answer therefore finds the pending count already lowered.
            Settle settle{*shared, *job};
            // Only the result is kept; the temporary holding the gate is destroyed at the end of
            // this statement, so the record is built and stored after the gate is released.
            const SwarmRunResult result = run_under_turn_gate(*shared, *job).result;
            // The id, the record and its place in the list are made in one with() call, so stored
            // order follows id order. The copy returned is what the client receives.
            record = shared->state->with([&](WorkerSharedState& state) {
                json made = live_formation_record(next_formation_id(state), job->objective, result, job->assignments);
                state.add_swarm_formation(made);
                return made;
            });
        }
        emit_jsonl_line(*shared->out, response_result(job->request_id, std::move(record)));
        // Ends the job's share of the lane as soon as the answer is out, instead of when the
        // finished task's closure is destroyed.
        job->permit.reset();
    }));
}

// ---------------------------------------------------------------- the methods

void classify_method(const WorkerRequest& request, WorkerHandles& handles) {
    const json& params = request.params;
    std::string objective(kDefaultClassifyObjective);
    // "task" is consulted only when "objective" is absent. An objective that is present but not a
    // string leaves the default in place.
    if (const json* given = pj::member(params, "objective")) {
        if (const std::string* text = pj::string_of(given)) objective = *text;
    } else {
        objective = text_param(params, "task", kDefaultClassifyObjective);
    }
    std::vector<std::string> targets;
    if (const json* listed = pj::member(params, "targetFiles"); listed != nullptr && listed->is_array()) {
        // Items that are not strings are passed over, so ["a.cpp", 3] gives the one target
        // "a.cpp".
        for (const auto& item : *listed) {
            if (item.is_string()) targets.push_back(item.get<std::string>());
        }
    }
    json plan = classify(handles, objective, targets, optional_text_param(params, "strategy"),
                         specialists_param(params, kDefaultClassifySpecialists));
    // The application reads the complexity as a number.
    if (const std::string* complexity = pj::string_of(pj::member(plan, "complexity"))) {
        // Replaces the text in the plan itself before it is sent. form_method needs no such step,
        // as it takes only the assignments from its plan.
        plan["complexity"] = domain::swarm::complexity_rank(*complexity);
    }
    reply_result(handles, request.id, std::move(plan));
}

// A formation that runs takes the lane and gate the loop admitted it to; one answered from
// the records or as a plan gives them back when it returns.
void form_method(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission& admitted, bool resume) {
    const json& params = request.params;
    // A resume without a string "formationId" does not fail: it goes on below and forms a new
    // formation like an ordinary request.
    if (resume) {
        if (const std::string* formation = pj::string_of(pj::member(params, "formationId"))) {
            auto record = find_formation(handles, *formation);
            if (!record) {
                formation_not_found(handles, request, *formation);
                return;
            }
            auto remaining = unfinished_assignments(*record);
            // Nothing left to run: the stored record is answered as it is, with no new id, and the
            // lane and gate place go back when the handler returns.
            if (remaining.empty()) {
                reply_result(handles, request.id, std::move(*record));
                return;
            }
            // The resumed run gets a new id and a record of its own that holds only the remaining
            // assignments; the record it was resumed from stays unchanged.
            spawn_live_formation(request, handles, admitted, text_param(*record, "objective", kDefaultFormObjective),
                                 std::move(remaining));
            return;
        }
    }
    std::string objective = text_param(params, "objective", kDefaultFormObjective);
    // A plan the user reviewed runs as it was shown.
    if (auto reviewed = readable_assignments(pj::member(params, "assignments")); !reviewed.empty()) {
        // "live" is not consulted here: a readable, non-empty assignment list in the request runs
        // in any case, and the planner is not asked.
        spawn_live_formation(request, handles, admitted, std::move(objective), std::move(reviewed));
        return;
    }
    const json plan = classify(handles, objective, {}, optional_text_param(params, "strategy"),
                               specialists_param(params, kDefaultFormSpecialists));
    auto assignments = readable_assignments(pj::member(plan, "assignments"));
    // Without "live", or when the plan yields no assignments, the formation is only stored as
    // pending. Its id can be given to a resume later, which then runs the assignments.
    if (true_param(params, "live") && !assignments.empty()) {
        spawn_live_formation(request, handles, admitted, std::move(objective), std::move(assignments));
        return;
    }
    json record = handles.state->with([&](WorkerSharedState& state) {
        json made = planned_formation_record(next_formation_id(state), objective, assignments);
        state.add_swarm_formation(made);
        return made;
    });
    reply_result(handles, request.id, std::move(record));
}

void form_history(const WorkerRequest& request, WorkerHandles& handles) {
    const auto limit = pj::non_negative_integer(pj::member(request.params, "limit"));
    json formations = handles.state->with([&](WorkerSharedState& state) {
        const std::size_t total = state.swarm_formations.size();
        // The smaller value is taken in 64 bits before the cast, so a huge limit cannot be cut to
        // a small one, and total - kept below cannot wrap. No readable limit means all records.
        const std::size_t kept = limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*limit, total)) : total;
        json list = json::array();
        // Sends the newest records, oldest of them first: with 5 stored and a limit of 2 it sends
        // indexes 3 and 4. A limit of 0 sends an empty list.
        for (std::size_t i = total - kept; i < total; ++i) list.push_back(state.swarm_formations[i]);
        return list;
    });
    reply_result(handles, request.id, json{{"formations", std::move(formations)}});
}

void form_stream(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string formation = text_param(request.params, "formationId", "formation-1");
    const std::string specialist = text_param(request.params, "specialistId", "spec-1");
    std::optional<json> found;
    if (auto record = find_formation(handles, formation)) {
        if (const json* reports = pj::member(*record, "reports"); reports != nullptr && reports->is_array()) {
            for (const auto& report : *reports) {
                const std::string* id = pj::string_of(pj::member(report, "id"));
                // There is no break, so when several reports share the id the last one is
                // answered.
                if (id != nullptr && *id == specialist) found = report;
            }
        }
    }
    if (!found) {
        reply_error(handles, request.id, error_codes::kNotFound,
                    "No saved stream for specialist '" + specialist + "' of formation '" + formation + "'.");
        return;
    }
    // The excerpt is the report's whole "response". For a formation that was only planned, that is
    // the "Planned specialist scope: " text and not a specialist's output.
    reply_result(handles, request.id,
                 json{{"formationId", formation},
                      {"specialistId", specialist},
                      {"childSessionId", text_param(*found, "childSessionId", "cs-1")},
                      {"messageCount", 1},
                      {"excerpt", text_param(*found, "response", "")}});
}

void form_reconcile(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string formation = text_param(request.params, "formationId", "formation-1");
    // Only the existence of the record matters here. The answer is built from the request, and the
    // stored formation keeps its status.
    if (!find_formation(handles, formation)) {
        formation_not_found(handles, request, formation);
        return;
    }
    const json* decisions = pj::member(request.params, "decisions");
    // The decisions are echoed as given when they are an array; anything else becomes an empty
    // array, so the client can always iterate over the field.
    reply_result(handles, request.id,
                 json{{"id", formation},
                      {"status", "deferred"},
                      {"reconciledAt", static_cast<double>(handles.extended->now_ms())},
                      {"reconciliation",
                       json{{"confirmation", text_param(request.params, "confirmation", "")},
                            {"decisions", decisions != nullptr && decisions->is_array() ? *decisions
                                                                                         : json::array()}}}});
}

// Constant values: swarm_settings answers with them and refuses to change them.
json settings_record() {
    return json{{"enabled", true},         {"criticalCompletionReview", true}, {"hierarchicalDefer", true},
                {"diridu", true},          {"maxSpecialists", 8},              {"strategy", "adaptive"},
                {"deferBoundary", "safe_boundary"}};
}

} // namespace

// Joins what was asked with what was reported. With assignments a, b and c and reports of a
// completed and b failed, the entries read "completed", "failed" and "pending", and a later resume
// runs b and c.
json live_formation_record(std::string id, std::string objective, const SwarmRunResult& result,
                           const std::vector<SwarmAssignment>& assignments) {
    json reports = json::array();
    std::map<std::string, std::string> finished;
    for (std::size_t i = 0; i < result.reports.size(); ++i) {
        const auto& report = result.reports[i];
        const std::string status = report_status(report.outcome);
        // Keyed by assignment id for the second loop; if two reports carry the same id, the later
        // one decides the entry's status.
        finished.insert_or_assign(report.id, status);
        reports.push_back(json{{"id", report.id},
                               {"role", report.role},
                               {"outcome", outcome_text(report.outcome)},
                               {"response", report.response},
                               {"durationMs", report.durationMs},
                               {"status", status},
                               {"childSessionId", child_session_id(i)}});
    }
    json entries = json::array();
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        auto it = finished.find(assignments[i].id);
        // An assignment without a report never got as far as an outcome, so it stays "pending" and
        // counts as unfinished.
        entries.push_back(assignment_entry(assignments[i], i, it != finished.end() ? it->second : "pending"));
    }
    return json{{"id", std::move(id)},
                {"objective", std::move(objective)},
                {"status", formation_status(result.outcome)},
                {"outcome", outcome_text(result.outcome)},
                {"waves", result.waves},
                {"durationMs", result.durationMs},
                {"reports", std::move(reports)},
                {"assignments", std::move(entries)}};
}

// Has the shape of a live record without "outcome", "waves" and "durationMs", so the lookup,
// stream and resume code reads both kinds alike. Each assignment gets a placeholder report, which
// lets form_stream find it by id.
json planned_formation_record(std::string id, std::string objective, const std::vector<SwarmAssignment>& assignments) {
    json reports = json::array();
    json entries = json::array();
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        const auto& assignment = assignments[i];
        reports.push_back(json{{"id", assignment.id},
                               {"role", assignment.role},
                               {"status", "pending"},
                               {"response", "Planned specialist scope: " + assignment.objective},
                               {"childSessionId", child_session_id(i)}});
        entries.push_back(assignment_entry(assignment, i, "pending"));
    }
    return json{{"id", std::move(id)},
                {"objective", std::move(objective)},
                {"status", "pending"},
                {"reports", std::move(reports)},
                {"assignments", std::move(entries)}};
}

// Rebuilds runnable assignments from a stored record. It returns an empty list when all are
// completed, but also when "assignments" is missing or is not an array, so empty does not by
// itself prove success.
std::vector<SwarmAssignment> unfinished_assignments(const json& record) {
    const json* entries = pj::member(record, "assignments");
    if (entries == nullptr || !entries->is_array()) return {};
    std::set<std::string> completed;
    // A separate pass first, because an entry may depend on one listed after it; the completed set
    // must be whole before any dependency is filtered.
    for (const auto& entry : *entries) {
        if (text_param(entry, "status", "") == "completed") completed.insert(text_param(entry, "id", ""));
    }
    auto texts = [](const json& entry, std::string_view key) {
        std::vector<std::string> out;
        if (const json* list = pj::member(entry, key); list != nullptr && list->is_array()) {
            for (const auto& item : *list) {
                if (item.is_string()) out.push_back(item.get<std::string>());
            }
        }
        return out;
    };
    std::vector<SwarmAssignment> remaining;
    for (const auto& entry : *entries) {
        SwarmAssignment assignment;
        assignment.id = text_param(entry, "id", "");
        // An entry without an id is dropped, since neither a report nor a dependency could refer
        // to it.
        if (assignment.id.empty() || completed.contains(assignment.id)) continue;
        assignment.role = text_param(entry, "role", "");
        assignment.objective = text_param(entry, "objective", text_param(entry, "summary", ""));
        // What finished is not run again, so nothing waits for it.
        for (auto& dependency : texts(entry, "dependsOn")) {
            // Example: a is completed, b depends on a, and c depends on a and b. The result is b
            // with no dependencies and c waiting for b alone.
            if (!completed.contains(dependency)) assignment.dependsOn.push_back(std::move(dependency));
        }
        assignment.assignedFiles = texts(entry, "assignedFiles");
        remaining.push_back(std::move(assignment));
    }
    return remaining;
}

void swarm_settings(const WorkerRequest& request, WorkerHandles& handles) {
    // Only the exact text "set" is refused; a missing action or any other text is answered as a
    // read.
    if (text_param(request.params, "action", "get") == "set") {
        reply_error(handles, request.id, error_codes::kUnsupported, "Swarm settings are fixed in this version and were not changed.");
    } else {
        reply_result(handles, request.id, settings_record());
    }
}

void swarm_classify(const WorkerRequest& request, WorkerHandles& handles) { classify_method(request, handles); }

void swarm_form(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    form_method(request, handles, admitted, false);
}

void swarm_form_resume(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    form_method(request, handles, admitted, true);
}

void swarm_form_status(const WorkerRequest& request, WorkerHandles& handles) {
    // The last record added is the newest, whether it was run or only planned. An empty list must
    // be caught first, as back() on it is undefined.
    auto newest = handles.state->with([](WorkerSharedState& state) -> std::optional<json> {
        if (state.swarm_formations.empty()) return std::nullopt;
        return state.swarm_formations.back();
    });
    // With no formation yet, the client still gets a result and not an error: status "none" under
    // the placeholder id "form-idle", which next_formation_id never produces.
    reply_result(handles, request.id, newest ? std::move(*newest) : json{{"status", "none"}, {"id", "form-idle"}});
}

void swarm_form_history(const WorkerRequest& request, WorkerHandles& handles) { form_history(request, handles); }

void swarm_form_stream(const WorkerRequest& request, WorkerHandles& handles) { form_stream(request, handles); }

void swarm_form_reconcile(const WorkerRequest& request, WorkerHandles& handles) { form_reconcile(request, handles); }

void command_actions_list(const WorkerRequest& request, WorkerHandles& handles) {
    reply_result(handles, request.id, json{{"actions", json::array()}, {"total", 0}, {"truncated", false}});
}

void command_action_reconcile(const WorkerRequest& request, WorkerHandles& handles) {
    // The worker keeps no command actions, so none can be reconciled.
    reply_error(handles, request.id, error_codes::kNotFound,
                "Command action '" + text_param(request.params, "actionId", "") + "' was not found.");
}

void project_tasks_list(const WorkerRequest& request, WorkerHandles& handles) {
    // The list is constant and empty, which agrees with project_tasks_move answering "not found"
    // for every id.
    reply_result(handles, request.id,
                 json{{"revision", 1}, {"total", 0}, {"offset", 0}, {"nextOffset", 0}, {"limited", false},
                      {"tasks", json::array()}});
}

void project_tasks_move(const WorkerRequest& request, WorkerHandles& handles) {
    reply_error(handles, request.id, error_codes::kNotFound, "Task '" + text_param(request.params, "id", "") + "' was not found.");
}

// Runs the request's assignments directly, without the planner, and stores no formation record, so
// the result exists only in the answer and cannot be resumed.
void spawn_swarm_task(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    // Assignments that are absent or do not decode reach the run as an empty list; this method
    // does not refuse them itself.
    auto job = std::make_shared<SwarmJob>(SwarmJob{request.id, text_param(request.params, "objective", kDefaultSwarmObjective),
                                                   readable_assignments(pj::member(request.params, "assignments")),
                                                   CancellationToken(), admitted.shared_lane(),
                                                   std::move(admitted.turn_place), admitted.effect});
    register_token(handles, job->request_id, job->cancel);
    auto shared = share_for_task(handles);
    handles.tasks.add(spawn_dedicated_task([shared, job] {
        // Kept whole, unlike in spawn_live_formation, because the holder inside it must live until
        // the answer has been written.
        GatedSwarmRun run = run_under_turn_gate(*shared, *job);
        unregister_token(*shared, job->request_id, job->cancel);
        // The answer goes out while the gate is held, so that it precedes anything the next
        // turn writes.
        emit_jsonl_line(*shared->out,
                        json{{"v", kProtocolVersion},
                             {"id", job->request_id},
                             {"type", "result"},
                             {"swarm", domain::types::swarm_run_result_to_value(run.result)}});
        // Must stay after the write above. The gate is released before the lane permit, and both
        // explicitly, so neither waits for the closure to be destroyed.
        run.held.reset();
        job->permit.reset();
    }));
}

} // namespace dz::ui::worker
