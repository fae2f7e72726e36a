#include "infrastructure/shipped_tool_families.hpp"

#include <memory>

#include "domain/skill_tree.hpp"
#include "domain/swarm.hpp"
#include "domain/vision_and_dom_service.hpp"
#include "infrastructure/vfs_store_skills.hpp"

namespace dz::infrastructure {

core::ToolFamilyServices shipped_tool_families(domain::interfaces::MemorySaver memory_saver) {
    core::ToolFamilyServices services = core::without_tool_families(std::move(memory_saver));
    services.skill_tree = std::make_shared<domain::SkillTreeCatalog>();
    services.skills_ingestor =
        std::make_shared<SkillsIngestor>(std::make_shared<domain::VisionAndDom>());
    services.swarm_classifier = std::make_shared<domain::swarm::SwarmClassifier>();
    return services;
}

} // namespace dz::infrastructure
