// ctest-labels: s23
// Command recovery and the Agent Swarm settings dialog without a screen: the list and outcome
// form of unresolved command actions, the dialog's filling, enabling, master-switch rule and
// save request, and what a save reply writes into the window.
#include <gtest/gtest.h>

#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "swarm/SwarmTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::ScriptedAlerts;
using vaveviv::testing::WindowHarness;
using Dialog = core::SwarmPanelModel::AgentSwarmSettingsDialog;

// Compared as a whole with the notice, so the wording, the spaces at the literal joins and the
// punctuation must match what the panel posts, character for character.
constexpr const char* kNoActions =
    "No unresolved command actions. Completed command receipts stay available for replay "
    "protection; this view only lists actions that still need an outcome.";
// Forms the start of the list alert's text. When the reply says the list was truncated, one more
// sentence follows it after a space; otherwise it stands alone.
constexpr const char* kRecoveryInformation =
    "Review the original terminal before recording an outcome. These receipts store a command "
    "fingerprint, not the command text. An action still owned by this process stays fenced.";
// One message covers both refusals, the unticked confirmation and the evidence that is too short.
constexpr const char* kNotRecorded =
    "Outcome was not recorded. Confirm the command has stopped and add at least 12 characters "
    "describing the terminal evidence you checked.";

// Drives the panel through a harness window with scripted alerts and a scripted client. The
// settings tests further down use the same fixture. A request stays unanswered until the test
// calls reply or fail, which lets a test look at the state between the two.
struct Recovery : ::testing::Test {
    WindowHarness h;
    ScriptedAlerts alerts;
    void SetUp() override {
        h.model->swarm().setAlertPresenter(&alerts);
        // Locale and zone are pinned so that the times shown don't depend on the machine running
        // the test.
        h.model->swarm().setCommandRecoveryTimeFormatter(core::makeDateTimeFormatter(
            core::DateTimeStyle::medium, core::DateTimeStyle::shortStyle, "en_US", "UTC"));
        h.connect();
        // Drops whatever was sent while connecting. Later checks on the complete list of sent
        // methods count only what the test itself caused.
        h.client->sent.forget();
    }
    // Answers the waiting request and then drains the main queue, so the model has handled the
    // result before the next expectation. A failed ASSERT here leaves only this helper; the test
    // body carries on.
    void reply(const std::string& method, Json result) {
        ASSERT_TRUE(h.client->reply(method, std::move(result))) << method;
        h.main.runPending();
    }
    void fail(const std::string& method, const std::string& message) {
        ASSERT_TRUE(h.client->replyFailure(method, message)) << method;
        h.main.runPending();
    }
    std::string notice() const { return h.model->presentation().notice; }
    std::vector<std::string> methods() const { return h.client->methods(); }
    // Searches from the newest request backwards, as one method may be sent several times in a
    // test. A null result means that nothing was sent under that name, and tests use this to prove
    // that an action was refused.
    Json last(const std::string& method) const {
        for (auto it = h.client->sent.rbegin(); it != h.client->sent.rend(); ++it)
            if (it->method == method) return it->params;
        return nullptr;
    }
    // Opens the recovery list and answers it in one step. The request must carry an empty object,
    // not null, as its parameters.
    void list(Json result) {
        h.model->swarm().showCommandRecovery();
        EXPECT_EQ(last("command.actionsList"), Json::object());
        reply("command.actionsList", std::move(result));
    }
};

TEST_F(Recovery, NoActionsGiveTheNoticeAndNoAlert) {
    // Four shapes that all count as no actions: an empty list, a missing key, a value that is not
    // an array, and an array whose only element is not an object.
    for (const auto* result : {R"({"actions":[],"total":0,"truncated":false})", R"({})",
                               R"({"actions":"x"})", R"({"actions":[1]})"}) {
        list(Json::parse(result));
        EXPECT_EQ(notice(), kNoActions) << result;
        EXPECT_TRUE(alerts.empty()) << result;
    }
    // A failed request shows the engine's message unchanged, with no prefix.
    h.model->swarm().showCommandRecovery();
    fail("command.actionsList", "Engine busy.");
    EXPECT_EQ(notice(), "Engine busy.");
}

