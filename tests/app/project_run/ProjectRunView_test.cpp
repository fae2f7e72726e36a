// ctest-labels: s22
// The project run console without a screen: requests and their guards, the generation token,
// replies, the order of state records, the status texts, port recovery, repair, the draft, the
// poll timer on virtual time, and where the preview is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VavevivCodeCore/project_run/ProjectRunView.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using namespace vaveviv::core;
using vaveviv::testing::FakeWorkspaceClient;
using namespace std::chrono_literals;

// Drives the run console through a fake workspace client that records requests and lets each test
// choose when and how they are answered. The usual path is connect, show, answer project.discover,
// then answer the project.status request that follows. From there a test calls a console action or
// renders a state record and reads the result from the controls. Two separate checks keep old data
// out: a revision on state records and a token on replies. Polling runs on a simulated queue, and
// the scenarios at the end replace the client with request hooks.
constexpr const char* kLaunch = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kPreview = "http://127.0.0.1:4173/";

// Its revision is text and the command target's is a number, so the two together cover both types
// being sent back.
Json staticTarget() {
    return {{"id", "static"}, {"title", "Static site"}, {"kind", "static"}, {"command", ""},
            {"cwd", "."},     {"preview", ""},          {"revision", "r1"}};
}

Json commandTarget() {
    return {{"id", "npm-dev"},   {"title", "npm run dev"},
            {"kind", "command"}, {"command", "npm run dev"},
            {"cwd", "web"},      {"preview", ""},
            {"revision", 7}};
}

// The queue is declared before the console, which holds a pointer to it. The client is shared so
// that a test can swap in a new one while the old one still has requests open.
struct Console : ::testing::Test {
    MainQueue main{MainQueue::Time::simulated};
    std::shared_ptr<FakeWorkspaceClient> client = std::make_shared<FakeWorkspaceClient>();
    ProjectRunView console{&main};
    // Filled only by a test that installs the centre handler; nullopt records that the centre was
    // told to show nothing.
    std::vector<std::optional<std::string>> centre;
    std::vector<std::string> opened;
    std::vector<ConsoleTextChange::Kind> textChanges;

    // The console needs both a ready client and this capability before it sends anything, so every
    // test starts with the two in place.
    Console() {
        client->ready = true;
        client->capabilityNames = {"project-run-v1"};
        console.previewOpener = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        console.onConsoleText = [this](const ConsoleTextChange& c) {
            textChanges.push_back(c.kind);
        };
    }
    // Connected, shown, targets discovered and the status read.
    void ready(std::vector<Json> targets, Json state = {{"revision", 1}, {"state", "idle"}}) {
        // The order matters: showing a connected console sends discovery, and only the discovery
        // reply sends the status request answered below. A failed ASSERT in this helper leaves the
        // helper but not the test that called it.
        console.connect(client);
        console.setVisibleAndRefresh(true);
        ASSERT_TRUE(client->reply("project.discover", {{"targets", targets}}));
        ASSERT_TRUE(client->reply("project.status", std::move(state)));
    }
    // Keeps the sending order, so back() is the latest request of that method.
    std::vector<Json> sentParams(const std::string& method) const {
        std::vector<Json> params;
        for (const auto& s : client->sent)
            if (s.method == method) params.push_back(s.params);
        return params;
    }
    const ProjectRunControls& c() const { return console.controls(); }
};

TEST_F(Console, WithoutAReadyClientOrTheCapabilityNothingIsSent) {
    // The first round has a ready client without the capability, the second has the capability on
    // a client that is not ready.
    for (int variant = 0; variant < 2; ++variant) {
        client->ready = variant == 0;
        client->capabilityNames =
            variant == 0 ? std::set<std::string>{} : std::set<std::string>{"project-run-v1"};
        console.connect(client);
        console.setVisibleAndRefresh(true);
        // The methods are called directly, past the disabled buttons, because the guards have to
        // hold inside them too.
        console.run();
        console.poll();
        console.save();
        EXPECT_TRUE(client->sent.empty());
        EXPECT_EQ(c().status, "Connect to ZIVI to check app status.");
        EXPECT_FALSE(c().run.enabled);
        EXPECT_FALSE(c().stop.enabled);
        EXPECT_FALSE(c().targetsEnabled);
        EXPECT_FALSE(c().configure.enabled);
        EXPECT_FALSE(c().draftFieldsEnabled);
        EXPECT_FALSE(c().saveEnabled);
        EXPECT_FALSE(c().clearOutputEnabled);
        // Hides the console so that the next round starts from showing it again.
        console.setVisibleAndRefresh(false);
    }
}

TEST_F(Console, DiscoveryThenStatusGivesTheStaticSummaryAndCommand) {
    ready({staticTarget()});
    EXPECT_EQ(client->methods(), (std::vector<std::string>{"project.discover", "project.status"}));
    EXPECT_EQ(c().status, "Ready to preview in your browser. No setup needed.");
    EXPECT_EQ(c().command, "Built-in web preview \u00B7 index.html\nIn .");
    EXPECT_TRUE(c().run.enabled);
    EXPECT_EQ(c().run.title, "Preview App");
    EXPECT_EQ(c().targetTitles, std::vector<std::string>{"Static site"});
}

