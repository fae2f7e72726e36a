// ctest-labels: s18
// The status pass: the status line, the conversation state line, the composer hint and the
// controls, each as a function of the window's state and the clock; the composer's sizes, the
// elapsed tick and the notice's dismissal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/workspace/window/StatusModel.hpp"

#include "VavevivCodeCore/drafts/ComposerLayout.hpp"
#include "drafts/SubmissionControllerTestAccess.hpp"
#include "drafts/SubmissionTestSupport.hpp"
#include "workspace/window/WorkspaceWindowModelTestAccess.hpp"

namespace {

using vaveviv::core::ComposerLayout;
using vaveviv::core::Json;
using vaveviv::core::SubmissionControllerTestAccess;
using vaveviv::core::WorkspaceDraftSubmission;
using vaveviv::core::WorkspaceWindowModelTestAccess;
using vaveviv::testing::activityRecord;
using vaveviv::testing::runRecord;
using vaveviv::testing::SendHarness;

// A run that started `seconds` ago by the model's clock.
Json startedRun(SendHarness& h, const std::string& id, const std::string& state,
                std::int64_t seconds, Json extra = Json::object()) {
    // Works back from the model's own clock, in milliseconds, so the elapsed text is exact: with
    // 42 seconds the start is now minus 42000 and the line reads "42s". The field is written into
    // the by-value extra, so a caller's other fields, such as activities, travel with it.
    extra["startedAt"] = h.model->status().epochMillis() - seconds * 1000;
    return runRecord(id, state, std::move(extra));
}

// The table pins the whole text, separators included. The connection word comes first, then the
// run's state, its activity, the elapsed time and the queued count, with parts that do not apply
// left out. "Preparing…", "Connecting…" and "Submitting…" stand alone without that prefix.
TEST(WorkspaceWindowStatus, TheStatusLineInItsSituations) {
    struct Case {
        const char* name;
        std::function<void(SendHarness&)> arrange;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"just made", [](SendHarness&) {}, "Preparing…"},
        {"starting the worker",
         [](SendHarness& h) { h.client->callbacks.onConnection("Connecting to ZIVI…"); },
         "Connecting…"},
        {"idle and connected", [](SendHarness& h) { h.connect(); }, "Connected"},
        {"submitting",
         [](SendHarness& h) {
             // Nothing answers the send here, so the request is still pending when the status is
             // read. That replaces the "Connected" of the case above instead of being appended to
             // it.
             h.connect();
             h.send("go");
         },
         "Submitting…"},
        {"running with one queued",
         [](SendHarness& h) {
             h.connect();
             // Two runs, two roles: r is the one being followed and gives the state, activity and
             // time, while q adds to the count at the end. The in-progress activity turns the
             // middle part into "Working"; a run without activities reads "Starting" there.
             h.snapshot({startedRun(h, "r", "running", 42,
                                    {{"activities",
                                      {activityRecord("a1", 1, {{"status", "in_progress"}})}}}),
                         runRecord("q", "queued")});
         },
         "Connected · Running · Working · 42s · 1 queued"},
        {"running its first capture",
         [](SendHarness& h) {
             h.connect();
             // An in-progress planning activity with snapshot scope puts its own message in the
             // place where the case above has "Working". The elapsed time still comes from the
             // run's start, not from the step counts.
             h.snapshot({startedRun(h, "r", "running", 42,
                                    {{"activities",
                                      {activityRecord("c", 1,
                                                      {{"phase", "planning"},
                                                       {"status", "in_progress"},
                                                       {"message", "Snapshotting 12,000 of 20,000 files\u2026"},
                                                       {"metadata",
                                                        {{"scope", "snapshot"},
                                                         {"completedSteps", 12000},
                                                         {"totalSteps", 20000}}}})}}})});
         },
         "Connected · Running · Snapshotting 12,000 of 20,000 files\u2026 · 42s"},
        {"waiting for review",
         [](SendHarness& h) {
             h.connect();
             h.snapshot({startedRun(h, "r", "awaiting_approval", 42)});
         },
         "Connected · Waiting for your review · 42s"},
        {"saving a decision",
         [](SendHarness& h) {
             h.connect();
             // The approval has to be in the snapshot before allowOnce is called, since the
             // decision is about that operation. The run's recorded state stays awaiting_approval;
             // the unsaved decision is what changes the wording from "Waiting for your review".
             h.snapshot(
                 {startedRun(h, "r", "awaiting_approval", 42,
                             {{"approval", {{"operation", "op-1"}, {"tool", "write_file"}}}})});
             h.model->approvals().allowOnce();
         },
         "Connected · Saving decision… · 42s"},
        {"stop pressed",
         [](SendHarness& h) {
             h.connect();
             h.snapshot({startedRun(h, "r", "running", 42)});
             // The run record still says running. The local flag alone is enough to show
             // "Cancelling", so the line reacts to the press before a snapshot confirms it.
             WorkspaceWindowModelTestAccess::setCancelRequested(*h.model, true);
         },
         "Connected · Cancelling · 42s"},
        {"side question",
         [](SendHarness& h) {
             h.connect({"conversations", "side-query-v1"});
             h.send("/btw why?");
         },
         "Connected · Answering side question…"},
        {"worker gone",
         [](SendHarness& h) {
             h.connect();
             // The queued run outlives the connection in the model, so its count is still shown
             // after the failure. The failure message itself does not enter the status line.
             h.snapshot({runRecord("q", "queued")});
             h.client->fail("ZIVI stopped.");
         },
         "Disconnected · 1 queued"},
        {"timed out",
         [](SendHarness& h) {
             h.connect();
             // The order matters: the rows are rebuilt while r is running, which makes it the
             // followed run, and its state is then changed in place. The case therefore sees a
             // followed run that has ended, shown with its state in title form.
             h.model->transcript().mutableRuns() = {runRecord("r", "running")};
             h.model->transcript().rebuildRows(); // r is followed
             h.model->transcript().mutableRuns()[0]["state"] = "timed_out";
         },
         "Connected · Timed Out"},
    };
    for (const auto& c : cases) {
        // A new harness for each case keeps flags, capabilities and drafts from leaking into the
        // next one, so the cases can be reordered or run alone.
        SendHarness h;
        c.arrange(h);
        const auto& s = h.status();
        EXPECT_EQ(s.line.text, c.status) << c.name;
    }
}

