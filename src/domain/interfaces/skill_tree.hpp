#pragma once
// The skill tree: skills by id, the active soul document and the competency table. The tool
// registry owns one behind its skill catalog mutex, and every caller holds that mutex for a
// whole operation (`ToolRegistry::with_skill_tree`).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/types/skill_types.hpp"
#include "plumbing/result.hpp"

namespace dz::domain::interfaces {

class ISkillTreeCatalog {
public:
    virtual ~ISkillTreeCatalog() = default;

    virtual std::size_t skill_count() const = 0;
    // {"acyclic", "competencies", "nodeCount", "nodes", "topologicalOrder"}.
    virtual nlohmann::json evaluate_dag() const = 0;

    // The persona that shapes prompts, and the four competency scores.
    virtual const types::SoulDocument& active_soul() const = 0;
    virtual const std::map<std::string, double>& competencies() const = 0;

    // Making and changing skills. Each answers a JSON object, or an error text that leaves the
    // catalog as it was.
    virtual Result<nlohmann::json> forge_skill(const nlohmann::json& request) = 0;
    virtual Result<nlohmann::json> apply_power_up_pack(std::string_view skill_id,
                                                       std::string_view pack) = 0;
    virtual Result<nlohmann::json> clone_skill(std::string_view source_id, std::string_view new_id,
                                               std::optional<std::string_view> new_name) = 0;
    virtual Result<nlohmann::json> lint_and_autofix_skill(std::string_view skill_id,
                                                          bool autofix) = 0;

    // Imports one skill or soul document given by file name and text; never fails.
    virtual nlohmann::json ingest_multi_format(std::string_view file_name,
                                               std::string_view content) = 0;
    // Renders one skill as markdown, XML, a character card or a flat JSON object.
    virtual Result<nlohmann::json> export_node(std::string_view skill_id,
                                               std::string_view format) const = 0;
};

} // namespace dz::domain::interfaces