// An empty list is a known result, so the status says that nothing was found rather than that the
// console is still waiting.
TEST_F(Console, AnEmptyDiscoveryOffersNothingToRun) {
    ready({});
    EXPECT_TRUE(console.options().empty());
    EXPECT_FALSE(c().run.enabled);
    EXPECT_EQ(c().status, "No runnable app found. Ask ZIVI to prepare it, then choose Refresh.");
    EXPECT_EQ(c().command, "No run command found. Use Set Run Command to add one.");
}

TEST_F(Console, OlderRecordsAreDroppedAndRecordsWithoutRevisionApplied) {
    ready({commandTarget()}, {{"revision", 7}, {"state", "stopped"}});
    // Revision 5 is below the 7 already applied, so the record is dropped whole.
    console.render({{"revision", 5}, {"state", "completed"}});
    EXPECT_EQ(console.current()["state"], "stopped");
    console.render({{"state", "completed"}});
    EXPECT_EQ(console.current()["state"], "completed");
    // A record without a revision is applied but does not lower or clear the stored one, so later
    // records are still compared with 7.
    EXPECT_EQ(console.projectRevision(), 7);
}

TEST_F(Console, AStopSupersedesAPollInFlight) {
    ready({commandTarget()}, {{"revision", 1}, {"state", "running"}, {"target", commandTarget()}});
    // Leaves a status request open, so that the stop below has something to overtake.
    console.poll();
    ASSERT_EQ(client->methods().back(), "project.status");
    console.stop();
    EXPECT_TRUE(console.busy());
    EXPECT_EQ(c().status, "Stopping app\u2026");
    EXPECT_EQ(c().stop.title, "Stopping\u2026");
    // Revision 2 is newer than 1 and would pass the revision check. The reply is dropped because
    // the stop was sent after its request, and so the app does not appear to be running again.
    ASSERT_TRUE(client->reply("project.status", {{"revision", 2}, {"state", "running"}}));
    EXPECT_EQ(console.projectRevision(), 1);
    // The stop's own reply still counts and ends the busy state.
    ASSERT_TRUE(client->reply("project.stop", {{"revision", 3}, {"state", "stopped"}}));
    EXPECT_EQ(console.current()["state"], "stopped");
    EXPECT_EQ(c().status, "App stopped");
    EXPECT_FALSE(console.busy());
}

TEST_F(Console, StartSendsTheTargetsIdAndRevisionOrEmptyTexts) {
    // With no id or revision in the target, both are sent as empty texts and not left out.
    Json bare = {{"title", "Bare"}};
    ready({bare});
    console.run();
    ASSERT_EQ(sentParams("project.start").size(), 1u);
    EXPECT_EQ(sentParams("project.start")[0], (Json{{"id", ""}, {"revision", ""}}));
    // A revision of any type is echoed back as it came.
    client = std::make_shared<FakeWorkspaceClient>();
    client->ready = true;
    client->capabilityNames = {"project-run-v1"};
    // Connects the console to the new client; the start still open on the first one no longer
    // keeps it busy.
    ready({commandTarget()});
    console.run();
    EXPECT_EQ(sentParams("project.start").back(), (Json{{"id", "npm-dev"}, {"revision", 7}}));
}

// A retry is offered for port_in_use unless canRetryFreePort is false, and reclaiming only when
// canReclaimPort is true. The reclaim title names a port only if the failure does. A suggested
// port of 3001 is passed on, while 80 is left out so that the request carries no port.
TEST_F(Console, PortConflictRecoveryOffersAndParams) {
    struct Case {
        Json failure;
        bool retryVisible;
        bool reclaimVisible;
        std::string reclaimTitle;
        Json retryParams;
    };
    const Case cases[] = {
        {{{"kind", "port_in_use"}},
         true,
         false,
         "Free Port & Retry",
         {{"id", "npm-dev"}, {"autoReassignPort", true}}},
        {{{"kind", "port_in_use"}, {"suggestedPort", 80}, {"canRetryFreePort", true}},
         true,
         false,
         "Free Port & Retry",
         {{"id", "npm-dev"}, {"autoReassignPort", true}}},
        {{{"kind", "port_in_use"},
          {"suggestedPort", 3001},
          {"port", 3000},
          {"canReclaimPort", true}},
         true,
         true,
         "Free Port 3000 & Retry",
         {{"id", "npm-dev"}, {"autoReassignPort", true}, {"port", 3001}}},
        {{{"kind", "port_in_use"}, {"canRetryFreePort", false}, {"canReclaimPort", true}},
         false,
         true,
         "Free Port & Retry",
         {{"id", "npm-dev"}, {"autoReassignPort", true}}},
        {{{"kind", "crash"}},
         false,
         false,
         "Free Port & Retry",
         {{"id", "npm-dev"}, {"autoReassignPort", true}}},
    };
    // Grows with each record, so none of them can be dropped as older than the one before.
    int revision = 1;
    for (const auto& test : cases) {
        client = std::make_shared<FakeWorkspaceClient>();
        client->ready = true;
        client->capabilityNames = {"project-run-v1"};
        ready({commandTarget()}, {{"revision", ++revision},
                                  {"state", "failed"},
                                  {"target", commandTarget()},
                                  {"failure", test.failure}});
        SCOPED_TRACE(test.failure.dump());
        EXPECT_EQ(c().retryFreePort.visible, test.retryVisible);
        EXPECT_EQ(c().reclaimPort.visible, test.reclaimVisible);
        EXPECT_EQ(c().reclaimPort.title, test.reclaimTitle);
        // Called even in rows where the button is hidden, since the rows check the parameters
        // apart from the visibility.
        console.retryOnFreePort();
        ASSERT_EQ(sentParams("project.start").size(), 1u);
        EXPECT_EQ(sentParams("project.start")[0], test.retryParams);
        // Answers the start so that the console is no longer busy; otherwise the reclaim below
        // would not be sent. The same failure is repeated to keep the recovery data in place.
        ASSERT_TRUE(client->reply(
            "project.start",
            {{"revision", ++revision}, {"state", "failed"}, {"failure", test.failure}}));
        // Reclaiming sends no port number, even when the failure names one.
        console.reclaimPortAndRetry();
        EXPECT_EQ(sentParams("project.start").back(),
                  (Json{{"id", "npm-dev"}, {"reclaimPort", true}}));
        ASSERT_TRUE(client->reply("project.start", {{"revision", ++revision}, {"state", "idle"}}));
    }
    // The failure now names port 3000, which the tool tip must repeat.
    ready({commandTarget()},
          {{"revision", ++revision},
           {"state", "failed"},
           {"failure", {{"kind", "port_in_use"}, {"port", 3000}, {"canReclaimPort", true}}}});
    EXPECT_EQ(c().reclaimPort.toolTip,
              "Stop the process holding port 3000 and restart this target.");
}

