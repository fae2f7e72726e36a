// ctest-labels: s19
// The palette's action list: its order by index, its conditions, its shortcut labels, and the
// commands its entries hand to their dispatcher.
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandLabels.hpp"
#include "workspace/CommandWindowTestSupport.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"

namespace {

using vaveviv::core::buildWorkspaceActions;
using vaveviv::core::ExecutionPostureStop;
using vaveviv::core::shortcutLabel;
using vaveviv::core::WorkspaceAction;
using vaveviv::core::CommandContext;
using vaveviv::core::WorkspaceCommandArgument;
using S = ExecutionPostureStop;

using vaveviv::testing::CommandWindow;
using vaveviv::testing::indexOf;
using vaveviv::testing::titles;

// Every capability the list reads except task continuation, a conversation shown, work that
// may be deferred, and the task context in the inspector.
struct ConnectedWindow : CommandWindow {
    // The capabilities are fixed here, before any test builds a list. task-continuation-v1 is left
    // out, so tests that want "Continue work" insert it into the client themselves and then build.
    ConnectedWindow() {
        connectWith({"model-selection-v1", "daz-ci-gate-v1", "agent-profiles-v1",
                     "project-run-v1", "checkpoints-v1", "file-search-v1", "runtime-state-v1",
                     "conversations", "conversation-memory-v1", "conversation-context-v1"});
        // Enabled without a deferred flag gives "Defer Agent Work"; a status that also has
        // deferred set to true gives "Resume Agent Work" in its place.
        model->swarm().adoptDeferStatus({{"enabled", true}});
        model->layout().enterBrowsing(false);
    }
    // The screen's own fact: its reasoning picker is enabled.
    CommandContext context() const {
        // The base's context is taken into a local value and changed there, so a test can alter
        // what it gets without changing what the next call returns.
        auto c = CommandWindow::context();
        c.window.reasoningPickerEnabled = true;
        return c;
    }
};

// The whole vector is compared, so an additional, absent or swapped title fails. An entry added to
// the palette under these conditions must be added here at its exact place.
TEST(WorkspaceActions, ConnectedWindowListsEveryEntryInItsPlace) {
    const ConnectedWindow w;
    // The empty dispatcher is enough because no entry is performed; only titles are read.
    const auto actions = buildWorkspaceActions(w.context(), {});
    const std::vector<std::string> expected = {
        "Cycle Execution Posture (Auto-Review \u2192 Full Access)",
        "New Conversation",
        "Saved State",
        "Conversation Context",
        "Conversation Memory\u2026",
        "Checkpoints",
        "Run Project",
        "Inspect Latest Specialist Stream\u2026",
        "Formation History\u2026",
        "Formation Status\u2026",
        "Agent Swarm Settings\u2026",
        "Command Recovery\u2026",
        "Defer Agent Work",
        "Run VAVEVIV-DAZ CI Gate",
        "Preview Outbound Request & KV-Cache Manifest",
        "Inspect Turn Receipts & Honest Cost Ledger",
        "Undo Last Turn File Mutations",
        "Open File\u2026",
        "Choose Model & Provider\u2026",
        "Change Reasoning Level\u2026",
        "Open Workspace\u2026",
        "Open Workspace in Terminal",
        "Focus Composer",
        "Show Chats",
        "Show Files",
        "Show Changes",
        "Open Source Control Window\u2026",
        "Show Recorded Runs",
        "Show Walkthrough",
        "Show Up Next",
        "Toggle Navigation",
        "Go to Line\u2026",
        "Go to Symbol in File\u2026",
        "Command Palette\u2026",
        "Refresh Current Destination",
        "Set Posture: Ask",
        "Set Posture: Accept Edits",
        "Set Posture: Plan",
        "Set Posture: Full Access",
        "Project Library\u2026",
        "New Project\u2026",
        "ChatGPT Connection\u2026",
        "Riveruvu Swarm Radar\u2026",
        "Set Profile: Ruzedozev Architect",
        "Set Profile: Strict CI Guardian",
        "Set Profile: Fast Patch",
        "Set Profile: Research Read-Only",
        "Reload Inspected Content",
        "Maximize Task Context",
    };
    // Four postures are listed, not five: the window is at Auto-Review, as the first title shows,
    // and the current posture has no "Set Posture" entry.
    EXPECT_EQ(titles(actions), expected);
}

// Checks a sample of entries by title, then the label conversion on its own. "Open Workspace in
// Terminal" covers an entry without a shortcut, whose label is empty.
TEST(WorkspaceActions, ShortcutsReadInTheMenusKeyLabels) {
    const ConnectedWindow w;
    const auto actions = buildWorkspaceActions(w.context(), {});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Cycle Execution Posture (Auto-Review \u2192 Full Access)", "Shift+Tab"},
        {"Command Palette\u2026", "Ctrl+K"},
        {"Go to Symbol in File\u2026", "Ctrl+Shift+O"},
        {"Choose Model & Provider\u2026", "F3 / Ctrl+Shift+M"},
        {"Undo Last Turn File Mutations", "Ctrl+Alt+Z"},
        {"Maximize Task Context", "Ctrl+Alt+M"},
        {"Riveruvu Swarm Radar\u2026", "Ctrl+Alt+R"},
        {"Show Files", "Ctrl+1"},
        {"Open Workspace in Terminal", ""},
    };
    for (const auto& [title, shortcut] : expected) {
        const auto index = indexOf(actions, title);
        // indexOf returns -1 for an unknown title, and as a std::size_t that would be a huge
        // index. The assertion has to end the test before the cast below.
        ASSERT_GE(index, 0) << title;
        EXPECT_EQ(actions[static_cast<std::size_t>(index)].shortcut, shortcut) << title;
    }
    // The command sign becomes "Ctrl+" and the key after it stays as it is, also for punctuation.
    // An empty shortcut gives an empty label, not a lone "Ctrl+".
    EXPECT_EQ(shortcutLabel("\u2318."), "Ctrl+.");
    EXPECT_EQ(shortcutLabel("\u2318["), "Ctrl+[");
    EXPECT_EQ(shortcutLabel(""), "");
}

