#pragma once
// The reasoning-level control as the workspace window drives it.

#include "VavevivCodeCore/WorkspaceModelSelection.hpp"

namespace vaveviv::core {

class ReasoningPicker {
public:
    virtual ~ReasoningPicker() = default;
    virtual bool pending() const = 0;
    virtual void receive(const WorkspaceModelSelection& selection) = 0;
    virtual void refresh(bool supported) = 0;
    virtual void connectionLost() = 0;
};

} // namespace vaveviv::core