TEST(WorkspaceWindowStatus, TheConversationStateLine) {
    // One harness walks through the situations in sequence, so each step starts from the state
    // left by the one before. Moving a step changes what the later ones see.
    SendHarness h;
    h.connect();
    EXPECT_EQ(h.status().header.subtitle, "Tell ZIVI what you want to build.");
    // A finished run leaves nothing to follow, yet the conversation is no longer empty, so the
    // line invites a follow-up instead of a first instruction.
    h.snapshot({runRecord("a", "completed")});
    EXPECT_EQ(h.status().header.subtitle, "Recorded conversation · send a follow-up to continue");
    h.snapshot({startedRun(h, "r", "running", 2)});
    EXPECT_EQ(h.status().header.subtitle, "Running · Starting · 2s");
    // This second crosses the threshold for the waiting text: at 2s the line ends with the elapsed
    // time, at 3s it adds how long the first activity has been awaited. No new snapshot is needed,
    // as the clock alone changes the result.
    h.main.advanceBy(std::chrono::seconds(1));
    EXPECT_EQ(h.status().header.subtitle,
              "Running · Starting · 3s · Waiting 3s for the first activity event…");
    // With an activity present the line can show its detail. The check looks for the fragment
    // rather than the full text, so the wording of the other parts is left open here.
    h.snapshot({startedRun(h, "r", "running", 3,
                           {{"activities",
                             {activityRecord("t1", 1,
                                             {{"metadata", {{"scope", "turn"}}},
                                              {"status", "in_progress"},
                                              {"detail", "Thinking it over"}})}}})});
    EXPECT_NE(h.status().header.subtitle.find(" · Thinking it over"), std::string::npos)
        << h.status().header.subtitle;
    // The run from the last snapshot is still in the model and still running, so this shows that
    // an open switch takes precedence over the run's own description.
    h.model->conversations().beginConversationSwitch("conv-2");
    EXPECT_EQ(h.status().header.subtitle, "Opening conversation…");
}

