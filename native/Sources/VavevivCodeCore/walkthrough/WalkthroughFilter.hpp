#pragma once
// The walkthrough's activity filters; their raw values are the titles of the filter menu.

#include <array>
#include <optional>
#include <string_view>

#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"

namespace vaveviv::core {

enum class WalkthroughFilter { all, actions, drafts, agentUpdates, issues };

inline constexpr std::array<WalkthroughFilter, 5> kAllWalkthroughFilters = {
    WalkthroughFilter::all,          WalkthroughFilter::actions, WalkthroughFilter::drafts,
    WalkthroughFilter::agentUpdates, WalkthroughFilter::issues,
};

std::string_view rawValue(WalkthroughFilter filter);

// The filter titled `raw` (exact), or nothing.
std::optional<WalkthroughFilter> walkthroughFilterFromRawValue(std::string_view raw);

// Whether `activity` passes `filter`. An activity of the whole turn passes none, not even
// "All activity": the walkthrough lists only the turn's steps.
bool includes(WalkthroughFilter filter, const WalkthroughActivity& activity);

} // namespace vaveviv::core
