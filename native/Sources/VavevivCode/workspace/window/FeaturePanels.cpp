#include "VavevivCode/workspace/window/FeaturePanels.hpp"

#include "VavevivCode/approvals/ApprovalStrip.hpp"
#include "VavevivCode/conversations/ChatHeader.hpp"
#include "VavevivCode/conversations/ConversationListPanel.hpp"
#include "VavevivCode/drafts/ComposerPanel.hpp"
#include "VavevivCode/inspector/InspectorPanel.hpp"
#include "VavevivCode/navigation/NavigatorPanel.hpp"
#include "VavevivCode/tasks/TaskContextColumn.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCode/workspace/ModelRow.hpp"
#include "VavevivCode/workspace/NoticeBar.hpp"

namespace vaveviv::app {

void installFeaturePanels(FeaturePanelSite& site) {
    installConversationList(site);
    installTaskContextColumn(site);
    installInspectorPanel(site);
    installModelRow(site);
    installApprovalStrip(site);
    installNoticeBar(site);
    NavigatorPanel::registerIn(site.panels(), site.main());
    installChatHeader(site);
    installComposer(site);
}

} // namespace vaveviv::app
