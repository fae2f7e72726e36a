#pragma once
// The closed-loop computer-use orchestrator over the display, the spatial engine and the
// behavioural store. It takes the locks it needs itself.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "domain/types/spatial_types.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

class IComputerUseOrchestrator {
public:
    virtual ~IComputerUseOrchestrator() = default;

    // One observe, interpret, act and verify cycle for the objective.
    virtual Result<nlohmann::json> execute_closed_loop_cycle(std::string_view objective,
                                                             const domain::types::SpatialActionContract& contract) = 0;
};

} // namespace dz::core