TEST(WorkspaceWindowStatus, HintsInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(SendHarness&)> arrange;
        std::string hint;
    };
    // These cases also fix precedence, since several conditions can hold at once. A hint placed
    // higher in the order hides the ones below it, so changing the order changes what the user is
    // told first.
    const std::vector<Case> cases = {
        {"default", [](SendHarness&) {}, "Enter to send · Shift–Enter for a new line"},
        {"autonomous",
         [](SendHarness& h) { h.client->capabilityNames.insert("autonomous-execution-v1"); },
         "Autonomous · Enter to send · Stop anytime"},
        {"unknown, connected",
         [](SendHarness& h) {
             SubmissionControllerTestAccess::setUncertainSubmission(
                 h.model->submission(), WorkspaceDraftSubmission{"s", "t", {}});
         },
         "Acceptance unknown · Check Status before sending"},
        {"unknown, disconnected",
         [](SendHarness& h) {
             // The same uncertain submission as in the case above, with the client's readiness
             // cleared as the one difference. The hint changes from checking the status to
             // reconnecting, because a check needs a connection.
             SubmissionControllerTestAccess::setUncertainSubmission(
                 h.model->submission(), WorkspaceDraftSubmission{"s", "t", {}});
             h.client->ready = false;
         },
         "Acceptance unknown · reconnect to reconcile"},
        {"queue full",
         [](SendHarness& h) {
             // Three queued runs reach the harness's limit. Two do not, as the Up Next test below
             // shows by still allowing a send.
             h.snapshot(
                 {runRecord("a", "queued"), runRecord("b", "queued"), runRecord("c", "queued")});
         },
         "Queue full · draft preserved"},
        {"side question", [](SendHarness& h) { h.type("/btw why?"); },
         "Side question · temporary · no tools"},
        {"too long", [](SendHarness& h) { h.type(std::string(16001, 'x')); },
         "Instruction too long · draft preserved"},
        {"draft not saved",
         [](SendHarness& h) {
             // The failure is armed before the save is requested. The text is the same over-long
             // one as in the previous case, so two hints compete and the failed save must win over
             // the length.
             h.drafts.failSaves = vaveviv::core::WorkspaceDraftError::invalid();
             h.type(std::string(16001, 'x'));
             h.model->submission().saveDraft();
         },
         "Draft not saved · keep this window open"},
    };
    for (const auto& c : cases) {
        SendHarness h;
        // Connecting comes before the arrangement so that a case can alter the connected state, as
        // the disconnected one does. The other way round, connecting could overwrite what the case
        // had set.
        h.connect();
        c.arrange(h);
        // Some arrangements just change a field, such as the readiness or a capability name, and
        // announce nothing. The status read here has to be worked out from the state as it is now.
        const auto& s = h.status();
        EXPECT_EQ(s.composer.hint, c.hint) << c.name;
        // The side question has an explanation of its own. The other hints are repeated in full,
        // followed by the keyboard help on a second line, so a hint cut short in the window can
        // still be read.
        if (c.hint == "Side question · temporary · no tools")
            EXPECT_EQ(s.composer.hintTooltip, "Side questions use a copy of recent context, run no tools, "
                                     "and do not stop the active instruction.");
        else
            EXPECT_EQ(s.composer.hintTooltip, c.hint + "\nEnter to send · Shift–Enter for a new line. Use "
                                              "Stop to interrupt.")
                << c.name;
    }
}

TEST(WorkspaceWindowStatus, SendAskQueueAndStopAndSend) {
    SendHarness h;
    h.connect();
    // Spaces and a newline count as an empty instruction: the button keeps its title but is
    // disabled. The harness is then reused, so the later blocks build on this one.
    h.type("   \n ");
    EXPECT_FALSE(h.status().composer.sendEnabled) << "blanks only";
    EXPECT_EQ(h.status().composer.sendTitle, "Send");
    h.type("go");
    EXPECT_TRUE(h.status().composer.sendEnabled);
    EXPECT_TRUE(h.status().composer.stopSendHidden) << "no work";

    // Work in progress does not block the composer. The same draft would now wait its turn, hence
    // "Queue", and the stop-and-send control appears as the alternative to waiting.
    h.snapshot({runRecord("r", "running")});
    EXPECT_EQ(h.status().composer.sendTitle, "Queue");
    EXPECT_FALSE(h.status().composer.stopSendHidden);
    EXPECT_TRUE(h.status().composer.stopSendEnabled);
    EXPECT_TRUE(h.status().line.stopEnabled);

    // While a stop is under way, an ordinary instruction can be neither sent nor used to stop
    // again. The draft "go" is unchanged, so the flag is the sole cause of the three refusals.
    WorkspaceWindowModelTestAccess::setCancelRequested(*h.model, true);
    EXPECT_FALSE(h.status().composer.sendEnabled);
    EXPECT_FALSE(h.status().line.stopEnabled) << "a stop in progress, not yet armed";
    EXPECT_FALSE(h.status().composer.stopSendEnabled);
    h.type("/btw why?");
    EXPECT_EQ(h.status().composer.sendTitle, "Ask");
    EXPECT_TRUE(h.status().composer.sendEnabled) << "a side question even while stopping";
    EXPECT_TRUE(h.status().composer.stopSendHidden);
    // The stop request is still set here. Making the forced stop available is what arms the Stop
    // button a second time.
    WorkspaceWindowModelTestAccess::setForceAvailable(*h.model, true);
    EXPECT_TRUE(h.status().line.stopEnabled);

    SubmissionControllerTestAccess::setUncertainSubmission(h.model->submission(),
                                                           WorkspaceDraftSubmission{"s", "t", {}});
    // The stop flag is cleared and an ordinary draft restored, which leaves the uncertain
    // submission as the reason both ways of sending are refused. Without these two lines the
    // earlier stop would also explain the result.
    WorkspaceWindowModelTestAccess::setCancelRequested(*h.model, false);
    h.type("go");
    EXPECT_FALSE(h.status().composer.sendEnabled);
    EXPECT_FALSE(h.status().composer.stopSendEnabled);
}

