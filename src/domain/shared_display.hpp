#pragma once
// The virtual display with the one mutex that guards it, shared by reference count between
// the tool registry, the spatial engine and the orchestrator. Whoever touches `state` holds
// `mutex` for the whole operation; where the spatial engine's mediator lock is needed too,
// the display's is taken first.

#include <memory>
#include <mutex>

#include "domain/computer_use.hpp"

namespace dz::domain {

struct SharedVirtualDisplay {
    explicit SharedVirtualDisplay(VirtualDisplayState display) : state(std::move(display)) {}

    std::mutex mutex;
    VirtualDisplayState state;
};

using SharedVirtualDisplayHandle = std::shared_ptr<SharedVirtualDisplay>;

} // namespace dz::domain
