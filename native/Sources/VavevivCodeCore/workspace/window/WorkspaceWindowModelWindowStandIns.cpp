// Stand-in bodies of members the window calls whose behaviour is built elsewhere.
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::updateComposerLayout(bool) {}

} // namespace vaveviv::core
