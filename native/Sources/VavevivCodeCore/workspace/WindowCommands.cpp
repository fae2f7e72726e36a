/*
 * Builds the command rows of a workspace window and adds them to the registry. Each row joins an
 * id, menu items where it has them, a function that lists its palette entries for a given context,
 * an enabled test and a run function. Rows hold no window: the tests read the CommandContext
 * passed in, and a run function looks up WorkspaceCommands or WorkspaceScreen in the CommandScope
 * when it is called, doing nothing if that is absent. Rows built by applicationRow() carry no run
 * function and are marked for the application instead.
 */
#include "VavevivCodeCore/workspace/WindowCommands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandLabels.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/WorkspaceScreen.hpp"

namespace vaveviv::core {
namespace {

using Context = CommandContext;
using Entries = std::vector<CommandPaletteEntry>;

bool listedAlways(const Context&) { return true; }
bool engineReady(const Context& c) { return c.window.ready; }
bool windowOpensFiles(const Context& c) { return c.window.canOpenFile; }
// Positions count from 0: at index 0 of 3 there is nothing to go back to, at index 1 there is. An
// open sheet blocks the step either way.
bool inspectorCanGoBack(const Context& c) {
    return c.window.inspectionIndex > 0 && !c.window.hasSheet;
}
// Index 1 of 3 passes with 2 < 3, index 2 fails with 3 < 3, and a count of 0 fails with 1 < 0, so
// no separate test for empty is needed.
bool inspectorCanGoForward(const Context& c) {
    return c.window.inspectionIndex + 1 < c.window.inspectionCount && !c.window.hasSheet;
}

// A row whose one palette entry is listed while `listed` holds; its menu items (if any) are
// enabled by `enabled`.
CommandRow windowRow(std::string id, std::vector<CommandMenuItem> menu, int pass,
                     CommandPaletteEntry entry, bool (*listed)(const Context&),
                     bool (*enabled)(const Context&),
                     std::function<void(const CommandScope&, const WorkspaceCommandArgument&)> run) {
    // `listed` and `enabled` are plain function pointers, so the lambdas passed for them cannot
    // capture; what they need has to come from the context.
    CommandRow row;
    row.id = std::move(id);
    row.menu = std::move(menu);
    row.palettePass = pass;
    // The entry moves into the closure, which then owns it, and each call hands out a copy, so the
    // list can be rebuilt for every new context.
    row.palette = [entry = std::move(entry), listed](const Context& s) {
        return listed(s) ? Entries{entry} : Entries{};
    };
    row.enabled = enabled;
    row.run = std::move(run);
    return row;
}

// The run of a step of the window's commands or of its screen.
template <class Feature> auto runStep(void (Feature::*step)()) {
    // Feature is deduced from the member pointer, so a WorkspaceScreen step makes the run look up
    // a WorkspaceScreen. The step takes no arguments, so the row's argument is ignored, and a
    // scope without that feature makes the run do nothing.
    return [step](const CommandScope& scope, const WorkspaceCommandArgument&) {
        if (auto* feature = scope.find<Feature>()) (feature->*step)();
    };
}

auto runQuickOpen(OmnibarMode mode) {
    // The mode is fixed when the row is built, which lets the files, actions, symbols and line
    // rows share this one function.
    return [mode](const CommandScope& scope, const WorkspaceCommandArgument&) {
        if (auto* commands = scope.find<WorkspaceCommands>()) commands->presentQuickOpen(mode);
    };
}

// A row the application runs, not the window: its entry still runs once the window has gone.
CommandRow applicationRow(std::string id, int pass, CommandPaletteEntry entry) {
    // The last argument leaves the run function empty, and calling an empty std::function throws,
    // so `application` has to be checked before a row is run.
    CommandRow row = windowRow(std::move(id), {}, pass, std::move(entry), listedAlways, listedAlways, {});
    row.application = true;
    return row;
}

// None of these rows depends on the window's state: each is listed and enabled in any context.
// Focusing the composer and showing the walkthrough are steps of WorkspaceCommands; the other
// window rows here go to WorkspaceScreen.
void addOpeningCommands(CommandRegistry& r) {
    r.add(applicationRow("application.openWorkspace", 105,
                         {"Open Workspace\u2026", "\u2318O", {"folder", "project"}, {}, {}}));
    r.add(windowRow("window.openInTerminal", {}, 105,
                    {"Open Workspace in Terminal",
                     "",
                     {"terminal", "shell", "zsh", "bash", "console", "documents"},
                     {},
                     {}},
                    listedAlways, listedAlways, runStep(&WorkspaceScreen::openInTerminal)));
    r.add(windowRow("window.focusComposer",
                    {{"Workspace", 100, "Focus Composer", {.key = "l", .command = true}}}, 105,
                    {"Focus Composer", "\u2318L", {"input", "prompt", "message"}, {}, {}}, listedAlways,
                    listedAlways, runStep(&WorkspaceCommands::focusComposer)));
    r.add(windowRow("window.showChats",
                    {{"Workspace", 120, "Chats", {.key = "c", .command = true, .shift = true}}},
                    105,
                    {"Show Chats",
                     "\u21E7\u2318C",
                     {"chat", "conversations", "threads", "sidebar"},
                     {},
                     {}},
                    listedAlways, listedAlways, runStep(&WorkspaceScreen::showChats)));
    r.add(windowRow("window.showFiles",
                    {{"Workspace", 130, "Code", {.key = "1", .command = true}}}, 105,
                    {"Show Files", "\u23181", {"code", "tree", "explorer"}, {}, {}}, listedAlways,
                    listedAlways, runStep(&WorkspaceScreen::showFiles)));
    r.add(windowRow("window.showChanges",
                    {{"Workspace", 140, "Changes", {.key = "2", .command = true}}}, 105,
                    {"Show Changes", "\u23182", {"diff", "git", "modified"}, {}, {}}, listedAlways,
                    listedAlways, runStep(&WorkspaceScreen::showChanges)));
    r.add(windowRow(
        "window.showSourceControl",
        {{"Workspace", 150, "Source Control\u2026", {.key = "g", .command = true, .shift = true}}},
        105,
        {"Open Source Control Window\u2026",
         "\u21E7\u2318G",
         {"git", "source control", "commit", "push", "branch", "graph"},
         {},
         {}},
        listedAlways, listedAlways, runStep(&WorkspaceScreen::showSourceControl)));
    r.add(windowRow("window.showRecordedRuns",
                    {{"Workspace", 160, "Recorded Runs", {.key = "3", .command = true}}}, 105,
                    {"Show Recorded Runs", "\u23183", {"history", "sessions"}, {}, {}}, listedAlways,
                    listedAlways, runStep(&WorkspaceScreen::showRecordedRuns)));
    r.add(windowRow("window.showWalkthrough",
                    {{"Workspace", 170, "Walkthrough", {.key = "6", .command = true}}}, 105,
                    {"Show Walkthrough", "\u23186", {"activity", "timeline", "steps"}, {}, {}},
                    listedAlways, listedAlways, runStep(&WorkspaceCommands::showWalkthrough)));
}

void addNavigationCommands(CommandRegistry& r) {
    r.add(windowRow("window.toggleNavigation",
                    {{"Workspace", 40, "Toggle Navigation", {.key = "b", .command = true}}}, 112,
                    {"Toggle Navigation", "\u2318B", {"sidebar", "panel"}, {}, {}}, listedAlways, listedAlways,
                    runStep(&WorkspaceScreen::toggleNavigation)));
    // The omnibar's line and symbol modes are listedAlways listed; their menu items need a window
    // that can open files.
    r.add(windowRow("window.goToLine",
                    {{"File", 40, "Go to Line\u2026", {.key = "g", .command = true}}}, 112,
                    {"Go to Line\u2026", "\u2318G", {"jump", "line", "offset"}, {}, {}}, listedAlways,
                    windowOpensFiles, runQuickOpen(OmnibarMode::line)));
    r.add(windowRow("window.goToSymbol",
                    {{"Workspace",
                      30,
                      "Go to Symbol in File\u2026",
                      {.key = "o", .command = true, .shift = true}}},
                    112,
                    {"Go to Symbol in File\u2026",
                     "\u21E7\u2318O",
                     {"symbol", "declaration", "method", "function", "outline"},
                     {},
                     {}},
                    listedAlways, windowOpensFiles, runQuickOpen(OmnibarMode::symbols)));
    // No menu item here: the menu table has an openCommandPalette action of its own, so this row
    // only supplies the palette entry.
    r.add(windowRow("window.commandPalette", {}, 112,
                    {"Command Palette\u2026",
                     "\u2318K",
                     {"commands", "palette", "omnibar", "actions"},
                     {},
                     {}},
                    listedAlways, listedAlways, runQuickOpen(OmnibarMode::actions)));
    r.add(windowRow("window.refreshDestination", {}, 112,
                    {"Refresh Current Destination", "", {"reload"}, {}, {}}, listedAlways, listedAlways,
                    runStep(&WorkspaceCommands::refreshDestination)));
}

void addModelCommands(CommandRegistry& r) {
    r.add(windowRow(
        "window.changeReasoning", {}, 301,
        {"Change Reasoning Level\u2026", "", {"effort", "thinking", "speed", "depth"}, 1, {}},
        [](const Context& c) { return c.window.reasoningPickerEnabled; }, listedAlways,
        runStep(&WorkspaceScreen::changeReasoning)));
    // One row stands behind two menu items with different keys, Command-Shift-M and F3. Both share
    // the id, the enabled test and the run function, so they open the same chooser, and the
    // palette text names both keys.
    r.add(windowRow("window.chooseModel",
                    {{"Workspace",
                      50,
                      "Model & Provider\u2026",
                      {.key = "m", .command = true, .shift = true}},
                     {"Workspace", 60, "Fast Switch Model\u2026", {.key = "F3"}}},
                    302,
                    {"Choose Model & Provider\u2026",
                     "F3 / \u21E7\u2318M",
                     {"switch", "change", "AI", "provider", "ollama", "anthropic", "claude",
                      "openai", "codex", "gemini", "deepseek", "grok", "xai", "groq", "mistral",
                      "qwen", "kimi", "moonshot", "glm", "zai", "openrouter", "nous", "f3"},
                     1,
                     {}},
                    [](const Context& c) {
                        // The capability decides the palette entry; the next lambda, with
                        // canChooseModels, decides the two menu items. They are read separately,
                        // so changing one condition leaves the other as it was.
                        return c.window.capabilities.contains("model-selection-v1");
                    },
                    [](const Context& c) { return c.window.canChooseModels; },
                    runStep(&WorkspaceScreen::chooseModel)));
}

// Project Library and ChatGPT Connection run through the window's WorkspaceCommands, while New
// Project and the radar are application rows with no run function. Which helper builds a row
// therefore decides who has to carry it out.
void addApplicationWindowCommands(CommandRegistry& r) {
    r.add(windowRow("window.projectLibrary", {}, 701,
                    {"Project Library\u2026",
                     "\u23180",
                     {"projects", "open recent", "switch workspace"},
                     {},
                     {}},
                    listedAlways, listedAlways, runStep(&WorkspaceCommands::openProjectLibrary)));
    r.add(applicationRow(
        "application.newProject", 701,
        {"New Project\u2026", "\u21E7\u2318N", {"create", "template", "scaffold"}, {}, {}}));
    r.add(windowRow("window.chatGPTConnection", {}, 701,
                    {"ChatGPT Connection\u2026",
                     "",
                     {"account", "sign in", "authentication"},
                     {},
                     {}},
                    listedAlways, listedAlways, runStep(&WorkspaceCommands::openAccount)));
    r.add(applicationRow("application.swarmRadar", 701,
                         {"Riveruvu Swarm Radar\u2026",
                          "\u2325\u2318R",
                          {"radar", "telemetry", "nodes", "edge", "latency", "swarm"},
                          {},
                          {}}));
    // Listing and enabling use the same test, so a window that cannot open files drops the palette
    // entry and greys the menu item together.
    r.add(windowRow("window.openFile",
                    {{"File", 30, "Open File\u2026", {.key = "p", .command = true}}}, 801,
                    {"Open File\u2026", "\u2318P", {"find", "search", "quick open"}, 1, {}},
                    windowOpensFiles, windowOpensFiles, runQuickOpen(OmnibarMode::files)));
}

// Each palette entry here needs a ready engine; the CI gate and the profiles also need a
// capability, so a ready engine that lacks it still leaves them out.
void addEngineCommands(CommandRegistry& r) {
    r.add(windowRow("window.runCiGate", {}, 900,
                    {"Run VAVEVIV-DAZ CI Gate",
                     "",
                     {"daz", "ci", "gate", "dazazod", "lint", "architecture"},
                     1,
                     {}},
                    [](const Context& c) {
                        return c.window.ready && c.window.capabilities.contains("daz-ci-gate-v1");
                    },
                    listedAlways, runStep(&WorkspaceScreen::runCiGate)));
    // Filled in by hand because windowRow() gives at most one entry, and this row lists one for
    // each built-in profile under a single id.
    CommandRow profile;
    profile.id = "window.setProfile";
    profile.palettePass = 900;
    profile.palette = [](const Context& c) {
        Entries entries;
        if (!c.window.ready || !c.window.capabilities.contains("agent-profiles-v1")) return entries;
        for (const auto& p : builtInAgentProfiles()) {
            // The argument tells the entries apart, as they share the row's id. It holds its own
            // copy of the profile's identifier, while the title shows the profile's name.
            WorkspaceCommandArgument argument;
            argument.text = std::string(p.identifier);
            entries.push_back({"Set Profile: " + std::string(p.name),
                               "",
                               {"profile", "methodology", "daz", std::string(p.identifier)},
                               {},
                               std::move(argument)});
        }
        return entries;
    };
    profile.enabled = listedAlways;
    // Reads back the text the palette entry carried, so switchAgentProfile() gets the identifier
    // and not the title shown to the user.
    profile.run = [](const CommandScope& scope, const WorkspaceCommandArgument& argument) {
        if (auto* screen = scope.find<WorkspaceScreen>()) screen->switchAgentProfile(argument.text);
    };
    r.add(std::move(profile));
    r.add(windowRow("window.requestPreview",
                    {{"Workspace",
                      90,
                      "Preview Outbound Request",
                      {.key = "i", .command = true, .shift = true}}},
                    900,
                    {"Preview Outbound Request & KV-Cache Manifest",
                     "\u21E7\u2318I",
                     {"manifest", "request", "preview", "kv", "cache", "prefix", "tokens", "bytes"},
                     2,
                     {}},
                    engineReady, engineReady, runStep(&WorkspaceCommands::showRequestPreview)));
    // Only engineReady affects what is shown, since the row has no menu item for the second test
    // to enable.
    r.add(windowRow("window.turnReceipts", {}, 900,
                    {"Inspect Turn Receipts & Honest Cost Ledger",
                     "",
                     {"receipts", "ledger", "cost", "billing", "tokens", "audit"},
                     3,
                     {}},
                    engineReady, listedAlways, runStep(&WorkspaceCommands::showTurnReceipts)));
}

void addPanelAndInspectorCommands(CommandRegistry& r) {
    r.add(windowRow("window.reloadInspection", {}, 1400,
                    {"Reload Inspected Content", "", {}, {}, {}},
                    [](const Context& c) { return c.window.showingInspector; }, listedAlways,
                    runStep(&WorkspaceScreen::reloadInspection)));
    // At the first position the menu item stays in place but is greyed, while the palette leaves
    // the entry out; both read the same predicate.
    r.add(windowRow("window.inspectBack",
                    {{"Workspace", 390, "Back in Inspector", {.key = "[", .command = true}}}, 1402,
                    {"Back in Inspector", "\u2318[", {}, {}, {}}, inspectorCanGoBack, inspectorCanGoBack,
                    runStep(&WorkspaceScreen::inspectBack)));
    r.add(windowRow("window.inspectForward",
                    {{"Workspace", 400, "Forward in Inspector", {.key = "]", .command = true}}},
                    1402, {"Forward in Inspector", "\u2318]", {}, {}, {}}, inspectorCanGoForward,
                    inspectorCanGoForward, runStep(&WorkspaceScreen::inspectForward)));
    // Find searches the page or filters the walkthrough, by the same rule as the Edit menu's.
    r.add(windowRow("window.findInPage", {}, 1402, {"Find in Current Page", "\u2318F", {}, {}, {}},
                    [](const Context& c) { return workspaceFind(c.window) == WorkspaceFind::page; },
                    listedAlways,
                    runStep(&WorkspaceScreen::findInPage)));
    // workspaceFind() returns one value per context, so this row and the one above are never
    // listed together and can share the same shortcut text.
    r.add(windowRow(
        "window.filterWalkthrough", {}, 1402,
        {"Filter Walkthrough Activity", "\u2318F", {"find", "search", "walkthrough", "activity"},
         {}, {}},
        [](const Context& c) { return workspaceFind(c.window) == WorkspaceFind::walkthrough; },
        listedAlways,
        runStep(&WorkspaceScreen::filterWalkthrough)));
}

} // namespace

// Rows capture only entries, function pointers and modes, so nothing here ties the registry to a
// particular window. Each call builds and adds all the rows anew.
void installWindow(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    addOpeningCommands(registry);
    addNavigationCommands(registry);
    addModelCommands(registry);
    addApplicationWindowCommands(registry);
    addEngineCommands(registry);
    addPanelAndInspectorCommands(registry);
}

} // namespace vaveviv::core
