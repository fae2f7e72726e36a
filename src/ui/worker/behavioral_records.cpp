/*
 * Reads both behavioural lists in one pass through the registry's store callback, so they come
 * from the same locked visit, and returns them as one object.
 */
#include "ui/worker/behavioral_records.hpp"

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/tool_registry.hpp"
#include "domain/types/computer_use_types.hpp"

namespace dz::ui::worker {

nlohmann::json behavioral_records(core::AgentEngine& engine) {
    nlohmann::json patterns = nlohmann::json::array();
    nlohmann::json procedures = nlohmann::json::array();
    if (const auto& registry = engine.tool_registry()) {
        registry->with_behavioral_store([&](const domain::interfaces::IBehavioralKnowledgeStore* store) {
            // Both lists keep their starting value, an empty array, so the client finds the same
            // members with or without a store.
            if (store == nullptr) return;
            patterns = domain::types::behavioral_patterns_to_value(store->list_patterns());
            procedures = domain::types::behavioral_procedures_to_value(store->list_procedures());
        });
    }
    return nlohmann::json{{"patterns", std::move(patterns)}, {"procedures", std::move(procedures)}};
}

} // namespace dz::ui::worker
