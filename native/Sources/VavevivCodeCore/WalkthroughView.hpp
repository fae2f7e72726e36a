#pragma once
// The walkthrough panel as the workspace window drives it.

#include <string>
#include <vector>

#include "VavevivCodeCore/Json.hpp"

namespace vaveviv::core {

class WalkthroughView {
public:
    virtual ~WalkthroughView() = default;
    virtual void update(const std::vector<Json>& runs, bool connected) = 0;
    virtual void followCurrentInstruction() = 0;
    virtual void selectRecordedRun(const std::string& run) = 0;
    virtual void selectActivity(const std::string& activity, bool expand) = 0;
    virtual std::string stage() const = 0;
    virtual void dispose() {}
};

} // namespace vaveviv::core
