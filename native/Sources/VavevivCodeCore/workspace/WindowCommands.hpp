#pragma once
// The window's own commands: opening a workspace, the sidebar's tabs, the omnibar's modes, the
// engine's previews, the application's windows and the inspector's steps.

namespace vaveviv::core {

struct FeatureSite;

void installWindow(FeatureSite& site);

} // namespace vaveviv::core
