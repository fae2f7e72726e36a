#include "core/git_setup_watch.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/tool_parser.hpp"
#include "plumbing/fuzzy_patch.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

namespace fs = std::filesystem;

// Keys whose text (or list of texts) names a place a tool may write, after the parser's
// aliases were copied to the keys the tools read.
constexpr std::string_view kPathKeys[] = {"path",        "paths", "cwd", "source", "target",
                                          "destination", "from",  "to",  "file",   "filePath"};
// Keys whose text is a patch.
constexpr std::string_view kPatchKeys[] = {"diff", "patch"};
constexpr int kMaxArgumentDepth = 8;
// Places in a git folder kept past the bound, so that a hostile list stays cheap to compare.
constexpr std::size_t kMaxWatchedGitPlaces = 1024;

bool has_git_segment(const fs::path& place) {
    return std::ranges::any_of(place, [](const fs::path& part) { return part == ".git"; });
}

void add_folder(const fs::path& root, std::string_view text, std::vector<fs::path>& out) {
    text = plumbing::utf8::trim(text);
    if (text.empty() || text == "/dev/null" || text.find('\0') != std::string_view::npos) return;
    const fs::path given{std::string(text)};
    const fs::path place = (given.is_absolute() ? given : root / given).lexically_normal();
    // Whole components: a path that leaves the root is not the workspace's.
    if (std::mismatch(root.begin(), root.end(), place.begin(), place.end()).first != root.end())
        return;
    if (std::ranges::find(out, place) != out.end()) return;
    // Past the bound only a place in a git folder is still added. What is left out stays
    // watched: the watch notes every repository of the workspace whatever it is given.
    if (out.size() >= kMaxWatchedToolFolders &&
        (!has_git_segment(place) || out.size() >= kMaxWatchedGitPlaces))
        return;
    out.push_back(place);
}

// The files a patch names, as the patch engine reads them.
void add_patch_files(const fs::path& root, std::string_view patch, std::vector<fs::path>& out) {
    for (const auto& file : plumbing::DeterministicPatchEngine::parse(patch))
        add_folder(root, file.path, out);
}

void walk(const fs::path& root, const nlohmann::json& value, int depth,
          std::vector<fs::path>& out) {
    if (depth > kMaxArgumentDepth) return;
    if (value.is_array()) {
        for (const auto& item : value) walk(root, item, depth + 1, out);
        return;
    }
    if (!value.is_object()) return;
    // A nested call (a step of execute_tools) runs with the parser's aliases too.
    const nlohmann::json normalized = domain::ToolCallArgParser::normalize_aliases(value, {});
    for (const auto& [key, item] : normalized.items()) {
        const bool path_key = std::ranges::find(kPathKeys, key) != std::end(kPathKeys);
        if (item.is_string()) {
            const auto& text = item.get_ref<const std::string&>();
            if (path_key) add_folder(root, text, out);
            if (std::ranges::find(kPatchKeys, key) != std::end(kPatchKeys))
                add_patch_files(root, text, out);
        } else if (path_key && item.is_array()) {
            for (const auto& entry : item) {
                if (entry.is_string()) add_folder(root, entry.get_ref<const std::string&>(), out);
            }
        } else {
            walk(root, item, depth + 1, out);
        }
    }
}

} // namespace

std::unique_ptr<IGitSetupWatch> watch_whole_workspace(
    const std::shared_ptr<const IGitSetupWatcher>& watcher, const fs::path& workspace_root) {
    if (!watcher) return nullptr;
    return watcher->watch(workspace_root, {workspace_root});
}

void add_tool_call_folders(const fs::path& workspace_root, const nlohmann::json& arguments,
                           std::vector<fs::path>& out) {
    walk(workspace_root.lexically_normal(), arguments, 0, out);
}

} // namespace dz::core
