#pragma once
// The execution posture's commands: cycling to the next stop, choosing a stop, and undoing the
// last turn's file changes.

namespace vaveviv::core {

struct FeatureSite;

void installPosture(FeatureSite& site);

} // namespace vaveviv::core
