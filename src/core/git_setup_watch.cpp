#include "core/git_setup_watch.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plumbing/roundtrip_etag.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

namespace fs = std::filesystem;

// Keys whose text names a place a tool may write.
constexpr std::string_view kPathKeys[] = {"path", "cwd", "source", "target", "destination", "from", "to", "file",
                                          "filePath"};
// Keys whose text is a patch.
constexpr std::string_view kPatchKeys[] = {"diff", "patch"};
// Lines of a unified diff or V4A patch that name a file.
constexpr std::string_view kPatchFileMarkers[] = {"+++ ", "--- ", "*** Add File: ", "*** Update File: ",
                                                  "*** Delete File: ", "*** Move to: "};
constexpr int kMaxArgumentDepth = 8;

void add_folder(const fs::path& root, std::string_view text, std::vector<fs::path>& out) {
    if (out.size() >= kMaxWatchedToolFolders) return;
    text = plumbing::utf8::trim(text);
    if (text.empty() || text == "/dev/null" || text.find('\0') != std::string_view::npos) return;
    const fs::path given{std::string(text)};
    const fs::path place = (given.is_absolute() ? given : root / given).lexically_normal();
    // Whole components: a path that leaves the root is not the workspace's.
    if (std::mismatch(root.begin(), root.end(), place.begin(), place.end()).first != root.end()) return;
    if (std::ranges::find(out, place) == out.end()) out.push_back(place);
}

void add_patch_files(const fs::path& root, std::string_view patch, std::vector<fs::path>& out) {
    for (std::string_view line : plumbing::split_git_lines(patch)) {
        for (const auto marker : kPatchFileMarkers) {
            if (!line.starts_with(marker)) continue;
            std::string_view name = line.substr(marker.size());
            if (const auto tab = name.find('\t'); tab != std::string_view::npos) name = name.substr(0, tab);
            if (name.starts_with("a/") || name.starts_with("b/")) name.remove_prefix(2);
            add_folder(root, name, out);
            break;
        }
    }
}

void walk(const fs::path& root, const nlohmann::json& value, int depth, std::vector<fs::path>& out) {
    if (depth > kMaxArgumentDepth) return;
    if (value.is_array()) {
        for (const auto& item : value) walk(root, item, depth + 1, out);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, item] : value.items()) {
        if (item.is_string()) {
            const auto& text = item.get_ref<const std::string&>();
            if (std::ranges::find(kPathKeys, key) != std::end(kPathKeys)) add_folder(root, text, out);
            if (std::ranges::find(kPatchKeys, key) != std::end(kPatchKeys)) add_patch_files(root, text, out);
        } else {
            walk(root, item, depth + 1, out);
        }
    }
}

} // namespace

void add_tool_call_folders(const fs::path& workspace_root, const nlohmann::json& arguments, std::vector<fs::path>& out) {
    walk(workspace_root.lexically_normal(), arguments, 0, out);
}

} // namespace dz::core
