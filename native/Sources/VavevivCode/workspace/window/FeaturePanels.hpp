#pragma once
// The one list of the features whose panels install themselves into a workspace window.

namespace vaveviv::app {

class FeaturePanelSite;

void installFeaturePanels(FeaturePanelSite& site);

} // namespace vaveviv::app
