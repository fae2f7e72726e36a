#pragma once
// Running the project from the menu bar and the palette: the task context's run tab.

namespace vaveviv::core {

struct FeatureSite;

void installProjectRun(FeatureSite& site);

} // namespace vaveviv::core
