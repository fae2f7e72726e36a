#pragma once
// The approval request's commands in the menu bar and the palette: its review and the
// decisions on it.

namespace vaveviv::core {

struct FeatureSite;

void installApprovals(FeatureSite& site);

} // namespace vaveviv::core