TEST_F(Console, AChangedProjectRediscoversOnStartButFailsOnStop) {
    ready({commandTarget()});
    console.run();
    // On a start, a changed project is handled by discovering again: it leaves no failure, only a
    // notice that shows below the next status.
    ASSERT_TRUE(client->replyFailure(
        "project.start", RuntimeFailure{"PROJECT_CHANGED: Run target 'npm-dev' is no longer available.",
                                              false, "PROJECT_START_FAILED", "PROJECT_CHANGED"}));
    EXPECT_EQ(client->methods().back(), "project.discover");
    EXPECT_FALSE(console.failure());
    ASSERT_TRUE(client->reply("project.discover", {{"targets", {commandTarget()}}}));
    ASSERT_TRUE(client->reply("project.status", {{"revision", 2}, {"state", "running"}}));
    EXPECT_EQ(c().status,
              "Running\nApp setup changed. Review the updated selection, then start it again.");
    console.stop();
    // On a stop the same code is a real failure. The app may still be running, so its state is no
    // longer taken as known and the status is asked for again.
    ASSERT_TRUE(client->replyFailure(
        "project.stop", RuntimeFailure{"PROJECT_CHANGED: Target configuration changed; review and retry.",
                                             false, "", "PROJECT_CHANGED"}));
    EXPECT_EQ(console.failure(),
              "PROJECT_CHANGED: Target configuration changed; review and retry.");
    EXPECT_FALSE(console.statusKnown());
    EXPECT_EQ(client->methods().back(), "project.status");
}

// The running target is missing from the list, so it is appended and selected at index 1. It has
// no title and gets "Running command", and the draft takes over its command.
TEST_F(Console, ARunningTargetThatDiscoveryMissedIsAddedAndSelected) {
    ready({staticTarget()});
    Json unlisted = {{"id", "other"}, {"command", "make serve"}, {"cwd", "."}};
    console.render({{"revision", 2}, {"state", "running"}, {"target", unlisted}});
    EXPECT_EQ(c().targetTitles, (std::vector<std::string>{"Static site", "Running command"}));
    EXPECT_EQ(c().selectedTarget, 1);
    EXPECT_EQ(console.commandDraft(), "make serve");
    EXPECT_EQ(c().command, "make serve\nIn .");
}

TEST_F(Console, SavingSendsTheDraftAndSelectsTheCustomTarget) {
    ready({staticTarget()});
    // The configuration sits inside the details, so opening it opens both.
    console.openConfiguration();
    EXPECT_TRUE(c().detailsVisible);
    EXPECT_TRUE(c().configurationVisible);
    console.editDraft("npm start", "app", "");
    EXPECT_TRUE(console.draftChanged());
    EXPECT_EQ(c().draftNote, "Unsaved edits \u00B7 Save Command to use them.");
    // A refresh keeps unsaved edits.
    console.load();
    ASSERT_TRUE(client->reply("project.discover", {{"targets", {staticTarget()}}}));
    EXPECT_EQ(console.commandDraft(), "npm start");
    ASSERT_TRUE(client->reply("project.status", {{"revision", 2}, {"state", "idle"}}));
    console.save();
    EXPECT_TRUE(console.busy());
    // The empty preview field is left out of the request; only the command and the folder are
    // sent.
    EXPECT_EQ(sentParams("project.configure").back(),
              (Json{{"command", "npm start"}, {"cwd", "app"}}));
    Json custom = {{"id", "custom"},
                   {"title", "Custom Run Command"},
                   {"command", "npm start"},
                   {"cwd", "app"}};
    // The reply makes the draft clean before the new list arrives. That lets the following
    // discovery replace the fields without overwriting unsaved edits.
    ASSERT_TRUE(client->reply("project.configure", Json::object()));
    EXPECT_FALSE(console.draftChanged());
    EXPECT_FALSE(c().configurationVisible);
    ASSERT_TRUE(client->reply("project.discover", {{"targets", {staticTarget(), custom}}}));
    // The selection moves from the static site to the target with the id "custom", which is the
    // one just saved.
    EXPECT_EQ(c().selectedTarget, 1);
    EXPECT_EQ(c().command, "npm start\nIn app");
    console.editDraft("x", "app", "http://localhost:1/");
    // Discarding goes back to the selected target's values, not to empty fields.
    console.discardEdits();
    EXPECT_EQ(console.commandDraft(), "npm start");
    EXPECT_FALSE(console.draftChanged());
}

