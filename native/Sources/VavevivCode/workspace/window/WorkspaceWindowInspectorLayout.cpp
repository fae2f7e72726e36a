// Laying out the window's three columns from the one decision the core makes, and the commands
// that change the left column or leave the centre inspector.
#include <QButtonGroup>
#include <QFrame>
#include <QVBoxLayout>

#include "VavevivCode/tasks/TaskContextPanel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/workspace/WorkspaceWindowLayout.hpp"

namespace vaveviv::app {

void WorkspaceWindow::adapt() {
    if (inspector_ == nullptr || contextPanel_ == nullptr) return; // not built yet
    using Layout = core::WorkspaceWindowLayout;
    Layout::Input in;
    in.windowWidth = static_cast<double>(width());
    in.windowHeight = static_cast<double>(height());
    in.centerPreviewShown = centerPreview_ != nullptr && !centerPreview_->isHidden();
    in.centerInspectorOpen = centerInspectorOpen_;
    in.sidebarPreferred = sidebarPreferred_;
    in.compactSidebarRevealed = model_->layout().compactSidebarRevealed();
    in.showingInspector = model_->layout().showingInspector();
    in.contextMaximized = model_->layout().isContextMaximized();
    const int tab = navigatorTabs_ != nullptr ? navigatorTabs_->checkedId() : 0;
    in.navigatorTab = tab == 2   ? Layout::NavigatorTab::changes
                      : tab == 1 ? Layout::NavigatorTab::files
                                 : Layout::NavigatorTab::chats;
    in.sidebarShowsSessions = destination() == core::WorkspaceDestination::sessions;
    in.surfaceIsTaskContext =
        model_->layout().surface() == core::WindowLayoutModel::Surface::taskContext;
    in.contextTab = model_->layout().contextTab();
    in.runShowsInAppPreview = false;
    in.browsingCompact = model_->layout().browsingCompact();
    const auto out = Layout::adapt(in);

    // The one navigator goes where the user browses: the left column, or the context panel of
    // a window too narrow for both.
    auto* const context = taskContextPanel();
    if (context != nullptr) context->setBrowseControl(out.contextBrowseOffered, out.contextBrowserShown);
    if (context != nullptr && out.contextBrowserShown) {
        context->holdBrowser(navigation_);
    } else if (context != nullptr && context->holdsBrowser(navigation_)) {
        navigation_->setMaximumHeight(QWIDGETSIZE_MAX);
        static_cast<QVBoxLayout*>(leftSidebar_->layout())->addWidget(navigation_, 1);
        navigation_->setVisible(out.navigationSidebarShown);
    }

    work_->setVisible(!out.conversationAreaHidden);
    header_->setVisible(!out.conversationAreaHidden);
    headerSeparator_->setVisible(!out.conversationAreaHidden);
    leftSidebar_->setVisible(out.leftColumnShown);
    if (out.leftColumnShown) {
        navigation_->setVisible(out.navigationSidebarShown);
        conversations_->setVisible(out.conversationListShown);
    }
    surfaces_->setVisible(out.surfaceSwitchShown);
    contextPanel_->setVisible(out.contextPanelShown);
    contextSeparator_->setVisible(out.contextPanelShown);
    contextPanel_->setFixedWidth(static_cast<int>(out.contextWidth));
    inspector_->setVisible(out.centerInspectorShown);
    renderContextPanel();
}

void WorkspaceWindow::toggleNavigation() {
    if (width() < core::WorkspaceWindowLayout::kCompactWidth) {
        const bool revealed = !model_->layout().compactSidebarRevealed();
        model_->layout().setCompactSidebarRevealed(revealed);
        if (revealed)
            model_->layout().switchSurface(core::WindowLayoutModel::Surface::conversation);
    } else {
        sidebarPreferred_ = !sidebarPreferred_;
    }
    adapt();
}

void WorkspaceWindow::closeCenterEditor() {
    // The user leaves the file where they were reading it; coming back starts there.
    saveViewport();
    centerInspectorOpen_ = false;
    adapt();
    focusComposer();
}

} // namespace vaveviv::app
