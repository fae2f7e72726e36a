#pragma once
// Skill and persona records: a node of the skill tree, a skill the engine knows, and the
// soul document.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

struct SkillTreeNode {
    std::string id;
    std::string name;
    std::string description;
    std::string category;
    std::uint8_t tier = 0;
    std::vector<std::string> prerequisites;
    std::vector<std::string> synergies;
    std::vector<std::string> tags;
    std::uint8_t mastery = 0;
    bool unlocked = false;
    std::string instructions;
    std::string source_format;

    bool operator==(const SkillTreeNode&) const = default;
};

struct SkillManifest {
    std::string name;
    std::string description;
    std::string path;
    std::string instructions;

    bool operator==(const SkillManifest&) const = default;
};

struct SoulDocument {
    std::string id;
    std::string name;
    std::string archetype;
    std::string alignment;
    std::vector<std::string> axioms;
    std::map<std::string, double> traits;  // written by name, ascending; non-finite weights as null
    std::vector<std::string> directives;
    std::string integrity_hash;

    bool operator==(const SoulDocument&) const = default;
};

nlohmann::json skill_tree_node_to_value(const SkillTreeNode& node);
nlohmann::json skill_manifests_to_value(const std::vector<SkillManifest>& skills);
nlohmann::json soul_document_to_value(const SoulDocument& soul);

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::domain::types::SkillTreeNode> {
    using N = dz::domain::types::SkillTreeNode;
    static constexpr std::string_view name = "SkillTreeNode";
    static constexpr auto fields = std::make_tuple(
        field("id", &N::id), field("name", &N::name), field("description", &N::description),
        field("category", &N::category), field("tier", &N::tier), field("prerequisites", &N::prerequisites),
        field("synergies", &N::synergies), field("tags", &N::tags), field("mastery", &N::mastery),
        field("unlocked", &N::unlocked), field("instructions", &N::instructions),
        field("source_format", &N::source_format));
};

template <>
struct RecordTraits<dz::domain::types::SkillManifest> {
    using M = dz::domain::types::SkillManifest;
    static constexpr std::string_view name = "SkillManifest";
    static constexpr auto fields = std::make_tuple(field("name", &M::name), field("description", &M::description),
                                                   field("path", &M::path), field("instructions", &M::instructions));
};

template <>
struct RecordTraits<dz::domain::types::SoulDocument> {
    using S = dz::domain::types::SoulDocument;
    static constexpr std::string_view name = "SoulDocument";
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("name", &S::name), field("archetype", &S::archetype),
        field("alignment", &S::alignment), field("axioms", &S::axioms), field("traits", &S::traits),
        field("directives", &S::directives), field("integrity_hash", &S::integrity_hash));
};

} // namespace dz::plumbing::json