// Each case gets a fresh window and states only how the first title begins. A window that is not
// ready offers the reconnect only if its engine is not running and it is not closing.
TEST(WorkspaceActions, ReconnectComesFirstAndNeverWithTheStatusCheck) {
    struct Case {
        const char* name;
        bool ready;
        bool running;
        bool closing;
        bool uncertain;
        bool checking;
        std::string first;
    };
    // The first case is also uncertain, and there the reconnect wins over the status check. In the
    // last case the check is already under way, so it is not offered again and the cycle entry
    // leads.
    const std::vector<Case> cases = {
        {"exited engine", false, false, false, true, false, "Reconnect Workspace"},
        {"engine still starting", false, true, false, false, false, "Cycle"},
        {"closing", false, false, true, false, false, "Cycle"},
        {"uncertain submission", true, true, false, true, false, "Check Instruction Status"},
        {"check running", true, true, false, true, true, "Cycle"},
    };
    for (const auto& c : cases) {
        CommandWindow w;
        if (c.ready) w.connect();
        // Set after connect(), so the value from the table holds whatever connecting did to the
        // client.
        w.client->running = c.running;
        if (c.closing) w.model->setClosing();
        if (c.uncertain) w.loseSubmission(c.checking);
        const auto actions = buildWorkspaceActions(w.context(), {});
        // A prefix is compared because the cycle entry's full title also names the current and the
        // next posture.
        EXPECT_TRUE(actions.front().title.starts_with(c.first)) << c.name;
        // Looking at the first entry alone would not notice the other one further down, so the
        // whole list is searched for both.
        const bool both = indexOf(actions, "Reconnect Workspace") >= 0 &&
                          indexOf(actions, "Check Instruction Status") >= 0;
        EXPECT_FALSE(both) << c.name;
    }
}

