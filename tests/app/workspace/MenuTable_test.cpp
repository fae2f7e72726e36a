// ctest-labels: s17
// The menu bar in its Linux form and the rules that enable its commands.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "workspace/CommandWindowTestSupport.hpp"

namespace {

using namespace vaveviv::core;

// Reduces a menu to title and key label pairs that can be compared in one step. A separator
// becomes "-", and an item without a key has an empty label.
std::vector<std::pair<std::string, std::string>> itemsOf(const MenuSpec& menu) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : menu.items) {
        out.emplace_back(item.separator() ? "-" : item.title, keyLabel(item.key));
    }
    return out;
}

TEST(MenuBar, EveryTitleAndKeyLabelInLinuxForm) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    // Titles, keys, separators and their order are all compared, so adding, moving or renaming an
    // item in the bar means changing this table too.
    const std::vector<std::pair<std::string, Items>> expected = {
        {"VAVEVIV-VEZE",
         {{"About VAVEVIV-VEZE", ""}, {"Riveruvu Swarm Radar…", ""}, {"ChatGPT Accounts…", ""},
          {"-", ""}, {"Hide VAVEVIV-VEZE", "Ctrl+H"}, {"Quit VAVEVIV-VEZE", "Ctrl+Q"}}},
        {"File",
         {{"New Project…", "Ctrl+Shift+N"}, {"Open Workspace…", "Ctrl+O"},
          {"Open File…", "Ctrl+P"}, {"Go to Line…", "Ctrl+G"}, {"Project Library", "Ctrl+0"},
          {"New Conversation", "Ctrl+N"}, {"Close Window", "Ctrl+W"}}},
        {"Edit",
         {{"Undo", "Ctrl+Z"}, {"Cut", "Ctrl+X"}, {"Copy", "Ctrl+C"}, {"Paste", "Ctrl+V"},
          {"Select All", "Ctrl+A"}, {"-", ""}, {"Find in Current Page…", "Ctrl+F"}}},
        {"Workspace",
         {{"Actions…", "Ctrl+Shift+P"}, {"Command Palette…", "Ctrl+K"},
          {"Go to Symbol in File…", "Ctrl+Shift+O"}, {"Toggle Navigation", "Ctrl+B"},
          {"Model & Provider…", "Ctrl+Shift+M"}, {"Fast Switch Model…", "F3"},
          {"Cycle Execution Posture", ""}, {"Undo Last Turn Edits", "Ctrl+Alt+Z"},
          {"Preview Outbound Request", "Ctrl+Shift+I"}, {"Focus Composer", "Ctrl+L"},
          {"-", ""}, {"Chats", "Ctrl+Shift+C"}, {"Code", "Ctrl+1"}, {"Changes", "Ctrl+2"},
          {"Source Control…", "Ctrl+Shift+G"}, {"Recorded Runs", "Ctrl+3"},
          {"Walkthrough", "Ctrl+6"}, {"Run Project", "Ctrl+R"}, {"Checkpoints", "Ctrl+7"},
          {"Conversation Memory…", "Ctrl+8"}, {"Conversation Context", "Ctrl+9"},
          {"Check Code", "Ctrl+Shift+K"}, {"Saved State", ""}, {"Up Next", "Ctrl+4"},
          {"Review Request…", "Ctrl+5"}, {"Allow Operation Once", "Ctrl+Shift+A"},
          {"Deny Operation", "Ctrl+Shift+D"}, {"-", ""}, {"Engage Specialist Team…", ""},
          {"Formation Status…", ""}, {"Formation History…", ""},
          {"Inspect Latest Specialist Stream…", ""}, {"Review Latest Completion…", ""},
          {"Defer Agent Work", ""}, {"Command Recovery…", ""}, {"Agent Swarm Settings…", ""},
          {"Toggle Swarm Radar", "Ctrl+Alt+R"}, {"-", ""}, {"Back in Inspector", "Ctrl+["},
          {"Forward in Inspector", "Ctrl+]"}, {"Toggle Maximize Task Context", "Ctrl+Alt+M"},
          {"-", ""}, {"Stop ZIVI", "Ctrl+."}}},
        {"Window", {{"Minimize", "Ctrl+M"}, {"Riveruvu Swarm Radar", ""}}},
    };
    const auto& bar = menuBar();
    // The loop below uses the bar's index on `expected` as well, so differing sizes must end the
    // test before it.
    ASSERT_EQ(bar.size(), expected.size());
    for (std::size_t i = 0; i < bar.size(); ++i) {
        EXPECT_EQ(bar[i].title, expected[i].first);
        EXPECT_EQ(itemsOf(bar[i]), expected[i].second) << bar[i].title;
    }
}

