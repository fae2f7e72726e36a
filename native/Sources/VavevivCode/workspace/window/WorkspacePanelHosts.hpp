/*
 * Adapters that answer the two panels' calls out of the window's own members. They hold nothing
 * but a reference to the window, so each answer is read at the moment of the call and there is no
 * copy to keep in step. Requests also cross over here: the inspector's navigation goes to
 * navigator(), and the navigator's inspections go to pane().
 */
#pragma once
// What the inspector's and the navigator's panels ask of the window they sit in: each a small
// object the window owns and attaches its panel to, forwarding to what is truly the window's
// (its model, layout, tabs, toolbar, composer, menus and side windows) or to the other panel.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QToolButton>

#include "VavevivCode/inspector/InspectorPanel.hpp"
#include "VavevivCode/navigation/NavigatorPanel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

// Nested in WorkspaceWindow, which gives it access to the window's private members.
class WorkspaceWindow::InspectorWindow final : public InspectorPanel::Window {
public:
    explicit InspectorWindow(WorkspaceWindow& window) : w_(window) {}

    // model_ is dereferenced unchecked: the window must have created its model before the panel
    // asks for it.
    core::WorkspaceWindowModel& model() override { return *w_.model_; }
    const std::string& folder() const override { return w_.folder_; }
    core::MainQueue* main() const override { return w_.main_; }
    const core::Environment& environment() const override { return w_.services_.environment; }
    void adapt() override { w_.adapt(); }
    void historyChanged(bool canGoBack, bool canGoForward) override {
        // Either history button may be absent; its state is then dropped.
        if (w_.historyBack_ != nullptr) w_.historyBack_->setEnabled(canGoBack);
        if (w_.historyForward_ != nullptr) w_.historyForward_->setEnabled(canGoForward);
    }
    void updateJumpBar() override { w_.updateJumpBar(); }
    std::string composerText() const override { return w_.composerText(); }
    void focusComposer() override { w_.focusComposer(); }
    bool hasAttachedSheet() const override { return w_.hasAttachedSheet(); }
    void findInInspection() override { w_.findInInspection(); }
    void showMemory() override { w_.showMemory(); }
    void navigate(core::WorkspaceDestination destination) override {
        w_.navigator().navigate(destination);
    }
    void readFile(const std::string& relative) override { w_.navigator().readFile(relative); }

private:
    WorkspaceWindow& w_;
};

class WorkspaceWindow::NavigatorWindow final : public NavigatorPanel::Window {
public:
    explicit NavigatorWindow(WorkspaceWindow& window) : w_(window) {}

    core::WorkspaceWindowModel& model() override { return *w_.model_; }
    const std::string& folder() const override { return w_.folder_; }
    void adapt() override { w_.adapt(); }
    void render() override { w_.render(); }
    void showListTab(bool changes) override {
        // An id with no button in the group gives null and checks nothing, but the conversations
        // are hidden either way.
        if (auto* tab = w_.navigatorTabs_->button(changes ? kChangesTab : kFilesTab))
            tab->setChecked(true);
        w_.conversations_->hide();
    }
    void inspect(const core::InspectionDestination& destination, bool addToHistory) override {
        w_.pane().inspect(destination, addToHistory);
    }
    void goToLine(std::int64_t line, std::optional<std::int64_t> column) override {
        w_.pane().goToLine(line, column);
    }
    void inspectFileLine(const std::string& path, std::int64_t line,
                         std::optional<std::int64_t> column) override {
        w_.pane().inspectFileLine(path, line, column);
    }
    void activityRecorded() override {
        // Activity can be reported while there is no inspector panel; it is then dropped instead
        // of reaching for the pane.
        if (w_.inspectorPanel_ != nullptr) w_.pane().workspaceActivityRecorded();
    }
    QMenu* entryMenu(const core::SidebarEntry& entry) override {
        return w_.buildNavigationEntryMenu(entry);
    }
    QMenu* workspaceMenu() override { return w_.buildWorkspaceOptionsMenu(); }
    void popUpMenu(QMenu* menu, QWidget* anchor) override {
        // The qualifier is needed: inside this class the bare name finds this override, which
        // would call itself without end.
        WorkspaceWindow::popUpMenu(menu, anchor);
    }
    void showSourceControl() override { w_.showSourceControl(); }

private:
    // The sidebar's tabs: Chats, Files and Changes.
    static constexpr int kFilesTab = 1;
    // Both ids must match those the buttons have in navigatorTabs_, where showListTab() looks them
    // up.
    static constexpr int kChangesTab = 2;

    // A plain reference, so this object must not be used after the window is gone.
    WorkspaceWindow& w_;
};

} // namespace vaveviv::app
