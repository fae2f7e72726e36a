#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"

namespace vaveviv::core {
namespace {

constexpr std::string_view kCommand = "\u2318";
constexpr std::string_view kShift = "\u21E7";
constexpr std::string_view kOption = "\u2325";
constexpr std::string_view kControl = "\u2303";
constexpr std::string_view kTab = "\u21E5";

std::string oneKeyLabel(std::string_view glyphs) {
    MenuKey key;
    while (!glyphs.empty()) {
        if (glyphs.starts_with(kCommand)) {
            key.command = true;
            glyphs.remove_prefix(kCommand.size());
        } else if (glyphs.starts_with(kShift)) {
            key.shift = true;
            glyphs.remove_prefix(kShift.size());
        } else if (glyphs.starts_with(kOption)) {
            key.option = true;
            glyphs.remove_prefix(kOption.size());
        } else if (glyphs.starts_with(kControl)) {
            key.control = true;
            glyphs.remove_prefix(kControl.size());
        } else {
            break;
        }
    }
    key.key = glyphs == kTab ? std::string("Tab") : std::string(glyphs);
    return keyLabel(key);
}

struct ListBuilder {
    const WorkspaceCommandDispatch& dispatch;
    const CommandRowDispatch& runRow;
    std::vector<WorkspaceAction> list;

