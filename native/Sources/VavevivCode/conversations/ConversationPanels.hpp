#pragma once
// The conversations feature's panels: the list in the left sidebar and the chat's header.

namespace vaveviv::app {

class FeaturePanelSite;

void installConversationPanels(FeaturePanelSite& site);

} // namespace vaveviv::app
