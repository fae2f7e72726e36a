// The navigator's place in the workspace window: attaching its panel, the sidebar's tabs that
// bring its lists or the conversation list, and the probe's view of it. The lists themselves
// are the navigator panel's (navigation/NavigatorPanelLists.cpp).
#include <QAbstractButton>
#include <QButtonGroup>

#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCode/navigation/NavigatorPanel.hpp"
#include "VavevivCode/workspace/window/WorkspacePanelHosts.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/navigation/NavigationLists.hpp"

namespace vaveviv::app {
namespace {

using core::WorkspaceDestination;

constexpr int kChatsTab = 0;
constexpr int kFilesTab = 1;
constexpr int kChangesTab = 2;

} // namespace

void WorkspaceWindow::attachNavigator() {
    auto* panel = findPanel<NavigatorPanel>();
    if (panel == nullptr) return;
    panel->sidebar->hide();
    navigatorWindow_ = std::make_unique<NavigatorWindow>(*this);
    panel->attach(*navigatorWindow_);
}

void WorkspaceWindow::switchNavigatorTab(int tab) {
    auto* navigation = model_->collaborators().navigation;
    if (tab == kFilesTab || tab == kChangesTab) {
        showNavigatorTab(tab);
        navigation->navigate(tab == kFilesTab ? WorkspaceDestination::files
                                              : WorkspaceDestination::changes);
        return;
    }
    // The recorded runs are no tab of their own: back on Chats the sidebar returns to Files,
    // loading nothing until that tab is chosen.
    if (findPanel<NavigatorPanel>() != nullptr &&
        navigator().sidebar->destination() == WorkspaceDestination::sessions)
        navigator().sidebar->select(WorkspaceDestination::files, false);
    showNavigatorTab(kChatsTab);
    adapt();
}

// --- The probe ----------------------------------------------------------------------------------

bool WorkspaceWindow::navigatorProbeStep(const std::string&) { return false; }

void WorkspaceWindow::navigatorProbeLayout(core::Json& layout) const {
    if (findPanel<NavigatorPanel>() == nullptr) return;
    const int tab = navigatorTabs_->checkedId();
    layout["destination"] =
        tab == kChatsTab ? std::string("Files")
                         : std::string(core::destinationTitle(navigator().sidebar->destination()));
    layout["navigationVisible"] = !navigator().sidebar->isHidden();
}

} // namespace vaveviv::app
