#include "VavevivCodeCore/workspace/LayoutCommands.hpp"

#include <vector>

#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"
#include "VavevivCodeCore/workspace/WindowLayoutModel.hpp"

namespace vaveviv::core {

void installLayout(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    // The menu item is always there; the palette offers it while the task context shows in the
    // inspector, under the title of what it will do.
    CommandRow maximize = featureCommand(
        "layout.toggleMaximizeContext",
        CommandMenuItem{"Workspace", 410, "Toggle Maximize Task Context",
                        {.key = "m", .command = true, .control = true}},
        1401, {}, [](const CommandContext&) { return true; },
        &WindowLayoutModel::toggleMaximizeContext);
    maximize.palette = [](const CommandContext& c) {
        if (!c.window.showingInspector || !c.window.contextPanelVisible)
            return std::vector<CommandPaletteEntry>{};
        const auto* layout = c.find<WindowLayoutModel>();
        return std::vector<CommandPaletteEntry>{
            {layout && layout->isContextMaximized() ? "Restore Task Context Size"
                                                    : "Maximize Task Context",
             "\u2303\u2318M",
             {"maximize", "expand", "context", "panel", "preview", "run", "inspect"},
             {},
             {}}};
    };
    registry.add(std::move(maximize));
}

} // namespace vaveviv::core
