// The specialist-team panel's requests and alerts, the engine's swarm switches, and its chains:
// engaging a team (objective, plan review, start), one critical review, the latest formation's
// status, the formation history, saved streams, reconciliation of interrupted work, resuming and
// deferring agent work.
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/swarm/FormationHistoryReviewModel.hpp"
#include "VavevivCodeCore/swarm/WorkspaceFormation.hpp"

namespace vaveviv::core {
namespace {

// This limit shortens only the objective shown in the plan review. The agentSwarm.classify and
// agentSwarm.form requests both carry the whole trimmed text, so changing it alters what the user
// reads and not what the team is given.
constexpr std::size_t kPlanObjectiveCharacters = 700;
constexpr std::size_t kPlanFocusFiles = 3;
// Caps the excerpt only in the review alert that precedes marking a specialist completed. The two
// alerts that merely display a stream show the excerpt at the length the engine returned.
constexpr std::size_t kStreamReviewCharacters = 12000;
constexpr std::size_t kHistoryObjectiveCharacters = 72;
// This and the next value are minimums for typed text, not cuts. The notices and the notes
// placeholder spell out 12 and 20 in words, so a change here needs the same change in those
// strings.
constexpr std::size_t kReviewSummaryCharacters = 12;
constexpr std::size_t kReconcileNotesCharacters = 20;
constexpr std::string_view kNoExcerpt = "No transcript excerpt was saved.";
constexpr std::string_view kObjectiveRequired =
    "Describe the objective before engaging the specialist team.";

// The match is exact and case-sensitive, so "architect" gets the general sentence at the end, as
// does a role the table does not know. A new role therefore still yields a readable plan line
// before it has an entry here.
std::string roleDescription(std::string_view role) {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"Architect", "Plans the approach and how the pieces fit together."},
        {"Researcher", "Investigates relevant files and documentation."},
        {"Implementer", "Makes the requested changes."},
        {"UX Specialist", "Reviews the experience, navigation, and accessibility."},
        {"Hardener", "Checks safety, edge cases, and failure handling."},
        {"Data Steward", "Checks how information is stored and updated."},
        {"Verifier", "Checks the result against the request."}};
    for (const auto& [key, text] : table)
        if (key == role) return std::string(text);
    return "Works on the assigned part of the request.";
}

// Takes a pointer so that the result of jsonText can be passed straight in. A null pointer and an
// unknown key both end in "Adaptive team", the same label as the "adaptive" key, so the plan
// header is never left with a gap.
std::string strategyLabel(const std::string* strategy) {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"adaptive", "Adaptive team"},
        {"tactical_strike", "Focused team"},
        {"balanced_squad", "Balanced team"},
        {"full_diridu", "Full specialist team"},
        {"verification_heavy", "Verification-focused team"}};
    if (strategy != nullptr)
        for (const auto& [key, text] : table)
            if (key == *strategy) return std::string(text);
    return "Adaptive team";
}

// Works as strategyLabel does, but its keys are upper case. A missing intent and one outside the
// table both read as "General request".
std::string intentLabel(const std::string* intent) {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"CREATE", "Create something new"},    {"FIX", "Fix an issue"},
        {"REFACTOR", "Improve existing work"}, {"INVESTIGATE", "Investigate a question"},
        {"TEST", "Verify a result"},           {"CONFIGURE", "Change settings"},
        {"DELETE", "Remove something"},        {"GENERAL", "General request"}};
    if (intent != nullptr)
        for (const auto& [key, text] : table)
            if (key == *intent) return std::string(text);
    return "General request";
}

// The fallback stands in only when jsonText finds nothing under the key. Text that is found is
// returned as it is, so a caller that cannot use an empty string must test for it.
std::string swarmText(const Json& object, std::string_view key, std::string_view fallback) {
    const auto* value = jsonText(object, key);
    return value != nullptr ? *value : std::string(fallback);
}

std::string underscoresAsSpaces(std::string value) {
    std::replace(value.begin(), value.end(), '_', ' ');
    return value;
}

// A reply without a readable count is shown as "0", so the stream alerts can put the result
// directly into a sentence.
std::string messageCount(const Json& reply) {
    return std::to_string(jsonInteger(reply, "messageCount").value_or(0));
}

// The answer's button index clamped into a list of `count` rows.
std::size_t clampedRow(int selected, std::size_t count) {
    // With three rows, a selection of -1 gives row 0 and a selection of 5 gives row 2. An empty
    // list also gives 0, which is not a valid index, so callers must make sure the list has a row
    // before they index with the result.
    if (selected < 0 || count == 0) return 0;
    return std::min(static_cast<std::size_t>(selected), count - 1);
}

// Returns a copy, and an empty array when the record has no assignments, so the merge in
// showFormationStatus needs no null case.
Json::array_t savedAssignments(const Json& record) {
    const auto* saved = jsonArray(record, "assignments");
    return saved != nullptr ? *saved : Json::array_t();
}

} // namespace

// The model borrows everything passed here and keeps plain pointers. The owner must keep these
// objects alive until it calls detach(), which clears all but the main queue. The main queue may
// be null, and request() then delivers replies directly.
SwarmPanelModel::SwarmPanelModel(MainQueue* main, SwarmPanelHost& host, const Closing& closing,
                                 Notices& notices, const RequestIds& requestIds,
                                 StatusPass& statusPass)
    : main_(main), host_(&host), windowClosing_(&closing), notices_(&notices),
      requestIds_(&requestIds), statusPass_(&statusPass) {}

// The serial marks one connection. Replies and alert answers remember the serial they started
// under, so binding a client with a different serial makes the ones still pending count as stale.
// Reusing the old serial for a new client would let them through.
void SwarmPanelModel::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    clientSerial_ = serial;
}