TEST(WorkspaceActions, IndexesNotNeighboursFixTheOrder) {
    ConnectedWindow w;
    // Taking the capability away after construction leaves all other conditions as in the full
    // list, so any shift comes from the absent gate entry.
    w.client->capabilityNames.erase("daz-ci-gate-v1");
    const auto actions = buildWorkspaceActions(w.context(), {});
    EXPECT_EQ(indexOf(actions, "Run VAVEVIV-DAZ CI Gate"), -1);
    // In the full list the preview stands three places before "Open File…". With the gate entry
    // gone it stands directly after it, so its place does not follow from the entries beside it.
    EXPECT_EQ(indexOf(actions, "Preview Outbound Request & KV-Cache Manifest"),
              indexOf(actions, "Open File\u2026") + 1);
}

// One running record is enough to swap the entries, and they do not share a place: stop comes at
// position 1, right behind the first entry, while undo stands far down the idle list.
TEST(WorkspaceActions, RunningWorkOffersStopInsteadOfUndo) {
    ConnectedWindow w;
    recordRuns(w, {vaveviv::testing::runRecord("r1", "running")});
    const auto actions = buildWorkspaceActions(w.context(), {});
    EXPECT_EQ(indexOf(actions, "Undo Last Turn File Mutations"), -1);
    EXPECT_EQ(indexOf(actions, "Stop All Work"), 1);
}

// Walks through all five stops with a new window each time, so no posture carries over from the
// round before.
TEST(WorkspaceActions, EveryStopHasExactlyFourOthersToSet) {
    for (const auto stop : {S::ask, S::acceptEdits, S::plan, S::autoReview, S::fullAccess}) {
        ConnectedWindow w;
        w.model->posture().applyPosture(S{stop}, false);
        const auto actions = buildWorkspaceActions(w.context(), {});
        std::vector<std::string> set;
        for (const auto& a : actions)
            if (a.title.starts_with("Set Posture: ")) set.push_back(a.title);
        // Five stops less the current one leave four. The count does not tell which one is left
        // out, so the check below looks for the current stop's own label.
        ASSERT_EQ(set.size(), 4u) << stop;
        const auto own = "Set Posture: " + std::string(vaveviv::core::postureLabel(S{stop}));
        EXPECT_EQ(std::count(set.begin(), set.end(), own), 0) << own;
    }
    ConnectedWindow w;
    w.model->posture().applyPosture(S{S::ask}, false);
    const auto actions = buildWorkspaceActions(w.context(), {});
    const auto& accept = actions[static_cast<std::size_t>(indexOf(actions, "Set Posture: Accept Edits"))];
    // Both spellings are keywords. The title holds only the form with a space, and a hyphen in a
    // query is matched literally, so "accept-edits" is found through its keyword.
    EXPECT_EQ(accept.keywords,
              (std::vector<std::string>{"posture", "mode", "accept-edits", "accept edits"}));
    // The cycle title follows the posture in force: from Ask the next stop is Accept Edits, while
    // the default window shows Auto-Review and Full Access.
    EXPECT_EQ(actions.front().title, "Cycle Execution Posture (Ask \u2192 Accept Edits)");
}

