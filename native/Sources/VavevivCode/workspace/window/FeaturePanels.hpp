#pragma once
// Installs the panels of every feature in the window's one list of features
// (VavevivCodeCore/workspace/window/WorkspaceFeatures.def) into a workspace window.

namespace vaveviv::app {

class FeaturePanelSite;

void installFeaturePanels(FeaturePanelSite& site);

} // namespace vaveviv::app