TEST(MenuBar, NoTwoItemsShareAKey) {
    // Maps each key label to the first item that uses it.
    std::map<std::string, std::string> seen;
    for (const auto& menu : menuBar()) {
        for (const auto& item : menu.items) {
            const auto label = keyLabel(item.key);
            // Items without a key all have the same empty label, so without this skip the second
            // of them would be reported as a clash.
            if (label.empty()) continue;
            // `emplace` does not overwrite, and its second result is false when the label is
            // already taken. The message names the later of the two items.
            EXPECT_TRUE(seen.emplace(label, item.title).second) << label << " " << item.title;
        }
    }
}

// The rule of the bar's item titled `title`, whichever feature's row or table entry it is.
MenuValidation validateItem(std::string_view title, const MenuContext& context) {
    // Titles are matched exactly, ellipsis included, which keeps "Riveruvu Swarm Radar…" and
    // "Riveruvu Swarm Radar" apart. If a title occurred twice, the first in bar order would be
    // used.
    for (const auto& menu : menuBar()) {
        for (const auto& item : menu.items) {
            if (item.title == title) return validateMenuItem(item, context);
        }
    }
    // Marks the test as failed but lets it go on, so a mistyped title is reported by name and the
    // caller receives a default result.
    ADD_FAILURE() << "no item " << title;
    return {};
}

// A workspace window's own facts, without its features.
MenuContext withWorkspace(WorkspaceActionState state = {}) {
    // The null second member means that no features are attached, so the rules can use only the
    // given state. The launcher's fields keep their defaults.
    return vaveviv::testing::CommandWindow::menuOf(CommandContext{std::move(state), nullptr});
}

TEST(MenuValidation, LauncherOnlyDisablesWorkspaceCommandsButKeepsPaletteAndFind) {
    // No workspace is set in this context, so whatever is enabled below is enabled by the launcher
    // or needs neither.
    MenuContext launcher;
    launcher.launcherIsKey = true;
    launcher.launcherShowingProjects = true;
    for (const char* action : {"Chats", "Focus Composer", "Stop ZIVI", "New Conversation",
                               "Preview Outbound Request", "Run Project"}) {
        EXPECT_FALSE(validateItem(action, launcher).enabled);
    }
    EXPECT_TRUE(validateItem("Command Palette…", launcher).enabled);
    EXPECT_TRUE(validateItem("Actions…", launcher).enabled);
    // The item is looked up under its title in the bar, while the validation returns the title to
    // display. That one changes to "Find Projects…" while the launcher shows its projects.
    const auto find = validateItem("Find in Current Page…", launcher);
    EXPECT_TRUE(find.enabled);
    EXPECT_EQ(find.title, "Find Projects…");
    EXPECT_EQ(findTarget(launcher), FindTarget::launcherSearch);
    // A sheet over the launcher takes its search away, although nothing else in the context has
    // changed.
    launcher.launcherHasSheet = true;
    EXPECT_FALSE(validateItem("Find in Current Page…", launcher).enabled);
}

TEST(MenuValidation, BeforeHelloOnlyLocalCommandsAreEnabled) {
    // The default state is not ready, which stands for a window whose engine has not answered yet.
    const auto context = withWorkspace();
    for (const char* action : {"Preview Outbound Request", "Undo Last Turn Edits",
                               "Formation Status…", "Command Recovery…"}) {
        EXPECT_FALSE(validateItem(action, context).enabled);
    }
    for (const char* action : {"Chats", "Code", "Focus Composer", "Cycle Execution Posture"}) {
        EXPECT_TRUE(validateItem(action, context).enabled);
    }
    WorkspaceActionState connected;
    connected.ready = true;
    EXPECT_TRUE(validateItem("Preview Outbound Request", withWorkspace(connected)).enabled);
    EXPECT_TRUE(validateItem("Undo Last Turn Edits", withWorkspace(connected)).enabled);
    // Running work swaps two commands: undoing the last turn was enabled a moment ago and is now
    // refused, while stopping is allowed.
    connected.hasWork = true;
    EXPECT_FALSE(validateItem("Undo Last Turn Edits", withWorkspace(connected)).enabled);
    EXPECT_TRUE(validateItem("Stop ZIVI", withWorkspace(connected)).enabled);
}

TEST(MenuValidation, CapabilitiesDecideRunProjectAndCheckpoints) {
    WorkspaceActionState state;
    state.ready = true;
    // Being ready is not enough: without the capability the project cannot be run.
    EXPECT_FALSE(validateItem("Run Project", withWorkspace(state)).enabled);
    state.capabilities = {"project-run-v1", "checkpoints-v1"};
    // Readiness is switched off to show that, for these two commands, the capabilities alone
    // decide.
    state.ready = false;
    EXPECT_TRUE(validateItem("Run Project", withWorkspace(state)).enabled);
    EXPECT_TRUE(validateItem("Checkpoints", withWorkspace(state)).enabled);
}

