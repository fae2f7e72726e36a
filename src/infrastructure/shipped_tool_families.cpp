/*
 * Assembles a separate set of tool-family services on each call, starting from the set
 * `without_tool_families` returns and then filling its slots. The order follows the dependencies:
 * the spatial engine is created from the display, and the orchestrator takes display, engine and
 * store. These are passed as shared pointers, so the parts work on the same objects.
 */
#include "infrastructure/shipped_tool_families.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "core/computer_use_orchestrator.hpp"
#include "core/spatial_engine.hpp"
#include "domain/computer_use.hpp"
#include "domain/shared_display.hpp"
#include "domain/skill_tree.hpp"
#include "domain/swarm.hpp"
#include "domain/vision_and_dom_service.hpp"
#include "infrastructure/computer_use/behavioral_store.hpp"
#include "infrastructure/vfs/vfs_store_skills.hpp"

namespace dz::infrastructure {

core::ToolFamilyServices shipped_tool_families(domain::interfaces::MemorySaver memory_saver) {
    // The saver is passed here without a move because the behavioural store takes it over further
    // down; moved at this point, it would reach the store emptied.
    core::ToolFamilyServices services = core::without_tool_families(memory_saver);
    // The display first; the engine takes the display's mutex itself while it installs its
    // first scene, so nothing here holds it.
    auto display = std::make_shared<domain::SharedVirtualDisplay>(domain::VirtualDisplayState::create());
    core::hold_shared_display(services, display);
    auto engine = core::SpatialInteractionEngine::create(display);
    services.spatial_engine = engine;
    auto store = std::make_shared<domain::interfaces::SharedBehavioralStore>(
        std::make_unique<BehavioralKnowledgeStore>(std::move(memory_saver)));
    core::hold_shared_store(services, store);
    services.orchestrator = std::make_shared<core::ComputerUseOrchestrator>(display, engine, store);

    auto vision = std::make_shared<domain::VisionAndDom>();
    services.vision = vision;
    services.skill_tree = std::make_shared<domain::SkillTreeCatalog>();
    services.skills_ingestor = std::make_shared<SkillsIngestor>(vision);
    services.swarm_classifier = std::make_shared<domain::swarm::SwarmClassifier>();
    return services;
}

} // namespace dz::infrastructure
