// The built-in skills as manifests, and the front-matter stripping and merging that every
// list of skills goes through before the model sees it.

#include <algorithm>

#include "domain/types/skill_scripts_embedded.hpp"
#include "domain/types/skill_types.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain::types {

namespace {

namespace utf8 = plumbing::utf8;

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";

// The rest after an opening "---" line, or nothing when the text does not open with one.
std::optional<std::string_view> after_front_matter_opening(std::string_view text) {
    if (text.starts_with("---\n")) return text.substr(4);
    if (text.starts_with("---\r\n")) return text.substr(5);
    return std::nullopt;
}

} // namespace

std::string_view skip_leading_comment(std::string_view text) {
    std::string_view t = utf8::trim_start(text);
    if (t.starts_with(kCommentOpen)) {
        const std::size_t close = t.find(kCommentClose);
        if (close != std::string_view::npos)
            t = utf8::trim_start(t.substr(close + kCommentClose.size()));
    }
    return t;
}

std::string strip_skill_frontmatter(std::string_view text) {
    std::string_view t = skip_leading_comment(text);
    if (const auto rest = after_front_matter_opening(t)) {
        const std::size_t close = rest->find("\n---");
        if (close != std::string_view::npos) t = skip_leading_comment(rest->substr(close + 4));
    }
    return std::string(utf8::trim(t));
}

std::vector<SkillManifest> builtin_skill_manifests() {
    const std::string name(kBuiltinDocumentationSkillName);
    return {SkillManifest{name, std::string(kBuiltinDocumentationSkillDescription),
                          std::string(kBuiltinSkillPathPrefix) + name + "/SKILL.md",
                          strip_skill_frontmatter(builtin_documentation_skill_document())}};
}

std::vector<SkillScript> builtin_skill_scripts(std::string_view skill_name) {
    if (!plumbing::equals_ignore_ascii_case(skill_name, kBuiltinDocumentationSkillName)) return {};
    // The scaffolder copies the other two from its own folder, so they travel together.
    return {{"scripts/scaffold-docs.mjs", std::string(embedded::scaffold_docs_mjs())},
            {"scripts/docs-check.mjs", std::string(embedded::docs_check_mjs())},
            {"scripts/docs-roll.mjs", std::string(embedded::docs_roll_mjs())}};
}

std::vector<SkillManifest> merge_builtin_skills(std::vector<SkillManifest> skills) {
    const std::size_t workspace_count = skills.size();
    for (SkillManifest& builtin : builtin_skill_manifests()) {
        const auto first = skills.begin();
        const auto last = first + static_cast<std::ptrdiff_t>(workspace_count);
        const bool shadowed = std::any_of(first, last, [&](const SkillManifest& skill) {
            return plumbing::equals_ignore_ascii_case(skill.name, builtin.name);
        });
        if (!shadowed) skills.push_back(std::move(builtin));
    }
    std::stable_sort(
        skills.begin(), skills.end(),
        [](const SkillManifest& a, const SkillManifest& b) { return a.name < b.name; });
    return skills;
}

} // namespace dz::domain::types
