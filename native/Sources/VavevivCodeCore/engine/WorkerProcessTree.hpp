#pragma once
// Force-stopping an engine worker together with everything it started. The engine runs each
// shell command in a session of its own so that it can stop one command's tree; a worker that
// is killed alone can no longer do that, and its commands would run on unsupervised. So the
// whole tree is frozen first (nothing can fork or exit while it is collected), then killed.

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace vaveviv::core {

class ChildProcess;

struct ProcessLinks {
    pid_t parent = 0;
    pid_t group = 0;
};

// The parent and process group of `pid`, from /proc; none when it cannot be read.
std::optional<ProcessLinks> processLinks(pid_t pid);

// Freezes and kills `worker` and all its descendants, signalling the worker only through its
// handle and each descendant through a pidfd opened after its parent link was checked (a pid
// that was reused meanwhile is skipped). The process group of each descendant that leads one
// (a command started in a session of its own) is killed as well, never the caller's own. Returns how many descendants were killed; none when the worker was
// not running.
std::optional<std::size_t> killProcessTree(ChildProcess& worker);

} // namespace vaveviv::core
