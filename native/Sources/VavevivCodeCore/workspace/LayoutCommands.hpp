#pragma once
// The window layout's commands: maximizing the task context and restoring its size.

namespace vaveviv::core {

struct FeatureSite;

void installLayout(FeatureSite& site);

} // namespace vaveviv::core