TEST_F(Console, StatusSummaries) {
    struct Case {
        Json state;
        std::string status;
    };
    const std::string conv = "conv-1";
    // The rows fix what wins. A healing phase comes before the run state, so running with phase
    // waiting shows the healing text. The phase "paused" without a reason falls through to the
    // state, and a repair recorded for this conversation comes before the general crash text.
    const Case cases[] = {
        {{{"state", "running"}, {"healing", {{"phase", "waiting"}}}},
         "ZIVI will repair the app automatically after current work finishes."},
        {{{"state", "idle"}, {"healing", {{"phase", "repairing"}}}},
         "ZIVI is repairing and checking the app."},
        {{{"healing", {{"phase", "restarting"}}}},
         "Project checks passed. ZIVI is restarting the app\u2026"},
        {{{"healing", {{"phase", "attention"}, {"reason", "attempt_limit"}}}},
         "Automatic repair paused after repeated failures. Your changes are saved."},
        {{{"healing", {{"phase", "attention"}, {"reason", "workspace_changed"}}}},
         "The project changed after checks. Automatic relaunch is paused."},
        {{{"healing", {{"phase", "attention"}, {"reason", "command_changed"}}}},
         "The run command changed during repair. Refresh Details before running again."},
        {{{"healing", {{"phase", "attention"}}}},
         "ZIVI saved the repair but couldn\u2019t finish recovery. Open the recorded work to "
         "continue."},
        {{{"healing", {{"phase", "paused"}, {"reason", "time_limit"}}}},
         "Automatic repair reached its time limit. Your changes are saved."},
        {{{"healing", {{"phase", "paused"}}}}, "Ready to run"},
        {Json::object(), "Ready to run"},
        {{{"state", "failed"},
          {"conversation", conv},
          {"repair", {{"run", "r"}, {"state", "running"}}}},
         "ZIVI is working on the app. Open the repair to follow progress."},
        {{{"state", "failed"},
          {"conversation", conv},
          {"repair", {{"run", "r"}, {"state", "completed"}}}},
         "ZIVI finished the repair. Run the app to check startup."},
        {{{"state", "failed"},
          {"conversation", conv},
          {"repair", {{"run", "r"}, {"state", "failed"}}}},
         "The repair needs more work. Open it to continue with ZIVI."},
        {{{"state", "failed"},
          {"failure", {{"summary", "Port 3000 is busy."}, {"hint", "Free it."}}}},
         "Port 3000 is busy.\nFree it."},
        {{{"state", "failed"}, {"failure", {{"summary", "Port 3000 is busy."}, {"hint", ""}}}},
         "Port 3000 is busy."},
        {{{"state", "failed"}, {"exitCode", 1}},
         "The app stopped unexpectedly (exit code 1). ZIVI can investigate and repair it."},
        {{{"state", "failed"}},
         "The app stopped unexpectedly. ZIVI can investigate and repair it."},
        {{{"state", "completed"}}, "App finished"},
        {{{"state", "stopped"}}, "App stopped"},
        {{{"state", "running"}, {"healing", {{"enabled", true}}}},
         "Running \u00B7 Automatic repair on"},
        {{{"state", "running"}}, "Running"},
        {{{"state", "starting"}}, "Starting"},
        {{{"state", "stopping"}}, "Stopping"},
    };
    ready({commandTarget()});
    console.repairSupported = true;
    // Must equal the conversation in the rows, or their repair records would be taken as someone
    // else's and the crash text shown.
    console.repairConversation = conv;
    for (const auto& test : cases) {
        // The records carry no revision, so each is applied, and each replaces the last one whole:
        // the empty object gives "Ready to run" although healing was set in the row before.
        console.render(test.state);
        EXPECT_EQ(c().status, test.status) << test.state.dump();
    }
}

TEST_F(Console, CrashTextTakesTheLastOutputLineCutTo110Characters) {
    ready({commandTarget()});
    // Longer than the limit, with spaces around it and blank lines after it in the output.
    // Trimming comes first, then 109 characters and the ellipsis make 110.
    const std::string longLine(200, 'x');
    console.render({{"state", "failed"},
                    {"exitCode", 137},
                    {"output", "a\n  " + longLine + "  \n\n"},
                    {"outputLimited", true},
                    {"port", 3001},
                    {"reassignedFromPort", 3000}});
    // Exit code 137 is 128 + 9, the usual form for a process ended by SIGKILL. Repair is not
    // supported in this test, so the text asks the user to turn to the agent instead of offering a
    // repair.
    EXPECT_EQ(c().status, "The app stopped unexpectedly (exit code 137 \u00B7 SIGKILL / check code "
                          "signature). Ask ZIVI to investigate.\nLast output: " +
                              std::string(109, 'x') + "\u2026");
    // The parts are joined in a fixed order: exit code, signal, port with the one it replaced, and
    // the note on limited output.
    EXPECT_EQ(c().outputStatus, "Exit 137 \u00B7 SIGKILL \u00B7 Port 3001 (reassigned from 3000) "
                                "\u00B7 Showing recent output");
}