TEST_F(Recovery, TheListNumbersCapitalisesAndMarksOwnership) {
    // The rows differ in what they lack: the first is complete, the second has no fingerprint or
    // owner flag, and the third has no id, yet all three are listed.
    list(Json::parse(R"({"actions":[
        {"actionId":"a1","status":"needs_outcome","commandFingerprint":"0123456789abcdef",
         "ownerActive":true},
        {"actionId":"a2","status":"running NOW"},
        {"status":"x"}],"truncated":true,"total":240})"));
    EXPECT_EQ(alerts.current().message, "Unresolved Command Actions");
    // The 240 comes from the reply's total, while the 100 is fixed text: it appears even though
    // only three rows were sent.
    EXPECT_EQ(alerts.current().informativeText,
              std::string(kRecoveryInformation) + " Showing the 100 most recent of 240 receipts.");
    EXPECT_EQ(alerts.current().buttons, (std::vector<std::string>{"Review Selected…", "Close"}));
    const auto& popup = alerts.controls().controls.at(0);
    // Fingerprints are cut to 12 characters, so 0123456789abcdef becomes 0123456789ab, and a
    // missing one leaves two spaces in the row. Capitalising works on words split at spaces and
    // lowers the rest: "running NOW" gives "Running Now", but the underscore in needs_outcome
    // starts no new word.
    EXPECT_EQ(popup.items,
              (std::vector<std::string>{"1. Needs_outcome · command 0123456789ab · active here",
                                        "2. Running Now · command  · prior process",
                                        "3. X · command  · prior process"}));
    EXPECT_EQ(popup.selected, 0);
    EXPECT_EQ(popup.accessibilityLabel, "Unresolved command action");
    EXPECT_EQ(popup.width, 390);
    // The first row is preselected and has ownerActive set, so the review ends in a notice instead
    // of the outcome form.
    alerts.answer("Review Selected…");
    EXPECT_EQ(notice(), "This action is still owned by the current process and remains fenced. "
                        "Wait for that process to settle, or reopen the workspace after it "
                        "exits, then inspect the terminal before reconciling.");

    // A total that is not a number falls back to the number of rows received, here 2.
    list(Json::parse(
        R"({"actions":[{"actionId":"a1"},{"status":"x"}],"truncated":true,"total":"n"})"));
    EXPECT_EQ(alerts.current().informativeText,
              std::string(kRecoveryInformation) + " Showing the 100 most recent of 2 receipts.");
    // Index 7 lands on the second row, which has no actionId. Without an id there is nothing to
    // reconcile against, hence the notice about an incomplete receipt.
    alerts.select("action", 7); // clamped to the last
    alerts.answer("Review Selected…");
    EXPECT_EQ(notice(), "This receipt is incomplete and cannot be reconciled safely.");

    // With truncated false the total is ignored, even though 9 disagrees with the single row.
    list(Json::parse(R"({"actions":[{"actionId":"a1"}],"truncated":false,"total":9})"));
    EXPECT_EQ(alerts.current().informativeText, kRecoveryInformation);
    alerts.answer("Close");
    // Three listings and nothing else: neither the two refused reviews nor Close sent a request.
    EXPECT_EQ(methods(), (std::vector<std::string>(3, "command.actionsList")));
}

