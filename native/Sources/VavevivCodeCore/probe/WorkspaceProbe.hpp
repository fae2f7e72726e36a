#pragma once
// The integration probe's hooks of a workspace window.

#include <string>

namespace vaveviv::core {

class WorkspaceProbe {
public:
    virtual ~WorkspaceProbe() = default;
    // The probe submits an instruction of its own.
    virtual bool hasInstruction() const = 0;
    virtual void connected() = 0;
    virtual void walkthroughChanged(const std::string& stage) = 0;
    virtual void outcome(const std::string& state) = 0;
};

} // namespace vaveviv::core