// The order of the tests matters. detach() clears windowClosing_ together with host_, so host_
// must be checked before windowClosing_ is followed, or a late reply after detach() would
// dereference null.
bool SwarmPanelModel::current(std::uint64_t serial) const {
    return host_ != nullptr && clientSerial_ == serial && !windowClosing_->closing();
}

// Every engine call of the panel goes through here. Without a client or a host it returns silently
// and the handler is never called, so callers must not count on the handler for clean-up. Handlers
// receive the live model as an argument and should use that, not a captured this.
void SwarmPanelModel::request(const std::string& method, Json params, Handler handler) {
    if (!client_ || host_ == nullptr) return;
    // A weak pointer keeps a slow request from holding the panel in memory. It works only while
    // the model is owned by a shared_ptr; otherwise lock() yields null and the reply is dropped.
    std::weak_ptr<SwarmPanelModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    // The queue pointer is copied out because the reply may arrive after the model is gone, when
    // main_ could no longer be read.
    auto* main = main_;
    client_->request(method, std::move(params), requestIds_->newRequestId(),
                     [weak, serial, main, handler = std::move(handler)](RequestResult result) {
                         // One block on the main queue, also for a refusal inside request:
                         // the handler never runs inside the sender or a reply batch.
                         auto deliver = [weak, serial, handler, result = std::move(result)] {
                             const auto self = weak.lock();
                             // The check belongs inside the delivered block. The window can close
                             // or reconnect between the arrival of the reply and its turn on the
                             // queue, and a check made on arrival would miss that.
                             if (!self || !self->current(serial)) return;
                             handler(*self, result);
                         };
                         if (main) {
                             main->post(std::move(deliver));
                         } else {
                             // With no queue the block runs at once, on the call stack that
                             // brought the result.
                             deliver();
                         }
                     });
}

// Without an alert presenter the alert is dropped and the answer handler never runs, so a chain
// waiting on that answer simply ends there.
void SwarmPanelModel::presentAlert(SwarmAlert alert, Answered answered) {
    if (alerts_ == nullptr) return;
    std::weak_ptr<SwarmPanelModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    // The alert is copied before it is moved into the presenter, because the answer carries only a
    // response number. Handlers need the copy to turn that number back into a button title.
    auto shown = alert;
    alerts_->present(std::move(alert), [weak, serial, shown = std::move(shown),
                                        answered = std::move(answered)](AlertAnswer answer) {
        // An answer for a window that closed or reconnected meanwhile goes nowhere.
        const auto self = weak.lock();
        if (!self || !self->current(serial)) return;
        answered(*self, shown, answer);
    });
}

// --- The engine's swarm settings and deferral -------------------------------------------------

void SwarmPanelModel::adoptSettings(const Json& settings) {
    // "enabled" is the master switch and overrides the two separate switches. With enabled false
    // and diridu true, only diriduEnabled_ becomes true; with enabled true, both do, whatever
    // their own values. A missing key counts as off, and a missing maxSpecialists as 4.
    const bool enabled = jsonBool(settings, "enabled") == true;
    criticalReviewEnabled_ =
        enabled || jsonBool(settings, "criticalCompletionReview").value_or(false);
    diriduEnabled_ = enabled || jsonBool(settings, "diridu").value_or(false);
    maxSpecialists_ = jsonInteger(settings, "maxSpecialists").value_or(4);
    stateChanged();
}

void SwarmPanelModel::adoptDeferStatus(const Json& status) {
    // The engine's answer replaces both flags completely. A key left out of the status turns its
    // flag off; the previous value is not kept.
    swarmDeferEnabled_ = jsonBool(status, "enabled").value_or(false);
    swarmDeferred_ = jsonBool(status, "deferred").value_or(false);
    stateChanged();
}

void SwarmPanelModel::saveAgentSwarmSettings(Json settings) {
    // Anything that is not an object is replaced by an empty one, so that the action key can be
    // added. The action is written last and overrides one the caller may have supplied.
    Json params = settings.is_object() ? std::move(settings) : Json::object();
    params["action"] = "set";
    request("agentSwarm.settings", std::move(params),
            [](SwarmPanelModel& self, const RequestResult& result) {
                if (!result) {
                    // A failed save leaves the model's switches as they were, because they are
                    // updated only from the engine's reply and not from the values being sent.
                    self.showNotice("Could not save Agent Swarm settings. " +
                                    errorMessage(result.error()));
                    return;
                }
                // The master switch ("enabled") turns deferral on too; otherwise it follows its
                // own setting. The other settings are read as on connecting.
                const auto& reply = *result;
                // With enabled false and hierarchicalDefer true, deferral is on; with both missing
                // or false it is off.
                self.swarmDeferEnabled_ = jsonBool(reply, "enabled") == true ||
                                          jsonBool(reply, "hierarchicalDefer").value_or(false);
                // Work cannot stay marked as deferred once deferral is switched off. Otherwise
                // resumeFormation would still take the route through the parent run because of a
                // leftover flag.
                if (!self.swarmDeferEnabled_) self.swarmDeferred_ = false;
                // adoptSettings ends with stateChanged(), so it comes after both deferral flags
                // are set and the change is announced once, with all values in place.
                self.adoptSettings(reply);
                self.showNotice("Agent Swarm settings saved for this machine. CLI and the "
                                "native app will use them.");
            });
}

// --- Engaging a specialist team ---------------------------------------------------------------

