#pragma once
// The Model & Provider window as the workspace window drives it while it is open.

#include "VavevivCodeCore/Json.hpp"

namespace vaveviv::core {

class ModelPicker {
public:
    virtual ~ModelPicker() = default;
    virtual void connectionChanged() = 0;
    virtual void receive(const Json& selection) = 0;
    virtual void syncPresentation(bool recenter) = 0;
    virtual void dispose() {}
    virtual void dismiss(bool /*restoreFocus*/) {}
};

} // namespace vaveviv::core
