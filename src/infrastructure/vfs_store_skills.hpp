#pragma once
// The skills of a workspace: SKILL.md documents in ".agents/skills", ".claude/skills" and
// "skills", one folder level deep, merged with the built-in skills. Discovery only reads,
// never follows a symbolic link (the skill folder, a skill's folder or SKILL.md itself) and
// skips whatever it cannot read; it holds no state, so any thread may call it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/skill_services.hpp"
#include "domain/types/skill_types.hpp"

namespace dz::infrastructure {

// A SKILL.md larger than this is left out, not truncated.
inline constexpr std::uint64_t kSkillFileLimitBytes = 512 * 1024;
// The description of a skill whose front matter gives none.
inline constexpr std::string_view kWorkspaceSkillDescription = "Workspace Skill";

class SkillsIngestor final : public core::ISkillsIngestor {
public:
    // The workspace's skills sorted by name (bytes, stable), a name repeated (ignoring ASCII
    // case) right after the one kept dropped; so the folder listed first wins a tie.
    std::vector<domain::types::SkillManifest> discover(
        const std::filesystem::path& workspace_root) const override;
    std::vector<domain::types::SkillManifest> merge_builtin_skills(
        std::vector<domain::types::SkillManifest> skills) const override;
    // Nothing yet: the built-in skill's scripts are not part of this build.
    std::vector<core::SkillScript> builtin_skill_scripts(
        std::string_view skill_name) const override;
    // "Image inspection is not available in this build."
    Result<nlohmann::json> inspect_workspace_image(const std::filesystem::path& workspace_root,
                                                   std::string_view image_path) const override;

    // One SKILL.md: "name:" and "description:" of the front matter (values trimmed and
    // stripped of quotes), the body as instructions; the fallback name and "Workspace Skill"
    // where the front matter says nothing or is missing. A leading "<!-- ... -->" comment
    // is skipped. Never fails.
    static domain::types::SkillManifest parse_skill_md(std::string_view fallback_name,
                                                       const std::filesystem::path& path,
                                                       std::string_view text);
};

} // namespace dz::infrastructure
