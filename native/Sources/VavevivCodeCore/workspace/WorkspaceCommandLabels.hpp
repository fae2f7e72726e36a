#pragma once
// The texts the window's commands show in the menus, the palette and the posture control: key
// labels, posture names and the built-in agent profiles. Apart from the palette's list, so that
// the menus and the command rows read them without it.

#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"

namespace vaveviv::core {

// The Linux label of a key written with the original's glyphs, through the menu's key-label
// mapping: "⌘K" reads "Ctrl+K", "⇧⌘O" "Ctrl+Shift+O", "⌃⌘M" "Ctrl+Alt+M", "⇧⇥" "Shift+Tab";
// alternatives joined by " / " keep their separator ("F3 / Ctrl+Shift+M"). Empty stays empty.
std::string shortcutLabel(std::string_view glyphs);

// The label of a posture stop as the palette and the posture control write it.
std::string_view postureLabel(ExecutionPostureStop stop);

// The built-in agent profiles offered by "Set Profile: " entries, in their order.
struct AgentProfileEntry {
    std::string_view identifier;
    std::string_view name;
};
const std::vector<AgentProfileEntry>& builtInAgentProfiles();

} // namespace vaveviv::core
