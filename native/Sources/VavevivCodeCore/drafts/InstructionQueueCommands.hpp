#pragma once
// The queue of instructions waiting to run: the command that shows or hides its list.

namespace vaveviv::core {

struct FeatureSite;

void installInstructionQueue(FeatureSite& site);

} // namespace vaveviv::core
