#pragma once
// The skills the engine offers the model: those found in the workspace's skill folders and
// the built-in ones. Discovery reads SKILL.md files and never fails; merging adds the
// built-in skills except where a workspace skill has the same name. Some built-in skills
// come with scripts that `use_skill` can write into the workspace.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/skill_types.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

using SkillScript = domain::types::SkillScript;

// A skill or soul document dropped into one of the workspace's vault folders: the file name
// (or, for a SKILL.md in a subfolder, the subfolder's name) and the whole text.
struct DropVaultFile {
    std::string name;
    std::string content;
    bool operator==(const DropVaultFile&) const = default;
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

    // The documents of the vault folders "skills", ".agents/skills", ".claude/skills" and
    // "souls", in that order; never fails, skipping whatever it cannot read.
    virtual std::vector<DropVaultFile> read_drop_vault_files(const std::filesystem::path& workspace_root) const = 0;

    // Reads an image of the workspace (at most 32 MiB) and describes it as a JSON object
    // whose "path" is `image_path` as given. The path is confined to the workspace here.
    virtual Result<nlohmann::json> inspect_workspace_image(const std::filesystem::path& workspace_root,
                                                           std::string_view image_path) const = 0;
};

} // namespace dz::core
