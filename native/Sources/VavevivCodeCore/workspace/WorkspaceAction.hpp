#pragma once
// The workspace window's commands as the palette and the omnibar's ">" mode list them: one
// record per entry, the window facts its rules read, and the pure builder.
// Each entry names its command row; running it hands the row to a dispatcher the window gives,
// which holds the window weakly, so an entry kept after its window closed does nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"

namespace vaveviv::core {

// One command of the palette and the omnibar. The shortcut only labels the entry (the key
// bindings live in the application menu); the palette matches a query against the title and
// the keywords and runs `perform` on the chosen entry.
struct WorkspaceAction {
    std::string title;
    std::string shortcut;
    std::vector<std::string> keywords;
    std::function<void()> perform;

    // Whether the entry belongs in the results for `query` (WorkspaceActionMatching.cpp): every
    // folded word of it occurs in the folded title and keywords, or a single word abbreviates
    // the title by its word initials. A query without words matches every entry.
    bool matches(std::string_view query) const;
    // The rank for `query`, from 1000 (the title itself) down to 50 (found through a keyword);
    // 0 for a query that is empty after trimming or that the entry does not match.
    int matchScore(std::string_view query) const;

private:
    bool matchesInitialism(std::string_view foldedQuery) const;
};

// The Linux label of a key written with the original's glyphs, through the menu's key-label
// mapping: "⌘K" reads "Ctrl+K", "⇧⌘O" "Ctrl+Shift+O", "⌃⌘M" "Ctrl+Alt+M", "⇧⇥" "Shift+Tab";
// alternatives joined by " / " keep their separator ("F3 / Ctrl+Shift+M"). Empty stays empty.
std::string shortcutLabel(std::string_view glyphs);

// The label of a posture stop as the palette and the posture control write it.
std::string_view postureLabel(ExecutionPostureStop stop);

struct WorkspaceCommandArgument {
    std::optional<ExecutionPostureStop> posture;
    std::string text;
    std::optional<WorkspaceContinuation> continuation;
};

// Runs the command row (CommandRegistry) an entry was listed for, by the row's name.
using CommandRowDispatch =
    std::function<void(const std::string& row, const WorkspaceCommandArgument&)>;

// The window's own facts the command rules read, taken from the window at the moment the palette
// or omnibar opens or the menu bar validates: its engine, whether it closes or shows a sheet, and
// what its panels show. A feature's facts stay with the feature (CommandContext).
struct WorkspaceActionState {
    bool ready = false;
    bool processRunning = false; // an engine process exists and still runs
    bool closing = false;
    std::set<std::string> capabilities;
    bool hasWork = false;
    bool canOpenFile = false;
    bool canChooseModels = false;
    bool showingInspector = false;
    bool contextPanelVisible = false;
    int inspectionIndex = 0;
    int inspectionCount = 0;
    bool inspectorVisible = false;
    bool documentViewHidden = true;
    bool walkthroughVisible = false; // neither it nor an ancestor hidden
    bool hasSheet = false;
    bool reasoningPickerEnabled = false;
    // Where Find goes when the memory editor is the key window.
    bool isMemoryKeyWindow = false;
    bool memorySearchEnabled = false;
};

struct CommandContext;

// The built-in agent profiles offered by "Set Profile: " entries, in their order.
struct AgentProfileEntry {
    std::string_view identifier;
    std::string_view name;
};
const std::vector<AgentProfileEntry>& builtInAgentProfiles();

// The list for the window `context` describes: the command rows' entries
// (workspaceCommandRegistry()) by palette pass, and within a pass in the order the rows were
// added; each entry's perform calls `runRow` with its row's name and argument. Pure.
std::vector<WorkspaceAction> buildWorkspaceActions(const CommandContext& context,
                                                   const CommandRowDispatch& runRow);

// The palette window the window opens over itself (at most one per window). The window that
// draws it comes with the palette's own feature; until then a window makes none.
class ActionPalette {
public:
    using Factory = std::function<std::shared_ptr<ActionPalette>(std::vector<WorkspaceAction>)>;
    virtual ~ActionPalette() = default;
    virtual void present() = 0;
    // Closes once; later calls do nothing. With `restoreFocus` the focus goes back.
    virtual void dismiss(bool restoreFocus) = 0;
};

} // namespace vaveviv::core
