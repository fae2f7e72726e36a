#pragma once
// What the extended methods reach besides the engine and the worker's own handles: the
// ChatGPT account store, the flight suite, the swarm planner and executor, the environment
// the user configuration is found through, and the clock. The program uses the shipped
// ones; tests hand in fakes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine.hpp"
#include "domain/interfaces/codex_account_store.hpp"
#include "domain/interfaces/swarm_classifier.hpp"
#include "domain/types/report_types.hpp"
#include "domain/types/runtime.hpp"
#include "domain/types/swarm_types.hpp"
#include "plumbing/env.hpp"
#include "plumbing/epoch_clock.hpp"

namespace dz::ui::worker {

struct ExtendedServices {
    // The account store of the account methods and of sign-in, opened for each call.
    std::function<std::shared_ptr<domain::interfaces::ICodexAccountStore>()> account_store;
    // The built-in flight suite, run to its end.
    std::function<domain::types::FlightSuiteReport()> flight_suite;
    // The planner of swarm formations; none: the engine registry's, else the built-in one.
    std::shared_ptr<const domain::interfaces::ISwarmClassifier> swarm_classifier;
    // Runs assignments as specialists in dependency waves; blocks until they end.
    using SwarmRunner = std::function<domain::types::SwarmRunResult(
        core::AgentEngine& engine, std::string objective, std::vector<domain::types::SwarmAssignment> assignments,
        std::optional<domain::types::CancellationToken> cancel)>;
    SwarmRunner run_swarm;
    // Where `config.json` is found (HOME).
    plumbing::env::Reader env;
    plumbing::EpochClock now_ms;
};

using ExtendedServicesHandle = std::shared_ptr<const ExtendedServices>;

// The account store at its default location, the flight suite over the shipped engine
// services, the engine's own executor, the process environment and the wall clock.
ExtendedServicesHandle shipped_extended_services();

// The planner a formation uses with these services and this engine.
const domain::interfaces::ISwarmClassifier& swarm_planner(const ExtendedServices& services,
                                                          const core::AgentEngine& engine);

} // namespace dz::ui::worker
