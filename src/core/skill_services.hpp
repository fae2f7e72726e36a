#pragma once
// The skills the engine offers the model: those found in the workspace's skill folders and
// the built-in ones. Discovery reads SKILL.md files and never fails; merging adds the
// built-in skills except where a workspace skill has the same name.

#include <filesystem>
#include <vector>

#include "domain/types/skill_types.hpp"

namespace dz::core {

class ISkillsIngestor {
public:
    virtual ~ISkillsIngestor() = default;

    // The skills of ".agents/skills", ".claude/skills" and "skills" under the root;
    // unreadable folders and files are skipped.
    virtual std::vector<domain::types::SkillManifest> discover(const std::filesystem::path& workspace_root) const = 0;
    virtual std::vector<domain::types::SkillManifest> merge_builtin_skills(
        std::vector<domain::types::SkillManifest> skills) const = 0;
};

} // namespace dz::core
