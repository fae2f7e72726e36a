/*
 * Expands the feature list twice: first to declare each install function, then to call each one on
 * the site in list order.
 */
#include "VavevivCode/workspace/window/FeaturePanels.hpp"

#include "VavevivCode/workspace/FeaturePanelSite.hpp"

namespace vaveviv::app {

#define WORKSPACE_PANELS(install) void install(FeaturePanelSite&);
#include "VavevivCodeCore/workspace/window/WorkspaceFeatures.def"

void installFeaturePanels(FeaturePanelSite& site) {
#define WORKSPACE_PANELS(install) install(site);
#include "VavevivCodeCore/workspace/window/WorkspaceFeatures.def"
}

} // namespace vaveviv::app
