#pragma once
// The window's own facts its command rules read, apart from the palette's entries, so that the
// menu bar and the rules can read them without the palette's builder.

#include <set>
#include <string>

namespace vaveviv::core {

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

} // namespace vaveviv::core
