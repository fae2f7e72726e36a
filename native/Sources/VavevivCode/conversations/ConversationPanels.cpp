/*
 * Fills the given site with the conversation list first and the chat header second, keeping no
 * state itself.
 */
#include "VavevivCode/conversations/ConversationPanels.hpp"

#include "VavevivCode/conversations/ChatHeader.hpp"
#include "VavevivCode/conversations/ConversationListPanel.hpp"

namespace vaveviv::app {

void installConversationPanels(FeaturePanelSite& site) {
    installConversationList(site);
    installChatHeader(site);
}

} // namespace vaveviv::app
