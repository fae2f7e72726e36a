#include "infrastructure/shipped_tool_families.hpp"

#include <memory>

#include "domain/skill_tree.hpp"
#include "domain/swarm.hpp"

namespace dz::infrastructure {

core::ToolFamilyServices shipped_tool_families(domain::interfaces::MemorySaver memory_saver) {
    core::ToolFamilyServices services = core::without_tool_families(std::move(memory_saver));
    services.skill_tree = std::make_shared<domain::SkillTreeCatalog>();
    services.swarm_classifier = std::make_shared<domain::swarm::SwarmClassifier>();
    return services;
}

} // namespace dz::infrastructure
