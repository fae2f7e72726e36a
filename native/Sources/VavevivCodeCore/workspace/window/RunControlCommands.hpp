#pragma once
// The run control's commands: stopping the window's work and reconnecting a window whose
// engine has gone.

namespace vaveviv::core {

struct FeatureSite;

void installRunControl(FeatureSite& site);

} // namespace vaveviv::core