// The count covers runs in the queued state and not the running one: one running and two queued
// give "Up Next (2)". At zero the title drops the number, while the accessibility text still says
// 0. Sending stays possible at two queued and is refused at three.
TEST(WorkspaceWindowStatus, UpNextCountsQueuedRuns) {
    SendHarness h;
    h.connect();
    EXPECT_EQ(h.status().composer.queueTitle, "Up Next");
    EXPECT_EQ(h.status().composer.queueAccessibility, "Up Next, 0 queued instructions");
    h.snapshot({runRecord("r", "running"), runRecord("a", "queued"), runRecord("b", "queued")});
    EXPECT_EQ(h.status().composer.queueTitle, "Up Next (2)");
    EXPECT_EQ(h.status().composer.queueAccessibility, "Up Next, 2 queued instructions");
    h.type("go");
    EXPECT_TRUE(h.status().composer.sendEnabled);
    h.snapshot({runRecord("r", "running"), runRecord("a", "queued"), runRecord("b", "queued"),
                runRecord("c", "queued")});
    EXPECT_FALSE(h.status().composer.sendEnabled) << "queued reached the limit";
}

TEST(WorkspaceWindowStatus, ReconnectAndCheckStatus) {
    SendHarness h;
    h.connect();
    EXPECT_TRUE(h.status().reconnect.hidden);
    // Losing the connection is not the same as the worker ending. Reconnect stays hidden until the
    // process has exited, and both the computed status and the stored presentation must agree on
    // that.
    h.client->fail("Disconnected · Connection closed.");
    EXPECT_TRUE(h.status().reconnect.hidden) << "the worker still runs";
    EXPECT_TRUE(h.model->presentation().reconnectHidden);
    h.client->exit();
    EXPECT_FALSE(h.status().reconnect.hidden);
    EXPECT_EQ(h.status().reconnect.title, "Reconnect");
    EXPECT_TRUE(h.status().reconnect.enabled);
    // The client is still disconnected and its worker gone, so closing alone withdraws the offer
    // made just above.
    h.model->setClosing();
    EXPECT_TRUE(h.status().reconnect.hidden);
}

TEST(WorkspaceWindowStatus, TheEndOfAStopIsItsOneWrite) {
    SendHarness h;
    h.connect();
    h.snapshot({runRecord("r", "cancelling")});
    // All three marks of a stop are set by hand to reach its final stage. The run is still
    // cancelling, which counts as work, so the pass that follows must leave the request in place.
    WorkspaceWindowModelTestAccess::setCancelRequested(*h.model, true);
    WorkspaceWindowModelTestAccess::setForceAvailable(*h.model, true);
    WorkspaceWindowModelTestAccess::setStopAcknowledged(*h.model, true);
    h.model->status().update();
    EXPECT_TRUE(h.model->runControl().cancelRequested()) << "work is left";
    // No update is called after this: taking in the snapshot runs the pass itself. With r
    // cancelled no work is left, so the request and the forced stop are both cleared and the
    // button returns to its plain title.
    h.snapshot({runRecord("r", "cancelled")});
    EXPECT_FALSE(h.model->runControl().cancelRequested());
    EXPECT_FALSE(h.model->runControl().forceAvailable());
    EXPECT_EQ(h.status().line.stopTitle, "Stop");
}

TEST(WorkspaceWindowStatus, RecoveryAndRepairOffers) {
    SendHarness h;
    // The offers are pushed to the walkthrough and the project run during a pass, not read on
    // demand. Without this call the two would have received nothing to check.
    h.model->status().update();
    EXPECT_EQ(h.walkthrough.hint, "Reconnect to continue the saved work.");
    EXPECT_EQ(h.projectRun.offer.repairHint, "Reconnect to repair the app.");
    // Both offers depend on named capabilities, so they are listed here. Connecting brings its own
    // pass, and the offers arrive without a further update.
    h.connect({"conversations", "task-continuation-v1", "project-repair-v1"});
    EXPECT_TRUE(h.walkthrough.supported);
    EXPECT_TRUE(h.walkthrough.enabled);
    EXPECT_EQ(h.walkthrough.hint, "Continue from the saved changes and run fresh project checks. "
                                  "Your draft is preserved.");
    EXPECT_TRUE(h.projectRun.offer.repairSupported);
    EXPECT_TRUE(h.projectRun.offer.repairEnabled);
    EXPECT_EQ(h.projectRun.offer.repairConversation, "conv-1");
    h.snapshot({runRecord("r", "running")});
    EXPECT_FALSE(h.walkthrough.enabled);
    EXPECT_EQ(h.walkthrough.hint, "Finish or stop current work before continuing.");
    EXPECT_EQ(h.projectRun.offer.repairHint,
              "Finish or stop current work before starting a repair.");
    // The empty snapshot removes the running run, so the uncertain submission is left as the
    // reason for refusal. Setting it through the test access starts no pass, hence the explicit
    // update after it.
    h.snapshot({});
    SubmissionControllerTestAccess::setUncertainSubmission(h.model->submission(),
                                                           WorkspaceDraftSubmission{"s", "t", {}});
    h.model->status().update();
    EXPECT_EQ(h.walkthrough.hint, "Reconnect to confirm the previous submission first.");
    EXPECT_FALSE(h.projectRun.offer.repairEnabled);
    EXPECT_EQ(h.walkthrough.lastTick, h.model->status().epochMillis());
}

