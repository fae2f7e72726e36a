#pragma once
// The turn's git setup watch: the git setup guard behind the core's interface, with the
// process environment (whose HOME and configuration variables git outside would read).

#include <memory>

#include "core/git_setup_watch.hpp"

namespace dz::infrastructure {

std::shared_ptr<const core::IGitSetupWatcher> turn_git_setup_watcher();

} // namespace dz::infrastructure
