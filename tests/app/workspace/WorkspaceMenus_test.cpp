// ctest-labels: s20
// The workspace options menu and the row menus as data: which items a state offers, which of
// them can be chosen, the posture title, the profile check mark and the Git items per row flags.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/WorkspaceMenus.hpp"

namespace {

using namespace vaveviv::core;

// Titles in order, "-" for a separator.
std::vector<std::string> menuTitles(const std::vector<WorkspaceMenuItem>& items) {
    std::vector<std::string> out;
    // Reads the top level and does not go down into submenus, so the profile rows need a check of
    // their own. Writing "-" for a separator lets one vector comparison cover both the wording and
    // the place of each group break.
    for (const auto& entry : items) out.push_back(entry.separator() ? "-" : entry.title);
    return out;
}

std::set<std::string> disabled(const std::vector<WorkspaceMenuItem>& items) {
    std::set<std::string> out;
    // Goes through the flattened menu, so a row inside a submenu is reported as well as a
    // top-level item. The set drops order and repeats: two disabled items with the same title
    // would show up as one.
    for (const auto* entry : flattenedMenu(items))
        if (!entry->enabled) out.insert(entry->title);
    return out;
}

// The baseline in which no item is disabled; the options menu tests start from it and change the
// few fields they are about. Work and posture are not set here and keep the defaults of the type.
// With that default posture the menu reads "(Full Access)", the title the posture table below
// pairs with autoReview.
WorkspaceOptionsState readyState() {
    WorkspaceOptionsState s;
    s.connected = true;
    s.capabilities = {"agent-profiles-v1", "daz-ci-gate-v1", "model-selection-v1"};
    s.hasConversation = true;
    s.canShowContext = true;
    s.canShowSavedState = true;
    s.canOpenFile = true;
    s.activeProfileID = "ruzedozev-architect";
    return s;
}

// 35 entries: 32 items and three separators. The shortcut is part of the title, so a changed key
// binding breaks the comparison just as a renamed or moved item does.
const std::vector<std::string> kFullMenu = {
    "Chats (Ctrl+Shift+C)",
    "Files (Ctrl+1)",
    "Changes / Diffs (Ctrl+2)",
    "Open Source Control Window\u2026 (Ctrl+Shift+G)",
    "Recorded Runs (Ctrl+3)",
    "-",
    "Walkthrough (Ctrl+6)",
    "Up Next Queue (Ctrl+4)",
    "Checkpoints\u2026",
    "Conversation Context",
    "Saved State",
    "Conversation Memory\u2026",
    "Open in Terminal",
    "Command Recovery\u2026",
    "Agent Swarm Settings\u2026",
    "Turn Receipts & Cost Ledger",
    "Outbound Request Preview (Ctrl+Shift+I)",
    "Riveruvu Swarm Radar\u2026 (Ctrl+Alt+R)",
    "-",
    "New Conversation",
    "Quick Open File\u2026 (Ctrl+P)",
    "Command Palette\u2026 (Ctrl+K)",
    "Choose Model & Provider\u2026 (Ctrl+Shift+M)",
    "Cycle Execution Posture (Full Access)",
    "Agent Profile (VAVEVIV-DAZ)",
    "Run VAVEVIV-DAZ CI Gate",
    "Undo Last Turn (Ctrl+Alt+Z)",
    "Refresh Current View",
    "-",
    "Open Workspace\u2026 (Ctrl+O)",
    "New Project\u2026 (Ctrl+Shift+N)",
    "Project Library\u2026 (Ctrl+0)",
    "Account\u2026",
    "Maximize / Restore Context",
    "Hide Sidebar (Ctrl+B)",
};

TEST(WorkspaceOptionsMenu, OffersEveryItemInOrderWhenReady) {
    const auto menu = workspaceOptionsMenu(readyState());
    EXPECT_EQ(menuTitles(menu), kFullMenu);
    // Separators do not count in the flattened list, while an item with a submenu counts along
    // with its rows: 35 titles less 3 separators make 32, and the four rows under Agent Profile
    // bring that to 36.
    EXPECT_EQ(flattenedMenu(menu).size(), 32u + 4u) << "32 items and four profile rows";
    EXPECT_TRUE(disabled(menu).empty());
}

TEST(WorkspaceOptionsMenu, OptionalItemsFollowTheConversationAndTheCapabilities) {
    auto s = readyState();
    // canShowContext and canShowSavedState are still true, yet both items disappear: without a
    // conversation they are left out, not shown as disabled.
    s.hasConversation = false;
    s.capabilities = {"model-selection-v1"};
    auto expected = kFullMenu;
    // Takes four titles out of the copy, which leaves 28 items and the three separators. Each
    // group keeps some items, so no two separators end up next to each other.
    std::erase_if(expected, [](const std::string& title) {
        return title == "Conversation Context" || title == "Saved State" ||
               title == "Agent Profile (VAVEVIV-DAZ)" || title == "Run VAVEVIV-DAZ CI Gate";
    });
    EXPECT_EQ(menuTitles(workspaceOptionsMenu(s)), expected) << "separators stay where they are";
}

TEST(WorkspaceOptionsMenu, EnabledSetsFollowTheConnectionAndTheWork) {
    // hasConversation and the capabilities stay as in the baseline, so the items remain in the
    // menu and only their enabled state changes.
    auto notReady = readyState();
    notReady.connected = false;
    notReady.canShowContext = false;
    notReady.canShowSavedState = false;
    notReady.canOpenFile = false;
    // Seventeen titles: thirteen top-level items and the four profile rows. The parent item "Agent
    // Profile (VAVEVIV-DAZ)" is not among them, so it stays enabled while its rows do not.
    EXPECT_EQ(disabled(workspaceOptionsMenu(notReady)),
              (std::set<std::string>{
                  "Open Source Control Window\u2026 (Ctrl+Shift+G)", "Checkpoints\u2026",
                  "Conversation Context", "Saved State", "Conversation Memory\u2026",
                  "Command Recovery\u2026", "Agent Swarm Settings\u2026",
                  "Turn Receipts & Cost Ledger", "Outbound Request Preview (Ctrl+Shift+I)",
                  "New Conversation", "Quick Open File\u2026 (Ctrl+P)", "Run VAVEVIV-DAZ CI Gate",
                  "Undo Last Turn (Ctrl+Alt+Z)", "Ruzedozev Architect (Default)",
                  "Strict CI Guardian", "Fast Patch", "Research Read-Only"}))
        << "the model item follows only the capability";

    auto working = readyState();
    // The connection is still up, so this isolates what running work blocks: starting a new
    // conversation and undoing the last turn. The CI gate and the profile rows stay enabled.
    working.hasWork = true;
    EXPECT_EQ(disabled(workspaceOptionsMenu(working)),
              (std::set<std::string>{"New Conversation", "Undo Last Turn (Ctrl+Alt+Z)"}));

    auto noModels = readyState();
    // Losing this capability disables the item but keeps it in the menu, unlike the profile and
    // gate capabilities, whose items vanish.
    noModels.capabilities.erase("model-selection-v1");
    EXPECT_EQ(disabled(workspaceOptionsMenu(noModels)),
              (std::set<std::string>{"Choose Model & Provider\u2026 (Ctrl+Shift+M)"}));
}

TEST(WorkspaceOptionsMenu, ThePostureItemNamesTheNextStop) {
    struct Case {
        ExecutionPostureStop::Value active;
        const char* title;
        const char* next;
    };
    using Stop = ExecutionPostureStop;
    // The stops form a ring, so the next stop of one row is the active stop of the row after it,
    // and fullAccess leads back to ask. The title carries the readable name and the argument the
    // identifier of that same next stop.
    const Case cases[] = {
        {Stop::ask, "Cycle Execution Posture (Accept Edits)", "accept-edits"},
        {Stop::acceptEdits, "Cycle Execution Posture (Plan)", "plan"},
        {Stop::plan, "Cycle Execution Posture (Auto-Review)", "auto-review"},
        {Stop::autoReview, "Cycle Execution Posture (Full Access)", "full-access"},
        {Stop::fullAccess, "Cycle Execution Posture (Ask)", "ask"},
    };
    for (const auto& c : cases) {
        auto s = readyState();
        s.activePosture = {c.active};
        const auto menu = workspaceOptionsMenu(s);
        // Looks the item up by its command because the title is the part that varies from case to
        // case.
        const auto found = std::ranges::find(menu, WorkspaceMenuCommand::cyclePosture,
                                             &WorkspaceMenuItem::command);
        // An ASSERT, since the lines below dereference the iterator and must not run if the item
        // is missing.
        ASSERT_NE(found, menu.end());
        EXPECT_EQ(found->title, c.title);
        EXPECT_EQ(found->argument, c.next);
    }
}

TEST(WorkspaceOptionsMenu, MarksOnlyTheActiveBuiltInProfile) {
    // Flattens each submenu row into one string, so title, check mark, symbol and argument are
    // compared together. With "strict-ci" active, the second row becomes "Strict CI Guardian *
    // checkmark.circle.fill strict-ci", while an unchecked row has no star and the plain "circle"
    // symbol.
    const auto rows = [](const std::string& active) {
        auto s = readyState();
        s.activeProfileID = active;
        const auto menu = workspaceOptionsMenu(s);
        const auto found = std::ranges::find(menu, std::string("Agent Profile (VAVEVIV-DAZ)"),
                                             &WorkspaceMenuItem::title);
        EXPECT_EQ(found->submenuTitle, "Agent Profile");
        // The parent carries no command of its own; the profile identifier to switch to sits in
        // the argument of each row.
        EXPECT_EQ(found->command, WorkspaceMenuCommand::none);
        std::vector<std::string> out;
        for (const auto& row : found->submenu)
            out.push_back(row.title + (row.checked ? " *" : "") + " " + row.symbol + " " +
                          row.argument);
        return out;
    };
    EXPECT_EQ(rows("strict-ci"),
              (std::vector<std::string>{
                  "Ruzedozev Architect (Default) circle ruzedozev-architect",
                  "Strict CI Guardian * checkmark.circle.fill strict-ci",
                  "Fast Patch circle fast-patch",
                  "Research Read-Only circle research-readonly"}));
    // An active identifier that none of the four rows carries leaves all of them unchecked; the
    // row titled "(Default)" is not marked in its place.
    for (const auto& row : rows("workspace-profile")) EXPECT_EQ(row.find('*'), std::string::npos);
    // Index 1 is the Strict CI Guardian row, the one that a comparison ignoring case would have
    // marked.
    EXPECT_EQ(rows("Strict-CI")[1].find('*'), std::string::npos) << "identifiers match exactly";
}

// A changed file whose path and name stay fixed, so that the flags are the only thing that differs
// between cases.
SidebarEntry change(Json flags) { return {"src/app.ts", "app.ts", "", "", std::move(flags)}; }

TEST(NavigationEntryMenu, ChangeRowsOfferTheGitItemsTheirFlagsAllow) {
    // The part of the menu that does not depend on the flags. It begins with a separator, so a row
    // with no Git items is expected to open with "-".
    const std::vector<std::string> tail = {
        "-", "View Working Tree Diff", "View Staged Diff", "Open File", "Run Code Check (Dazazod)",
        "-", "Copy Relative Path", "Reveal in Files", "Open in Terminal"};
    // Takes the head by value and appends the shared tail to that copy, so the cases cannot affect
    // one another.
    const auto with = [&tail](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* name;
        Json flags;
        std::vector<std::string> titles;
    };
    // Staged allows Unstage, and unstaged allows both Stage and Discard. Untracked takes Discard
    // away again: a new file is flagged unstaged too, yet offers Stage alone. A flag counts only
    // if it is a real Boolean, so "true", 1 and null all act as absent, and flags that are an
    // array instead of an object give the same menu as no flags.
    const Case cases[] = {
        {"staged and modified again", {{"staged", true}, {"unstaged", true}},
         with({"Stage File", "Unstage File", "Discard Working Tree Changes"})},
        {"new file", {{"untracked", true}, {"unstaged", true}}, with({"Stage File"})},
        {"only staged", {{"staged", true}}, with({"Unstage File"})},
        {"only modified", {{"unstaged", true}, {"staged", false}},
         with({"Stage File", "Discard Working Tree Changes"})},
        {"flags that are not Booleans", {{"staged", "true"}, {"unstaged", 1}, {"untracked", nullptr}},
         with({})},
        {"no flags", Json::object(), with({})},
        {"not an object", Json::array(), with({})},
    };
    for (const auto& c : cases) {
        // The code check capability and the safe location are both granted, but titles alone are
        // compared, so this test says nothing about which items are enabled.
        EXPECT_EQ(menuTitles(navigationEntryMenu(change(c.flags), WorkspaceDestination::changes,
                                                 {"dazazod-check-v1"}, true)),
                  c.titles)
            << c.name;
    }
}

TEST(NavigationEntryMenu, FileFolderAndRunRowsHaveTheirOwnItems) {
    const SidebarEntry folder{"src", "src", "", "", {{"directory", true}}};
    const SidebarEntry file{"src/a.ts", "a.ts", "", "", {{"directory", false}}};
    const SidebarEntry run{"run-1", "Run 1", "", "", Json::object()};
    using D = WorkspaceDestination;
    // A folder row loses the diffs and the code check, which apply to a single file.
    EXPECT_EQ(menuTitles(navigationEntryMenu(folder, D::files, {}, true)),
              (std::vector<std::string>{"Open Folder", "-", "Copy Relative Path", "Reveal in Files",
                                        "Open in Terminal"}));
    EXPECT_EQ(menuTitles(navigationEntryMenu(file, D::files, {}, true)),
              (std::vector<std::string>{"Open File", "View Working Tree Diff", "View Staged Diff",
                                        "Run Code Check (Dazazod)", "-", "Copy Relative Path",
                                        "Reveal in Files", "Open in Terminal"}));
    // A run has no path, so its menu copies the run's identifier and offers neither Reveal nor
    // Terminal.
    EXPECT_EQ(menuTitles(navigationEntryMenu(run, D::sessions, {}, true)),
              (std::vector<std::string>{"Inspect Run Details", "Open in Walkthrough", "-",
                                        "Copy Run ID"}));

    // The code check needs its capability; Reveal and Terminal need a safe location.
    EXPECT_EQ(disabled(navigationEntryMenu(file, D::files, {}, true)),
              (std::set<std::string>{"Run Code Check (Dazazod)"}));
    // The reverse of the case above: the check is available and the location is not. Copy Relative
    // Path stays enabled.
    EXPECT_EQ(disabled(navigationEntryMenu(file, D::files, {"dazazod-check-v1"}, false)),
              (std::set<std::string>{"Reveal in Files", "Open in Terminal"}));
    // Change rows follow the same two rules; the Git item, the diffs and Open File do not depend
    // on either.
    EXPECT_EQ(disabled(navigationEntryMenu(change({{"staged", true}}), D::changes, {}, false)),
              (std::set<std::string>{"Run Code Check (Dazazod)", "Reveal in Files",
                                     "Open in Terminal"}));
    // Without capabilities or a safe location a run row still has nothing disabled, as none of its
    // items relies on them.
    EXPECT_TRUE(disabled(navigationEntryMenu(run, D::sessions, {}, false)).empty());
}

TEST(ConversationMenu, OffersDeletionOnlyWhereTheListSupportsIt) {
    // With the third argument false, the separator goes along with the delete item, so the menu
    // does not end in a stray line.
    EXPECT_EQ(menuTitles(conversationMenu(true, false, false)),
              (std::vector<std::string>{"Open Conversation", "Copy Conversation ID"}));
    const auto full = conversationMenu(true, false, true);
    EXPECT_EQ(menuTitles(full),
              (std::vector<std::string>{"Open Conversation", "Copy Conversation ID", "-",
                                        "Delete Conversation\u2026"}));
    EXPECT_TRUE(disabled(full).empty());
    // Either a false first argument or a true second one is enough to block opening and deleting.
    // Copying the identifier stays possible in both cases.
    const std::set<std::string> blocked = {"Open Conversation", "Delete Conversation\u2026"};
    EXPECT_EQ(disabled(conversationMenu(false, false, true)), blocked);
    EXPECT_EQ(disabled(conversationMenu(true, true, true)), blocked);
}

} // namespace