TEST_F(Recovery, TheOutcomeFormRecordsAVerifiedOutcome) {
    list(Json::parse(R"({"actions":[{"actionId":"a1","status":"unknown_exit",
        "commandFingerprint":"sha256:0123456789abcdef0123456789","updatedAt":1700000000000}]})"));
    alerts.answer("Review Selected…");
    EXPECT_EQ(alerts.current().message, "Record Verified Command Outcome");
    // The form shows the status as received, unlike the capitalised list. The expected time is
    // built with the same formatter settings as the fixture, from milliseconds. The fingerprint is
    // cut to 24 characters here: the 7 of "sha256:" plus 17 digits.
    EXPECT_EQ(
        alerts.current().informativeText,
        "Status: unknown_exit · Updated: " +
            core::makeDateTimeFormatter(core::DateTimeStyle::medium,
                                        core::DateTimeStyle::shortStyle, "en_US",
                                        "UTC")(1700000000000.0) +
            "\nFingerprint: "
            "sha256:0123456789abcdef0…\n\nA stopped worker does not prove its command process "
            "exited. Inspect the original terminal and workspace, then confirm the command "
            "process has stopped. Recording an outcome removes the retry fence; it never "
            "replays the command.");
    EXPECT_EQ(alerts.current().buttons, (std::vector<std::string>{"Record Outcome", "Cancel"}));
    const auto& controls = alerts.controls().controls;
    // Fatal, because the indexing below would run past the end if a control were missing.
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0].title, "I confirmed the original command process is no longer running.");
    EXPECT_FALSE(controls[0].checked);
    EXPECT_EQ(controls[1].items,
              (std::vector<std::string>{"Completed successfully", "Failed or stopped"}));
    EXPECT_EQ(controls[2].placeholder,
              "Terminal evidence checked; do not include secrets (12+ characters)");
    alerts.toggle("stopped");
    // Index 1 is "Failed or stopped", which goes out as the outcome "failed".
    alerts.select("outcome", 1);
    // The outer spaces are trimmed before sending, leaving the 16 characters expected in the
    // confirmation below.
    alerts.type("evidence", "  exit 1 seen here ");
    alerts.answer("Record Outcome");
    EXPECT_EQ(last("command.actionReconcile"), (Json{{"actionId", "a1"},
                                                     {"outcome", "failed"},
                                                     {"confirmation", "exit 1 seen here"},
                                                     {"confirmedStopped", true}}));
    reply("command.actionReconcile", {{"reconciled", true}});
    EXPECT_EQ(notice(), "Command outcome recorded as failed. No command was dispatched.");
}

TEST_F(Recovery, TheFormRefusesUnconfirmedOrThinEvidence) {
    struct Case {
        bool tick;
        std::string evidence;
        bool sent;
    };
    // The limit is 12 characters counted after trimming. Exactly 12 passes and 11 fails; the third
    // entry is 17 characters long but trims to 7. The last has enough text but lacks the tick.
    const std::vector<Case> cases = {{true, "123456789012", true},
                                     {true, "12345678901", false},
                                     {true, "     1234567     ", false},
                                     {false, "plenty of evidence here", false}};
    for (const auto& c : cases) {
        // Without this, the request sent by the first case would still be found by last() and make
        // the refused cases look as if they had sent one.
        h.client->sent.forget();
        list(Json::parse(R"({"actions":[{"actionId":"a1"}]})"));
        alerts.answer("Review Selected…");
        // Missing time and fingerprint.
        EXPECT_TRUE(alerts.current().informativeText.starts_with(
            "Status: unknown · Updated: unknown\nFingerprint: unavailable…\n\n"));
        if (c.tick) alerts.toggle("stopped");
        alerts.type("evidence", c.evidence);
        alerts.answer("Record Outcome");
        EXPECT_EQ(!last("command.actionReconcile").is_null(), c.sent) << c.evidence;
        if (!c.sent) {
            EXPECT_EQ(notice(), kNotRecorded);
            continue;
        }
        // The outcome popup was left alone, so its first entry, the successful one, is sent.
        EXPECT_EQ(last("command.actionReconcile")["outcome"], "completed");
        fail("command.actionReconcile", "Command action 'a1' was not found.");
        EXPECT_EQ(notice(), "Command action 'a1' was not found.");
    }
    list(Json::parse(R"({"actions":[{"actionId":"a1"}]})"));
    alerts.answer("Review Selected…");
    alerts.answer("Cancel");
    // This holds because the last loop pass cleared the sent requests and then sent no reconcile
    // itself.
    EXPECT_TRUE(last("command.actionReconcile").is_null());
}

