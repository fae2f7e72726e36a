// Laying out the window's three columns from the one decision the core makes, the command that
// changes the left column, the inspector's Find, and attaching the inspector's panel.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QLineEdit>
#include <QVBoxLayout>

#include "VavevivCode/conversations/ChatHeader.hpp"
#include "VavevivCode/inspector/InspectorPanel.hpp"
#include "VavevivCode/tasks/TaskContextColumn.hpp"
#include "VavevivCode/tasks/TaskContextPanel.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/workspace/window/WorkspacePanelHosts.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceWindowLayout.hpp"

namespace vaveviv::app {

// The layout pass gathers the window's size, the pane's preferences and the layout model's flags
// into one input, lets the core decide, and applies the answer by showing, hiding and moving
// widgets. The commands here only change a flag and then run that pass again, so visibility is
// decided in one place. The pass does nothing until both the inspector panel and the context panel
// exist, so attaching the inspector has to come before any layout that should take effect.
void WorkspaceWindow::attachInspector() {
    inspectorPanel_ = findPanel<InspectorPanel>();
    if (inspectorPanel_ == nullptr) return;
    inspectorWindow_ = std::make_unique<InspectorWindow>(*this);
    inspectorPanel_->attach(*inspectorWindow_);
    // The inspector's buttons find the panel as the window's inspector screen.
    model_->commands().scope().provide(static_cast<InspectorScreen&>(*inspectorPanel_));
}

void WorkspaceWindow::adapt() {
    if (inspectorPanel_ == nullptr || contextPanel_ == nullptr) return; // not built yet
    using Layout = core::WorkspaceWindowLayout;
    Layout::Input in;
    in.windowWidth = static_cast<double>(width());
    in.windowHeight = static_cast<double>(height());
    // isHidden is true only for a widget that was itself hidden, so a preview inside a window that
    // is not yet on screen still counts as shown.
    in.centerPreviewShown = centerPreview_ != nullptr && !centerPreview_->isHidden();
    in.centerInspectorOpen = pane().centerInspectorOpen;
    in.sidebarPreferred = pane().sidebarPreferred;
    in.compactSidebarRevealed = model_->layout().compactSidebarRevealed();
    in.showingInspector = model_->layout().showingInspector();
    in.contextMaximized = model_->layout().isContextMaximized();
    // A button group with nothing checked reports -1, which falls through to chats just as 0 and a
    // missing group do.
    const int tab = navigatorTabs_ != nullptr ? navigatorTabs_->checkedId() : 0;
    in.navigatorTab = tab == 2   ? Layout::NavigatorTab::changes
                      : tab == 1 ? Layout::NavigatorTab::files
                                 : Layout::NavigatorTab::chats;
    in.sidebarShowsSessions = navigator().destination() == core::WorkspaceDestination::sessions;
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
    // There is one navigator widget, so it is moved rather than copied. The second branch runs
    // only while the context panel still holds it, which keeps later passes from adding it to the
    // left column again.
    if (context != nullptr && out.contextBrowserShown) {
        context->holdBrowser(navigator().sidebar);
    } else if (context != nullptr && context->holdsBrowser(navigator().sidebar)) {
        // The height limit is lifted for the column, where the navigator should stretch.
        // Visibility is set after the move because Qt hides a widget when its parent changes.
        navigator().sidebar->setMaximumHeight(QWIDGETSIZE_MAX);
        static_cast<QVBoxLayout*>(leftSidebar_->layout())->addWidget(navigator().sidebar, 1);
        navigator().sidebar->setVisible(out.navigationSidebarShown);
    }

    work_->setVisible(!out.conversationAreaHidden);
    if (auto* header = findPanel<ChatHeader>()) header->setShown(!out.conversationAreaHidden);
    leftSidebar_->setVisible(out.leftColumnShown);
    // With the left column hidden, both lists keep their own state. The navigator may be sitting
    // in the context panel at that moment, and hiding it here would empty that panel.
    if (out.leftColumnShown) {
        navigator().sidebar->setVisible(out.navigationSidebarShown);
        conversations_->setVisible(out.conversationListShown);
    }
    surfaces_->setVisible(out.surfaceSwitchShown);
    contextPanel_->setVisible(out.contextPanelShown);
    contextSeparator_->setVisible(out.contextPanelShown);
    contextPanel_->setFixedWidth(static_cast<int>(out.contextWidth));
    pane().inspector->setVisible(out.centerInspectorShown);
    renderContextPanel();
}

// A narrow window flips a reveal flag and leaves the user's preference alone, so widening the
// window brings the preferred state back. Revealing also returns to the conversation surface,
// while hiding keeps the current surface. A width of exactly kCompactWidth counts as wide.
void WorkspaceWindow::toggleNavigation() {
    if (width() < core::WorkspaceWindowLayout::kCompactWidth) {
        const bool revealed = !model_->layout().compactSidebarRevealed();
        model_->layout().setCompactSidebarRevealed(revealed);
        if (revealed)
            model_->layout().switchSurface(core::WindowLayoutModel::Surface::conversation);
    } else {
        pane().sidebarPreferred = !pane().sidebarPreferred;
    }
    adapt();
}

void WorkspaceWindow::findInInspection() {
    switch (core::workspaceFind(menuState().window)) {
    case core::WorkspaceFind::page: pane().showFindBar(); break;
    case core::WorkspaceFind::walkthrough: focusWalkthroughFilter(); break;
    case core::WorkspaceFind::nothing: break;
    }
}

void WorkspaceWindow::focusWalkthroughFilter() {
    auto* column = taskColumn();
    auto* walkthrough = column != nullptr ? column->walkthrough() : nullptr;
    if (walkthrough == nullptr) return;
    // What the user types next filters the activity; it must not reach the composer.
    auto* field = walkthrough->searchField();
    field->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old filter lets the first key typed replace it.
    field->selectAll();
}

} // namespace vaveviv::app
