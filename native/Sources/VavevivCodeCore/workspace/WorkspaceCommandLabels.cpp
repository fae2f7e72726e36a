/*
 * Shortcut glyphs become readable key labels here, next to the fixed posture and profile names. A
 * shortcut text is split into its alternatives, each is parsed into a MenuKey, and keyLabel writes
 * the result.
 */
#include "VavevivCodeCore/workspace/WorkspaceCommandLabels.hpp"

#include "VavevivCodeCore/workspace/MenuTable.hpp"

namespace vaveviv::core {
namespace {

constexpr std::string_view kCommand = "\u2318";
constexpr std::string_view kShift = "\u21E7";
constexpr std::string_view kOption = "\u2325";
constexpr std::string_view kControl = "\u2303";
constexpr std::string_view kTab = "\u21E5";

std::string oneKeyLabel(std::string_view glyphs) {
    MenuKey key;
    // Modifiers are taken off the front in whatever order they come, and the first other text ends
    // the loop as the key. "⌥⌘F" sets option and command and leaves "F"; "Ctrl+Shift+M" has no
    // glyphs and stays whole as the key.
    while (!glyphs.empty()) {
        if (glyphs.starts_with(kCommand)) {
            key.command = true;
            glyphs.remove_prefix(kCommand.size());
        } else if (glyphs.starts_with(kShift)) {
            key.shift = true;
            glyphs.remove_prefix(kShift.size());
        } else if (glyphs.starts_with(kOption)) {
            key.option = true;
            glyphs.remove_prefix(kOption.size());
        } else if (glyphs.starts_with(kControl)) {
            key.control = true;
            glyphs.remove_prefix(kControl.size());
        } else {
            break;
        }
    }
    key.key = glyphs == kTab ? std::string("Tab") : std::string(glyphs);
    return keyLabel(key);
}

} // namespace

std::string shortcutLabel(std::string_view glyphs) {
    constexpr std::string_view kAlternative = " / ";
    std::string label;
    while (true) {
        const auto cut = glyphs.find(kAlternative);
        // Without a further separator the cut is npos, so substr takes all the remaining text and
        // the loop ends after it.
        label += oneKeyLabel(glyphs.substr(0, cut));
        if (cut == std::string_view::npos) break;
        label += kAlternative;
        glyphs.remove_prefix(cut + kAlternative.size());
    }
    return label;
}

std::string_view postureLabel(ExecutionPostureStop stop) {
    static constexpr std::string_view kLabels[] = {"Ask", "Accept Edits", "Plan", "Auto-Review",
                                                   "Full Access"};
    // The stop's value is the index, so it must be 0 to 4 and the labels must keep this order.
    return kLabels[stop.value];
}

const std::vector<AgentProfileEntry>& builtInAgentProfiles() {
    // Built once on the first call, so the returned reference stays valid between calls.
    static const std::vector<AgentProfileEntry> profiles = {
        {"ruzedozev-architect", "Ruzedozev Architect"},
        {"strict-ci", "Strict CI Guardian"},
        {"fast-patch", "Fast Patch"},
        {"research-readonly", "Research Read-Only"},
    };
    return profiles;
}

} // namespace vaveviv::core