void SwarmPanelModel::engageSpecialists() {
    // Engaging runs in three steps, each started by the success of the one before: this objective
    // alert, the agentSwarm.classify request that yields a plan, and the plan review in
    // confirmSpecialistPlan, which alone can start the team. Cancelling or failing at a step
    // leaves nothing to undo.
    SwarmAlert alert;
    alert.message = "Engage Specialist Team";
    alert.informativeText = "Describe the objective for independent specialist agents. Their "
                            "reports return to this coordinator.";
    alert.buttons = {"Engage", "Cancel"};
    alert.accessory.controls.push_back(
        AlertControl::textField("objective", "Objective")
            .sized(360, 28)
            .required(std::string(kObjectiveRequired)));
    presentAlert(std::move(alert), [](SwarmPanelModel& self, const SwarmAlert& shown,
                                           const AlertAnswer& answer) {
        // Buttons are recognised by title and not by position, so the string here must match the
        // entry in alert.buttons exactly. A response that is not "Engage" ends the chain.
        if (shown.buttonTitle(answer.response) != "Engage") return;
        const std::string objective(trimWhiteSpace(answer.controls.text("objective")));
        // An objective made only of white space is empty after trimming and stops here without a
        // notice, independently of the required mark on the field.
        if (objective.empty()) return;
        self.request("agentSwarm.classify", Json{{"objective", objective}},
                          [objective](SwarmPanelModel& model, const RequestResult& result) {
                              if (!result) return model.showNotice(errorMessage(result.error()));
                              model.confirmSpecialistPlan(objective, *result);
                          });
    });
}

// The text is built from two lists of the plan. The assignments give the order, the roles and the
// dependencies, while the scores give the files, and the two are matched by role name. Missing
// parts lose their own line and do not stop the text.
std::string SwarmPanelModel::specialistPlanText(const std::string& objective,
                                                     const Json& plan) {
    const auto* assignments = jsonArray(plan, "assignments");
    // The empty array has to outlive the reference taken on the next line, so it is a named local
    // and not a temporary.
    const Json::array_t none;
    const auto& list = assignments != nullptr ? *assignments : none;

    // All ids are gathered before a line is written, because an assignment may depend on one that
    // stands later in the list. If an id occurs twice, the later role wins.
    std::map<std::string, std::string> roleOf;
    for (const auto& assignment : list) {
        const auto* id = jsonText(assignment, "id");
        const auto* role = jsonText(assignment, "role");
        if (id != nullptr && role != nullptr) roleOf[*id] = *role;
    }
    std::map<std::string, std::vector<std::string>> filesOf;
    if (const auto* scores = jsonArray(plan, "scores")) {
        for (const auto& score : *scores) {
            const auto* role = jsonText(score, "role");
            if (role == nullptr) continue;
            auto files = jsonTextList(jsonMember(score, "assignedFiles"))
                             .value_or(std::vector<std::string>());
            // The size test is needed because resize also grows a vector. Without it, a role with
            // one file would gain two empty names in its Focus line.
            if (files.size() > kPlanFocusFiles) files.resize(kPlanFocusFiles);
            // Files are stored per role, not per assignment. Two assignments with the same role
            // show the same files, and a second score for a role replaces the first.
            filesOf[*role] = std::move(files);
        }
    }

    std::vector<std::string> entries;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& assignment = list[i];
        const auto role = swarmText(assignment, "role", "Specialist");
        std::vector<std::string> lines{std::to_string(i + 1) + ". " + role + " — " +
                                       roleDescription(role)};
        if (const auto files = filesOf.find(role); files != filesOf.end() && !files->second.empty())
            lines.push_back("   Focus: " + joined(files->second, ", "));
        // Dependencies are shown as role names, and ids that match no assignment are left out. If
        // a1 is an Architect and the second entry is an Implementer depending on a1, the entry
        // reads "2. Implementer — Makes the requested changes." with "Starts after: Architect"
        // beneath it.
        std::vector<std::string> after;
        for (const auto& dependency :
             jsonTextList(jsonMember(assignment, "dependsOn")).value_or(std::vector<std::string>()))
            if (const auto known = roleOf.find(dependency); known != roleOf.end())
                after.push_back(known->second);
        if (!after.empty()) lines.push_back("   Starts after: " + joined(after, ", "));
        entries.push_back(joined(lines, "\n"));
    }
    // The header line joins intent, strategy and the number of assignments, for example "Fix an
    // issue · Balanced team · 3 specialists" for FIX, balanced_squad and three entries.
    return "Your request\n" + std::string(prefixGraphemes(objective, kPlanObjectiveCharacters)) +
           "\n\n" + intentLabel(jsonText(plan, "intent")) + " · " +
           strategyLabel(jsonText(plan, "strategy")) + " · " + std::to_string(list.size()) +
           " specialists\n\nTeam plan\n" + joined(entries, "\n") +
           "\n\nStarting gives specialists access to workspace tools. They may edit files or run "
           "commands. Review their activity and reports, then inspect the workspace changes.";
}

