#pragma once
// Shows a file or folder in the desktop's file manager.

#include <functional>

#include <QString>

namespace vaveviv::app {

void revealInFiles(const QString& absolutePath);

// Tests replace how a path is shown; an empty function restores the desktop's way.
void setFileRevealerForTesting(std::function<void(const QString&)> revealer);

} // namespace vaveviv::app
