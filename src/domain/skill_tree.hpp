#pragma once
// The skill tree of one tool registry: skill nodes ordered into a graph by their
// prerequisites, the active soul (the persona that shapes prompts) and four competency scores.
// It starts with six built-in nodes and the default soul, changes only in memory (forging,
// power-up packs, cloning, lint autofix, imports) and writes no file.
//
// The catalog has no lock of its own: the registry keeps it behind its skill catalog mutex
// and every caller holds that mutex for a whole operation. Nothing here does I/O or waits.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/interfaces/skill_tree.hpp"
#include "domain/types/skill_types.hpp"

namespace dz::domain {

// The identifier every forged, cloned or imported node (and imported soul) gets when its
// source text slugs to nothing.
inline constexpr std::string_view kFallbackSkillSlug = "custom-skill";
// The node that forged skills depend on unless they say otherwise.
inline constexpr std::string_view kRootSkillId = "ruzedozev-virelancy";

class SkillTreeCatalog final : public interfaces::ISkillTreeCatalog {
public:
    using SkillTreeNode = types::SkillTreeNode;
    using SoulDocument = types::SoulDocument;

    // The six built-in nodes, the default soul and fresh competencies.
    SkillTreeCatalog();

    // ------------------------------------------------------------ catalog (skill_tree.cpp)

    static SoulDocument default_soul();
    // A built-in node: synergies empty, unlocked, "markdown", mastery 100 for tier 1 and 85
    // otherwise.
    static SkillTreeNode builtin_node(std::string id, std::string name, std::string description,
                                      std::string category, std::uint8_t tier,
                                      std::vector<std::string> prerequisites,
                                      std::vector<std::string> tags, std::string instructions);
    static std::vector<SkillTreeNode> builtin_nodes();
    // Trimmed, ASCII letters lowered, every other character but ASCII letters and digits a
    // "-", runs and ends of "-" collapsed; "custom-skill" when nothing is left.
    static std::string slug(std::string_view text);
    // 32-bit FNV-1a of the bytes as 8 lower-case hexadecimal digits.
    static std::string integrity_hash(std::string_view text);

    void recompute_competencies();
    // Replaces the node with the same id in place, or appends it; then recomputes the
    // competencies.
    void upsert_node(SkillTreeNode node);
    // The first node whose id equals `id` byte for byte.
    const SkillTreeNode* find_node(std::string_view id) const;
    const std::vector<SkillTreeNode>& nodes() const { return nodes_; }

    std::size_t skill_count() const override { return nodes_.size(); }
    nlohmann::json evaluate_dag() const override;
    const SoulDocument& active_soul() const override { return soul_; }
    const std::map<std::string, double>& competencies() const override { return competencies_; }

    // ------------------------------------------------------------ forging (skill_tree_forge.cpp)

    Result<nlohmann::json> forge_skill(const nlohmann::json& request) override;
    Result<nlohmann::json> apply_power_up_pack(std::string_view skill_id,
                                               std::string_view pack) override;
    Result<nlohmann::json> clone_skill(std::string_view source_id, std::string_view new_id,
                                       std::optional<std::string_view> new_name) override;
    Result<nlohmann::json> lint_and_autofix_skill(std::string_view skill_id, bool autofix) override;

    // ------------------------------------------------------------ import (skill_tree_import.cpp)

    nlohmann::json ingest_multi_format(std::string_view file_name,
                                       std::string_view content) override;
    static SkillTreeNode parse_skill_document(std::string_view file_name, std::string_view content);
    static SoulDocument parse_soul_document(std::string_view file_name, std::string_view content);

    // ------------------------------------------------------------ export (skill_tree_export.cpp)

    Result<nlohmann::json> export_node(std::string_view skill_id,
                                       std::string_view format) const override;
    static std::string render_skill_markdown(const SkillTreeNode& node);

private:
    SkillTreeNode* find_node_mut(std::string_view id);

    std::vector<SkillTreeNode> nodes_;
    SoulDocument soul_;
    std::map<std::string, double> competencies_;
};

} // namespace dz::domain
