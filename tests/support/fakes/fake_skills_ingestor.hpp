#pragma once
// Skill services for tests: discovery returns the skills set on the fake (without reading
// any file) and counts its calls; merging adds one built-in skill unless a workspace skill
// has its name, and sorts by name; the built-in skill comes with three small scripts; image
// inspection describes the path it was given.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/skill_services.hpp"
#include "plumbing/ascii_text.hpp"

namespace dz::testing {

class FakeSkillsIngestor : public core::ISkillsIngestor {
public:
    static domain::types::SkillManifest builtin_skill() {
        return {"builtin-docs", "Built-in documentation skill.", "builtin://skills/builtin-docs/SKILL.md",
                "Write the docs."};
    }

    // A workspace skill, for tests that set one.
    static domain::types::SkillManifest workspace_skill() {
        return {"Deploy-Checklist", "Steps before a deploy.", "/ws/.agents/skills/deploy-checklist/SKILL.md",
                "Run the checklist."};
    }

    static std::vector<core::SkillScript> builtin_scripts() {
        return {{"scripts/scaffold-docs.mjs", "// scaffold the docs folder\n"},
                {"scripts/docs-check.mjs", "// check the docs\n"},
                {"scripts/docs-roll.mjs", "// roll the docs forward\n"}};
    }

    std::vector<core::SkillScript> builtin_skill_scripts(std::string_view skill_name) const override {
        if (!plumbing::equals_ignore_ascii_case(skill_name, builtin_skill().name)) return {};
        return builtin_scripts();
    }

    std::vector<core::DropVaultFile> read_drop_vault_files(const std::filesystem::path&) const override {
        return {};
    }

    std::vector<domain::types::SkillManifest> discover(const std::filesystem::path&) const override {
        ++discover_calls_;
        std::lock_guard lock(mutex_);
        return workspace_skills_;
    }

    std::vector<domain::types::SkillManifest> merge_builtin_skills(
        std::vector<domain::types::SkillManifest> skills) const override {
        const auto builtin = builtin_skill();
        const bool shadowed = std::any_of(skills.begin(), skills.end(),
                                          [&](const auto& s) { return s.name == builtin.name; });
        if (!shadowed) skills.push_back(builtin);
        std::sort(skills.begin(), skills.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return skills;
    }

    // Describes the image by its path without reading it, and remembers the path.
    Result<nlohmann::json> inspect_workspace_image(const std::filesystem::path&,
                                                   std::string_view image_path) const override {
        std::lock_guard lock(mutex_);
        inspected_.emplace_back(image_path);
        return nlohmann::json{{"inspected", std::string(image_path)}};
    }
    std::vector<std::string> inspected_paths() const {
        std::lock_guard lock(mutex_);
        return inspected_;
    }

    void set_workspace_skills(std::vector<domain::types::SkillManifest> skills) {
        std::lock_guard lock(mutex_);
        workspace_skills_ = std::move(skills);
    }
    int discover_calls() const { return discover_calls_; }

private:
    mutable std::mutex mutex_;
    std::vector<domain::types::SkillManifest> workspace_skills_;
    mutable std::vector<std::string> inspected_;
    mutable std::atomic<int> discover_calls_{0};
};

} // namespace dz::testing
