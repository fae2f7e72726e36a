#pragma once
// The commands only the window's screen can carry out: its sidebars, inspector buttons, pickers
// and dialogs. The window hands its screen to its command rows (CommandScope); a window without
// a screen hands none, and those rows do nothing.

#include <string>

namespace vaveviv::core {

class WorkspaceScreen {
public:
    virtual ~WorkspaceScreen() = default;
    // The sidebar's tabs, each revealing the sidebar first.
    virtual void showChats() = 0;
    virtual void showFiles() = 0;
    virtual void showChanges() = 0;
    virtual void showRecordedRuns() = 0;
    virtual void toggleNavigation() = 0;
    virtual void showSourceControl() = 0;
    virtual void openInTerminal() = 0;
    virtual void runCiGate() = 0;
    virtual void switchAgentProfile(const std::string& identifier) = 0;
    // The pickers and panels of the model row and the memory editor.
    virtual void changeReasoning() = 0;
    virtual void chooseModel() = 0;
    virtual void showMemory() = 0;
    // The inspector's own buttons and the walkthrough's filter.
    virtual void reloadInspection() = 0;
    virtual void inspectBack() = 0;
    virtual void inspectForward() = 0;
    virtual void findInPage() = 0;
    virtual void filterWalkthrough() = 0;
    // The application's windows, through the openers the window was given.
    virtual void showProjects() = 0;
    virtual void showAccount() = 0;
};

} // namespace vaveviv::core