// --- Agent Swarm settings ---------------------------------------------------------------------

struct ToggleShown {
    bool checked;
    bool enabled;
};

// Copies the two flags of a control. An unknown id records a failure and yields both flags false,
// so the test goes on without dereferencing null.
ToggleShown state(const core::AlertControls& controls, const std::string& id) {
    const auto* control = controls.find(id);
    EXPECT_NE(control, nullptr) << id;
    return control ? ToggleShown{control->checked, control->enabled} : ToggleShown{};
}

TEST_F(Recovery, AnEmptySettingsRecordShowsTheDefaultsAndSavesThem) {
    h.model->swarm().showAgentSwarmSettings();
    // Loading and saving use the same method name and differ only in the action field, so checks
    // on the last request must look at that field.
    EXPECT_EQ(last("agentSwarm.settings"), (Json{{"action", "get"}}));
    reply("agentSwarm.settings", Json::object());
    const auto& alert = alerts.current();
    EXPECT_EQ(alert.message, "Agent Swarm Settings");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Save", "Cancel"}));
    EXPECT_TRUE(alert.informativeText.ends_with(
        "These settings are shared by CLI and the native app on this machine."));
    std::vector<std::string> order;
    for (const auto& c : alert.accessory.controls) order.push_back(c.title);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "Enable Agent Swarm", "Critical completion review",
                         "Initial reviews per completion", "Corrective verification passes",
                         "Pause specialist work during review", "Hierarchical defer and resume",
                         "Pause after", "Diridu specialist delegation", "Delegation strategy",
                         "Maximum specialists"}));
    const auto& controls = alerts.controls();
    // With the master switch off, the boxes it governs can be edited freely.
    for (const auto* id : {"enabled", "criticalCompletionReview", "hierarchicalDefer", "diridu"}) {
        EXPECT_FALSE(state(controls, id).checked) << id;
        EXPECT_TRUE(state(controls, id).enabled) << id;
    }
    // The one box that is ticked when its key is absent from the record.
    EXPECT_TRUE(state(controls, "autoDeferOnCompletionReview").checked);
    EXPECT_EQ(controls.selectedTitle("maxInitialReviews"), "1");
    EXPECT_EQ(controls.selectedTitle("maxCorrectivePasses"), "1");
    EXPECT_EQ(controls.selectedTitle("maxSpecialists"), "4");
    EXPECT_EQ(controls.selectedTitle("deferBoundary"), "Finish the current tool batch");
    EXPECT_EQ(controls.selectedTitle("strategy"), "Adaptive (recommended)");
    EXPECT_EQ(controls.find("maxSpecialists")->accessibilityLabel,
              "Limit the number of specialists in a formation");
    alerts.answer("Save");
    // Save sends the full record, not just changes. Popup titles are turned back into stored
    // values: "1" becomes the number 1 and "Adaptive (recommended)" becomes adaptive.
    EXPECT_EQ(last("agentSwarm.settings"),
              Json::parse(R"({"action":"set","enabled":false,"criticalCompletionReview":false,
                  "maxInitialReviews":1,"maxCorrectivePasses":1,"autoDeferOnCompletionReview":true,
                  "hierarchicalDefer":false,"deferBoundary":"safe_boundary","diridu":false,
                  "strategy":"adaptive","maxSpecialists":4})"));
}