void SwarmPanelModel::confirmSpecialistPlan(const std::string& objective, const Json& plan) {
    // One entry that is not an object rejects the whole plan. The assignments are sent on
    // unchanged to form the team, so a bad entry is not filtered out, which would start a
    // different team from the one planned.
    const auto* assignments = jsonArray(plan, "assignments");
    if (assignments == nullptr || assignments->empty() ||
        !std::all_of(assignments->begin(), assignments->end(),
                     [](const Json& a) { return a.is_object(); })) {
        showNotice("The task classifier returned no specialist assignments.");
        return;
    }
    SwarmAlert alert;
    alert.message = "Review Specialist Plan";
    alert.informativeText = specialistPlanText(objective, plan);
    alert.buttons = {"Start Team", "Cancel"};
    // The request is prepared before the alert appears, from the same plan the text describes.
    // What the user approves is therefore what is sent, with the full objective in place of the
    // shortened one on display.
    Json params{{"objective", objective}, {"assignments", *assignments}};
    presentAlert(std::move(alert), [params = std::move(params)](SwarmPanelModel& self,
                                                                     const SwarmAlert& shown,
                                                                     const AlertAnswer& answer) {
        if (shown.buttonTitle(answer.response) != "Start Team") return;
        // The team starts now: its reports stand here among the turns, whenever they come.
        const auto startedAfterRun = self.host_ ? self.host_->latestRunShown() : std::string();
        self.request("agentSwarm.form", params,
                     [objective = params.at("objective").get<std::string>(),
                      startedAfterRun](SwarmPanelModel& model, const RequestResult& result) {
                         if (!result) return model.showNotice(errorMessage(result.error()));
                         const auto* status = jsonText(*result, "status");
                         // Only "deferred" and "partial_failure" have wording of their own;
                         // another status, or none, reads as "finished". The phrase is used in the
                         // notice alone, while the conversation receives the objective and the
                         // roadmap.
                         const std::string outcome =
                             status && *status == "deferred"
                                 ? "deferred with its remaining assignments recorded"
                             : status && *status == "partial_failure" ? "finished with blockers"
                                                                      : "finished";
                         const auto roadmap = formationRoadmapText(*result);
                         // The reports are shown once: as the conversation's card when
                         // one is open, else in the notice.
                         if (model.host_ &&
                             model.host_->returnTeamReports(objective, roadmap, startedAfterRun))
                             return;
                         model.showNotice("Specialist formation " + outcome + ".\n\n" + roadmap);
                     });
    });
}

void SwarmPanelModel::requestCriticalReview() {
    // Unlike the other actions, the review is not an engine request of this panel. It is sent as
    // an ordinary instruction through the window, so the host decides whether one can go out now,
    // and the result comes back through the conversation.
    if (host_ == nullptr) return;
    if (!host_->canRequestRecovery()) {
        showNotice("Finish or stop active work before requesting a review.");
        return;
    }
    host_->sendInstruction(std::string(kCriticalReviewInstruction));
}

// --- Reconciliation of interrupted work -------------------------------------------------------

void SwarmPanelModel::beginFormationReconciliation(const std::string& formationId,
                                                        const Json::array_t& assignments) {
    // Completed, pending and skipped specialists need no decision. Every other status does,
    // including "deferred" and an entry with no status, which reads as "unknown". Of completed,
    // failed and deferred, the last two are asked about.
    Json::array_t unresolved;
    for (const auto& record : assignments) {
        const auto status = swarmText(record, "status", "unknown");
        if (status != "completed" && status != "pending" && status != "skipped")
            unresolved.push_back(record);
    }
    if (unresolved.empty()) {
        showNotice("No specialist has an unresolved roadmap state. Refresh Formation Status and "
                   "inspect its saved record.");
        return;
    }
    // The questions start at the first unresolved entry with no decisions. The completion runs
    // only after the last one is answered, so cancelling part way discards the earlier answers and
    // sends no reconciliation.
    collectFormationReconciliationDecision(
        formationId, unresolved, 0, {},
        [formationId](SwarmPanelModel& self, Json::array_t decisions) {
            self.confirmFormationReconciliation(formationId, std::move(decisions));
        });
}

