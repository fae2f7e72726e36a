#pragma once
// Skill and persona records: a node of the skill tree, a skill the engine knows, and the
// soul document.

#include <cstdint>
#include <map>
#include <optional>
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

// A script that comes with a built-in skill: its path relative to the skill's folder
// ("scripts/docs-check.mjs") and its content.
struct SkillScript {
    std::string relative_path;
    std::string content;
    bool operator==(const SkillScript&) const = default;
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

// ------------------------------------------------------------ built-in skills

// The one skill the engine carries: a documentation strategy with its own checker and
// autoroller.
inline constexpr std::string_view kBuiltinDocumentationSkillName = "tirmex-documentation-virelancy";
inline constexpr std::string_view kBuiltinDocumentationSkillDescription =
    "Enforces the TIRMEX strict documentation strategy, Di\u00e1taxis workspace topology, "
    "deterministic README blueprint, autorolling ROADMAP/CHANGELOG governance, and "
    "zero-dependency docs-check CI gates for every project created with DOVOZAD-UDIZA.";
// Built-in skills are addressed by "builtin://skills/<name>/SKILL.md".
inline constexpr std::string_view kBuiltinSkillPathPrefix = "builtin://skills/";

// The built-in skill's whole SKILL.md, front matter included (about 10 KB).
std::string_view builtin_documentation_skill_document();

// The built-in skills as manifests, built fresh on each call; their instructions are the
// documents without front matter.
std::vector<SkillManifest> builtin_skill_manifests();

// The scripts of the built-in skill of that name (compared ignoring ASCII letter case), in
// order: the scaffolder, the checker and the autoroller; empty for every other name. The
// contents are the files of src/domain/types/skill_scripts/, embedded when the engine is built.
std::vector<SkillScript> builtin_skill_scripts(std::string_view skill_name);

// The text after a leading "<!-- ... -->" comment, leading white space removed; the text
// without its leading white space when it does not begin with a closed comment.
std::string_view skip_leading_comment(std::string_view text);

// The body of a skill document: without a leading comment, without the front matter and
// without a comment right after it, trimmed. A front matter that never closes is kept.
std::string strip_skill_frontmatter(std::string_view text);

// The workspace skills with every built-in skill added whose name no workspace skill has
// (compared ignoring ASCII case), sorted by name byte for byte (stable).
std::vector<SkillManifest> merge_builtin_skills(std::vector<SkillManifest> skills);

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
