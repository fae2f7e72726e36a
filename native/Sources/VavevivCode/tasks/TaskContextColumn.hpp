#pragma once
// The window's task context column as a panel: the task context panel with its walkthrough,
// changes and run pages, the run console its run page holds, bound to the task context model.
// What the column needs of the rest of the window comes in as a few services.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "VavevivCode/tasks/TaskContextPanel.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/widgets/WindowPanel.hpp"

namespace vaveviv::core {
class MainQueue;
class ProjectRunView;
class TaskContextModel;
class WalkthroughView;
class WorkspaceClient;
} // namespace vaveviv::core

namespace vaveviv::app {

class FeaturePanelSite;

class TaskContextColumn final : public WindowPanel {
public:
    // What the column asks of its window; an unset service does nothing.
    struct Services {
        core::MainQueue* main = nullptr;
        std::shared_ptr<core::WorkspaceClient> client;
        std::function<void()> openQuickOpen;
        std::function<void()> browseChanges;
        // "Browse files" was pressed: the window's layout toggles the panel's file browser.
        std::function<void()> browseFiles;
        std::function<void()> showSourceControl;
        // A segment was chosen: the window's layout takes it and redraws.
        std::function<void(int tab)> chooseTab;
        // The tab the window's layout shows now, and whether the column is on screen.
        std::function<int()> shownTab;
        // The run console's state changed: the window redraws.
        std::function<void()> redraw;
        std::function<void(const std::string& launch)> repairProject;
        std::function<void(const std::string& run)> showProjectRepair;
        // The window's model reaches the console and the walkthrough through these while the
        // column lives; each is called with null when the column goes.
        std::function<void(core::ProjectRunView*)> bindConsole;
        std::function<void(core::WalkthroughView*)> bindWalkthrough;
    };

    // The model is held weakly: the column does nothing once it has gone.
    TaskContextColumn(std::weak_ptr<core::TaskContextModel> model, Services services,
                      QWidget* parent);
    ~TaskContextColumn() override;

    // Registers the column for the window's context column place.
    static void registerIn(PanelRegistry& registry, std::weak_ptr<core::TaskContextModel> model,
                           Services services);

    QWidget* widget() const override;
    void render() override;
    void dispose() override;

    TaskContextPanel* panel() const { return panel_.data(); }
    ProjectRunPanel* runPanel() const { return projectRun_.data(); }
    WalkthroughPanel* walkthrough() const { return walkthrough_.data(); }
    // An update waits while the project's app runs.
    bool projectRunning() const;

private:
    std::weak_ptr<core::TaskContextModel> model_;
    Services services_;
    // The widgets belong to the window's widget tree, which may delete them first.
    QPointer<ProjectRunPanel> projectRun_;
    QPointer<TaskContextPanel> panel_;
    QPointer<WalkthroughPanel> walkthrough_;
    bool runPageShown_ = false;
    bool disposed_ = false;
};

// Registers the column with the window's task context, layout and submission.
void installTaskContextColumn(FeaturePanelSite& site);

} // namespace vaveviv::app
