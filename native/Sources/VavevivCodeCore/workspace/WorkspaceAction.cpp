#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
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

// The entries of every command row, by pass and then in the order the rows were added; an
// entry with a place goes there in the list built so far, pushing the rest down (a place past
// the end appends).
std::vector<WorkspaceAction> listCommandRows(const CommandContext& context,
                                             const CommandRowDispatch& runRow) {
    std::vector<const CommandRow*> rows;
    for (const auto& row : workspaceCommandRegistry().rows()) {
        if (row.palette) rows.push_back(&row);
    }
    std::ranges::stable_sort(rows, {}, &CommandRow::palettePass);
    std::vector<WorkspaceAction> list;
    for (const auto* row : rows) {
        for (auto& entry : row->palette(context)) {
            WorkspaceAction action{std::move(entry.title), shortcutLabel(entry.shortcut),
                                   std::move(entry.keywords),
                                   [run = runRow, id = row->id,
                                    argument = std::move(entry.argument)] {
                                       if (run) run(id, argument);
                                   }};
            const auto at = entry.insertAt ? std::min(*entry.insertAt, list.size()) : list.size();
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(action));
        }
    }
    return list;
}

} // namespace

std::string shortcutLabel(std::string_view glyphs) {
    constexpr std::string_view kAlternative = " / ";
    std::string label;
    while (true) {
        const auto cut = glyphs.find(kAlternative);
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
    return kLabels[stop.value];
}

const std::vector<AgentProfileEntry>& builtInAgentProfiles() {
    static const std::vector<AgentProfileEntry> profiles = {
        {"ruzedozev-architect", "Ruzedozev Architect"},
        {"strict-ci", "Strict CI Guardian"},
        {"fast-patch", "Fast Patch"},
        {"research-readonly", "Research Read-Only"},
    };
    return profiles;
}

std::vector<WorkspaceAction> buildWorkspaceActions(const CommandContext& context,
                                                   const CommandRowDispatch& runRow) {
    // The original's privacy-settings entry names a macOS page that Linux does not have; every
    // place an entry asks for falls before its place, so leaving it out keeps the order of the
    // rest.
    return listCommandRows(context, runRow);
}

} // namespace vaveviv::core