// The window facts are changed in the local context, not in the window, so each step below builds
// on the facts set before it.
TEST(WorkspaceActions, FindWinsOverFilterAndASheetRemovesTheInspectorEntries) {
    ConnectedWindow w;
    auto s = w.context();
    s.window.inspectorVisible = true;
    s.window.documentViewHidden = true;
    // The conditions for find and for the walkthrough filter now hold together. Find is offered
    // and the filter is not, which the exact tail below proves.
    s.window.walkthroughVisible = true;
    // Index 1 of 3 counts from zero, so there is a page on either side and both back and forward
    // are offered.
    s.window.inspectionIndex = 1;
    s.window.inspectionCount = 3;
    auto list = titles(buildWorkspaceActions(s, {}));
    const std::vector<std::string> tail(list.end() - 5, list.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Reload Inspected Content", "Maximize Task Context",
                                              "Back in Inspector", "Forward in Inspector",
                                              "Find in Current Page"}));

    // Only the inspector's visibility changes. With find no longer possible, the filter takes the
    // last place.
    s.window.inspectorVisible = false;
    list = titles(buildWorkspaceActions(s, {}));
    EXPECT_EQ(list.back(), "Filter Walkthrough Activity");

    s.window.hasSheet = true;
    // The context is not taken again after this toggle, yet the next list has the restore title.
    // The maximized state is therefore read from the layout when the list is built, unlike the
    // window facts copied earlier.
    w.model->layout().toggleMaximizeContext();
    list = titles(buildWorkspaceActions(s, {}));
    EXPECT_EQ(list.back(), "Restore Task Context Size");
    for (const auto* absent : {"Back in Inspector", "Forward in Inspector", "Find in Current Page",
                               "Filter Walkthrough Activity"})
        EXPECT_EQ(std::count(list.begin(), list.end(), absent), 0) << absent;
}

TEST(WorkspaceActions, DecisionsContinuationAndConditionalSwarmEntries) {
    ConnectedWindow w;
    w.failLatestRun();
    w.awaitDecision();
    // These two settings bring in the completion review and the specialist team entries, neither
    // of which is in the list of the plain connected window.
    w.model->swarm().adoptSettings({{"criticalCompletionReview", true}, {"diridu", true}});
    // Replaces the status adopted by the constructor, which had no deferred flag; the entry
    // changes from defer to resume.
    w.model->swarm().adoptDeferStatus({{"enabled", true}, {"deferred", true}});
    auto actions = buildWorkspaceActions(w.context(), {});
    EXPECT_EQ(indexOf(actions, "Continue work"), -1) << "no task-continuation-v1";
    w.client->capabilityNames.insert("task-continuation-v1");
    // A built list is a snapshot, so it has to be built again after the capability is added.
    actions = buildWorkspaceActions(w.context(), {});
    const auto list = titles(actions);
    // "Continue work" goes before the cycle entry and the four decision entries directly after it,
    // so the first six titles cover both placements.
    const std::vector<std::string> head(list.begin(), list.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "Continue work", "Cycle Execution Posture (Auto-Review \u2192 Full Access)",
                        "Allow Operation Once", "Allow Operation for Session", "Deny Operation",
                        "Review Request\u2026"}));
    EXPECT_GE(indexOf(actions, "Resume Agent Work"), 0);
    EXPECT_EQ(indexOf(actions, "Defer Agent Work"), -1);
    EXPECT_GE(indexOf(actions, "Review Latest Completion\u2026"), 0);
    EXPECT_GE(indexOf(actions, "Engage Specialist Team\u2026"), 0);
}

// The dispatcher only records, so performing an entry changes nothing in the window. What counts
// is the command name and the argument each entry carries.
TEST(WorkspaceActions, EntriesHandTheirCommandAndArgumentToTheDispatcher) {
    std::vector<std::pair<std::string, WorkspaceCommandArgument>> rows;
    ConnectedWindow w;
    // Capability and failed run must both be there before the list is built, or it would have no
    // "Continue work" to perform.
    w.client->capabilityNames.insert("task-continuation-v1");
    w.failLatestRun();
    const auto actions = buildWorkspaceActions(
        w.context(),
        [&](const std::string& row, const WorkspaceCommandArgument& a) { rows.emplace_back(row, a); });
    const auto run = [&](const std::string& title) {
        const auto index = indexOf(actions, title);
        // A failed assertion leaves only this lambda, not the test. The row count checked after
        // the calls then stops the test before the rows are indexed.
        ASSERT_GE(index, 0) << title;
        actions[static_cast<std::size_t>(index)].perform();
    };
    run("Cycle Execution Posture (Auto-Review \u2192 Full Access)");
    run("Set Posture: Plan");
    run("Set Profile: Fast Patch");
    run("Continue work");
    run("Command Palette\u2026");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].first, "posture.cycle");
    // The cycle entry carries its target, the posture named after the arrow in its title, so the
    // dispatcher need not work out the next stop.
    EXPECT_EQ(rows[0].second.posture, S{S::fullAccess});
    EXPECT_EQ(rows[1].second.posture, S{S::plan});
    EXPECT_EQ(rows[2].first, "window.setProfile");
    EXPECT_EQ(rows[2].second.text, "fast-patch");
    EXPECT_EQ(rows[3].first, "drafts.continue");
    // The continuation names the run to go on from, here the one that failLatestRun recorded.
    EXPECT_EQ(rows[3].second.continuation->run, "run-1");
    EXPECT_EQ(rows[4].first, "window.commandPalette");
}

} // namespace

