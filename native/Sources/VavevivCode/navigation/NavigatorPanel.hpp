#pragma once
// The navigator as a panel: the navigation sidebar (files, changes, sessions and activity) and
// what it lists now, the folder and page of the file listing, the entries shown and the closures
// that load the next and the previous page. The window wires the sidebar's callbacks and loads
// the listings into it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QPointer>

#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"

namespace vaveviv::app {

class FeaturePanelSite;

class NavigatorPanel final : public WindowPanel {
public:
    NavigatorPanel(core::MainQueue* main, QWidget* parent);
    ~NavigatorPanel() override;

    // Registers the navigator for the window's sidebar, below the conversation list.
    static void registerIn(PanelRegistry& registry, core::MainQueue* main);

    QWidget* widget() const override { return sidebar; }
    // Takes every callback of the sidebar back.
    void dispose() override;

    QPointer<NavigationSidebar> sidebar;
    // The folder listed and the offset of its page.
    std::string directory = ".";
    std::int64_t offset = 0;
    std::vector<core::SidebarEntry> entries;
    std::function<void()> nextPage;
    std::function<void()> previousPage;
    // How a recorded run's time is written; an abbreviated date and a short time by default.
    core::DateTimeFormatter runTimeFormatter;
};

// Registers the navigator with the window's queue.
void installNavigator(FeaturePanelSite& site);

} // namespace vaveviv::app
