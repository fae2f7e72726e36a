/*
 * Builds the window's options menu and the menus of sidebar entries and conversations as plain
 * lists of items, each holding a title, a symbol, a command and an enabled flag. Nothing runs
 * here: whoever shows a menu carries out the chosen item's command, with its argument where one is
 * set. The functions keep no state and depend only on what is passed in, so a menu shows the
 * moment it was built and must be rebuilt when the facts change. An unavailable item is either
 * disabled in place or left out entirely, and the choice is made item by item. Flattening gives a
 * menu and its submenus as one list of pointers into the original items.
 */
#include "VavevivCodeCore/workspace/WorkspaceMenus.hpp"

#include "VavevivCodeCore/workspace/WorkspaceCommandLabels.hpp"

namespace vaveviv::core {
namespace {

using C = WorkspaceMenuCommand;
// Compared with each profile's identifier to decide which row gets the default suffix. It only
// affects the title; the check mark follows the active profile.
constexpr std::string_view kDefaultProfile = "ruzedozev-architect";

// A title with its key written after it, as the application menu labels keys; the menu binds
// no key itself.
std::string withKey(std::string_view title, std::string_view glyphs) {
    return std::string(title) + " (" + shortcutLabel(glyphs) + ")";
}

WorkspaceMenuItem workspaceItem(std::string title, std::string symbol, C command, bool enabled = true) {
    WorkspaceMenuItem made;
    made.title = std::move(title);
    made.symbol = std::move(symbol);
    made.command = command;
    made.enabled = enabled;
    return made;
}

// A default-constructed item serves as the divider; flattenedMenu() leaves it out by asking
// separator().
WorkspaceMenuItem workspaceSeparator() { return {}; }

} // namespace

// Item order is display order, with separators between the groups. Items that need the connection
// stay visible but disabled without it, so the menu keeps its shape when the connection drops.
std::vector<WorkspaceMenuItem> workspaceOptionsMenu(const WorkspaceOptionsState& s) {
    const bool connected = s.connected;
    // Capabilities are matched by their exact string, version suffix included, so a differently
    // versioned name counts as absent.
    const auto has = [&s](const char* capability) { return s.capabilities.contains(capability); };
    std::vector<WorkspaceMenuItem> m;
    m.push_back(workspaceItem(withKey("Chats", "\u21E7\u2318C"), "bubble.left.and.bubble.right",
                     C::showChats));
    m.push_back(workspaceItem(withKey("Files", "\u23181"), "folder", C::showFiles));
    m.push_back(workspaceItem(withKey("Changes / Diffs", "\u23182"), "arrow.triangle.branch",
                     C::showChanges));
    m.push_back(workspaceItem(withKey("Open Source Control Window\u2026", "\u21E7\u2318G"),
                     "arrow.triangle.pull", C::showSourceControl, connected));
    m.push_back(workspaceItem(withKey("Recorded Runs", "\u23183"), "clock", C::showRecordedRuns));
    m.push_back(workspaceSeparator());
    m.push_back(workspaceItem(withKey("Walkthrough", "\u23186"), "list.bullet.rectangle",
                     C::showWalkthrough));
    m.push_back(workspaceItem(withKey("Up Next Queue", "\u23184"), "tray.full", C::showQueue));
    m.push_back(workspaceItem("Checkpoints\u2026", "clock.arrow.circlepath", C::showCheckpoints, connected));
    // These two are left out when there is no conversation. When there is one they appear, and
    // each is enabled by its own flag.
    if (s.hasConversation) {
        m.push_back(workspaceItem("Conversation Context", "doc.text.magnifyingglass", C::showContext,
                         s.canShowContext));
        m.push_back(workspaceItem("Saved State", "internaldrive", C::showSavedState, s.canShowSavedState));
    }
    m.push_back(workspaceItem("Conversation Memory\u2026", "brain", C::showMemory, connected));
    m.push_back(workspaceItem("Open in Terminal", "apple.terminal", C::openWorkspaceInTerminal));
    m.push_back(workspaceItem("Command Recovery\u2026", "terminal", C::showCommandRecovery, connected));
    m.push_back(workspaceItem("Agent Swarm Settings\u2026", "person.3", C::showAgentSwarmSettings,
                     connected));
    m.push_back(workspaceItem("Turn Receipts & Cost Ledger", "receipt", C::showReceipts, connected));
    m.push_back(workspaceItem(withKey("Outbound Request Preview", "\u21E7\u2318I"), "network",
                     C::showRequestPreview, connected));
    m.push_back(workspaceItem(withKey("Riveruvu Swarm Radar\u2026", "\u2325\u2318R"),
                     "dot.radiowaves.left.and.right", C::showSwarmRadar));
    m.push_back(workspaceSeparator());
    // Starting a conversation needs both a connection and no work in hand; undoing the last turn
    // further down has the same condition.
    m.push_back(workspaceItem("New Conversation", "plus.bubble", C::newConversation,
                     connected && !s.hasWork));
    m.push_back(workspaceItem(withKey("Quick Open File\u2026", "\u2318P"), "magnifyingglass",
                     C::quickOpenFile, s.canOpenFile));
    m.push_back(workspaceItem(withKey("Command Palette\u2026", "\u2318K"), "command", C::commandPalette));
    // Without the capability the model chooser remains as a disabled item, unlike the agent
    // profiles and the CI gate, which are omitted.
    m.push_back(workspaceItem(withKey("Choose Model & Provider\u2026", "\u21E7\u2318M"), "cpu",
                     C::chooseModel, has("model-selection-v1")));
    // The title and the argument both come from this one value, so the item asks for exactly the
    // posture it names. If the active posture changes while the menu is open, the item still
    // carries the posture computed here.
    const auto next = s.activePosture.next();
    auto posture = workspaceItem("Cycle Execution Posture (" + std::string(postureLabel(next)) + ")",
                        "slider.horizontal.3", C::cyclePosture);
    posture.argument = std::string(next.rawValue());
    m.push_back(std::move(posture));
    if (has("agent-profiles-v1")) {
        // The parent only holds the submenu, so its command is none; the commands sit on the
        // profile rows.
        auto profiles = workspaceItem("Agent Profile (VAVEVIV-DAZ)", "person.badge.shield.checkmark",
                             C::none);
        profiles.submenuTitle = std::string(kAgentProfileTitle);
        for (const auto& profile : builtInAgentProfiles()) {
            // The filled symbol and the check mark both follow this comparison. If the active
            // identifier matches no built-in profile, no row is checked.
            const bool active = profile.identifier == s.activeProfileID;
            auto row = workspaceItem(std::string(profile.name) +
                                (profile.identifier == kDefaultProfile
                                     ? std::string(kDefaultProfileSuffix)
                                     : std::string()),
                            active ? "checkmark.circle.fill" : "circle", C::setProfile, connected);
            // All profile rows share the setProfile command, so the identifier in the argument is
            // what tells them apart.
            row.argument = std::string(profile.identifier);
            row.checkable = true;
            row.checked = active;
            profiles.submenu.push_back(std::move(row));
        }
        // Moved in only after the rows are added, since profiles must not be used once its
        // contents have been handed over.
        m.push_back(std::move(profiles));
    }
    if (has("daz-ci-gate-v1"))
        m.push_back(workspaceItem("Run VAVEVIV-DAZ CI Gate", "checkmark.shield", C::runCiGate, connected));
    m.push_back(workspaceItem(withKey("Undo Last Turn", "\u2325\u2318Z"), "arrow.uturn.backward",
                     C::undoLastTurn, connected && !s.hasWork));
    m.push_back(workspaceItem("Refresh Current View", "arrow.clockwise", C::refreshView));
    m.push_back(workspaceSeparator());
    m.push_back(workspaceItem(withKey("Open Workspace\u2026", "\u2318O"), "folder.badge.plus",
                     C::openWorkspace));
    m.push_back(workspaceItem(withKey("New Project\u2026", "\u21E7\u2318N"), "plus.square.on.square",
                     C::newProject));
    m.push_back(workspaceItem(withKey("Project Library\u2026", "\u23180"), "books.vertical",
                     C::projectLibrary));
    m.push_back(workspaceItem("Account\u2026", "person.crop.circle", C::account));
    m.push_back(workspaceItem("Maximize / Restore Context", "arrow.up.left.and.arrow.down.right",
                     C::toggleMaximizeContext));
    m.push_back(workspaceItem(withKey("Hide Sidebar", "\u2318B"), "sidebar.left", C::toggleSidebar));
    return m;
}

// Reads an optional flag leniently: a value that is not an object, a missing key or a non-boolean
// all count as false. The type is tested before get<bool>(), which would throw on another type.
bool entryFlag(const SidebarEntry& entry, const char* key) {
    if (!entry.value.is_object()) return false;
    const auto found = entry.value.find(key);
    return found != entry.value.end() && found->is_boolean() && found->get<bool>();
}

// The destination decides how the entry is read: files look at "directory", changes at the three
// git flags, and sessions at no flag at all. hasLocation only enables or disables the reveal and
// terminal items; it never removes them.
std::vector<WorkspaceMenuItem> navigationEntryMenu(const SidebarEntry& entry,
                                                   WorkspaceDestination destination,
                                                   const std::set<std::string>& capabilities,
                                                   bool hasLocation) {
    const bool canCheck = capabilities.contains("dazazod-check-v1");
    const auto copy = [] { return workspaceItem("Copy Relative Path", "doc.on.doc", C::copyPath); };
    const auto reveal = [hasLocation] {
        return workspaceItem("Reveal in Files", "finder", C::reveal, hasLocation);
    };
    const auto terminal = [hasLocation] {
        return workspaceItem("Open in Terminal", "apple.terminal", C::openFolderInTerminal, hasLocation);
    };
    // Appends to the given list instead of returning an item, because the two diff views are added
    // as a pair.
    const auto diffs = [](std::vector<WorkspaceMenuItem>& m) {
        m.push_back(workspaceItem("View Working Tree Diff", "arrow.left.arrow.right.square",
                         C::viewWorkingTreeDiff));
        m.push_back(workspaceItem("View Staged Diff", "tray.and.arrow.down", C::viewStagedDiff));
    };
    const auto check = [canCheck] {
        return workspaceItem("Run Code Check (Dazazod)", "checkmark.shield", C::runCodeCheck, canCheck);
    };

    std::vector<WorkspaceMenuItem> m;
    switch (destination) {
    case WorkspaceDestination::files:
        // A folder gets neither the diffs nor the code check. An entry without a usable
        // "directory" flag is treated as a file.
        if (entryFlag(entry, "directory")) {
            m.push_back(workspaceItem("Open Folder", "folder", C::openFolder));
        } else {
            m.push_back(workspaceItem("Open File", "doc.text", C::openFile));
            diffs(m);
            m.push_back(check());
        }
        m.push_back(workspaceSeparator());
        m.push_back(copy());
        m.push_back(reveal());
        m.push_back(terminal());
        break;
    case WorkspaceDestination::changes: {
        // The flags are independent, as one file can have staged and unstaged edits at once. Such
        // a file gets Stage, Unstage and Discard, in that order, while one that is only untracked
        // gets Stage alone.
        const bool staged = entryFlag(entry, "staged");
        const bool unstaged = entryFlag(entry, "unstaged");
        const bool untracked = entryFlag(entry, "untracked");
        if (unstaged || untracked) m.push_back(workspaceItem("Stage File", "plus.circle", C::stage));
        if (staged) m.push_back(workspaceItem("Unstage File", "minus.circle", C::unstage));
        // A new file has nothing at HEAD to go back to.
        if (unstaged && !untracked)
            m.push_back(workspaceItem("Discard Working Tree Changes", "arrow.uturn.backward.circle",
                             C::discard));
        m.push_back(workspaceSeparator());
        diffs(m);
        m.push_back(workspaceItem("Open File", "doc.text", C::openFile));
        m.push_back(check());
        m.push_back(workspaceSeparator());
        m.push_back(copy());
        m.push_back(reveal());
        m.push_back(terminal());
        break;
    }
    case WorkspaceDestination::sessions:
        m.push_back(workspaceItem("Inspect Run Details", "doc.text.magnifyingglass", C::inspectRun));
        m.push_back(workspaceItem("Open in Walkthrough", "list.bullet.rectangle", C::openInWalkthrough));
        m.push_back(workspaceSeparator());
        // Uses the same copyPath command as Copy Relative Path elsewhere in this function, so a
        // change to that command's handling also affects runs.
        m.push_back(workspaceItem("Copy Run ID", "doc.on.doc", C::copyPath));
        break;
    }
    return m;
}

// Opening and deleting need a connection and no work in hand, while copying the ID is always
// enabled. Without deletion support both the delete item and its separator are left out, so the
// menu does not end in a divider.
std::vector<WorkspaceMenuItem> conversationMenu(bool connected, bool hasWork,
                                                bool supportsDeletion) {
    const bool canAct = connected && !hasWork;
    std::vector<WorkspaceMenuItem> m;
    m.push_back(workspaceItem("Open Conversation", "bubble.left", C::openConversation, canAct));
    m.push_back(workspaceItem("Copy Conversation ID", "doc.on.doc", C::copyConversationId));
    if (supportsDeletion) {
        m.push_back(workspaceSeparator());
        m.push_back(workspaceItem("Delete Conversation\u2026", "trash", C::deleteConversation, canAct));
    }
    return m;
}

// Depth first: a parent comes right before the items of its submenu, and the parent itself is
// included. The pointers refer to the caller's items, so the vector must outlive the result and
// not be changed meanwhile; passing a temporary would leave them dangling.
std::vector<const WorkspaceMenuItem*> flattenedMenu(const std::vector<WorkspaceMenuItem>& items) {
    std::vector<const WorkspaceMenuItem*> out;
    for (const auto& entry : items) {
        if (entry.separator()) continue;
        out.push_back(&entry);
        // The recursive call returns a temporary list, but its pointers refer to entry.submenu and
        // so remain valid after that list is gone.
        for (const auto* inner : flattenedMenu(entry.submenu)) out.push_back(inner);
    }
    return out;
}

} // namespace vaveviv::core
