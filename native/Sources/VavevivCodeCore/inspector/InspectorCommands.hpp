#pragma once
// The inspector's commands in the menu bar and the palette: the conversation's context, its
// saved state and the check of the inspected file.

namespace vaveviv::core {

struct FeatureSite;

void installInspector(FeatureSite& site);

} // namespace vaveviv::core
