#pragma once
// Skill services for tests: discovery returns the skills set on the fake (without reading
// any file) and counts its calls; merging adds one built-in skill unless a workspace skill
// has its name, and sorts by name.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/skill_services.hpp"

namespace dz::testing {

class FakeSkillsIngestor : public core::ISkillsIngestor {
public:
    static domain::types::SkillManifest builtin_skill() {
        return {"builtin-docs", "Built-in documentation skill.", "builtin://skills/builtin-docs/SKILL.md",
                "Write the docs."};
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

    void set_workspace_skills(std::vector<domain::types::SkillManifest> skills) {
        std::lock_guard lock(mutex_);
        workspace_skills_ = std::move(skills);
    }
    int discover_calls() const { return discover_calls_; }

private:
    mutable std::mutex mutex_;
    std::vector<domain::types::SkillManifest> workspace_skills_;
    mutable std::atomic<int> discover_calls_{0};
};

} // namespace dz::testing
