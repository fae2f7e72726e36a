#pragma once
// The window's navigation: what the model asks to be shown, each family carried out where it is
// drawn. The inspector's pages, reports and documents go to the inspector's panel, the
// navigator's lists to the navigator's panel; the conversation list, the walkthrough, the omnibar
// and the inspector's shorthands are served here from their panels and models
// (WorkspaceWindowNavigation.cpp); folder access and the code tutor stay with the window's
// source files that draw them. The window stays a window; only this object is the model's
// WorkspaceNavigation.

#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

class WorkspaceWindow::Navigation final : public core::WorkspaceNavigation {
public:
    explicit Navigation(WorkspaceWindow& window) : w_(window) {}

    // The inspector: its panel carries out its pages, reports and documents; the layout is the
    // window's.
    void adapt() override { w_.adapt(); }
    void inspect(const core::InspectionDestination& destination, bool addToHistory) override {
        if (auto* panel = inspector()) panel->inspect(destination, addToHistory);
    }
    void inspectDiff(const std::string& path) override;
    void goToLine(std::int64_t line, std::optional<std::int64_t> column) override {
        if (auto* panel = inspector()) panel->goToLine(line, column);
    }
    void resetConversationInspection() override {
        if (auto* panel = inspector()) panel->resetConversationInspection();
    }
    void inspectContext(const std::string& conversation) override;
    void inspectSavedState(const std::string& conversation) override;
    void inspectCodeCheck(const std::string& file) override;
    void showPage(const std::string& method, const core::Json& reply, std::int64_t offset,
                  const std::vector<std::int64_t>& trail) override {
        if (auto* panel = inspector()) panel->showPage(method, reply, offset, trail);
    }
    void showReport(const std::string& method, const core::Json& reply) override {
        if (auto* panel = inspector()) panel->showReport(method, reply);
    }
    void inspectionFailed(const std::string& message, bool initial) override {
        if (auto* panel = inspector()) panel->inspectionFailed(message, initial);
    }
    void reinspectFile(const std::string& path) override;
    void saveViewport() override {
        if (auto* panel = inspector()) panel->saveViewport();
    }
    void checkViewportBranch() override;
    void switchAgentProfile(const std::string& identifier) override {
        if (auto* panel = inspector()) panel->switchAgentProfile(identifier);
    }
    void runDazCiGate() override {
        if (auto* panel = inspector()) panel->runDazCiGate();
    }

    // The navigator: its panel carries out its lists.
    void navigate(core::WorkspaceDestination destination) override {
        if (auto* panel = navigator()) panel->navigate(destination);
    }
    void navigateToFiles() override { navigate(core::WorkspaceDestination::files); }
    void listFolder(const std::string& relative) override {
        if (auto* panel = navigator()) panel->openFolder(relative);
    }
    void selectChanges() override { navigate(core::WorkspaceDestination::changes); }
    void loadChanges() override {
        if (auto* panel = navigator()) panel->loadChanges();
    }
    void refreshNavigation() override {
        if (auto* panel = navigator()) panel->refreshNavigation();
    }
    void scheduleWorkspaceRefresh() override {
        if (auto* panel = navigator()) panel->scheduleWorkspaceRefresh();
    }
    core::WorkspaceDestination destination() const override {
        const auto* panel = navigator();
        return panel != nullptr ? panel->destination() : core::WorkspaceDestination::files;
    }
    void showEntries(const core::Json& entries, const std::string& location,
                     const std::string& message, bool canGoBack, bool more,
                     bool hasPrevious) override {
        if (auto* panel = navigator())
            panel->showEntries(entries, location, message, canGoBack, more, hasPrevious);
    }
    void showDirectory(const core::Json& reply, const std::string& path,
                       std::int64_t offset) override {
        if (auto* panel = navigator()) panel->showDirectory(reply, path, offset);
    }
    void readFile(const std::string& relative) override {
        if (auto* panel = navigator()) panel->readFile(relative);
    }

    // The conversation list, the walkthrough and the task board
    // (their panels and models, WorkspaceWindowNavigation.cpp).
    void loadConversations(bool next) override;
    void renderConversations() override;
    void conversationListFailed(const std::string& message) override;
    void loadWalkthrough() override;
    void updateWalkthroughVisibility() override;
    void refreshProjectTasks() override;

    // The omnibar, the composer, folder access and the code tutor.
    void dismissQuickOpen() override;
    void focusComposer() override { w_.focusComposer(); }
    void recheckWorkspaceFolderAccessIfNeeded() override {
        w_.recheckWorkspaceFolderAccessIfNeeded();
    }
    void openFileGuide() override { w_.openFileGuide(); }

private:
    InspectorPanel* inspector() const { return w_.inspectorPanel_; }
    NavigatorPanel* navigator() const { return w_.findPanel<NavigatorPanel>(); }

    WorkspaceWindow& w_;
};

} // namespace vaveviv::app
