/*
 * Turns paths into clickable segments and turns a click back into a location inside the workspace.
 * Building segments is purely lexical: paths are normalised and split without touching the disk,
 * so a segment may name something that does not exist. Resolving a click does read the disk,
 * following links on both the folder and the clicked path before comparing them. The segment
 * builders share one splitter, and the inspector's variant then filters its result down to the
 * folder.
 */
#include "VavevivCodeCore/workspace/WorkspaceJumpBar.hpp"

#include <filesystem>
#include <system_error>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

namespace fs = std::filesystem;

// One segment per component of an absolute path, each naming the path up to it.
void appendComponents(std::vector<JumpBarSegment>& segments, const fs::path& path) {
    fs::path prefix;
    for (const auto& part : path.lexically_normal()) {
        // For "/a/b/" the parts are "/", "a", "b" and an empty one, giving the titles "/", "a" and
        // "b" with the paths "/", "/a" and "/a/b".
        prefix /= part;
        const auto text = part.string();
        if (text.empty()) continue; // the empty name after a trailing separator
        segments.push_back({text, prefix.string()});
    }
}

} // namespace

std::string jumpBarTitle(const std::string& chatTitle) {
    std::string title(trimWhiteSpace(chatTitle));
    if (title.empty() || title == "." || title == "..") return "Chat";
    std::string shown;
    shown.reserve(title.size());
    for (const char c : title) {
        if (c == '/') {
            shown += "\u2215"; // division slash: reads as a slash, names no folder
        } else if (c == '\0') {
            shown += "\u2400"; // symbol for null
        } else {
            shown += c;
        }
    }
    return shown;
}

std::vector<JumpBarSegment> jumpBarSegments(const std::string& folder,
                                            const std::optional<std::string>& inspected,
                                            const std::optional<std::string>& conversation,
                                            const std::string& chatTitle) {
    std::vector<JumpBarSegment> segments;
    if (inspected && !inspected->empty()) {
        const fs::path path(*inspected);
        appendComponents(segments, path.is_absolute() ? path : fs::path(folder) / path);
        return segments;
    }
    appendComponents(segments, fs::path(folder));
    // The conversation's segment carries no path, so its title can never be resolved as a
    // location.
    if (conversation && !conversation->empty())
        segments.push_back({jumpBarTitle(chatTitle), std::nullopt});
    return segments;
}

std::vector<JumpBarSegment> inspectedFileSegments(const std::string& folder,
                                                  const std::string& file) {
    std::vector<JumpBarSegment> segments;
    if (file.empty()) return segments;
    const auto root = fs::path(folder).lexically_normal().string();
    // The trailing separator stops "/work2" from passing as a child of "/work"; a root of "/"
    // already ends in one.
    const auto base = root.ends_with('/') ? root : root + "/";
    const fs::path path(file);
    appendComponents(segments, path.is_absolute() ? path : fs::path(folder) / path);
    // With folder "/a/w" and file "src/x.c", the segments "/" and "/a" go, while "/a/w",
    // "/a/w/src" and "/a/w/src/x.c" stay.
    std::erase_if(segments, [&](const JumpBarSegment& segment) {
        return !segment.path || (*segment.path != root && !segment.path->starts_with(base));
    });
    return segments;
}

std::optional<JumpBarTarget> resolveJumpBarClick(const std::string& folder,
                                                 const std::string& path) {
    std::error_code error;
    const auto root = fs::canonical(fs::path(folder), error);
    if (error) return std::nullopt;
    const auto target = fs::canonical(fs::path(path).lexically_normal(), error);
    if (error) return std::nullopt; // nothing there, or a dangling link
    // Both paths are canonical here, so a lexical comparison is enough. From "/w", the target
    // "/w/src" gives "src", "/w" gives "." and "/x" gives "../x".
    const auto relative = target.lexically_relative(root);
    if (relative.empty()) return std::nullopt;
    // The whole first component is compared, so a file named "..notes" inside the folder is still
    // accepted.
    const auto first = *relative.begin();
    if (first == "..") return std::nullopt;
    JumpBarTarget result;
    result.directory = fs::is_directory(target, error) && !error;
    result.relative = relative.string();
    return result;
}

} // namespace vaveviv::core