void SwarmPanelModel::collectFormationReconciliationDecision(const std::string& formationId,
                                                                  const Json::array_t& assignments,
                                                                  std::size_t index,
                                                                  Json::array_t decisions,
                                                                  ReconciliationDone completion) {
    // Alerts answer later, so this is a chain of calls and not a loop: each call asks about one
    // specialist, and its answer calls again with index + 1 and a longer list. Passing the end
    // means that every entry has a decision.
    if (index >= assignments.size()) {
        if (completion) completion(*this, std::move(decisions));
        return;
    }
    const auto& record = assignments[index];
    const auto* id = jsonText(record, "id");
    // A decision is tied to its specialist by id, so an entry without one ends the whole chain.
    // Skipping it would submit a reconciliation with a specialist silently left undecided.
    if (id == nullptr) {
        showNotice("A saved specialist entry is missing its ID. Reconciliation cannot continue "
                   "safely.");
        return;
    }
    const std::string specialist = *id;
    const auto name = swarmText(record, "role", specialist);
    const auto status = swarmText(record, "status", "unknown");
    // The two lists are parallel: the popup returns a row, and codes[row] is what the engine
    // receives. An outcome must be added to both at the same position.
    std::vector<std::string> codes{"retry", "completed"};
    std::vector<std::string> titles{"Retry in a fresh specialist session",
                                    "Mark completed with a saved stream and summary"};
    // Resuming needs a saved checkpoint, so the third row exists only for a deferred specialist.
    // In other states the list has two rows and "resume" cannot be chosen.
    if (status == "deferred") {
        codes.push_back("resume");
        titles.push_back("Resume from the saved checkpoint");
    }

    SwarmAlert alert;
    alert.message = "Reconcile " + name;
    alert.informativeText = "Saved state: " + status +
                            ". Retry starts only after you later resume. Mark completed only "
                            "after reviewing a saved stream. Resume is available only for a saved "
                            "deferred checkpoint.";
    alert.buttons = {"Save Decision", "Cancel"};
    alert.accessory.controls = {
        AlertControl::popup("decision", {}, titles, 0, "Recovery decision for " + name)
            .sized(390, 26),
        AlertControl::textField("summary", "Evidence summary (required for completed work)",
                                "Completed specialist evidence summary")
            .sized(390, 48)};
    // The height set below is the sum of the parts: 26 for the popup, 8 for this gap and 48 for
    // the summary field make 82. Resizing a control means adjusting it too.
    alert.accessorySpacing = 8;
    alert.accessoryWidth = 400;
    alert.accessoryHeight = 82;
    // Everything is captured by value because the answer comes after this call has returned. The
    // record is only a reference into the caller's array, so the id and name were copied out of it
    // beforehand.
    presentAlert(std::move(alert), [formationId, assignments, index, decisions, completion,
                                         codes, specialist,
                                         name](SwarmPanelModel& self, const SwarmAlert& shown,
                                               const AlertAnswer& answer) {
        if (shown.buttonTitle(answer.response) != "Save Decision") return;
        // A popup with no selection falls to row 0, which is "retry", so a missing choice never
        // marks work as completed.
        const auto code = codes[clampedRow(answer.controls.selected("decision"), codes.size())];
        const std::string summary(trimWhiteSpace(answer.controls.text("summary")));
        auto next = decisions;
        // Retry and resume claim nothing about finished work, so they are recorded at once and the
        // chain moves on. Text typed into the summary field is not sent with them.
        if (code != "completed") {
            next.push_back(Json{{"specialistId", specialist}, {"outcome", code}});
            self.collectFormationReconciliationDecision(formationId, assignments, index + 1,
                                                        std::move(next), completion);
            return;
        }
        // Eleven characters are refused and twelve pass, counted after trimming. The refusal ends
        // the chain, so reconciliation has to be started again from its first question.
        if (graphemeCountUpTo(summary, kReviewSummaryCharacters) < kReviewSummaryCharacters) {
            self.showNotice("Add an evidence summary of at least 12 characters before marking "
                            "this specialist completed.");
            return;
        }
        // Marking work completed requires that a saved stream can be loaded and that the user
        // confirms having read it. The decision is added only after both, which is why the
        // extended list travels through the request and the second alert.
        self.request(
            "agentSwarm.formStream",
            Json{{"formationId", formationId}, {"specialistId", specialist}},
            [formationId, assignments, index, next = std::move(next), completion, specialist, name,
             summary](SwarmPanelModel& model, const RequestResult& result) {
                if (!result) {
                    model.showNotice("A saved stream is required to mark this specialist "
                                     "completed.\n\n" +
                                     errorMessage(result.error()));
                    return;
                }
                SwarmAlert review;
                review.message = "Review Saved Stream · " + name;
                review.informativeText =
                    messageCount(*result) +
                    " saved messages. This excerpt may not include work after the last "
                    "checkpoint. Compare it with current workspace and terminal effects before "
                    "marking the work complete.\n\n" +
                    std::string(prefixGraphemes(swarmText(*result, "excerpt", kNoExcerpt),
                                                kStreamReviewCharacters));
                review.buttons = {"I Reviewed This Stream", "Cancel"};
                model.presentAlert(std::move(review), [formationId, assignments, index, next,
                                                            completion, specialist,
                                                            summary](SwarmPanelModel& again,
                                                                     const SwarmAlert& alertShown,
                                                                     const AlertAnswer& reviewed) {
                    if (alertShown.buttonTitle(reviewed.response) != "I Reviewed This Stream")
                        return;
                    // The captured list is constant inside the handler, so it is copied before
                    // this decision is added. Only an outcome of "completed" carries a summary.
                    auto decided = next;
                    decided.push_back(Json{{"specialistId", specialist},
                                           {"outcome", "completed"},
                                           {"summary", summary}});
                    again.collectFormationReconciliationDecision(
                        formationId, assignments, index + 1, std::move(decided), completion);
                });
            });
    });
}

void SwarmPanelModel::confirmFormationReconciliation(const std::string& formationId,
                                                          Json::array_t decisions) {
    // The last step of reconciliation, and the only one that submits the collected decisions.
    // Earlier steps just read streams and ask questions, so cancelling here still leaves the
    // formation's saved state untouched.
    SwarmAlert alert;
    alert.message = "Confirm Formation Reconciliation";
    alert.informativeText = "This records your decisions and prepares the formation for an "
                            "explicit resume. It does not start specialists. Verify previous "
                            "activity has stopped and review its effects before confirming.";
    alert.buttons = {"Reconcile and Prepare Resume", "Cancel"};
    alert.accessory.controls = {
        AlertControl::checkbox("stopped",
                               "I confirmed prior specialist activity is stopped and reviewed its "
                               "workspace and terminal effects.",
                               false, "Confirm prior specialist activity is stopped and reviewed"),
        AlertControl::textField("notes",
                                "Briefly describe what you inspected (at least 20 characters)",
                                "Workspace and terminal review notes")
            .sized(420, 24)};
    alert.accessorySpacing = 10;
    alert.accessoryWidth = 440;
    alert.accessoryHeight = 66;
    presentAlert(std::move(alert), [formationId, decisions = std::move(decisions)](
                                            SwarmPanelModel& self, const SwarmAlert& shown,
                                            const AlertAnswer& answer) {
        if (shown.buttonTitle(answer.response) != "Reconcile and Prepare Resume") return;
        const std::string notes(trimWhiteSpace(answer.controls.text("notes")));
        // Both conditions must hold: a ticked box with 19 characters of notes is refused, and so
        // is a long note without the tick. This check is also what justifies the fixed true for
        // confirmedStopped in the request below.
        if (!answer.controls.checked("stopped") ||
            graphemeCountUpTo(notes, kReconcileNotesCharacters) < kReconcileNotesCharacters) {
            self.showNotice("Reconciliation was not submitted. Confirm the stopped and reviewed "
                            "checkbox and add at least 20 characters describing your review.");
            return;
        }
        self.request(
            "agentSwarm.formReconcile",
            Json{{"formationId", formationId},
                 {"confirmation", notes},
                 {"confirmedStopped", true},
                 {"decisions", decisions}},
            [](SwarmPanelModel& model, const RequestResult& result) {
                if (!result) return model.showNotice(errorMessage(result.error()));
                const bool automatic = jsonBool(*result, "automatic") == true;
                std::string suffix;
                // A queued parent run counts as deferred work, so the flag is set here. The next
                // toggleAgentDefer() then sends task.resume, and resumeFormation() resumes the
                // parent first. The closing hint is added only for automatic formations; for
                // others the suffix stays empty whether or not the parent is queued.
                if (jsonBool(*result, "parentRunQueued") == true) {
                    model.swarmDeferred_ = true;
                    model.stateChanged();
                    if (automatic)
                        suffix = "\n\nChoose Resume Run to continue the original task from its "
                                 "reviewed specialist reports.";
                } else if (automatic) {
                    suffix = "\n\nThe original task is not queued. Resume the formation here, "
                             "then start a new continuation if needed.";
                }
                model.showNotice("Interrupted work reconciled. The formation is now deferred and "
                                 "has not been started. Use Formation Status to choose the next "
                                 "step.\n\n" +
                                 formationRoadmapText(*result) + suffix);
            });
    });
}

