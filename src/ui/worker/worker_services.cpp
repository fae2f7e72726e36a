#include "ui/worker/worker_services.hpp"

#include <nlohmann/json.hpp>

#include "domain/swarm.hpp"
#include "infrastructure/engine_service_wiring.hpp"
#include "infrastructure/shipped_engine_services.hpp"
#include "ui/flight_runner.hpp"

namespace dz::ui::worker {

ExtendedServicesHandle shipped_extended_services() {
    auto services = std::make_shared<ExtendedServices>();
    services->account_store = [] { return infrastructure::default_account_store(); };
    services->flight_suite = [] {
        return flight_runner::run_flight_suite([] { return infrastructure::make_shipped_engine_services(); });
    };
    services->run_swarm = [](core::AgentEngine& engine, std::string objective,
                             std::vector<domain::types::SwarmAssignment> assignments,
                             std::optional<domain::types::CancellationToken> cancel) {
        return engine.execute_swarm_assignments(std::move(objective), std::move(assignments), std::move(cancel),
                                                nullptr);
    };
    services->env = plumbing::env::process();
    services->now_ms = plumbing::now_epoch_ms;
    return services;
}

const domain::interfaces::ISwarmClassifier& swarm_planner(const ExtendedServices& services,
                                                          const core::AgentEngine& engine) {
    static const domain::swarm::SwarmClassifier built_in;
    if (services.swarm_classifier) return *services.swarm_classifier;
    if (const auto& registry = engine.tool_registry(); registry && registry->tool_families().swarm_classifier) {
        return *registry->tool_families().swarm_classifier;
    }
    return built_in;
}

} // namespace dz::ui::worker
