#pragma once
// The skills the engine offers the model: those found in the workspace's skill folders and
// the built-in ones. Discovery reads SKILL.md files and never fails; merging adds the
// built-in skills except where a workspace skill has the same name. Some built-in skills
// come with scripts that `use_skill` can write into the workspace.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "domain/types/skill_types.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

// A script that comes with a built-in skill: its path relative to the skill's folder
// ("scripts/docs-check.mjs") and its content.
struct SkillScript {
    std::string relative_path;
    std::string content;
    bool operator==(const SkillScript&) const = default;
};

class ISkillsIngestor {
public:
    virtual ~ISkillsIngestor() = default;

    // The skills of ".agents/skills", ".claude/skills" and "skills" under the root;
    // unreadable folders and files are skipped.
    virtual std::vector<domain::types::SkillManifest> discover(const std::filesystem::path& workspace_root) const = 0;
    virtual std::vector<domain::types::SkillManifest> merge_builtin_skills(
        std::vector<domain::types::SkillManifest> skills) const = 0;
    // The scripts of the built-in skill of that name (compared ignoring ASCII letter case),
    // in order; empty for every other name.
    virtual std::vector<SkillScript> builtin_skill_scripts(std::string_view skill_name) const = 0;

    // Reads an image of the workspace (at most 32 MiB) and describes it as a JSON object.
    // The caller has confined the path to the workspace already.
    virtual Result<nlohmann::json> inspect_workspace_image(const std::filesystem::path& workspace_root,
                                                           std::string_view image_path) const = 0;
};

} // namespace dz::core
