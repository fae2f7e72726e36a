// The skill tools: listing the skills of the workspace and the built-in ones, and loading
// one skill's instructions, optionally writing the scripts of a built-in skill into the
// workspace.

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/file_tools/fs_tools_internal.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::fs_tools::detail {

namespace fs = std::filesystem;
using domain::types::SkillManifest;
using nlohmann::json;

namespace {

// Where `use_skill` writes a skill's scripts, below the workspace root.
constexpr std::string_view kMaterializeFolder = ".agents/skills";

Result<std::vector<SkillManifest>> skill_list(const ToolCall& call) {
    if (call.skills == nullptr) {
        return std::unexpected(Error::text("Skills are not available in this build"));
    }
    return call.skills->merge_builtin_skills(call.skills->discover(call.root));
}

// ["a", "b"]: each name a JSON string, separated by a comma and a space.
std::string quoted_names(const std::vector<SkillManifest>& skills) {
    std::string out = "[";
    for (std::size_t i = 0; i < skills.size(); ++i) {
        if (i > 0) out.append(", ");
        plumbing::json::append_quoted(out, skills[i].name);
    }
    out.push_back(']');
    return out;
}

// Writes each script that is not there yet; the materialised path texts of those written.
// Every target is confined first: a skill folder or ".agents" planted as a link by the
// repository must not carry the writes out of the workspace.
Result<std::vector<std::string>> materialize_scripts(const ToolCall& call, const std::string& skill_name,
                                                     const std::vector<core::SkillScript>& scripts) {
    std::vector<std::string> written;
    for (const core::SkillScript& script : scripts) {
        const std::string shown = fmt::format("{}/{}/{}", kMaterializeFolder, skill_name, script.relative_path);
        const fs::path target = DZ_TRY(search_tools::resolve_and_verify_workspace_path(call.root, shown));
        const ConfinedFile file = DZ_TRY(ConfinedFile::open(call.root, target, true));
        if (file.status()) continue;  // never overwritten
        DZ_TRY(file.write_atomic(script.content));
        written.push_back(shown);
    }
    return written;
}

} // namespace

FileToolOutcome run_list_skills(const ToolCall& call) {
    const std::vector<SkillManifest> skills = DZ_TRY(skill_list(call));
    json listed = json::array();
    for (const SkillManifest& skill : skills) {
        json object = json::object();
        object["name"] = skill.name;
        object["description"] = skill.description;
        object["path"] = skill.path;
        listed.push_back(std::move(object));
    }
    json result = json::object();
    result["count"] = static_cast<std::uint64_t>(skills.size());
    result["skills"] = std::move(listed);
    return result;
}

FileToolOutcome run_use_skill(const UseSkillArguments& arguments, const ToolCall& call) {
    const std::string_view wanted = plumbing::utf8::trim(arguments.name);
    const std::vector<SkillManifest> skills = DZ_TRY(skill_list(call));
    const auto chosen = std::find_if(skills.begin(), skills.end(), [&](const SkillManifest& skill) {
        return plumbing::equals_ignore_ascii_case(skill.name, wanted);
    });
    if (chosen == skills.end()) {
        return std::unexpected(
            Error::text(fmt::format("Skill '{}' not found. Available skills: {}", wanted, quoted_names(skills))));
    }

    const std::vector<core::SkillScript> scripts = call.skills->builtin_skill_scripts(chosen->name);
    std::vector<std::string> materialized;
    if (arguments.materialize && !scripts.empty()) {
        materialized = DZ_TRY(materialize_scripts(call, chosen->name, scripts));
    }

    json bundled = json::array();
    for (const core::SkillScript& script : scripts) bundled.push_back(script.relative_path);
    json result = json::object();
    result["success"] = true;
    result["name"] = chosen->name;
    result["location"] = chosen->path;
    result["instructions"] = chosen->instructions;
    result["bundledScripts"] = std::move(bundled);
    result["materializedPaths"] = std::move(materialized);
    return result;
}

} // namespace dz::infrastructure::fs_tools::detail
