// Workspace skill discovery and the SKILL.md grammar.

#include "infrastructure/vfs/vfs_store_skills.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/skill_discovery_cache.hpp"
#include "infrastructure/search/search_tools_internal.hpp"
#include "infrastructure/vfs/vfs_store_skills_internal.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

namespace fs = std::filesystem;
namespace utf8 = plumbing::utf8;
using domain::types::SkillManifest;
using search_tools::detail::EntryKind;
using search_tools::detail::FolderListing;
using vfs_store::detail::open_skill_folder;

// The fallback name of a skill whose folder name is not UTF-8.
constexpr std::string_view kUnnamedSkill = "skill";

// The text of SKILL.md in the open folder, when it is a regular file (not a link) of at most
// the limit and UTF-8.
std::optional<std::string> read_skill_file(int folder_fd, std::string_view name,
                                           const fs::path& shown) {
    const plumbing::UniqueFd fd = search_tools::detail::open_file_at(folder_fd, name);
    if (!fd) return std::nullopt;
    auto text =
        search_tools::detail::read_text_fd_bounded(fd, shown.native(), kSkillFileLimitBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The value of a "key:" line: trimmed, then every quote of either kind stripped from both ends.
std::string_view front_matter_value(std::string_view rest) {
    // Quotes need not match and only the ends are stripped: "it's" in double quotes gives it's,
    // and spaces just inside the quotes stay.
    const std::string_view trimmed = utf8::trim(rest);
    const std::size_t first = trimmed.find_first_not_of("\"'");
    // A value that is empty or made of quotes alone comes back empty, which parse_skill_md takes
    // as not given.
    if (first == std::string_view::npos) return {};
    return trimmed.substr(first, trimmed.find_last_not_of("\"'") - first + 1);
}

} // namespace

// The defaults are set first and only then overwritten, so each early return leaves a complete
// manifest.
SkillManifest SkillsIngestor::parse_skill_md(std::string_view fallback_name, const fs::path& path,
                                             std::string_view text) {
    SkillManifest skill;
    skill.name = std::string(fallback_name);
    skill.description = std::string(kWorkspaceSkillDescription);
    skill.path = utf8::decode_lossy(path.native());

    const std::string_view body = domain::types::skip_leading_comment(text);
    // Holds unless a closed front matter is found below; an opening "---" that is never closed
    // stays in the instructions as ordinary text.
    skill.instructions = std::string(utf8::trim(body));
    std::string_view rest;
    // The fence must be the very first bytes of the body: a blank line or a space before it means
    // there is no front matter.
    if (body.starts_with("---\n")) {
        rest = body.substr(4);
    } else if (body.starts_with("---\r\n")) {
        rest = body.substr(5);
    } else {
        return skill;
    }
    // The closing line needs a line feed before it, so "---\n---\n" opens nothing.
    const std::size_t close = rest.find("\n---");
    if (close == std::string_view::npos) return skill;
    // Skips the four bytes of the line feed and "---". For "name: a\n---\nBody", `close` is 7, the
    // front matter is "name: a", and the text from 11 on trims to "Body". Only the start of the
    // closing line is matched, so anything after its dashes falls into the instructions.
    skill.instructions = std::string(utf8::trim(rest.substr(close + 4)));

    std::string_view front = rest.substr(0, close);
    while (true) {
        const std::size_t end = front.find('\n');
        std::string_view line = front.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Keys are case-sensitive and must start the line.
        if (line.starts_with("name:")) {
            // An empty value keeps the name set so far, and of several "name:" lines the last one
            // with a value wins.
            if (const std::string_view value = front_matter_value(line.substr(5)); !value.empty()) {
                skill.name = std::string(value);
            }
        } else if (line.starts_with("description:")) {
            // 12 is the length of "description:". Only text on the same line counts; following
            // lines are not joined to it.
            if (const std::string_view value = front_matter_value(line.substr(12));
                !value.empty()) {
                skill.description = std::string(value);
            }
        }
        // The front matter was cut before its last line feed, so its final line has none and must
        // be handled before the loop ends here.
        if (end == std::string_view::npos) break;
        front.remove_prefix(end + 1);
    }
    return skill;
}

// Collects from the skill folders in their listed order, then sorts and drops repeats. A root that
// cannot be opened gives an empty list, as does one without skills.
std::vector<SkillManifest> SkillsIngestor::discover(const fs::path& workspace_root) const {
    std::vector<SkillManifest> skills;
    const std::optional<FolderListing> root = FolderListing::open(workspace_root);
    if (!root) return skills;
    for (const std::string_view rel : core::kSkillFolders) {
        std::optional<FolderListing> folder = open_skill_folder(*root, rel);
        if (!folder) continue;
        const fs::path folder_path = workspace_root / rel;
        while (const auto entry = folder->next()) {
            const std::string name(entry->name);
            // Used only when the front matter gives no name; the path keeps the raw folder name
            // either way.
            const std::string fallback = utf8::is_valid(name) ? name : std::string(kUnnamedSkill);
            // Just the subfolder's own SKILL.md is tried; deeper folders are not searched.
            if (entry->kind == EntryKind::Directory) {
                const std::optional<FolderListing> skill_folder = folder->open_child(name);
                if (!skill_folder) continue;
                const fs::path path = folder_path / name / vfs_store::detail::kSkillFileName;
                if (auto text = read_skill_file(skill_folder->fd(), vfs_store::detail::kSkillFileName, path)) {
                    skills.push_back(parse_skill_md(fallback, path, *text));
                }
            } else if (entry->kind == EntryKind::Regular && name == vfs_store::detail::kSkillFileName) {
                const fs::path path = folder_path / name;
                // A SKILL.md lying directly in a skill folder has no folder of its own to be named
                // after, so without a "name:" line the skill is called "SKILL.md".
                if (auto text = read_skill_file(folder->fd(), name, path)) {
                    skills.push_back(parse_skill_md(fallback, path, *text));
                }
            }
        }
    }

    // Bytes order capitals before small letters. Stability matters for equal names: they stay in
    // folder order, so the earlier folder's skill is the one kept.
    std::stable_sort(
        skills.begin(), skills.end(),
        [](const SkillManifest& a, const SkillManifest& b) { return a.name < b.name; });
    // Only a name equal to the last kept one goes, so a name sorting in between keeps both.
    std::vector<SkillManifest> kept;
    kept.reserve(skills.size());
    for (SkillManifest& skill : skills) {
        // "Lint" and "lint" side by side leave "Lint", whichever folder it came from. With "audit"
        // present the order is "Lint", "audit", "lint", and all three stay.
        if (!kept.empty() && plumbing::equals_ignore_ascii_case(kept.back().name, skill.name))
            continue;
        // Moving is fine here because the next comparison looks at the last kept skill, not at the
        // emptied element of `skills`.
        kept.push_back(std::move(skill));
    }
    return kept;
}

// A separate step for the caller: discover returns only what it found on disk.
std::vector<SkillManifest> SkillsIngestor::merge_builtin_skills(
    std::vector<SkillManifest> skills) const {
    return domain::types::merge_builtin_skills(std::move(skills));
}

std::vector<core::SkillScript> SkillsIngestor::builtin_skill_scripts(
    std::string_view skill_name) const {
    return domain::types::builtin_skill_scripts(skill_name);
}

} // namespace dz::infrastructure