    WorkspaceAction make(std::string title, std::string_view shortcut,
                         std::vector<std::string> keywords, WorkspaceCommand command,
                         WorkspaceCommandArgument argument = {}) const {
        auto run = dispatch;
        return {std::move(title), shortcutLabel(shortcut), std::move(keywords),
                [run, command, argument = std::move(argument)] {
                    if (run) run(command, argument);
                }};
    }
    void append(WorkspaceAction action) { list.push_back(std::move(action)); }
    // The entries of the command rows whose pass lies in [first, last], by pass and then in
    // the order the rows were added.
    void addRows(const WorkspaceActionState& state, int first, int last) {
        std::vector<const CommandRow*> rows;
        for (const auto& row : workspaceCommandRegistry().rows()) {
            if (row.palette && row.palettePass >= first && row.palettePass <= last)
                rows.push_back(&row);
        }
        std::ranges::stable_sort(rows, {}, &CommandRow::palettePass);
        for (const auto* row : rows) {
            for (auto& entry : row->palette(state)) {
                auto run = runRow;
                WorkspaceAction action{std::move(entry.title), shortcutLabel(entry.shortcut),
                                       std::move(entry.keywords),
                                       [run, id = row->id, argument = std::move(entry.argument)] {
                                           if (run) run(id, argument);
                                       }};
                if (entry.insertAt)
                    insert(*entry.insertAt, std::move(action));
                else
                    append(std::move(action));
            }
        }
    }
    // Inserting at an index places the entry there, pushing the rest down; an index past the
    // end appends.
    void insert(std::size_t index, WorkspaceAction action) {
        const auto at = std::min(index, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(action));
    }
};

WorkspaceCommandArgument textArgument(std::string value) {
    WorkspaceCommandArgument argument;
    argument.text = std::move(value);
    return argument;
}

} // namespace

std::string shortcutLabel(std::string_view glyphs) {
    constexpr std::string_view kAlternative = " / ";
    std::string label;
    while (true) {
        const auto cut = glyphs.find(kAlternative);
        label += oneKeyLabel(glyphs.substr(0, cut));
        if (cut == std::string_view::npos) break;
        label += kAlternative;
        glyphs.remove_prefix(cut + kAlternative.size());
    }
    return label;
}

std::string_view postureLabel(ExecutionPostureStop stop) {
    static constexpr std::string_view kLabels[] = {"Ask", "Accept Edits", "Plan", "Auto-Review",
                                                   "Full Access"};
    return kLabels[stop.value];
}

const std::vector<AgentProfileEntry>& builtInAgentProfiles() {
    static const std::vector<AgentProfileEntry> profiles = {
        {"ruzedozev-architect", "Ruzedozev Architect"},
        {"strict-ci", "Strict CI Guardian"},
        {"fast-patch", "Fast Patch"},
        {"research-readonly", "Research Read-Only"},
    };
    return profiles;
}

std::vector<WorkspaceAction> buildWorkspaceActions(const WorkspaceActionState& s,
                                                   const WorkspaceCommandDispatch& dispatch,
                                                   const CommandRowDispatch& runRow) {
    using C = WorkspaceCommand;
    ListBuilder b{dispatch, runRow, {}};
    const auto has = [&s](std::string_view capability) {
        return s.capabilities.contains(std::string(capability));
    };

    // 1. The base entries, the feature rows' among them in passes 101 and 111. The original's
    // privacy-settings entry names a macOS page that Linux does not have; every insertion index
    // below falls before its place, so leaving it out keeps the order of the rest.
    b.addRows(s, 101, 101);
    b.append(b.make("Open Workspace\u2026", "\u2318O", {"folder", "project"}, C::openWorkspace));
    b.append(b.make("Open Workspace in Terminal", "",
                    {"terminal", "shell", "zsh", "bash", "console", "documents"},
                    C::openInTerminal));
    b.append(b.make("Focus Composer", "\u2318L", {"input", "prompt", "message"},
                    C::focusComposer));
    b.append(b.make("Show Chats", "\u21E7\u2318C", {"chat", "conversations", "threads", "sidebar"},
                    C::showChats));
    b.append(b.make("Show Files", "\u23181", {"code", "tree", "explorer"}, C::showFiles));
    b.append(b.make("Show Changes", "\u23182", {"diff", "git", "modified"}, C::showChanges));
    b.append(b.make("Open Source Control Window\u2026", "\u21E7\u2318G",
                    {"git", "source control", "commit", "push", "branch", "graph"},
                    C::showSourceControl));
    b.append(b.make("Show Recorded Runs", "\u23183", {"history", "sessions"},
                    C::showRecordedRuns));
    b.append(b.make("Show Walkthrough", "\u23186", {"activity", "timeline", "steps"},
                    C::showWalkthrough));
    b.addRows(s, 111, 111);
    b.append(b.make("Toggle Navigation", "\u2318B", {"sidebar", "panel"}, C::toggleNavigation));
    b.append(b.make("Go to Line\u2026", "\u2318G", {"jump", "line", "offset"}, C::goToLine));
    b.append(b.make("Go to Symbol in File\u2026", "\u21E7\u2318O",
                    {"symbol", "declaration", "method", "function", "outline"}, C::goToSymbol));
    b.append(b.make("Command Palette\u2026", "\u2318K",
                    {"commands", "palette", "omnibar", "actions"}, C::commandPalette));
    b.append(b.make("Refresh Current Destination", "", {"reload"}, C::refreshDestination));

    // 2. Every other posture stop.
    b.addRows(s, 201, 201);

    // 3-6. Model and connection entries.
    if (s.reasoningPickerEnabled)
        b.insert(1, b.make("Change Reasoning Level\u2026", "",
                           {"effort", "thinking", "speed", "depth"}, C::changeReasoning));
    if (has("model-selection-v1"))
        b.insert(1, b.make("Choose Model & Provider\u2026", "F3 / \u21E7\u2318M",
                           {"switch", "change", "AI", "provider", "ollama", "anthropic", "claude",
                            "openai", "codex", "gemini", "deepseek", "grok", "xai", "groq",
                            "mistral", "qwen", "kimi", "moonshot", "glm", "zai", "openrouter",
                            "nous", "f3"},
                           C::chooseModel));
    b.addRows(s, 601, 602);

    // 7. The application's own windows.
    b.append(b.make("Project Library\u2026", "\u23180",
                    {"projects", "open recent", "switch workspace"}, C::projectLibrary));
    b.append(b.make("New Project\u2026", "\u21E7\u2318N", {"create", "template", "scaffold"},
                    C::newProject));
    b.append(b.make("ChatGPT Connection\u2026", "", {"account", "sign in", "authentication"},
                    C::chatGPTConnection));
    b.append(b.make("Riveruvu Swarm Radar\u2026", "\u2325\u2318R",
                    {"radar", "telemetry", "nodes", "edge", "latency", "swarm"}, C::swarmRadar));

    // 8. Quick open.
    if (s.canOpenFile)
        b.insert(1, b.make("Open File\u2026", "\u2318P", {"find", "search", "quick open"},
                           C::openFile));

    // 9. Engine entries.
    if (s.ready) {
        if (has("daz-ci-gate-v1"))
            b.insert(1, b.make("Run VAVEVIV-DAZ CI Gate", "",
                               {"daz", "ci", "gate", "dazazod", "lint", "architecture"},
                               C::runCiGate));
        if (has("agent-profiles-v1")) {
            for (const auto& profile : builtInAgentProfiles()) {
                b.append(b.make("Set Profile: " + std::string(profile.name), "",
                                {"profile", "methodology", "daz", std::string(profile.identifier)},
                                C::setProfile, textArgument(std::string(profile.identifier))));
            }
        }
        b.insert(2, b.make("Preview Outbound Request & KV-Cache Manifest", "\u21E7\u2318I",
                           {"manifest", "request", "preview", "kv", "cache", "prefix", "tokens",
                            "bytes"},
                           C::requestPreview));
        b.insert(3, b.make("Inspect Turn Receipts & Honest Cost Ledger", "",
                           {"receipts", "ledger", "cost", "billing", "tokens", "audit"},
                           C::turnReceipts));
    }
    b.addRows(s, 901, 901);

    // 10. Swarm entries.
    b.addRows(s, 1001, 1099);

    // 11. Panels; the two capability checks do not look at readiness.
    b.addRows(s, 1101, 1102);
    if (s.canShowMemory)
        b.insert(1, b.make("Conversation Memory\u2026", "\u23188",
                           {"remember", "context", "facts", "preferences", "notes"}, C::memory));
    b.addRows(s, 1104, 1107);
    // Stopping the work (1108), the approval request's review, and then (12) its decisions.
    b.addRows(s, 1108, 1299);

    // 13. Continuation of the newest continuable run.
    b.addRows(s, 1301, 1301);

    // 14-17. The inspector and the task context.
    if (s.showingInspector) {
        b.append(b.make("Reload Inspected Content", "", {}, C::reloadInspection));
    }
    b.addRows(s, 1401, 1401);
    if (s.inspectionIndex > 0 && !s.hasSheet)
        b.append(b.make("Back in Inspector", "\u2318[", {}, C::inspectBack));
    if (s.inspectionIndex + 1 < s.inspectionCount && !s.hasSheet)
        b.append(b.make("Forward in Inspector", "\u2318]", {}, C::inspectForward));
    if (s.showingInspector && s.inspectorVisible && s.documentViewHidden && !s.hasSheet) {
        b.append(b.make("Find in Current Page", "\u2318F", {}, C::findInPage));
    } else if (s.showingInspector && s.contextPanelVisible && s.walkthroughVisible &&
               !s.hasSheet) {
        b.append(b.make("Filter Walkthrough Activity", "\u2318F",
                        {"find", "search", "walkthrough", "activity"}, C::filterWalkthrough));
    }
    return std::move(b.list);
}

} // namespace vaveviv::core
