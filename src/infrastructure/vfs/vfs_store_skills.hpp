#pragma once
// The skills of a workspace: SKILL.md documents in ".agents/skills", ".claude/skills" and
// "skills", one folder level deep, merged with the built-in skills. Discovery only reads,
// never follows a symbolic link (the skill folder, a skill's folder or SKILL.md itself) and
// skips whatever it cannot read; it holds no state, so any thread may call it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/skill_services.hpp"
#include "domain/interfaces/vision_and_dom.hpp"
#include "domain/types/skill_types.hpp"

namespace dz::infrastructure {

// A SKILL.md larger than this is left out, not truncated.
inline constexpr std::uint64_t kSkillFileLimitBytes = 512 * 1024;
// A drop-vault document larger than this is left out, not truncated.
inline constexpr std::uint64_t kDropVaultFileLimitBytes = 512 * 1024;
// An image larger than this is refused, not read.
inline constexpr std::uint64_t kImageInspectionLimitBytes = 32 * 1024 * 1024;
// The description of a skill whose front matter gives none.
inline constexpr std::string_view kWorkspaceSkillDescription = "Workspace Skill";

class SkillsIngestor final : public core::ISkillsIngestor {
public:
    // Without a decoder, image inspection answers that it is not available and reads nothing.
    explicit SkillsIngestor(std::shared_ptr<const domain::interfaces::IVisionAndDom> decoder = nullptr)
        : decoder_(std::move(decoder)) {}

    // The workspace's skills sorted by name (bytes, stable), a name repeated (ignoring ASCII
    // case) right after the one kept dropped; so the folder listed first wins a tie.
    std::vector<domain::types::SkillManifest> discover(
        const std::filesystem::path& workspace_root) const override;
    std::vector<domain::types::SkillManifest> merge_builtin_skills(
        std::vector<domain::types::SkillManifest> skills) const override;
    std::vector<core::SkillScript> builtin_skill_scripts(
        std::string_view skill_name) const override;

    // Files directly in a vault folder whose names end (ASCII case ignored) in ".md",
    // ".json", ".xml", ".yaml", ".yml", ".txt" or ".prompt", and the SKILL.md of each
    // subfolder under the subfolder's name; in folder order, then listing order, nothing
    // merged. Links, files above 512 KiB and text that is not UTF-8 are skipped.
    std::vector<core::DropVaultFile> read_drop_vault_files(
        const std::filesystem::path& workspace_root) const override;

    // Confines the path, opens the file once (no link, no blocking on a pipe), refuses what
    // is not a regular file or holds more than 32 MiB, and decodes the header. Error texts
    // name the resolved path; the result's "path" is `image_path` as given.
    Result<nlohmann::json> inspect_workspace_image(const std::filesystem::path& workspace_root,
                                                   std::string_view image_path) const override;

    // One SKILL.md: "name:" and "description:" of the front matter (values trimmed and
    // stripped of quotes), the body as instructions; the fallback name and "Workspace Skill"
    // where the front matter says nothing or is missing. A leading "<!-- ... -->" comment
    // is skipped. Never fails.
    static domain::types::SkillManifest parse_skill_md(std::string_view fallback_name,
                                                       const std::filesystem::path& path,
                                                       std::string_view text);

private:
    std::shared_ptr<const domain::interfaces::IVisionAndDom> decoder_;
};

} // namespace dz::infrastructure