// --- Resuming and deferring -------------------------------------------------------------------

void SwarmPanelModel::resumeFormation(const std::string& formationId, bool automatic) {
    // The formation's own resume is kept as a local step because it is reached by two routes:
    // directly, or after the parent run has resumed. It takes the model as an argument, since it
    // may run in a later reply.
    auto resumeFormationItself = [formationId](SwarmPanelModel& self) {
        self.request("agentSwarm.formResume", Json{{"formationId", formationId}},
                          [](SwarmPanelModel& model, const RequestResult& result) {
                              if (!result) return model.showNotice(errorMessage(result.error()));
                              model.showNotice("Formation resumed.\n\n" +
                                               formationRoadmapText(*result));
                          });
    };
    // The settings are read again before choosing a route because the CLI shares them and may have
    // changed them since this window last adopted them.
    request("agentSwarm.settings", Json{{"action", "get"}},
                 [automatic, resumeFormationItself](SwarmPanelModel& self,
                                                    const RequestResult& settings) {
                     if (!settings) return self.showNotice(errorMessage(settings.error()));
                     // One of the four conditions is enough to send the parent run first. The
                     // direct route is taken only when the formation is not automatic, nothing is
                     // marked as deferred, and both settings are missing or false.
                     const bool parentFirst = automatic || self.swarmDeferred_ ||
                                              jsonBool(*settings, "enabled") == true ||
                                              jsonBool(*settings, "hierarchicalDefer") == true;
                     if (!parentFirst) return resumeFormationItself(self);
                     // The order matters: the formation is resumed only from the success of
                     // task.resume. If the parent cannot resume, the error is shown,
                     // swarmDeferred_ keeps its value and agentSwarm.formResume is not sent.
                     self.request(
                         "task.resume", Json::object(),
                         [automatic, resumeFormationItself](SwarmPanelModel& model,
                                                            const RequestResult& result) {
                             if (!result) return model.showNotice(errorMessage(result.error()));
                             model.swarmDeferred_ = false;
                             model.stateChanged();
                             // An automatic formation belongs to the parent run, which carries on
                             // from its saved reports, so resuming the parent is the whole job.
                             // Other formations still need their own request, sent after this
                             // block.
                             if (automatic) {
                                 model.showNotice(
                                     "Hierarchy resumed. The parent run will continue from "
                                     "its saved specialist reports.");
                                 return;
                             }
                             resumeFormationItself(model);
                         });
                 });
}

void SwarmPanelModel::toggleAgentDefer() {
    // The method is chosen from the state at the moment of the call and kept for the reply. The
    // new flag is then derived from what was asked, not by flipping a value that may have changed
    // in the meantime. A failed request leaves the flag alone.
    const std::string method = swarmDeferred_ ? "task.resume" : "task.defer";
    request(
        method, Json::object(), [method](SwarmPanelModel& self, const RequestResult& result) {
            if (!result) return self.showNotice(errorMessage(result.error()));
            self.swarmDeferred_ = method == "task.defer";
            if (self.swarmDeferred_) {
                // The engine reports where the work stops. Only "before_turn" has its own wording;
                // another value, or none, is described as a safe boundary.
                const auto* boundary = jsonText(*result, "boundary");
                self.showNotice(std::string("Agent work is deferred ") +
                                (boundary && *boundary == "before_turn" ? "before the next turn"
                                                                        : "at a safe boundary") +
                                ".");
            } else {
                self.showNotice("Agent work resumed.");
            }
            self.stateChanged();
        });
}

// --- Formation status, history and saved streams ----------------------------------------------