TEST_F(Recovery, SavingReportsTheOutcomeAndOnlySuccessChangesTheWindow) {
    h.model->swarm().showAgentSwarmSettings();
    // A load failure hides the engine's text behind a fixed sentence and opens no dialog. A save
    // failure, further down, appends the engine's text instead.
    fail("agentSwarm.settings", "whatever");
    EXPECT_EQ(notice(), "Could not load Agent Swarm settings.");
    EXPECT_TRUE(alerts.empty());

    h.model->swarm().showAgentSwarmSettings();
    reply("agentSwarm.settings", {{"enabled", true}});
    alerts.answer("Save");
    fail("agentSwarm.settings", "Swarm settings are fixed in this version and were not changed.");
    EXPECT_EQ(notice(), "Could not save Agent Swarm settings. Swarm settings are fixed in this "
                        "version and were not changed.");
    // The loaded and submitted record had enabled set to true, yet the window keeps its old state,
    // because only a successful save reply is written into it.
    EXPECT_FALSE(h.model->swarm().diriduEnabled());
    EXPECT_FALSE(h.model->swarm().swarmDeferEnabled());

    h.model->swarm().showAgentSwarmSettings();
    reply("agentSwarm.settings", Json::object());
    alerts.answer("Save");
    // The window follows the reply, not the submitted record, which had enabled false. Since the
    // master switch is on, all three features count as enabled although two are false in the reply
    // and the third is missing. The absent maxSpecialists becomes 4.
    reply("agentSwarm.settings",
          {{"enabled", true}, {"diridu", false}, {"hierarchicalDefer", false}});
    EXPECT_TRUE(h.model->swarm().diriduEnabled());
    EXPECT_TRUE(h.model->swarm().criticalReviewEnabled());
    EXPECT_TRUE(h.model->swarm().swarmDeferEnabled());
    EXPECT_EQ(h.model->swarm().maxSpecialists(), 4);
    EXPECT_EQ(notice(), "Agent Swarm settings saved for this machine. CLI and the native app will "
                        "use them.");

    // Deferred work is cleared once deferral is no longer available.
    h.model->swarm().toggleAgentDefer();
    reply("task.defer", Json::object());
    // Establishes the starting point; without a deferred state the check after the next save would
    // pass while proving nothing.
    ASSERT_TRUE(h.model->swarm().swarmDeferred());
    h.model->swarm().showAgentSwarmSettings();
    reply("agentSwarm.settings", Json::object());
    alerts.answer("Save");
    reply("agentSwarm.settings", {{"enabled", false}, {"hierarchicalDefer", false}});
    EXPECT_FALSE(h.model->swarm().swarmDeferEnabled());
    EXPECT_FALSE(h.model->swarm().swarmDeferred());

    h.model->swarm().showAgentSwarmSettings();
    reply("agentSwarm.settings", Json::object());
    alerts.answer("Cancel");
    // The newest request is still the get, so Cancel sent no set.
    EXPECT_EQ(last("agentSwarm.settings"), (Json{{"action", "get"}}));
}

// While the master switch is on, the governed boxes show as ticked and locked, but saving sends
// the preferences as they were read. Here diridu is shown ticked and saved as false.
TEST(AgentSwarmSettingsDialog, TheMasterSwitchShowsButNeverOverwritesThePreferences) {
    Dialog dialog(Json{{"enabled", true}, {"diridu", false}, {"criticalCompletionReview", true}});
    auto alert = dialog.alert();
    auto& controls = alert.accessory;
    EXPECT_TRUE(state(controls, "diridu").checked);
    EXPECT_FALSE(state(controls, "diridu").enabled);
    EXPECT_EQ(dialog.saveParameters(controls)["diridu"], false);

    // Opened on: switching off leaves the three on (and enables them).
    controls.find("enabled")->checked = false;
    // Changing the box alone has no effect on the others; this call carries the switch's new state
    // over to them.
    dialog.applyMasterSwitch(controls);
    EXPECT_TRUE(state(controls, "diridu").checked);
    EXPECT_TRUE(state(controls, "diridu").enabled);
    EXPECT_EQ(dialog.saveParameters(controls)["diridu"], true) << "off: the boxes are sent";
}

