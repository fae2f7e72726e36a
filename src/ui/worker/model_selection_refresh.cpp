/*
 * Compares the engine's configuration with the shared selection and, when they differ, writes the
 * selection, its recent entry and its revision before it builds the catalogue from that same
 * state.
 */
#include "ui/worker/model_selection_refresh.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "domain/types/provider_registry.hpp"
#include "ui/provider_rpc.hpp"

namespace dz::ui::worker {

namespace {

constexpr std::string_view kScriptedProvider = "scripted";

} // namespace

std::optional<nlohmann::json> refresh_model_selection(WorkerSharedState& state,
                                                      const domain::types::AgentConfig& config) {
    // Compared in canonical form, so another spelling of the same provider is not taken for a
    // change.
    const std::string provider = domain::types::provider_registry::canonicalize_provider_id(config.provider);
    const std::string reasoning = worker_reasoning_label(config.reasoning_effort);
    const bool provider_kept = provider.empty() || provider == kScriptedProvider;
    const bool provider_same = provider_kept || provider == state.provider;
    if (provider_same && config.model == state.model && reasoning == state.reasoning_effort) {
        return std::nullopt;
    }
    if (!provider_kept) state.provider = provider;
    state.model = config.model;
    state.reasoning_effort = reasoning;
    // Uses the state's provider, not the local one, which may be empty or "scripted" here. The
    // revision rises before the catalogue is built, so a change at revision 4 is announced as 5.
    state.record_recent(state.provider, state.model, state.reasoning_effort);
    state.model_revision += 1;
    // No discovery here: the catalogue lists what the routes and the pricing table know.
    return provider_rpc::build_riveruvu_model_catalog_with_recent(state.provider, state.model, state.reasoning_effort,
                                                                  state.model_revision, {}, state.recent_selections);
}

} // namespace dz::ui::worker
