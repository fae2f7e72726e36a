/*
 * Works out from a file's name and its new content which folder git would be sent to, and refuses
 * the content when that folder lies outside the workspace. The name decides how the first line is
 * read, and the folder found is joined to the file's own. Only the refusal step resolves paths on
 * disk; content that names no folder passes without it.
 */
#include "infrastructure/git_guard/git_pointer_files.hpp"

#include <fmt/format.h>

#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::git_pointer_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGitdirPrefix = "gitdir:";

std::string_view first_line(std::string_view content) {
    // Without a newline this is npos, and substr then takes the whole content.
    const auto newline = content.find('\n');
    return plumbing::utf8::trim(content.substr(0, newline));
}

// Compared without case: on a file system that ignores case ".GIT" is ".git".
std::string lowered_name(const fs::path& path) { return plumbing::ascii_lower(path.filename().string()); }

} // namespace

bool names_pointer_file(const fs::path& path) {
    const std::string name = lowered_name(path);
    return name == ".git" || name == "commondir";
}

std::optional<fs::path> pointed_folder(const fs::path& path, std::string_view content) {
    const std::string name = lowered_name(path);
    std::string_view folder;
    if (name == ".git") {
        const std::string_view line = first_line(content);
        if (!line.starts_with(kGitdirPrefix)) return std::nullopt;
        folder = plumbing::utf8::trim(line.substr(kGitdirPrefix.size()));
    } else if (name == "commondir") {
        folder = first_line(content);
    } else {
        return std::nullopt;
    }
    if (folder.empty()) return std::nullopt;
    return path_bytes::join_path(path.parent_path(), folder);
}

Result<void> refuse_pointer_outside(const fs::path& workspace_root, const fs::path& path, std::string_view content) {
    const auto folder = pointed_folder(path, content);
    if (!folder) return {};
    const auto refusal = [&] {
        return std::unexpected(Error::text(fmt::format("Refusing to write '{}': it would point git at '{}', outside the workspace",
                                                       path_bytes::path_text(path), path_bytes::path_text(*folder))));
    };
    // A root or a folder that cannot be resolved counts as outside.
    const auto root = path_bytes::canonicalize_allowing_missing(workspace_root);
    // Resolved before comparing, because components alone mislead: "gitdir: ../out" in /ws/.git
    // gives /ws/../out, which starts with /ws until it is resolved to /out.
    const auto target = path_bytes::canonicalize_allowing_missing(*folder);
    if (!root || !target || !path_bytes::path_starts_with(*target, *root)) return refusal();
    return {};
}

} // namespace dz::infrastructure::git_pointer_files