TEST(WorkspaceWindowStatus, CallingTwiceGivesTheSameResult) {
    SendHarness h;
    h.connect();
    h.snapshot({startedRun(h, "r", "running", 5)});
    // Plain auto makes a copy, so a later pass cannot change what is compared. The simulated clock
    // does not move between the two reads, and the 5s in the text stays the same.
    const auto first = h.status();
    EXPECT_EQ(h.status(), first);
}

// The heights fit the used height plus the inset above and below, rounded up and kept between 28
// and 160: 30.2 + 8 = 38.2 gives 39, and 15 + 8 = 23 is raised to 28. Blank text gets the compact
// size whatever height is passed in, and an unknown height falls back to 44.
TEST(WorkspaceWindowStatus, ComposerSizes) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<double> used;
        double height;
        double spacing;
        ComposerLayout::Insets insets;
        double inset;
    };
    const std::vector<Case> cases = {
        {"empty", "", 30.0, 26, 4, {6, 10, 6, 10}, 2},
        {"blanks only", "  \n ", 30.0, 26, 4, {6, 10, 6, 10}, 2},
        {"one line", "hi", 15.0, 28, 7, {9, 12, 9, 12}, 4},
        {"rounded up", "hi", 30.2, 39, 7, {9, 12, 9, 12}, 4},
        {"capped", "long", 900.0, 160, 7, {9, 12, 9, 12}, 4},
        {"no layout", "hi", std::nullopt, 44, 7, {9, 12, 9, 12}, 4},
    };
    for (const auto& c : cases) {
        const auto layout = ComposerLayout::forText(c.text, c.used);
        EXPECT_EQ(layout.height, c.height) << c.name;
        EXPECT_EQ(layout.spacing, c.spacing) << c.name;
        EXPECT_EQ(layout.insets, c.insets) << c.name;
        EXPECT_EQ(layout.textInsetHeight, c.inset) << c.name;
    }
    const auto layout = ComposerLayout::forText("hi", 30.2);
    // The height here is 39. Against 38.5 the difference is exactly 0.5 and is tolerated; against
    // 38.4 it is 0.6 and counts as a change. The tolerance keeps tiny differences from causing a
    // new layout, and a missing height constraint reports no change either.
    EXPECT_FALSE(layout.changes(38.5, 7)) << "within half a point";
    EXPECT_TRUE(layout.changes(38.4, 7));
    EXPECT_TRUE(layout.changes(39, 4)) << "the spacing differs";
    EXPECT_FALSE(layout.changes(std::nullopt, 7)) << "no constraint";
}

TEST(WorkspaceWindowStatus, TheElapsedTickRunsOnlyWhileItShould) {
    SendHarness h;
    h.connect();
    EXPECT_FALSE(h.model->status().elapsedTimerRunning()) << "nothing runs";
    // A start of zero seconds ago makes the later text easy to follow: after three simulated
    // seconds it must read 3s.
    h.snapshot({startedRun(h, "r", "running", 0)});
    ASSERT_TRUE(h.model->status().elapsedTimerRunning());
    const auto before = h.view.renders;
    h.main.advanceBy(std::chrono::seconds(3));
    // A lower bound is used, so additional renders in those three seconds do not fail the test.
    // The quiet period further down demands an exact match instead.
    EXPECT_GE(h.view.renders - before, 3) << "a pass a second";
    EXPECT_EQ(h.status().line.text, "Connected · Running · Starting · 3s");

    h.view.minimized = true;
    // Minimising the fake view notifies nobody, so a pass is run by hand to let the model notice
    // it and stop the timer.
    h.model->status().update();
    EXPECT_FALSE(h.model->status().elapsedTimerRunning());
    const auto quiet = h.view.renders;
    h.main.advanceBy(std::chrono::seconds(5));
    EXPECT_EQ(h.view.renders, quiet) << "a minimised window schedules no work";
    h.view.minimized = false;
    h.model->refreshForVisibility();
    EXPECT_TRUE(h.model->status().elapsedTimerRunning());

    h.view.visible = false;
    h.model->refreshForVisibility();
    EXPECT_FALSE(h.model->status().elapsedTimerRunning());
    // Visibility is put back before the failure, so the lost connection is what keeps the timer
    // off and not the hidden window.
    h.view.visible = true;
    h.client->fail("Disconnected · Connection closed.");
    EXPECT_FALSE(h.model->status().elapsedTimerRunning()) << "not ready";
}

TEST(WorkspaceWindowStatus, DismissalIsRefusedWhileDisconnectedOrUnconfirmed) {
    SendHarness h;
    h.client->callbacks.onNotice("Something to say.");
    h.model->status().dismissNotice();
    EXPECT_TRUE(h.model->presentation().noticeVisible) << "disconnected";
    h.connect();
    // The notice is raised again after connecting, so the second refusal is tested on a visible
    // notice whatever connecting did to the first one.
    h.client->callbacks.onNotice("Something to say.");
    SubmissionControllerTestAccess::setUncertainSubmission(h.model->submission(),
                                                           WorkspaceDraftSubmission{"s", "t", {}});
    h.model->status().dismissNotice();
    EXPECT_TRUE(h.model->presentation().noticeVisible) << "unconfirmed";
    SubmissionControllerTestAccess::setUncertainSubmission(h.model->submission(), std::nullopt);
    h.model->status().dismissNotice();
    EXPECT_FALSE(h.model->presentation().noticeVisible);
    EXPECT_EQ(h.notice(), "Something to say.") << "the text stays, hidden";
}