void SwarmPanelModel::showFormationStatus() {
    request(
        "agentSwarm.formStatus", Json::object(),
        [](SwarmPanelModel& self, const RequestResult& result) {
            SwarmAlert alert;
            alert.message = "Specialist Formation Status";
            // A failure is shown in the same alert with only a Close button, where most other
            // requests here use a notice. The empty handler is there because presentAlert expects
            // one, and closing needs no action.
            if (!result) {
                alert.informativeText = errorMessage(result.error());
                alert.buttons = {"Close"};
                self.presentAlert(std::move(alert), [](auto&, const auto&, const auto&) {});
                return;
            }
            const auto& record = *result;
            alert.informativeText = formationRoadmapText(record);
            const auto* id = jsonText(record, "id");
            const bool automatic = FormationHistoryReviewModel::automaticOf(record);
            // The later steps work on this merged list of saved assignments and roadmap
            // assignments, so the stream chooser and reconciliation act on the same specialists.
            const auto merged = mergeFormationAssignments(savedAssignments(record),
                                                          formationRoadmapAssignments(record));
            const auto status = swarmText(record, "status", "none");
            // Without a formation, or without an id to name it in a request, no action is
            // possible, so only Close is offered.
            if (status == "none" || status == "missing" || id == nullptr) {
                alert.buttons = {"Close"};
            } else {
                // Optional buttons shift the position of those after them, which is why the answer
                // is matched by title. With status "deferred" and some assignments the order is
                // resume, inspect, close; with status "completed" inspect comes first.
                if (status == "needs_reconciliation") {
                    alert.buttons.push_back("Reconcile Interrupted Work…");
                } else if (status == "deferred") {
                    alert.buttons.push_back(automatic ? "Resume Run" : "Resume Formation");
                }
                if (!merged.empty()) alert.buttons.push_back("Inspect Saved Stream…");
                alert.buttons.push_back("Close");
            }
            // The id points into the reply, which is gone by the time the user answers, so the
            // alert's handler gets its own copy.
            const std::string formationId = id != nullptr ? *id : std::string();
            self.presentAlert(
                std::move(alert), [formationId, automatic, merged](SwarmPanelModel& model,
                                                                   const SwarmAlert& shown,
                                                                   const AlertAnswer& answer) {
                    // These strings must equal the titles added above, including the ellipsis
                    // character. Both resume titles lead to the same call, and the automatic flag
                    // picks the route there. Close matches none of them and does nothing.
                    const auto chosen = shown.buttonTitle(answer.response);
                    if (chosen == "Reconcile Interrupted Work…") {
                        model.beginFormationReconciliation(formationId, merged);
                    } else if (chosen == "Resume Run" || chosen == "Resume Formation") {
                        model.resumeFormation(formationId, automatic);
                    } else if (chosen == "Inspect Saved Stream…") {
                        model.chooseInterruptedFormationStream(formationId, merged);
                    }
                });
        });
}

void SwarmPanelModel::showFormationHistory() {
    request("agentSwarm.formHistory", Json{{"limit", 20}},
                 [](SwarmPanelModel& self, const RequestResult& result) {
                     if (!result) return self.showNotice(errorMessage(result.error()));
                     const auto* formations = jsonArray(*result, "formations");
                     if (formations == nullptr || formations->empty()) {
                         self.showNotice("No specialist work has been recorded yet.");
                         return;
                     }
                     std::vector<std::string> rows;
                     for (const auto& entry : *formations) {
                         auto objective = swarmText(entry, "objective", "Specialist work");
                         // Line breaks become spaces so that an objective of several lines still
                         // makes a single popup row.
                         std::replace(objective.begin(), objective.end(), '\n', ' ');
                         std::string shown(prefixGraphemes(objective, kHistoryObjectiveCharacters));
                         // Both sizes are in bytes, so the comparison simply tells whether
                         // something was cut, also for text with multi-byte characters. An
                         // objective of 80 plain letters shows its first 72 and an ellipsis; one
                         // of exactly 72 shows no ellipsis.
                         if (shown.size() < objective.size()) shown += "…";
                         // Each formation adds exactly one row, even with its fields missing, so
                         // the selected row can index the formations directly. Skipping an entry
                         // here would make the rows after it open the wrong formation.
                         rows.push_back(formationStatusLabel(swarmText(entry, "status", "unknown")) +
                                        " · " + shown);
                     }
                     SwarmAlert alert;
                     alert.message = "Specialist Work";
                     alert.informativeText =
                         "Choose a saved formation to review its progress and available next step.";
                     alert.buttons = {"Review Selection…", "Close"};
                     alert.accessory.controls.push_back(
                         AlertControl::popup("formation", {}, rows, 0, "Specialist work to review")
                             .sized(420, 26));
                     self.presentAlert(std::move(alert), [list = *formations](
                                                                  SwarmPanelModel& model,
                                                                  const SwarmAlert& shown,
                                                                  const AlertAnswer& answer) {
                         if (shown.buttonTitle(answer.response) != "Review Selection…") return;
                         model.reviewFormationHistoryEntry(
                             list[clampedRow(answer.controls.selected("formation"), list.size())]);
                     });
                 });
}

void SwarmPanelModel::reviewFormationHistoryEntry(const Json& entry) {
    // The review model reads the entry once and supplies the status, the button titles and the
    // permitted actions. The handler keeps a copy of it, so the buttons shown and the action taken
    // rest on the same reading.
    FormationHistoryReviewModel review(entry);
    SwarmAlert alert;
    alert.message = "Specialist Work · " + formationStatusLabel(review.status);
    alert.informativeText = formationRoadmapText(entry);
    alert.buttons = review.buttonTitles;
    presentAlert(std::move(alert), [review](SwarmPanelModel& self, const SwarmAlert&,
                                                 const AlertAnswer& answer) {
        // Without an id no request can name the formation, so every button just closes the alert.
        if (!review.formationId) return;
        const auto& id = *review.formationId;
        // The titles come from the review model, so this alert works by position, counted from the
        // first button's response code. The order of the tests below must therefore agree with the
        // order in which the model lists its titles.
        const int button = answer.response - kAlertFirstButton;
        if (button == 0) {
            // The first button carries the most pressing action: reconcile before resume, resume
            // before inspect. When none is possible it only closes the alert.
            if (review.canRecover) {
                self.beginFormationReconciliation(id, review.assignments);
            } else if (review.canResume) {
                self.resumeFormation(id, review.automatic);
            } else if (review.canInspect) {
                self.chooseInterruptedFormationStream(id, review.assignments);
            }
        } else if (button == 1 && (review.canRecover || review.canResume) && review.canInspect) {
            // Inspecting is the second button only when reconcile or resume holds the first place.
            // If inspecting is the first button, the second has no action.
            self.chooseInterruptedFormationStream(id, review.assignments);
        }
    });
}

