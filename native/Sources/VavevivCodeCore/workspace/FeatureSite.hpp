#pragma once
// What a feature is handed when it installs itself: the registry its command rows go in. The
// rows are the program's (the menu bar and every window's palette read them); each window hands
// its own feature models to them through its command scope. A feature's panels install
// themselves with the window's widgets; one list names both (window/WorkspaceFeatures.def).

namespace vaveviv::core {

class CommandRegistry;

struct FeatureSite {
    CommandRegistry& commands;
};

} // namespace vaveviv::core
