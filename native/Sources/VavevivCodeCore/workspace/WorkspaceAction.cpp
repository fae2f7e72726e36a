#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandLabels.hpp"

namespace vaveviv::core {
namespace {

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

std::vector<WorkspaceAction> buildWorkspaceActions(const CommandContext& context,
                                                   const CommandRowDispatch& runRow) {
    // The original's privacy-settings entry names a macOS page that Linux does not have; every
    // place an entry asks for falls before its place, so leaving it out keeps the order of the
    // rest.
    return listCommandRows(context, runRow);
}

} // namespace vaveviv::core
