#pragma once
// The services behind the specialist tool families (computer use, browser, spatial, skill
// forge, vision, swarm). The registry gets all of them from one factory when it is built, so
// that the families can be swapped in together. A slot left empty makes the tools that need
// it fail with a sentence naming the tool; their schemas stay offered all the same.

#include <functional>
#include <memory>

#include "core/computer_use_orchestrator.hpp"
#include "core/skill_services.hpp"
#include "domain/interfaces/computer_use_model.hpp"
#include "domain/interfaces/skill_tree.hpp"
#include "domain/interfaces/swarm_classifier.hpp"
#include "domain/interfaces/vision_and_dom.hpp"

namespace dz::core {

struct ToolFamilyServices {
    std::shared_ptr<domain::interfaces::IVirtualDisplayState> display;
    std::shared_ptr<domain::interfaces::ISpatialInteractionEngine> spatial_engine;
    std::shared_ptr<domain::interfaces::IBehavioralKnowledgeStore> behavioral_store;
    std::shared_ptr<IComputerUseOrchestrator> orchestrator;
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

} // namespace dz::core
