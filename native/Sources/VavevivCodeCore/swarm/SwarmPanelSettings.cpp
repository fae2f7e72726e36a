// The specialist-team panel's command recovery (recording the verified outcome of an unresolved
// command action, which only lifts its retry fence and never runs the command) and the Agent
// Swarm settings dialog: its filling from the engine's record, the master-switch rule and the
// save request.
#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"

namespace vaveviv::core {
namespace {

// Lengths here count graphemes, not bytes, so a cut prefix never splits a visible character. The
// list shows a shorter fingerprint than the form, because its row also carries the number, the
// status and the owner.
constexpr std::size_t kListFingerprintCharacters = 12;
constexpr std::size_t kFormFingerprintCharacters = 24;
// The same 12 is written out in the evidence field's label and in the refusal notice of
// confirmCommandActionOutcome; change all three together.
constexpr std::size_t kEvidenceCharacters = 12;

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

// Pairs of stored value and shown title. The first pair is the popup's selection when the stored
// value is missing or unknown, and its value is also the fallback in saveParameters, so the order
// matters.
const Pairs& boundaryTitles() {
    static const Pairs pairs = {{"safe_boundary", "Finish the current tool batch"},
                                {"before_turn", "Finish the current turn"}};
    return pairs;
}

// The save path goes from the title back to the value, so titles must stay unique within the
// table. As with the boundaries, the first entry doubles as the default and must match the
// fallback "adaptive" in saveParameters.
const Pairs& strategyTitles() {
    static const Pairs pairs = {{"adaptive", "Adaptive (recommended)"},
                                {"tactical_strike", "Tactical strike"},
                                {"balanced_squad", "Balanced squad"},
                                {"full_diridu", "Full Diridu"},
                                {"verification_heavy", "Verification heavy"}};
    return pairs;
}

// Maps settings keys to the names used in the read-only notice. These names are separate from the
// control captions: "hierarchicalDefer" is "Defer and resume" here but "Hierarchical defer and
// resume" on its checkbox. The keys must equal the control ids, since both are looked up in the
// same managed set.
const Pairs& overrideNames() {
    static const Pairs pairs = {{"enabled", "Agent Swarm"},
                                {"criticalCompletionReview", "Critical completion review"},
                                {"maxInitialReviews", "Initial review limit"},
                                {"maxCorrectivePasses", "Corrective review limit"},
                                {"autoDeferOnCompletionReview", "Pause during completion review"},
                                {"hierarchicalDefer", "Defer and resume"},
                                {"diridu", "Specialist delegation"},
                                {"deferBoundary", "Pause timing"},
                                {"strategy", "Delegation strategy"},
                                {"maxSpecialists", "Maximum specialists"}};
    return pairs;
}

// The three switches the master switch turns on without changing the stored preferences.
constexpr std::array<std::string_view, 3> kDependent = {"criticalCompletionReview",
                                                        "hierarchicalDefer", "diridu"};

// Keeps the order of the table, so a popup index is also an index into the pairs; the choices
// helper relies on this.
std::vector<std::string> titlesOf(const Pairs& pairs) {
    std::vector<std::string> titles;
    for (const auto& [value, title] : pairs) titles.emplace_back(title);
    return titles;
}

// Titles run from "1" to the limit, so the number n sits at index n - 1. For example, a limit of 5
// gives "1" to "5", with "3" at index 2.
std::vector<std::string> numberTitles(int last) {
    std::vector<std::string> titles;
    for (int n = 1; n <= last; ++n) titles.push_back(std::to_string(n));
    return titles;
}

// Returns -1 when the title is absent, for example for "9" in a list that ends at "8".
int indexOf(const std::vector<std::string>& titles, const std::string& title) {
    const auto it = std::find(titles.begin(), titles.end(), title);
    return it == titles.end() ? -1 : static_cast<int>(it - titles.begin());
}

// The reverse of the title tables: "Finish the current turn" gives "before_turn". A title that
// matches no pair, an empty one included, gives the fallback.
std::string valueOfTitle(const Pairs& pairs, const std::string& title, std::string_view fallback) {
    for (const auto& [value, shown] : pairs)
        if (shown == title) return std::string(value);
    return std::string(fallback);
}

// Accepts a title only if the whole of it is a decimal number that fits: "3" gives 3, while "",
// "3x" and an overflowing number give the fallback. The check against the end pointer is what
// rejects trailing characters, because from_chars alone would stop at them and report success.
std::int64_t decimalTitle(const std::string& title, std::int64_t fallback) {
    std::int64_t value = 0;
    const auto* end = title.data() + title.size();
    const auto [at, error] = std::from_chars(title.data(), end, value);
    return error == std::errc() && at == end && !title.empty() ? value : fallback;
}

} // namespace

// --- Command recovery -------------------------------------------------------------------------

void SwarmPanelModel::showCommandRecovery() {
    // The recovery runs as a chain: list request, choice alert, outcome form, reconcile request.
    // Each step gets the panel as an argument instead of capturing it, so a pending step does not
    // keep the panel alive.
    request(
        "command.actionsList", Json::object(),
        [](SwarmPanelModel& self, const RequestResult& result) {
            if (!result) return self.showNotice(errorMessage(result.error()));
            const auto* actions = jsonArray(*result, "actions");
            // Past this check the list has at least one entry and every entry is an object. The
            // row lookup in the answer handler depends on that, since it computes size() - 1,
            // which would wrap around on an empty list.
            if (actions == nullptr || actions->empty() ||
                !std::all_of(actions->begin(), actions->end(),
                             [](const Json& a) { return a.is_object(); })) {
                self.showNotice(
                    "No unresolved command actions. Completed command receipts stay "
                    "available for replay protection; this view only lists actions that "
                    "still need an outcome.");
                return;
            }
            std::vector<std::string> titles;
            // Titles are pushed in list order, one for each action, so the popup's selected index
            // leads straight back to the action. Filtering or sorting here would have to be
            // applied to the captured list too.
            for (std::size_t i = 0; i < actions->size(); ++i) {
                const auto& action = (*actions)[i];
                const auto* status = jsonText(action, "status");
                const auto* fingerprint = jsonText(action, "commandFingerprint");
                titles.push_back(
                    std::to_string(i + 1) + ". " +
                    capitalizedWords(status != nullptr ? *status : "unknown") + " · command " +
                    std::string(prefixGraphemes(fingerprint != nullptr ? *fingerprint : "",
                                                kListFingerprintCharacters)) +
                    (jsonBool(action, "ownerActive") == true ? " · active here"
                                                             : " · prior process"));
            }
            SwarmAlert alert;
            alert.message = "Unresolved Command Actions";
            alert.informativeText =
                "Review the original terminal before recording an outcome. These receipts store a "
                "command fingerprint, not the command text. An action still owned by this process "
                "stays fenced.";
            // The 100 is fixed text, not computed from the list. The total comes from the reply,
            // or from the list's own length if the reply gives no integer.
            if (jsonBool(*result, "truncated") == true) {
                const auto total = jsonInteger(*result, "total")
                                       .value_or(static_cast<std::int64_t>(actions->size()));
                alert.informativeText +=
                    " Showing the 100 most recent of " + std::to_string(total) + " receipts.";
            }
            alert.buttons = {"Review Selected…", "Close"};
            alert.accessory.controls.push_back(
                AlertControl::popup("action", {}, titles, 0, "Unresolved command action")
                    .sized(390, 26));
            // The actions are copied into the handler because the alert is answered later, when
            // the reply they came from can no longer be relied on.
            self.presentAlert(std::move(alert), [list = *actions](SwarmPanelModel& model,
                                                                       const SwarmAlert& shown,
                                                                       const AlertAnswer& answer) {
                // The answer is matched by button title, so the text must stay identical to the
                // one in alert.buttons, including the ellipsis character.
                if (shown.buttonTitle(answer.response) != "Review Selected…") return;
                const int selected = answer.controls.selected("action");
                // Clamps the selection to a valid row. No selection (-1) takes the first action,
                // and with 3 actions an index of 7 takes row 2, the last one.
                const auto row =
                    selected < 0 ? 0
                                 : std::min(static_cast<std::size_t>(selected), list.size() - 1);
                const auto& action = list[row];
                const auto* actionId = jsonText(action, "actionId");
                // The id is what command.actionReconcile identifies the action by, so a receipt
                // without one stops here, before the form opens.
                if (actionId == nullptr) {
                    model.showNotice("This receipt is incomplete and cannot be reconciled safely.");
                    return;
                }
                // The popup also lists actions this process still owns, so they are turned away
                // here rather than hidden. Only an explicit true counts as owned, the same test
                // that labels the row "active here".
                if (jsonBool(action, "ownerActive") == true) {
                    model.showNotice(
                        "This action is still owned by the current process and remains "
                        "fenced. Wait for that process to settle, or reopen the "
                        "workspace after it exits, then inspect the terminal before "
                        "reconciling.");
                    return;
                }
                model.confirmCommandActionOutcome(action, *actionId);
            });
        });
}

// Reads the action only while building the form. The answer handler captures a copy of the id
// alone, so the caller's action need not outlive this call.
void SwarmPanelModel::confirmCommandActionOutcome(const Json& action,
                                                       const std::string& actionId) {
    const auto* status = jsonText(action, "status");
    const auto* fingerprint = jsonText(action, "commandFingerprint");
    std::string time = "unknown";
    if (const auto updatedAt = jsonNumber(action, "updatedAt")) {
        // The default formatter is made on first need and then kept. One set earlier through
        // setCommandRecoveryTimeFormatter is therefore left in place, and without a numeric
        // updatedAt none is made and the time reads "unknown".
        if (!commandRecoveryTime_)
            commandRecoveryTime_ =
                makeDateTimeFormatter(DateTimeStyle::medium, DateTimeStyle::shortStyle);
        time = commandRecoveryTime_(*updatedAt);
    }
    SwarmAlert alert;
    alert.message = "Record Verified Command Outcome";
    alert.informativeText =
        "Status: " + (status != nullptr ? *status : std::string("unknown")) +
        " · Updated: " + time + "\nFingerprint: " +
        std::string(prefixGraphemes(fingerprint != nullptr ? *fingerprint : "unavailable",
                                    kFormFingerprintCharacters)) +
        "…\n\nA stopped worker does not prove its command process exited. Inspect the original "
        "terminal and workspace, then confirm the command process has stopped. Recording an "
        "outcome removes the retry fence; it never replays the command.";
    alert.buttons = {"Record Outcome", "Cancel"};
    // The ids "stopped", "outcome" and "evidence" are how the answer handler finds these values
    // again. The checkbox starts unticked, so the confirmation has to be a deliberate act.
    alert.accessory.controls = {
        AlertControl::checkbox("stopped",
                               "I confirmed the original command process is no longer running.",
                               false, "Confirm original command process has stopped"),
        AlertControl::popup("outcome", {}, {"Completed successfully", "Failed or stopped"}, 0,
                            "Verified command outcome")
            .sized(410, 26),
        AlertControl::textField("evidence",
                                "Terminal evidence checked; do not include secrets (12+ "
                                "characters)",
                                "Terminal evidence for command outcome")
            .sized(410, 24)};
    alert.accessorySpacing = 8;
    alert.accessoryWidth = 420;
    alert.accessoryHeight = 86;
    presentAlert(std::move(alert), [actionId](SwarmPanelModel& self,
                                                   const SwarmAlert& shown,
                                                   const AlertAnswer& answer) {
        if (shown.buttonTitle(answer.response) != "Record Outcome") return;
        // The evidence may hold secrets: it goes to the engine and nowhere else.
        const std::string evidence(trimWhiteSpace(answer.controls.text("evidence")));
        // Both conditions are needed; if either fails, nothing is sent and the form is not shown
        // again, so the user has to start the recovery anew.
        if (!answer.controls.checked("stopped") ||
            graphemeCountUpTo(evidence, kEvidenceCharacters) < kEvidenceCharacters) {
            self.showNotice("Outcome was not recorded. Confirm the command has stopped and add at "
                            "least 12 characters describing the terminal evidence you checked.");
            return;
        }
        // Index 1 is "Failed or stopped" in the popup's title list; any other index yields
        // "completed". Reordering those titles without changing this test would record the
        // opposite outcome.
        const std::string outcome =
            answer.controls.selected("outcome") == 1 ? "failed" : "completed";
        // confirmedStopped can be the literal true because this point is reached only with the box
        // ticked.
        self.request("command.actionReconcile",
                          Json{{"actionId", actionId},
                               {"outcome", outcome},
                               {"confirmation", evidence},
                               {"confirmedStopped", true}},
                          [outcome](SwarmPanelModel& model, const RequestResult& result) {
                              if (!result) return model.showNotice(errorMessage(result.error()));
                              model.showNotice("Command outcome recorded as " + outcome +
                                               ". No command was dispatched.");
                          });
    });
}

// --- Agent Swarm settings ---------------------------------------------------------------------

SwarmPanelModel::AgentSwarmSettingsDialog::AgentSwarmSettingsDialog(const Json& reply) {
    // A reply that is not an object leaves the settings as an empty object, so all the lookups
    // below fall back to their defaults and the dialog can still be built.
    if (reply.is_object()) settings = reply;
    // Entries that are not strings are skipped. The set then decides which controls are read-only,
    // both when the alert is built and on each toggle of the master switch.
    if (const auto* overrides = jsonArray(settings, "environmentOverrides"))
        for (const auto& key : *overrides)
            if (key.is_string()) managed.insert(key.get<std::string>());
    enabledRead = jsonBool(settings, "enabled").value_or(false);
    criticalRead = jsonBool(settings, "criticalCompletionReview").value_or(false);
    hierarchicalRead = jsonBool(settings, "hierarchicalDefer").value_or(false);
    diriduRead = jsonBool(settings, "diridu").value_or(false);
    // Starts at the state the dialog opens with, so the first call of applyMasterSwitch can tell a
    // real change from a repeat.
    masterLast = enabledRead;
}

// Each control's id is the settings key it edits. saveParameters and applyMasterSwitch look
// controls up by the same ids, so renaming one means changing all three places.
SwarmAlert SwarmPanelModel::AgentSwarmSettingsDialog::alert() const {
    SwarmAlert alert;
    alert.message = "Agent Swarm Settings";
    alert.informativeText =
        "Turning on the master switch enables all features without changing your individual "
        "preferences. Turn the master switch off to customize individual features right here. "
        "Choose whether a pause waits for the current turn or stops after the current tool "
        "batch. Automatic review pausing requires both Critical completion review and "
        "Hierarchical defer. These settings are shared by CLI and the native app on this "
        "machine.";
    if (const auto* overrides = jsonArray(settings, "environmentOverrides");
        overrides != nullptr && !overrides->empty()) {
        std::vector<std::string> names;
        // Goes through the name table rather than the managed set, so a key the table does not
        // know is left out of the text.
        for (const auto& [key, name] : overrideNames())
            if (managed.contains(std::string(key))) names.emplace_back(name);
        std::sort(names.begin(), names.end());
        alert.informativeText +=
            "\n\nManaged by environment settings and read-only here: " + joined(names, ", ") + ".";
    }
    alert.buttons = {"Save", "Cancel"};

    const auto isManaged = [&](std::string_view key) { return managed.contains(std::string(key)); };
    const auto boolean = [&](std::string_view key, bool fallback) {
        return jsonBool(settings, key).value_or(fallback);
    };
    // With the master switch on, an unmanaged feature is shown ticked and locked whatever is
    // stored. For example, a stored false appears ticked, yet saveParameters still sends false. A
    // managed feature shows its real value and is locked in either case.
    const auto dependent = [&](std::string id, std::string title, bool read) {
        auto control = AlertControl::checkbox(id, std::move(title),
                                              enabledRead && !isManaged(id) ? true : read);
        control.enabled = !isManaged(id) && !enabledRead;
        return control;
    };
    // The stored number is found by its title: a missing maxSpecialists becomes 4, and "4" is at
    // index 3 of "1" to "8". A number outside the range has no title and gives -1, meaning no
    // selection.
    const auto numbers = [&](std::string id, std::string label, int last, std::int64_t fallback,
                             std::string accessibility) {
        auto titles = numberTitles(last);
        const auto value = jsonInteger(settings, id).value_or(fallback);
        const int selected = indexOf(titles, std::to_string(value));
        auto control = AlertControl::popup(id, std::move(label), std::move(titles), selected,
                                           std::move(accessibility));
        control.enabled = !isManaged(id);
        return control;
    };
    const auto choices = [&](std::string id, std::string label, const Pairs& pairs,
                             std::string accessibility) {
        const auto* value = jsonText(settings, id);
        // Stays 0 when the value is missing or matches no pair, which selects the first title.
        int selected = 0;
        for (std::size_t i = 0; value != nullptr && i < pairs.size(); ++i)
            if (pairs[i].first == *value) {
                selected = static_cast<int>(i);
                break;
            }
        auto control = AlertControl::popup(id, std::move(label), titlesOf(pairs), selected,
                                           std::move(accessibility));
        control.enabled = !isManaged(id);
        return control;
    };
    auto master = AlertControl::checkbox("enabled", "Enable Agent Swarm", enabledRead);
    master.enabled = !isManaged("enabled");
    // Not one of the dependent switches: the master switch neither ticks nor locks it, and its own
    // value is saved in both states. It counts as on when the record has no value, unlike the
    // feature switches, which default to off.
    auto pause =
        AlertControl::checkbox("autoDeferOnCompletionReview", "Pause specialist work during review",
                               boolean("autoDeferOnCompletionReview", true));
    pause.enabled = !isManaged("autoDeferOnCompletionReview");
    alert.accessory.controls = {
        std::move(master),
        dependent("criticalCompletionReview", "Critical completion review", criticalRead),
        numbers("maxInitialReviews", "Initial reviews per completion", 5, 1,
                "Set the maximum initial reviews for one completion"),
        numbers("maxCorrectivePasses", "Corrective verification passes", 5, 1,
                "Set the maximum corrective verification reviews"),
        std::move(pause),
        dependent("hierarchicalDefer", "Hierarchical defer and resume", hierarchicalRead),
        choices("deferBoundary", "Pause after", boundaryTitles(),
                "Choose when a defer request pauses active work"),
        dependent("diridu", "Diridu specialist delegation", diriduRead),
        choices("strategy", "Delegation strategy", strategyTitles(),
                "Choose how specialist assignments are selected"),
        numbers("maxSpecialists", "Maximum specialists", 8, 4,
                "Limit the number of specialists in a formation")};
    alert.accessorySpacing = 8;
    return alert;
}

// Brings the dependent boxes in line after the master checkbox was toggled. It works on the live
// controls and compares with masterLast, so only a change of state rewrites the ticks.
void SwarmPanelModel::AgentSwarmSettingsDialog::applyMasterSwitch(AlertControls& controls) {
    const bool on = controls.checked("enabled");
    // The last branch stands for "diridu" without testing for it, so a key added to kDependent
    // needs its own branch here or it would get Diridu's stored value.
    const auto readPreference = [&](std::string_view key) {
        return key == "criticalCompletionReview" ? criticalRead
               : key == "hierarchicalDefer"      ? hierarchicalRead
                                                 : diriduRead;
    };
    for (const auto key : kDependent) {
        auto* control = controls.find(key);
        if (control == nullptr) continue;
        const bool isManaged = managed.contains(std::string(key));
        // Acts only on the step from off to on. Managed boxes are left alone because their value
        // is set outside this dialog.
        if (!isManaged && on && !masterLast) control->checked = true;
        // Opened with the master switch off: switching it back off restores what was stored.
        if (!isManaged && !on && masterLast && !enabledRead) control->checked = readPreference(key);
        // Recomputed on every call, not only on a change: a box can be edited only while the
        // master is off and its key is not managed.
        control->enabled = !isManaged && !on;
    }
    // Must come after the loop, which compares the new state with the previous one for every key.
    masterLast = on;
}

// Sends the full set of settings each time, managed ones included, not just what changed. Popups
// are read back through their titles, and an empty or unknown title falls back to the same default
// the dialog uses for a missing value.
Json SwarmPanelModel::AgentSwarmSettingsDialog::saveParameters(
    const AlertControls& controls) const {
    const bool enabled = controls.checked("enabled");
    // With the master switch on, the stored preferences are kept as they were read.
    const auto dependent = [&](std::string_view key, bool read) {
        // Example: opened with the master off and diridu stored as false, then switched on. The
        // box shows a tick, but false is sent, so the master's effect never overwrites the
        // preference. With the master off, the box itself is what counts.
        return enabled ? read : controls.checked(key);
    };
    return Json{
        {"action", "set"},
        {"enabled", enabled},
        {"criticalCompletionReview", dependent("criticalCompletionReview", criticalRead)},
        {"maxInitialReviews", decimalTitle(controls.selectedTitle("maxInitialReviews"), 1)},
        {"maxCorrectivePasses", decimalTitle(controls.selectedTitle("maxCorrectivePasses"), 1)},
        {"autoDeferOnCompletionReview", controls.checked("autoDeferOnCompletionReview")},
        {"hierarchicalDefer", dependent("hierarchicalDefer", hierarchicalRead)},
        {"diridu", dependent("diridu", diriduRead)},
        {"deferBoundary",
         valueOfTitle(boundaryTitles(), controls.selectedTitle("deferBoundary"), "safe_boundary")},
        {"strategy",
         valueOfTitle(strategyTitles(), controls.selectedTitle("strategy"), "adaptive")},
        {"maxSpecialists", decimalTitle(controls.selectedTitle("maxSpecialists"), 4)}};
}

void SwarmPanelModel::showAgentSwarmSettings() {
    request("agentSwarm.settings", Json{{"action", "get"}},
                 [](SwarmPanelModel& self, const RequestResult& result) {
                     if (!result) return self.showNotice("Could not load Agent Swarm settings.");
                     // Shared by the toggle callback and the answer handler below, because both
                     // run after this block has returned. They must use the same object: the
                     // toggles update its masterLast, and saving needs the values read at the
                     // start.
                     auto dialog = std::make_shared<AgentSwarmSettingsDialog>(*result);
                     auto alert = dialog->alert();
                     // Set before the alert is moved into presentAlert. Toggles of the other
                     // checkboxes pass through here too and are ignored, since only the master
                     // switch affects other controls.
                     alert.onToggle = [dialog](const std::string& id, AlertControls& controls) {
                         if (id == "enabled") dialog->applyMasterSwitch(controls);
                     };
                     self.presentAlert(std::move(alert), [dialog](SwarmPanelModel& model,
                                                                       const SwarmAlert& shown,
                                                                       const AlertAnswer& answer) {
                         if (shown.buttonTitle(answer.response) != "Save") return;
                         // The parameters are built from the answer's controls, the state at the
                         // moment of saving, together with the preferences the dialog read when it
                         // opened.
                         model.saveAgentSwarmSettings(dialog->saveParameters(answer.controls));
                     });
                 });
}

} // namespace vaveviv::core
