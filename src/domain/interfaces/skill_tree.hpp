#pragma once
// The skill tree: skills by id, the active soul document and the competency table. The tool
// registry owns one behind its skill catalog mutex.

#include <cstddef>

#include <nlohmann/json_fwd.hpp>

namespace dz::domain::interfaces {

class ISkillTreeCatalog {
public:
    virtual ~ISkillTreeCatalog() = default;

    virtual std::size_t skill_count() const = 0;
    // {"acyclic", "competencies", "nodeCount", "topologicalOrder"}.
    virtual nlohmann::json evaluate_dag() const = 0;
};

} // namespace dz::domain::interfaces