TEST(AgentSwarmSettingsDialog, OpenedOffTheSwitchRestoresTheStoredPreferences) {
    Dialog dialog(Json{{"enabled", false}, {"hierarchicalDefer", true}});
    auto alert = dialog.alert();
    auto& controls = alert.accessory;
    // The stored record has no diridu, so it counts as false. Turning the master switch on and off
    // again brings back that stored value, and the hand-made tick is gone at the end.
    controls.find("diridu")->checked = true; // edited, then discarded by the switch
    controls.find("enabled")->checked = true;
    dialog.applyMasterSwitch(controls);
    for (const auto* id : {"criticalCompletionReview", "hierarchicalDefer", "diridu"}) {
        EXPECT_TRUE(state(controls, id).checked) << id;
        EXPECT_FALSE(state(controls, id).enabled) << id;
    }
    const auto whileOn = dialog.saveParameters(controls);
    EXPECT_EQ(whileOn["enabled"], true);
    EXPECT_EQ(whileOn["diridu"], false) << "the preferences as read";
    EXPECT_EQ(whileOn["hierarchicalDefer"], true);
    controls.find("enabled")->checked = false;
    dialog.applyMasterSwitch(controls);
    EXPECT_FALSE(state(controls, "criticalCompletionReview").checked);
    EXPECT_TRUE(state(controls, "hierarchicalDefer").checked);
    EXPECT_FALSE(state(controls, "diridu").checked);
    EXPECT_TRUE(state(controls, "diridu").enabled);
}

TEST(AgentSwarmSettingsDialog, ManagedSettingsAreNamedAndReadOnly) {
    // Mixes three kinds of odd input: two managed settings plus an unknown name, a popup number
    // that is not offered (11), and an unknown boundary. The unknown name is left out of the text
    // shown.
    Dialog dialog(Json::parse(R"({"enabled":false,"diridu":true,"strategy":"full_diridu",
        "environmentOverrides":["strategy","diridu","bogus"],"maxSpecialists":11,
        "deferBoundary":"nowhere","maxInitialReviews":3})"));
    auto alert = dialog.alert();
    EXPECT_TRUE(alert.informativeText.ends_with(
        "machine.\n\nManaged by environment settings and read-only here: Delegation strategy, "
        "Specialist delegation."));
    auto& controls = alert.accessory;
    // Locked although the master switch is off, which would otherwise leave this box open for
    // editing.
    EXPECT_FALSE(state(controls, "diridu").enabled);
    EXPECT_FALSE(controls.find("strategy")->enabled);
    EXPECT_TRUE(controls.find("deferBoundary")->enabled);
    controls.find("enabled")->checked = true;
    dialog.applyMasterSwitch(controls);
    EXPECT_FALSE(state(controls, "diridu").enabled);
    controls.find("enabled")->checked = false;
    // The stored value is true, so if the switch restored this box as it does the unmanaged ones,
    // it would come back ticked.
    controls.find("diridu")->checked = false;
    dialog.applyMasterSwitch(controls);
    EXPECT_FALSE(state(controls, "diridu").checked) << "a managed box is never switched";
    // The unavailable 11 leaves the popup without a selection, and saving then falls back to 4.
    // The unknown boundary is handled differently: its default is already selected when the dialog
    // opens.
    EXPECT_EQ(controls.selected("maxSpecialists"), -1);
    EXPECT_EQ(controls.selectedTitle("deferBoundary"), "Finish the current tool batch");
    const auto saved = dialog.saveParameters(controls);
    EXPECT_EQ(saved["maxSpecialists"], 4);
    EXPECT_EQ(saved["maxInitialReviews"], 3);
    EXPECT_EQ(saved["strategy"], "full_diridu") << "the shown value of a managed setting";
    EXPECT_EQ(saved["deferBoundary"], "safe_boundary");

    Dialog unknownOnly(Json::parse(R"({"environmentOverrides":["bogus"]})"));
    EXPECT_TRUE(unknownOnly.alert().informativeText.ends_with(
        "\n\nManaged by environment settings and read-only here: ."));
}

} // namespace