// The status pass alone: its decisions as a function of the window's facts and the clock, and
// its tick and passes with the window reduced to what the pass asks of it.
using vaveviv::core::StatusInputs;
using vaveviv::core::StatusModel;
using vaveviv::core::WorkspaceStatus;

// The decision takes the time as an argument, so a fixed value makes elapsed times exact: a run
// started at this value minus 42000 reads 42s.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Connected and idle, with a short instruction typed.
StatusInputs idleInputs() {
    // The cases change as little as possible from this baseline. The blanks around the text do not
    // stop it from being sendable, the instruction limit leaves ample room, and a queue limit of 2
    // lets two queued runs fill the queue.
    StatusInputs in;
    in.connected = true;
    in.connection = "Ready";
    in.instructionLimit = 100;
    in.queueLimit = 2;
    in.composerText = "  fix it  ";
    return in;
}

TEST(StatusDecisions, EachSituationDecidesTheLinesAndControls) {
    const std::string enterHint = "Enter to send · Shift–Enter for a new line";
    struct Case {
        const char* name;
        std::function<void(StatusInputs&)> arrange;
        std::vector<Json> runs;
        std::function<void(const WorkspaceStatus&)> check;
    };
    const std::vector<Case> cases = {
        {"connected and idle",
         [](StatusInputs&) {},
         {},
         [&](const WorkspaceStatus& s) {
             EXPECT_EQ(s.line.text, "Connected");
             EXPECT_EQ(s.header.subtitle, "Tell ZIVI what you want to build.");
             EXPECT_TRUE(s.composer.sendEnabled);
             EXPECT_EQ(s.composer.sendTitle, "Send");
             EXPECT_TRUE(s.composer.stopSendHidden);
             EXPECT_TRUE(s.reconnect.hidden);
             EXPECT_EQ(s.composer.hint, enterHint);
             EXPECT_EQ(s.composer.hintTooltip,
                       enterHint + "\nEnter to send · Shift–Enter for a new line. Use Stop to "
                                   "interrupt.");
             EXPECT_EQ(s.composer.queueTitle, "Up Next");
         }},
        {"starting the worker",
         [](StatusInputs& in) {
             // The worker process exists but is not connected yet. That combination hides
             // Reconnect, since there is already something to wait for, and still words the two
             // offers as needing a reconnect.
             in.connected = false;
             in.connection = "Connecting to ZIVI…";
             in.processRunning = true;
         },
         {},
         [](const WorkspaceStatus& s) {
             EXPECT_EQ(s.line.text, "Connecting…");
             EXPECT_FALSE(s.composer.sendEnabled);
             EXPECT_TRUE(s.reconnect.hidden) << "the worker still runs";
             EXPECT_EQ(s.recoveryHint, "Reconnect to continue the saved work.");
             EXPECT_EQ(s.repair.repairHint, "Reconnect to repair the app.");
         }},
        {"running for 42 s with one queued",
         [](StatusInputs& in) {
             // The active id ties the facts to the run list: r is described in the line, and q is
             // counted as queued.
             in.work = true;
             in.active = "r";
         },
         {runRecord("r", "running", {{"startedAt", kNow - 42000}}), runRecord("q", "queued")},
         [](const WorkspaceStatus& s) {
             EXPECT_EQ(s.line.text, "Connected · Running · Starting · 42s · 1 queued");
             EXPECT_EQ(s.header.subtitle,
                       "Running · Starting · 42s · Waiting 42s for the first activity event…");
             EXPECT_EQ(s.composer.sendTitle, "Queue");
             EXPECT_FALSE(s.composer.stopSendHidden);
             EXPECT_EQ(s.composer.queueTitle, "Up Next (1)");
             EXPECT_EQ(s.recoveryHint, "Finish or stop current work before continuing.");
         }},
        {"the queue is full",
         [](StatusInputs&) {},
         {runRecord("q1", "queued"), runRecord("q2", "queued")},
         [](const WorkspaceStatus& s) {
             EXPECT_FALSE(s.composer.sendEnabled);
             EXPECT_EQ(s.composer.hint, "Queue full · draft preserved");
             EXPECT_EQ(s.composer.queueAccessibility, "Up Next, 2 queued instructions");
         }},
        {"the instruction is too long",
         [](StatusInputs& in) { in.instructionLimit = 3; },
         {},
         [](const WorkspaceStatus& s) {
             EXPECT_FALSE(s.composer.sendEnabled);
             EXPECT_FALSE(s.composer.stopSendEnabled);
             EXPECT_EQ(s.composer.hint, "Instruction too long · draft preserved");
         }},
        {"a side question",
         [](StatusInputs& in) {
             // The pending request is set on purpose. It would block an ordinary instruction, as
             // the submitting case shows, but a side question must remain sendable.
             in.composerText = "/btw why?";
             in.sideQuestion = true;
             in.requestPending = true;
         },
         {},
         [](const WorkspaceStatus& s) {
             EXPECT_TRUE(s.composer.sendEnabled) << "a side question waits for no instruction";
             EXPECT_EQ(s.composer.sendTitle, "Ask");
             EXPECT_EQ(s.composer.hint, "Side question · temporary · no tools");
             EXPECT_EQ(s.composer.hintTooltip, "Side questions use a copy of recent context, run no "
                                      "tools, and do not stop the active instruction.");
         }},
        {"a side question being answered",
         [](StatusInputs& in) { in.sideQuestionPending = true; },
         {},
         [](const WorkspaceStatus& s) {
             EXPECT_EQ(s.line.text, "Connected · Answering side question…");
             EXPECT_EQ(s.header.subtitle, "Answering side question…");
         }},
        {"submitting",
         [](StatusInputs& in) { in.requestPending = true; },
         {},
         [](const WorkspaceStatus& s) {
             EXPECT_EQ(s.line.text, "Submitting…");
             EXPECT_EQ(s.header.subtitle, "Submitting instruction…");
             EXPECT_FALSE(s.composer.sendEnabled);
         }},
        {"acceptance unknown",
         [](StatusInputs& in) {
             // An unsettled submission shows the button even though the window is connected. While
             // the check is running the button is titled "Checking…" and disabled, so it cannot be
             // pressed twice.
             in.submissionUncertain = true;
             in.checkingSubmission = true;
         },
         {},
         [](const WorkspaceStatus& s) {
             EXPECT_EQ(s.reconnect.title, "Checking…");
             EXPECT_FALSE(s.reconnect.enabled);
             EXPECT_FALSE(s.reconnect.hidden);
             EXPECT_FALSE(s.composer.sendEnabled);
             EXPECT_EQ(s.composer.hint, "Acceptance unknown · Check Status before sending");
             EXPECT_EQ(s.recoveryHint, "Reconnect to confirm the previous submission first.");
         }},
        {"the folder cannot be read",
         [](StatusInputs& in) { in.folderAccessDenied = true; },
         {},
         [](const WorkspaceStatus& s) {
             // Connected with a valid draft, sending is still refused. Reconnect is not offered
             // either, because the connection is not what is wrong.
             EXPECT_FALSE(s.composer.sendEnabled);
             EXPECT_TRUE(s.reconnect.hidden);
         }},
        {"the first turn capturing the workspace",
         [](StatusInputs& in) {
             // The active run is still recorded as queued and has no start time. It is shown as
             // "Starting", and its 7s is counted from its creation, 7000 milliseconds before the
             // fixed time.
             in.work = true;
             in.active = "r";
         },
         {runRecord(
             "r", "queued",
             {{"createdAt", kNow - 7000},
              {"activities",
               {{{"activityId", "r-checkpoint"},
                 {"sequence", 3},
                 {"phase", "planning"},
                 {"status", "in_progress"},
                 {"message", "Snapshotting 15,136 of 20,000 files…"},
                 {"metadata",
                  {{"scope", "snapshot"}, {"completedSteps", 15136}, {"totalSteps", 20000}}}}}}})},
         [](const WorkspaceStatus& s) {
             EXPECT_EQ(s.line.text,
                       "Connected · Starting · Snapshotting 15,136 of 20,000 files… · 7s");
             // Searching backwards from position 0 can match just at the beginning, so this is a
             // prefix test. Whatever follows the elapsed time is not pinned, and the full text is
             // printed on failure.
             EXPECT_EQ(
                 s.header.subtitle.rfind("Starting · Snapshotting 15,136 of 20,000 files… · 7s", 0),
                 0u)
                 << s.header.subtitle;
             EXPECT_EQ(s.composer.queueTitle, "Up Next") << "nothing waits behind it";
         }},
        {"agent work deferred",
         [](StatusInputs& in) { in.deferred = true; },
         {},
         [](const WorkspaceStatus& s) { EXPECT_EQ(s.line.text, "Connected · Deferred"); }},
        {"the draft was not saved",
         [](StatusInputs& in) { in.draftSaveFailed = true; },
         {},
         [](const WorkspaceStatus& s) {
             EXPECT_EQ(s.composer.hint, "Draft not saved · keep this window open");
         }},
        {"an autonomous engine",
         [](StatusInputs& in) { in.autonomousExecution = true; },
         {},
         [](const WorkspaceStatus& s) {
             EXPECT_EQ(s.composer.hint, "Autonomous · Enter to send · Stop anytime");
         }},
        {"switching conversation",
         [](StatusInputs& in) {
             // Checkpoints are marked as supported so that their being disabled can be put down to
             // the switch and not to a lacking capability.
             in.switchingConversation = true;
             in.checkpointsSupported = true;
         },
         {},
         [](const WorkspaceStatus& s) {
             EXPECT_EQ(s.header.subtitle, "Opening conversation…");
             EXPECT_FALSE(s.composer.editable);
             EXPECT_FALSE(s.header.checkpointsEnabled);
             EXPECT_FALSE(s.composer.sendEnabled);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = idleInputs();
        c.arrange(in);
        // The runs are assigned after the arrangement and replace the whole list, so a case has to
        // give them in its runs field; runs set inside arrange would be lost.
        in.runs = c.runs;
        c.check(StatusModel::decide(in, kNow));
    }
}

// Stands in for the window by answering from plain fields and logging what the model asks of it.
// The log keeps the order of the calls and the line text each one carried, which lets a test check
// both in one comparison.
class StatusAloneHost final : public vaveviv::core::StatusHost {
public:
    StatusInputs inputs = idleInputs();
    bool tickWanted = true;
    std::vector<std::string> calls;

    StatusInputs statusInputs() const override { return inputs; }
    void prepareStatusPass() override { calls.push_back("prepare"); }
    void adoptStatus(const WorkspaceStatus& status) override {
        calls.push_back("adopt " + status.line.text);
    }
    void presentStatus(const WorkspaceStatus& status) override {
        calls.push_back("present " + status.line.text);
    }
    bool elapsedTickWanted() const override { return tickWanted; }
    void hideNotice() override { calls.push_back("hide notice"); }
};

// The member order matters: the model is built from the queue and the host, so they must be
// declared first, and they are destroyed after the rig lets go of the model. Simulated time moves
// when a test advances it.
struct StatusAloneRig {
    vaveviv::core::MainQueue main{vaveviv::core::MainQueue::Time::simulated};
    StatusAloneHost host;
    std::shared_ptr<StatusModel> status = std::make_shared<StatusModel>(&main, host);
};

TEST(StatusAlone, APassPreparesDecidesAndPresentsInThatOrder) {
    StatusAloneRig t;
    // With the tick unwanted, the one explicit update accounts for the whole log.
    t.host.tickWanted = false;
    t.status->update();
    EXPECT_EQ(t.host.calls,
              (std::vector<std::string>{"prepare", "adopt Connected", "present Connected"}));
    EXPECT_EQ(t.status->statusPresentation().line.text, "Connected");
    t.host.inputs.requestPending = true;
    // The facts have changed but no pass has run. Computing returns the new answer to the caller,
    // while the stored presentation keeps the result of the last update.
    EXPECT_EQ(t.status->computeStatus().line.text, "Submitting…");
    EXPECT_EQ(t.status->statusPresentation().line.text, "Connected") << "computing changes nothing";
}

TEST(StatusAlone, TheTickPassesOnceASecondWhileWantedAndStopsWithTheWindow) {
    struct Case {
        const char* name;
        std::function<void(StatusAloneRig&)> meanwhile;
        bool ticking;
    };
    const std::vector<Case> cases = {
        {"still wanted", [](StatusAloneRig&) {}, true},
        {"no longer wanted",
         [](StatusAloneRig& t) {
             // Changing the wish is followed by updateElapsedTimer, which asks the host again and
             // stops the running timer.
             t.host.tickWanted = false;
             t.status->updateElapsedTimer();
         },
         false},
        {"the window was disposed", [](StatusAloneRig& t) { t.status->dispose(); }, false},
        {"the status was detached", [](StatusAloneRig& t) { t.status->detach(); }, false},
    };
    for (const auto& c : cases) {
        StatusAloneRig t;
        t.status->updateElapsedTimer();
        ASSERT_TRUE(t.status->elapsedTimerRunning()) << c.name;
        c.meanwhile(t);
        // Clearing the log after the change leaves out calls made while arranging, so what is
        // counted comes from the ticks alone.
        t.host.calls.clear();
        // Three ticks of three calls each, prepare, adopt and present, make the 9 expected below.
        // A stopped, disposed or detached model must make none in the same time.
        t.main.advanceBy(StatusModel::kElapsedTick * 3);
        EXPECT_EQ(t.host.calls.size(), c.ticking ? 9u : 0u) << c.name << ": a pass a second";
    }
}

TEST(StatusAlone, TheNoticeIsHiddenOnlyWhileConnectedWithNothingUnsettled) {
    struct Case {
        const char* name;
        bool connected;
        bool uncertain;
        bool hidden;
    };
    const std::vector<Case> cases = {
        {"connected", true, false, true},
        {"disconnected", false, false, false},
        {"a submission not settled", true, true, false},
    };
    for (const auto& c : cases) {
        StatusAloneRig t;
        t.host.inputs.connected = c.connected;
        t.host.inputs.submissionUncertain = c.uncertain;
        t.status->dismissNotice();
        // Accepting the dismissal makes one call to the host, the one that hides the notice, and
        // runs no status pass. A refusal leaves the log empty.
        EXPECT_EQ(t.host.calls.size(), c.hidden ? 1u : 0u) << c.name;
    }
}

} // namespace
