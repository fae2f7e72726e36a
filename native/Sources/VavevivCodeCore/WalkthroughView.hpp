#pragma once
// The walkthrough panel as the workspace window drives it.

#include <cstdint>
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
    // The continue offer: shown when supported, usable when enabled, explained by the hint.
    virtual void setRecoveryAvailability(bool /*supported*/, bool /*enabled*/,
                                         const std::string& /*hint*/) {}
    // Milliseconds since 1970; refreshes the time-dependent stage detail.
    virtual void tick(std::int64_t /*now*/) {}
    virtual void dispose() {}
};

} // namespace vaveviv::core