// The user's own Stop ends the app with a signal's exit code; the line says it was stopped.
TEST_F(Console, AStoppedAppSaysStoppedAndNotItsExitCode) {
    ready({commandTarget()});
    // The state decides and not the code: 143 reads "Stopped" after a stop but "Exit 143" after a
    // failure.
    const struct {
        const char* state;
        int exitCode;
        const char* line;
    } cases[] = {
        {"stopped", 143, "Stopped"},
        {"stopped", 137, "Stopped"},
        {"failed", 143, "Exit 143"},
        {"completed", 0, "Exit 0"},
    };
    for (const auto& k : cases) {
        console.render({{"state", k.state}, {"exitCode", k.exitCode}});
        EXPECT_EQ(c().outputStatus, k.line) << k.state << " " << k.exitCode;
    }
}

TEST_F(Console, RepairButtonFollowsTheRecordedRepairOfThisConversationOnly) {
    std::vector<std::string> repairs;
    std::vector<std::string> shown;
    console.onRepair = [&](const std::string& l) { repairs.push_back(l); };
    console.onShowRepair = [&](const std::string& r) { shown.push_back(r); };
    console.repairSupported = true;
    console.repairEnabled = true;
    console.repairNavigationEnabled = true;
    console.repairHint = "hint";
    console.repairConversation = "mine";
    ready({commandTarget()});
    // The launch is what the repair callback receives, so a launch that is not a UUID hides the
    // button, and the direct call below does nothing.
    console.render({{"state", "failed"}, {"launch", "not-a-uuid"}});
    EXPECT_FALSE(c().repair.visible);
    console.repair();
    // The recorded repair belongs to another conversation, so it is ignored and a new repair of
    // this launch is offered.
    console.render({{"state", "failed"},
                    {"launch", kLaunch},
                    {"conversation", "other"},
                    {"repair", {{"run", "run-9"}, {"state", "running"}}}});
    EXPECT_TRUE(c().repair.visible);
    EXPECT_EQ(c().repair.title, "Fix with ZIVI");
    EXPECT_EQ(c().repair.toolTip, "hint");
    console.repair();
    // Now the conversation matches, so the same button opens the recorded run instead of starting
    // a repair, although that repair failed.
    console.render({{"state", "failed"},
                    {"launch", kLaunch},
                    {"conversation", "mine"},
                    {"repair", {{"run", "run-9"}, {"state", "failed"}}}});
    EXPECT_EQ(c().repair.title, "View Repair");
    EXPECT_EQ(c().repair.toolTip, "Open the saved repair in Walkthrough.");
    console.repair();
    // Three presses give one call on each callback; the press with the invalid launch reached
    // neither.
    EXPECT_EQ(repairs, std::vector<std::string>{kLaunch});
    EXPECT_EQ(shown, std::vector<std::string>{"run-9"});
    console.repairNavigationEnabled = false;
    // The settings are plain fields, so the controls are worked out again after one of them
    // changes.
    console.updateControls();
    EXPECT_FALSE(c().repair.enabled);
    console.repair();
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(Console, AutomaticRepairCheckboxSendsOnlyWhenAllowed) {
    console.automaticSupported = true;
    ready({commandTarget()});
    EXPECT_TRUE(c().automaticRepairVisible);
    // The start is left unanswered, which keeps the console busy for the toggle below.
    console.run();
    console.toggleAutomaticRepair(true); // busy: nothing is sent
    EXPECT_TRUE(sentParams("project.healing").empty());
    // The refused toggle leaves no trace: the box goes back to the recorded state, which is off.
    console.updateControls();
    EXPECT_FALSE(c().automaticRepairOn);
    // Ends the busy state with a running app and healing off, after which the same toggle is sent.
    ASSERT_TRUE(
        client->reply("project.start",
                      {{"revision", 2}, {"state", "running"}, {"healing", {{"enabled", false}}}}));
    console.toggleAutomaticRepair(true);
    EXPECT_EQ(sentParams("project.healing"), (std::vector<Json>{Json{{"enabled", true}}}));
    EXPECT_EQ(c().status, "Updating automatic repair\u2026");
}

TEST_F(Console, PollsEverySecondWhileShownOrRunningAndStopsWhenDisposed) {
    ready({commandTarget()});
    // Counts the status requests sent so far, including the first one that follows discovery.
    const auto polls = [&] { return sentParams("project.status").size(); };
    EXPECT_EQ(polls(), 1u);
    // 999 ms and then 1 ms fix the period at exactly one second.
    main.advanceBy(999ms);
    EXPECT_EQ(polls(), 1u);
    main.advanceBy(1ms);
    EXPECT_EQ(polls(), 2u);
    // A poll in flight is not repeated.
    main.advanceBy(1s);
    EXPECT_EQ(polls(), 2u);
    ASSERT_TRUE(client->reply("project.status", {{"revision", 2}, {"state", "running"}}));
    // Hiding the console sends a status request at once, and since the app is running the timer
    // goes on without the console being shown.
    console.setVisibleAndRefresh(false);
    EXPECT_EQ(polls(), 3u);
    ASSERT_TRUE(client->reply("project.status", {{"revision", 3}, {"state", "running"}}));
    main.advanceBy(1s);
    EXPECT_EQ(polls(), 4u);
    // A failed poll only changes the text; the timer stays, and the next second asks again.
    ASSERT_TRUE(client->replyFailure("project.status", "expired"));
    EXPECT_EQ(c().status, "App status unavailable. Retrying\u2026 You can also choose Refresh.");
    main.advanceBy(1s);
    EXPECT_EQ(polls(), 5u);
    // Hidden and no longer running, the console has no reason left to poll, so the timer ends.
    ASSERT_TRUE(client->reply("project.status", {{"revision", 4}, {"state", "stopped"}}));
    EXPECT_FALSE(console.timerScheduled());
    console.setVisibleAndRefresh(true);
    ASSERT_TRUE(client->reply("project.discover", {{"targets", {commandTarget()}}}));
    EXPECT_TRUE(console.timerScheduled());
    // Dispose ends the polling of a console that is still shown, and five seconds later nothing
    // more has been sent.
    console.dispose();
    EXPECT_FALSE(console.timerScheduled());
    const auto before = client->sent.size();
    main.advanceBy(5s);
    EXPECT_EQ(client->sent.size(), before);
}

TEST_F(Console, AReconnectDropsRepliesOfTheOldClient) {
    ready({commandTarget()});
    // Left open so that its reply can arrive after the reconnect.
    console.run();
    auto old = client;
    client = std::make_shared<FakeWorkspaceClient>();
    client->ready = true;
    client->capabilityNames = {"project-run-v1"};
    // The console is still shown, so connecting sends discovery at once; the known state and the
    // revision are reset first.
    console.connect(client);
    EXPECT_FALSE(console.statusKnown());
    EXPECT_EQ(console.projectRevision(), -1);
    // Revision 9 would beat the reset value -1, so the revision check alone could not stop this
    // reply. It is dropped because it belongs to the earlier connection.
    ASSERT_TRUE(old->reply("project.start", {{"revision", 9}, {"state", "running"}}));
    EXPECT_EQ(console.projectRevision(), -1);
    EXPECT_EQ(client->methods(), std::vector<std::string>{"project.discover"});
}

// With no centre handler installed, the browser is opened as soon as the start reply carries an
// address, even though previewReady is still false. The address line shows the missing readiness
// as "Starting" and the buttons already work.
TEST_F(Console, StaticStartWithoutACentreHostOpensTheBrowser) {
    ready({staticTarget()});
    console.run();
    EXPECT_EQ(c().run.title, "Starting\u2026");
    EXPECT_EQ(c().status, "Starting app\u2026");
    ASSERT_TRUE(client->reply("project.start", {{"revision", 2},
                                                {"state", "running"},
                                                {"launch", kLaunch},
                                                {"preview", kPreview},
                                                {"previewReady", false},
                                                {"target", staticTarget()}}));
    EXPECT_EQ(opened, std::vector<std::string>{kPreview});
    EXPECT_EQ(c().previewAddress, std::string(kPreview) + " \u00B7 Starting\u2026");
    EXPECT_TRUE(c().preview.enabled);
    EXPECT_TRUE(c().copy.enabled);
    EXPECT_TRUE(c().inAppPreview.visible);
}

TEST_F(Console, ANonLocalPreviewIsNeverOffered) {
    ready({commandTarget()});
    console.previewOpener = [this](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    for (const char* address :
         {"http://example.com/", "http://u:p@localhost/", "HTTP://LOCALHOST/"}) {
        // The app is running and has an address, so the address itself is the only reason to
        // refuse. The upper-case form fails because scheme and host are compared exactly.
        console.render({{"state", "running"}, {"preview", address}});
        EXPECT_FALSE(c().preview.enabled) << address;
        EXPECT_FALSE(c().inAppPreview.visible) << address;
        EXPECT_EQ(c().previewAddress, "") << address;
        // Called directly, since the check must also hold behind the disabled buttons. openBrowser
        // takes an address of its own and has to test that one as well.
        console.openPreview();
        console.copyLink();
        console.openBrowser(address);
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(Console, TheCentreHostOpensOnTheFirstRunningStateOfTheLaunch) {
    // Having this handler is what makes the centre the host, so the browser stays closed for this
    // launch.
    console.onInAppPreviewChanged = [this](const std::optional<std::string>& url) {
        centre.push_back(url);
    };
    ready({commandTarget()});
    console.run();
    ASSERT_TRUE(client->reply(
        "project.start",
        {{"revision", 2}, {"state", "running"}, {"launch", kLaunch}, {"target", commandTarget()}}));
    // The start reply has no address yet, so the launch is remembered and the centre opens later.
    EXPECT_EQ(console.autoOpenCenterLaunch(), kLaunch);
    EXPECT_FALSE(console.inAppPreviewEnabled());
    EXPECT_TRUE(opened.empty());
    // Drops what was reported during the start, so that the next entry comes from the record
    // below.
    centre.clear();
    // The same launch now brings an address, which opens the centre and uses up the remembered
    // launch, so later records do not open it again.
    console.render({{"revision", 3},
                    {"state", "running"},
                    {"launch", kLaunch},
                    {"preview", "http://localhost:5173/"}});
    EXPECT_TRUE(console.inAppPreviewEnabled());
    EXPECT_FALSE(console.autoOpenCenterLaunch());
    EXPECT_TRUE(console.isInAppPreviewVisible());
    ASSERT_FALSE(centre.empty());
    EXPECT_EQ(centre.back(), "http://localhost:5173/");
    EXPECT_EQ(c().inAppPreview.title, "Hide Preview");
    // The centre shows the page, so the console's own preview stays hidden and the page is not
    // shown twice.
    EXPECT_TRUE(console.inAppPreview().hidden());
    // Once the app has stopped there is nothing to show, so the centre is told nullopt and the
    // button returns to its first title.
    console.render({{"revision", 4}, {"state", "stopped"}, {"launch", kLaunch}});
    EXPECT_FALSE(console.inAppPreviewEnabled());
    EXPECT_EQ(centre.back(), std::nullopt);
    EXPECT_EQ(c().inAppPreview.title, "In-App Preview");
}

TEST_F(Console, TheOwnPreviewLoadsOnceAndReloadsWhenTheServerComesUp) {
    FakeWorkspaceClient* unused = nullptr;
    (void)unused;
    ready({commandTarget()});
    const Json waiting = {{"state", "running"}, {"preview", kPreview}, {"previewReady", false}};
    // Rendering alone does not open the preview; the toggle does.
    console.render(waiting);
    console.toggleInAppPreview();
    EXPECT_FALSE(console.inAppPreview().hidden());
    EXPECT_EQ(console.inAppPreview().currentURL(), kPreview);
    EXPECT_TRUE(console.inAppPreview().isWaitingForServer());
    // The same state comes back with each poll, so it must not end or restart the wait.
    console.render(waiting);
    EXPECT_TRUE(console.inAppPreview().isWaitingForServer());
    Json up = waiting;
    up["previewReady"] = true;
    // Only previewReady has changed, and that is enough to load the same address again and end the
    // wait.
    console.render(up);
    EXPECT_FALSE(console.inAppPreview().isWaitingForServer());
    // Hiding also clears the address, so a hidden preview keeps no page loaded.
    console.toggleInAppPreview();
    EXPECT_TRUE(console.inAppPreview().hidden());
    EXPECT_FALSE(console.inAppPreview().currentURL());
}

TEST_F(Console, CopyLinkReportsItsOutcome) {
    ready({commandTarget()});
    console.render({{"state", "running"}, {"preview", kPreview}});
    std::vector<std::string> copied;
    console.copyPreview = [&](const std::string& text) {
        copied.push_back(text);
        return true;
    };
    console.copyLink();
    EXPECT_EQ(copied, std::vector<std::string>{kPreview});
    // The outcome is a notice below the status, and the next outcome replaces it rather than
    // adding a third line.
    EXPECT_EQ(c().status, "Running\nPreview link copied.");
    console.copyPreview = [](const std::string&) { return false; };
    console.copyLink();
    EXPECT_EQ(c().status,
              "Running\nCouldn\u2019t copy the link. Select the address and copy it, or "
              "choose Open in Browser.");
    // A browser that does not open is stored as a failure, unlike a copy that did not work, which
    // is only a notice.
    console.previewOpener = [](const std::string&) { return false; };
    console.openPreview();
    EXPECT_EQ(console.failure(), "The preview is ready, but the browser couldn\u2019t open. Try "
                                 "again or copy the link into your browser.");
}

TEST_F(Console, OutputSlidesWhenTheEnginesWindowMoves) {
    struct Case {
        std::string from;
        std::string to;
        ConsoleTextChange::Kind kind;
        std::size_t drop;
        std::string appended;
    };
    // A slide keeps the part where the end of the old text is the start of the new one. From
    // "abc\ndef\n" to "def\nghi\n", the shared "def\n" stays, four units go from the front and
    // "ghi\n" is added. Drops count UTF-16 units: the accented letter is one and the emoji two,
    // which makes 3. With no shared part the text is replaced.
    const Case cases[] = {
        {"same", "same", ConsoleTextChange::Kind::none, 0, ""},
        {"", "new", ConsoleTextChange::Kind::replace, 0, "new"},
        {"abc\ndef\n", "", ConsoleTextChange::Kind::replace, 0, ""},
        {"abc\ndef\n", "abc\ndef\nghi\n", ConsoleTextChange::Kind::slide, 0, "ghi\n"},
        {"abc\ndef\n", "def\nghi\n", ConsoleTextChange::Kind::slide, 4, "ghi\n"},
        {"\u00e9\U0001F600x\nyz", "x\nyz!", ConsoleTextChange::Kind::slide, 3, "!"},
        {"abc", "xyz", ConsoleTextChange::Kind::replace, 0, "xyz"},
    };
    for (const auto& test : cases) {
        const auto change = consoleTextChange(test.from, test.to);
        EXPECT_EQ(change.kind, test.kind) << test.from << " -> " << test.to;
        EXPECT_EQ(change.dropFront, test.drop) << test.from;
        // The text has no meaning when nothing changed, so it is not compared then.
        if (change.kind != ConsoleTextChange::Kind::none) {
            EXPECT_EQ(change.text, test.appended);
        }
    }
    ready({commandTarget()});
    console.render({{"state", "running"}, {"output", "one\n"}});
    console.render({{"state", "running"}, {"output", "one\n"}});
    console.render({{"state", "running"}, {"output", "one\ntwo\n"}});
    // Three renders give two changes: the first fills an empty console, the second is identical
    // and reports nothing, and the third only adds a line.
    EXPECT_EQ(textChanges, (std::vector<ConsoleTextChange::Kind>{ConsoleTextChange::Kind::replace,
                                                                 ConsoleTextChange::Kind::slide}));
    EXPECT_TRUE(c().clearOutputEnabled);
}

#ifdef VAVEVIV_CORE_TEST_HOOKS

TEST(ConsoleScenario, RunsAStaticSiteAndHandsACrashToTheAgent) {
    MainQueue main{MainQueue::Time::simulated};
    ProjectRunView console(&main);
    std::vector<std::pair<std::string, Json>> sent;
    std::vector<ProjectRunView::Reply> replies;
    // Requests and replies are stored in step, so replies[n] answers sent[n].
    console.requestOverride = [&](const std::string& method, const Json& params,
                                  ProjectRunView::Reply reply) {
        sent.emplace_back(method, params);
        replies.push_back(std::move(reply));
    };
    console.readyOverride = [] { return true; };
    std::vector<std::string> opened;
    console.previewOpener = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    std::vector<std::string> repairs;
    console.onRepair = [&](const std::string& launch) { repairs.push_back(launch); };
    console.repairSupported = true;
    console.repairEnabled = true;
    // There is no client here; the two overrides stand in for its requests and its readiness.
    console.connect({});
    console.setVisibleAndRefresh(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::pair<std::string, Json>{"project.discover", Json::object()}));
    replies[0](Json{{"targets", {staticTarget()}}});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (std::pair<std::string, Json>{"project.status", Json::object()}));
    replies[1](Json{{"revision", 1}, {"state", "idle"}});
    auto d = console.diagnostics();
    EXPECT_EQ(d["status"], "Ready to preview in your browser. No setup needed.");
    EXPECT_EQ(d["command"], "Built-in web preview \u00B7 index.html\nIn .");
    EXPECT_EQ(d["runEnabled"], true);
    // Fixes the number of diagnostic fields, so adding or removing one has to be done here as
    // well.
    EXPECT_EQ(d.size(), 23u);

    // The probe action takes the same path as the button and sends the target's id and revision.
    console.navigateProbe("start");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], (std::pair<std::string, Json>{"project.start",
                                                     {{"id", "static"}, {"revision", "r1"}}}));
    replies[2](Json{{"revision", 2},
                    {"state", "running"},
                    {"launch", kLaunch},
                    {"preview", kPreview},
                    {"previewReady", true},
                    {"target", staticTarget()}});
    EXPECT_EQ(opened, std::vector<std::string>{kPreview});
    d = console.diagnostics();
    EXPECT_EQ(d["status"], "Preview is running. Reload the browser to see saved changes.");
    EXPECT_EQ(d["runEnabled"], false);
    EXPECT_EQ(d["stopEnabled"], true);

    Json target = commandTarget();
    console.render({{"revision", 3},
                    {"state", "failed"},
                    {"exitCode", 137},
                    {"launch", kLaunch},
                    {"output", "compiling\n  boom  \n\n"},
                    {"target", target}});
    // Revision 2 arrives after 3 and is dropped, so the crash stays on screen instead of turning
    // back into a running app.
    console.render({{"revision", 2}, {"state", "running"}});
    d = console.diagnostics();
    EXPECT_EQ(d["status"], "The app stopped unexpectedly (exit code 137 \u00B7 SIGKILL / check "
                           "code signature). ZIVI can investigate and repair it.\nLast output: "
                           "boom");
    EXPECT_EQ(d["repairVisible"], true);
    EXPECT_EQ(d["repairTitle"], "Fix with ZIVI");
    // The record names no earlier repair, so the action starts a new one with the launch from the
    // crash.
    console.navigateProbe("repair");
    EXPECT_EQ(repairs, std::vector<std::string>{kLaunch});
}

// The draft set by the probe is marked as changed, just like typed text, so it counts as unsaved.
// Configure comes first because it opens the details that hold the fields.
TEST(ConsoleScenario, ProbeDraftIsAUserEdit) {
    ProjectRunView console;
    console.readyOverride = [] { return true; };
    console.navigateProbe("configure");
    console.navigateProbe("draft");
    EXPECT_EQ(console.commandDraft(), "npm run dev -- --host 127.0.0.1");
    EXPECT_TRUE(console.draftChanged());
    EXPECT_EQ(console.diagnostics()["detailsVisible"], true);
    // An action name the console does not know must pass without an error.
    console.navigateProbe("no-such-action");
}

#endif

} // namespace
