#include "domain/types/skill_types.hpp"
#include "plumbing/json/value.hpp"

namespace dz::domain::types {

namespace json = dz::plumbing::json;

nlohmann::json skill_tree_node_to_value(const SkillTreeNode& node) { return json::to_value(node); }

nlohmann::json skill_manifests_to_value(const std::vector<SkillManifest>& skills) { return json::to_value(skills); }

nlohmann::json soul_document_to_value(const SoulDocument& soul) { return json::to_value(soul); }

} // namespace dz::domain::types