void SwarmPanelModel::showLatestSpecialistStream() {
    request(
        "agentSwarm.formStatus", Json::object(),
        [](SwarmPanelModel& self, const RequestResult& result) {
            if (!result) return self.showNotice("Could not load specialist formation status.");
            const auto status = swarmText(*result, "status", "none");
            const auto* id = jsonText(*result, "id");
            // Only specialists that inspectableSpecialists accepts are counted, so a formation
            // with assignments can still end in the notice that there is nothing to inspect.
            const auto specialists = inspectableSpecialists(*result);
            if (status == "none" || status == "missing" || id == nullptr || specialists.empty()) {
                self.showNotice("The latest formation has no saved specialist stream to inspect.");
                return;
            }
            // The chooser is skipped when there is a single candidate. The list is known not to be
            // empty at this point, which makes front() valid below.
            if (specialists.size() > 1)
                return self.chooseInterruptedFormationStream(*id, specialists);
            self.showSpecialistStream(*id, specialists.front());
        });
}

void SwarmPanelModel::showSpecialistStream(const std::string& formationId,
                                                const Json& specialist) {
    // The role serves only as the title and falls back to the id, while the request identifies the
    // stream by formation and specialist id.
    const auto id = swarmText(specialist, "id", "");
    const auto role = swarmText(specialist, "role", id);
    request(
        "agentSwarm.formStream", Json{{"formationId", formationId}, {"specialistId", id}},
        [role](SwarmPanelModel& self, const RequestResult& result) {
            if (!result) return self.showNotice(errorMessage(result.error()));
            SwarmAlert alert;
            alert.message = "Specialist Stream · " + role;
            alert.informativeText = "Showing the latest excerpt from " + messageCount(*result) +
                                    " saved messages.\n\n" + swarmText(*result, "excerpt", kNoExcerpt);
            alert.buttons = {"OK"};
            self.presentAlert(std::move(alert), [](auto&, const auto&, const auto&) {});
        });
}

void SwarmPanelModel::chooseInterruptedFormationStream(const std::string& formationId,
                                                            const Json::array_t& assignments) {
    // Titles and ids grow together, and an entry without a usable id adds to neither. The popup
    // row therefore fits both lists, but not the assignments array, whose rows may be offset by
    // skipped entries.
    std::vector<std::string> titles;
    std::vector<std::string> ids;
    for (const auto& record : assignments) {
        const auto* id = jsonText(record, "id");
        if (id == nullptr || id->empty()) continue;
        ids.push_back(*id);
        // Underscores are replaced before the words are capitalised, so "partial_failure" is split
        // into two words first.
        titles.push_back(swarmText(record, "role", *id) + " · " +
                         capitalizedWords(underscoresAsSpaces(swarmText(record, "status", "unknown"))));
    }
    if (ids.empty()) {
        showNotice("This formation has no saved specialist stream records. Inspect the workspace "
                   "and terminal before deciding how to continue.");
        return;
    }
    SwarmAlert alert;
    alert.message = "Inspect Saved Specialist Stream";
    alert.informativeText =
        "Choose a saved stream to review. The excerpt is limited evidence; inspecting it does not "
        "resume or replay any specialist work. Verify workspace and terminal effects before "
        "deciding what to do next.";
    alert.buttons = {"Inspect Stream", "Cancel"};
    alert.accessory.controls.push_back(
        AlertControl::popup("specialist", {}, titles, 0, "Saved specialist stream to inspect")
            .sized(380, 26));
    presentAlert(std::move(alert), [formationId, titles, ids](SwarmPanelModel& self,
                                                                   const SwarmAlert& shown,
                                                                   const AlertAnswer& answer) {
        if (shown.buttonTitle(answer.response) != "Inspect Stream") return;
        // One clamped row picks both the id to request and the title to show, so the heading
        // cannot name a different specialist from the stream. The ids were checked to be non-empty
        // before the alert was made.
        const auto row = clampedRow(answer.controls.selected("specialist"), ids.size());
        const auto title = titles[row];
        self.request(
            "agentSwarm.formStream", Json{{"formationId", formationId}, {"specialistId", ids[row]}},
            [title](SwarmPanelModel& model, const RequestResult& result) {
                // A failed load is expected when a specialist stopped before its first checkpoint,
                // so the notice says where else to look and puts the engine's error after that
                // advice.
                if (!result) {
                    model.showNotice("No saved checkpoint is available for this specialist. "
                                     "Inspect the workspace and terminal directly before deciding "
                                     "how to continue.\n\n" +
                                     errorMessage(result.error()));
                    return;
                }
                SwarmAlert stream;
                stream.message = "Saved Stream · " + title;
                stream.informativeText =
                    "Session: " + swarmText(*result, "childSessionId", "unknown") + " · " +
                    messageCount(*result) + " saved messages\n\n" +
                    swarmText(*result, "excerpt", kNoExcerpt) +
                    "\n\nThis saved excerpt may not include work performed after its last "
                    "checkpoint. Inspect the current workspace and terminal before retrying or "
                    "continuing.";
                stream.buttons = {"Close"};
                model.presentAlert(std::move(stream), [](auto&, const auto&, const auto&) {});
            });
    });
}

void SwarmPanelModel::detach() {
    // For a model that outlives its window. Clearing host_ makes request() return early and
    // current() false, so replies and alert answers still on their way are dropped before they
    // reach the cleared pointers. The pointers are borrowed, so nothing is deleted here.
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    statusPass_ = nullptr;
}

} // namespace vaveviv::core
