#pragma once
// What the window's model row shows of the workspace's model choice: the button that opens the
// picker ("Model & Provider…" until the engine names a model) and the line naming the active
// model. The row draws this presentation as it is; the window tells the state what changed.

#include <string>

#include "VavevivCodeCore/models/WorkspaceModelSelection.hpp"

namespace vaveviv::core {

struct ModelRowPresentation {
    std::string buttonTitle = "Model & Provider…";
    std::string buttonTooltip;
    std::string buttonAccessibility;
    std::string activeLabel = "Active: Preparing…";
    std::string activeTooltip;
};

class ModelRowState {
public:
    const ModelRowPresentation& presentation() const { return p_; }

    // The engine reported the workspace's model choice.
    void adopt(const WorkspaceModelSelection& selection);
    // The engine cannot switch models: the button's tool tip says so.
    void modelSwitchingUnsupported();
    // No engine works in a folder it cannot read: while access is denied the active-model line
    // does not promise one that is still being prepared; once access returns it does again.
    void folderAccessChanged(bool denied);

private:
    ModelRowPresentation p_;
};

} // namespace vaveviv::core
