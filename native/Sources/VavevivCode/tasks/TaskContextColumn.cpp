/*
 * Builds the task context panel with its run console and walkthrough, wires them to the window
 * through a set of services, and takes that wiring back at the end. installTaskContextColumn()
 * gathers the services and registers a factory, which builds the column when called. A tab click
 * goes from the panel to the layout, and render() reads the layout's tab back, so the layout holds
 * the deciding value. Console events go to the model first and then ask for a redraw. Features are
 * held weakly, so a callback that comes after one has gone does nothing.
 */
#include "VavevivCode/tasks/TaskContextColumn.hpp"

#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCodeCore/drafts/SubmissionController.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "VavevivCodeCore/workspace/WindowLayoutModel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/WorkspaceScreen.hpp"

namespace vaveviv::app {

// The run panel is built first because the task context panel takes it in its constructor.
// services.main must not be null, as it is dereferenced here.
TaskContextColumn::TaskContextColumn(std::weak_ptr<core::TaskContextModel> taskContext,
                                     Services services, QWidget* parent)
    : model_(std::move(taskContext)), services_(std::move(services)) {
    projectRun_ = new ProjectRunPanel(*services_.main);
    panel_ = new TaskContextPanel(projectRun_, parent);
    // The callbacks reach `services_`, which lives as long as this column; dispose() takes them
    // back, so none is left on a widget that outlives the column.
    auto& s = services_;
    panel_->onOpenFile = [&s] {
        if (s.openQuickOpen) s.openQuickOpen();
    };
    panel_->onTab = [&s](int tab) {
        if (s.chooseTab) s.chooseTab(tab);
    };
    panel_->onBrowseChanges = [&s] {
        if (s.browseChanges) s.browseChanges();
    };
    panel_->onBrowseFiles = [&s] {
        if (s.browseFiles) s.browseFiles();
    };
    panel_->onSourceControl = [&s] {
        if (s.showSourceControl) s.showSourceControl();
    };

    auto& console = projectRun_->console();
    // The console's handlers hold the model weakly, so they neither keep it alive nor act once it
    // has gone.
    const auto weak = model_;
    console.onState = [weak, &s] {
        const auto model = weak.lock();
        if (!model) return;
        // The model hears of the change before the redraw, so what is drawn reflects the new
        // state.
        model->projectRunStateChanged();
        if (s.redraw) s.redraw();
    };
    console.onInAppPreviewChanged = [weak, &s](const std::optional<std::string>& url) {
        const auto model = weak.lock();
        if (!model) return;
        model->inAppPreviewChanged(url);
        if (s.redraw) s.redraw();
    };
    console.onRepair = [&s](const std::string& launch) {
        if (s.repairProject) s.repairProject(launch);
    };
    console.onShowRepair = [&s](const std::string& run) {
        if (s.showProjectRepair) s.showProjectRepair(run);
    };
    // The handlers are set and the console is bound before connect(), so anything connect()
    // reports finds them in place.
    if (services_.bindConsole) services_.bindConsole(&console);
    console.connect(services_.client);

    walkthrough_ = new WalkthroughPanel;
    walkthrough_->setObjectName(QStringLiteral("walkthrough"));
    // The walkthrough is created without a parent; this call puts it in the panel's widget tree,
    // in place of the placeholder.
    panel_->setWalkthroughPage(walkthrough_);
    if (services_.bindWalkthrough) services_.bindWalkthrough(walkthrough_);
    if (const auto model = model_.lock()) walkthrough_->setCallbacks(model->walkthroughCallbacks());
}

// The class is final, so this virtual call reaches the dispose() below; after an explicit
// dispose() it returns at once.
TaskContextColumn::~TaskContextColumn() { dispose(); }

// The factory keeps its own model reference and services and copies them into each column, so it
// can run more than once.
void TaskContextColumn::registerIn(PanelRegistry& registry,
                                   std::weak_ptr<core::TaskContextModel> model,
                                   Services services) {
    registry.add("taskContext", PanelPlace::contextColumn,
                 [model = std::move(model), services = std::move(services)](QWidget* parent) {
                     return std::make_unique<TaskContextColumn>(model, services, parent);
                 });
}

void installTaskContextColumn(FeaturePanelSite& site) {
    using Layout = core::WindowLayoutModel;
    using Submission = core::SubmissionController;
    const auto& window = site.window();
    const auto redraw = window.redraw;
    TaskContextColumn::Services services;
    services.main = site.main();
    services.client = window.client;
    services.openQuickOpen = site.step(&core::WorkspaceCommands::showQuickOpen);
    services.browseChanges = [commands = std::weak_ptr(site.feature<core::WorkspaceCommands>())] {
        if (const auto alive = commands.lock()) alive->run("window.showChanges", {});
    };
    services.showSourceControl = site.later(&core::WorkspaceScreen::showSourceControl);
    const std::weak_ptr<Layout> layout = site.feature<Layout>();
    services.chooseTab = [layout, redraw](int tab) {
        const auto alive = layout.lock();
        if (!alive) return;
        // The panel's segment ids and Layout::ContextTab must share the same numbers, because the
        // tab crosses both ways as a plain int.
        alive->changeContext(static_cast<Layout::ContextTab>(tab));
        if (redraw) redraw();
    };
    services.shownTab = [layout] {
        const auto alive = layout.lock();
        // With the layout gone this gives 0, the id of the first segment.
        return alive ? static_cast<int>(alive->contextTab()) : 0;
    };
    services.browseFiles = [layout, redraw] {
        const auto alive = layout.lock();
        if (!alive) return;
        alive->toggleContextBrowser();
        if (redraw) redraw();
    };
    services.redraw = redraw;
    const std::weak_ptr<Submission> submission = site.feature<Submission>();
    services.repairProject = [submission](const std::string& launch) {
        if (const auto alive = submission.lock()) alive->repairProject(launch);
    };
    services.showProjectRepair = [submission](const std::string& run) {
        if (const auto alive = submission.lock()) alive->showProjectRepair(run);
    };
    services.bindConsole = window.bindProjectRun;
    services.bindWalkthrough = window.bindWalkthrough;
    TaskContextColumn::registerIn(site.panels(), site.feature<core::TaskContextModel>(),
                                  std::move(services));
}

QWidget* TaskContextColumn::widget() const { return panel_.data(); }

void TaskContextColumn::render() {
    // panel_ turns null when the widget tree deletes the panel first, and there is then nothing to
    // draw.
    if (panel_ == nullptr || !services_.shownTab) return;
    const int tab = services_.shownTab();
    // After a click the panel already shows the tab, so this selects only when the layout changed
    // it by another route.
    if (panel_->selectedTab() != tab) panel_->selectTab(tab);
    // The console loads when its page comes into view and polls while it runs out of view.
    const bool runShown = tab == TaskContextPanel::runTab && !panel_->isHidden();
    // Only a change is passed on, so repeated renders with the Run page open do not refresh the
    // console each time. isHidden() asks about the panel's own hidden state, not whether its
    // ancestors are on screen.
    if (runShown != runPageShown_) {
        runPageShown_ = runShown;
        projectRun_->console().setVisibleAndRefresh(runShown);
    }
}

// Runs once, whether called by the owner or by the destructor. Each widget is checked separately,
// since any may have been deleted already.
void TaskContextColumn::dispose() {
    if (disposed_) return;
    disposed_ = true;
    if (panel_ != nullptr) {
        panel_->onOpenFile = nullptr;
        panel_->onTab = nullptr;
        panel_->onBrowseChanges = nullptr;
        panel_->onBrowseFiles = nullptr;
        panel_->onSourceControl = nullptr;
    }
    // The model is unbound even when the widgets have gone already, so it keeps no pointer to
    // them.
    if (projectRun_ != nullptr) {
        auto& console = projectRun_->console();
        // The handlers are cleared after this call, so they are still in place while the console
        // shuts down.
        console.dispose();
        console.onState = nullptr;
        console.onInAppPreviewChanged = nullptr;
        console.onRepair = nullptr;
        console.onShowRepair = nullptr;
    }
    if (services_.bindConsole) services_.bindConsole(nullptr);
    if (services_.bindWalkthrough) services_.bindWalkthrough(nullptr);
    if (walkthrough_ != nullptr) walkthrough_->dispose();
}

// Answers false once the run panel has been deleted.
bool TaskContextColumn::projectRunning() const {
    return projectRun_ != nullptr && projectRun_->console().running();
}

} // namespace vaveviv::app