TEST(MenuValidation, DeferTitleFollowsStateEvenWhenDisabled) {
    vaveviv::testing::CommandWindow window;
    // The status is adopted without connecting the window, so the command has a deferred state to
    // show but cannot be used.
    window.model->swarm().adoptDeferStatus({{"deferred", true}});
    const auto result = validateItem("Defer Agent Work", window.menu());
    EXPECT_FALSE(result.enabled);
    EXPECT_EQ(result.title, "Resume Agent Work");
    // Without a workspace there is no state to follow, and the title stays as it is in the bar.
    EXPECT_EQ(validateItem("Defer Agent Work", MenuContext{}).title, "Defer Agent Work");
}

TEST(MenuValidation, ASheetDisablesConversationHistoryAndFormationCommands) {
    vaveviv::testing::CommandWindow window;
    // The connection and the setting adopted next put the window into a state where all five
    // commands are enabled. The first loop confirms it, since otherwise the second could pass for
    // the wrong reason.
    window.connectWith({"conversations"});
    window.model->swarm().adoptSettings({{"diridu", true}});
    // The screen's inspector has a page to go back to and one to go forward to.
    const auto menu = [&] {
        auto context = window.context();
        // Index 1 of 3 leaves one page on either side, 0 and 2, so going back and going forward
        // are both possible.
        context.window.inspectionIndex = 1;
        context.window.inspectionCount = 3;
        return vaveviv::testing::CommandWindow::menuOf(std::move(context));
    };
    for (const char* action : {"New Conversation", "Back in Inspector", "Forward in Inspector",
                               "Engage Specialist Team…", "Formation History…"}) {
        EXPECT_TRUE(validateItem(action, menu()).enabled) << action;
    }
    // The sheet is the only thing that changes between the two loops, so it alone accounts for the
    // commands being disabled.
    window.view.sheet = true;
    for (const char* action : {"New Conversation", "Back in Inspector", "Forward in Inspector",
                               "Engage Specialist Team…", "Formation History…"}) {
        EXPECT_FALSE(validateItem(action, menu()).enabled) << action;
    }
}

TEST(MenuValidation, FindTitleFollowsWhatIsShowing) {
    WorkspaceActionState state;
    state.isMemoryKeyWindow = true;
    EXPECT_EQ(validateItem("Find in Current Page…", withWorkspace(state)).title,
              "Find Conversation Memory…");
    // Clears the memory window flag first, so that the next title comes only from the inspector's
    // state.
    state = {};
    state.showingInspector = state.contextPanelVisible = state.walkthroughVisible = true;
    const auto walk = validateItem("Find in Current Page…", withWorkspace(state));
    EXPECT_EQ(walk.title, "Filter Walkthrough Activity…");
    EXPECT_TRUE(walk.enabled);
    // With neither a launcher nor a workspace there is nothing to search: the item keeps its own
    // title and is disabled.
    const auto none = validateItem("Find in Current Page…", MenuContext{});
    EXPECT_EQ(none.title, "Find in Current Page…");
    EXPECT_FALSE(none.enabled);
    // An item whose title does not depend on the state gets its title from the bar back unchanged.
    EXPECT_EQ(validateItem("Open Workspace…", MenuContext{}).title, "Open Workspace…");
}

TEST(MenuValidation, ServicesThisBuildLacksStayDisabled) {
    // The context is empty here and in the checks after the loop, which are enabled. A missing
    // workspace is therefore not enough to disable a command.
    for (const char* action : {"New Project…", "Riveruvu Swarm Radar…", "Toggle Swarm Radar"}) {
        EXPECT_FALSE(validateItem(action, MenuContext{}).enabled);
    }
    EXPECT_TRUE(validateItem("About VAVEVIV-VEZE", MenuContext{}).enabled);
    EXPECT_TRUE(validateItem("ChatGPT Accounts…", MenuContext{}).enabled);
    EXPECT_TRUE(validateItem("Project Library", MenuContext{}).enabled);
}

TEST(PostureCycle, WrapsFromTheFifthToTheFirst) {
    // The names here are written "acceptEdits" and "fullAccess", not with hyphens as in the raw
    // values of `ExecutionPostureStop`.
    EXPECT_EQ(nextPosture("ask"), "acceptEdits");
    EXPECT_EQ(nextPosture("autoReview"), "fullAccess");
    EXPECT_EQ(nextPosture("fullAccess"), "ask");
    // A name that is not in the cycle leads to "ask", the same result as stepping on from the last
    // posture.
    EXPECT_EQ(nextPosture("unknown"), "ask");
}

} // namespace
