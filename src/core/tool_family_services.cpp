#include "core/tool_family_services.hpp"

#include <nlohmann/json.hpp>

namespace dz::core {

ToolFamilyServices without_tool_families(domain::interfaces::MemorySaver) { return {}; }

void hold_shared_display(ToolFamilyServices& services, const domain::SharedVirtualDisplayHandle& display) {
    services.display = std::shared_ptr<domain::interfaces::IVirtualDisplayState>(display, &display->state);
    services.display_mutex = std::shared_ptr<std::mutex>(display, &display->mutex);
}

void hold_shared_store(ToolFamilyServices& services,
                       const std::shared_ptr<domain::interfaces::SharedBehavioralStore>& store) {
    services.behavioral_store = std::shared_ptr<domain::interfaces::IBehavioralKnowledgeStore>(store, store->store.get());
    services.behavioral_store_mutex = std::shared_ptr<std::mutex>(store, &store->mutex);
}

} // namespace dz::core
