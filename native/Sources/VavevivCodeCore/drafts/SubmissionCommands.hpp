#pragma once
// The submission's commands: asking the engine what became of an instruction whose sending is
// uncertain, and continuing the newest run that can go on.

namespace vaveviv::core {

struct FeatureSite;

void installSubmission(FeatureSite& site);

} // namespace vaveviv::core
