// The program's command rows, each feature's installed by its own function from the window's
// one list of features (WorkspaceFeatures.def); the command rows' own folder includes none of
// them.
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"

namespace vaveviv::core {

#define WORKSPACE_COMMANDS(install) void install(FeatureSite&);
#include "VavevivCodeCore/workspace/window/WorkspaceFeatures.def"

const CommandRegistry& workspaceCommandRegistry() {
    static const CommandRegistry registry = [] {
        CommandRegistry r;
        FeatureSite site{r};
#define WORKSPACE_COMMANDS(install) install(site);
#include "VavevivCodeCore/workspace/window/WorkspaceFeatures.def"
        return r;
    }();
    return registry;
}

} // namespace vaveviv::core