// Rows whose menu item and palette entry follow one rule: in every state the window can be in,
// the menu bar enables the item exactly when the palette, built at the same moment, offers it.
TEST(WorkspaceActions, WhatThePaletteOffersTheMenuBarEnablesInEveryState) {
    // Palette entries and menu items use the same command names, which is what lets the two be
    // compared. A command belongs here only if both sides follow the same condition.
    const std::set<std::string> oneRule = {
        "approvals.review",      "approvals.allowOnce",  "approvals.deny",
        "inspector.memory",      "inspector.context",    "inspector.checkCode",
        "inspector.savedState",  "runControl.stop",      "posture.undoLastTurn",
        "drafts.queue",          "projectRun.show",      "conversations.checkpoints",
        "window.openFile",       "window.requestPreview"};
    // Five independent facts give 32 combinations, one bit each. Shape 13 is 1 + 4 + 8: connected,
    // waiting and working, with no sheet and no code file.
    for (unsigned shape = 0; shape < 32; ++shape) {
        const bool connected = shape & 1u, sheet = shape & 2u, waiting = shape & 4u,
                   working = shape & 8u, codeFile = shape & 16u;
        CommandWindow w;
        if (connected)
            w.connectWith({"file-search-v1", "project-run-v1", "checkpoints-v1",
                           "conversation-memory-v1", "conversation-context-v1",
                           "runtime-state-v1", "dazazod-check-v1", "conversations"});
        if (working) recordRuns(w, {vaveviv::testing::runRecord("r1", "running")});
        if (waiting) w.awaitDecision();
        if (codeFile) w.model->inspector().setInspected("src/a.rs", false);
        w.view.sheet = sheet;

        std::set<std::string> offered;
        // Taken once, after the window is fully set up, and used for both palette and menu bar, so
        // a difference can only come from their rules.
        const auto context = w.context();
        for (const auto& action : buildWorkspaceActions(
                 context, [&](const std::string& row, const WorkspaceCommandArgument&) {
                     // Performing an entry is how its command name is learned. The dispatcher runs
                     // nothing, so going through the whole list leaves the window in the same
                     // state.
                     offered.insert(row);
                 }))
            action.perform();
        std::set<std::string> checked;
        for (const auto& menu : vaveviv::core::menuBar()) {
            for (const auto& item : menu.items) {
                // Items outside the set may follow other rules and are passed over, as are their
                // palette commands, which stay in "offered" without being compared.
                if (!oneRule.contains(item.command)) continue;
                checked.insert(item.command);
                EXPECT_EQ(vaveviv::core::validateMenuItem(item, CommandWindow::menuOf(context))
                              .enabled,
                          offered.contains(item.command))
                    << item.command << " in shape " << shape;
            }
        }
        // The loop compares only items it finds. Without this check a command with no menu item
        // would be skipped and the test would still pass.
        EXPECT_EQ(checked, oneRule) << "every row has its menu item";
    }
}
