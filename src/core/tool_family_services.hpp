#pragma once
// The services behind the specialist tool families (computer use, browser, spatial, skill
// forge, vision, swarm). The registry gets all of them from one factory when it is built, so
// that the families can be swapped in together. A slot left empty makes the tools that need
// it fail with a sentence naming the tool; their schemas stay offered all the same.

#include <functional>
#include <memory>
#include <mutex>

#include "core/computer_use_orchestrator.hpp"
#include "core/skill_services.hpp"
#include "core/spatial_engine.hpp"
#include "domain/interfaces/computer_use_model.hpp"
#include "domain/interfaces/skill_tree.hpp"
#include "domain/interfaces/swarm_classifier.hpp"
#include "domain/interfaces/vision_and_dom.hpp"
#include "domain/shared_display.hpp"

namespace dz::core {

// The display and the behavioural store each come with the mutex that guards them, the same
// one the spatial engine and the orchestrator take, so the registry and those services never
// act on either at once. A factory that leaves a mutex empty (a fake display) gets one from
// the registry.
struct ToolFamilyServices {
    std::shared_ptr<domain::interfaces::IVirtualDisplayState> display;
    std::shared_ptr<std::mutex> display_mutex;
    std::shared_ptr<SpatialInteractionEngine> spatial_engine;
    std::shared_ptr<domain::interfaces::IBehavioralKnowledgeStore> behavioral_store;
    std::shared_ptr<std::mutex> behavioral_store_mutex;
    std::shared_ptr<ComputerUseOrchestrator> orchestrator;
    std::shared_ptr<domain::interfaces::ISkillTreeCatalog> skill_tree;
    std::shared_ptr<const domain::interfaces::IVisionAndDom> vision;
    std::shared_ptr<const ISkillsIngestor> skills_ingestor;
    std::shared_ptr<const domain::interfaces::ISwarmClassifier> swarm_classifier;
};

// Builds the services of one registry. The display comes first, the spatial engine over it,
// the behavioural store with the memory saver, then the orchestrator over those three.
using ToolFamilyFactory = std::function<ToolFamilyServices(domain::interfaces::MemorySaver memory_saver)>;

// The factory of the shipped registry while the families are not part of the engine yet:
// every slot empty.
ToolFamilyServices without_tool_families(domain::interfaces::MemorySaver memory_saver);

// Fills the display slots with the shared display and its own mutex (handles that keep the
// shared display alive), and the store slots likewise.
void hold_shared_display(ToolFamilyServices& services, const domain::SharedVirtualDisplayHandle& display);
void hold_shared_store(ToolFamilyServices& services,
                       const std::shared_ptr<domain::interfaces::SharedBehavioralStore>& store);

} // namespace dz::core
