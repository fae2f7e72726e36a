/*
 * Builds the navigator panel around a compact sidebar, registers a factory for it, and takes it
 * down again. The guarded callbacks and replies wired elsewhere in the class test `alive_`, so
 * dispose() drops that object before it tells the sidebar to let go of its own callbacks.
 */
#include "VavevivCode/navigation/NavigatorPanel.hpp"

#include <QObject>

#include "VavevivCode/workspace/FeaturePanelSite.hpp"

namespace vaveviv::app {

NavigatorPanel::NavigatorPanel(core::MainQueue* main, QWidget* parent)
    : sidebar(new NavigationSidebar(main, parent)),
      runTimeFormatter(core::makeDateTimeFormatter(core::DateTimeStyle::medium,
                                                   core::DateTimeStyle::shortStyle)),
      alive_(std::make_unique<QObject>()) {
    sidebar->setCompact(true);
}

NavigatorPanel::~NavigatorPanel() = default;

void NavigatorPanel::registerIn(PanelRegistry& registry, core::MainQueue* main) {
    registry.add("navigator", PanelPlace::navigator, [main](QWidget* parent) {
        return std::make_unique<NavigatorPanel>(main, parent);
    });
}

void installNavigator(FeaturePanelSite& site) {
    NavigatorPanel::registerIn(site.panels(), site.main());
}

void NavigatorPanel::dispose() {
    // No reply or callback reaches the panel after this.
    alive_.reset();
    if (sidebar != nullptr) sidebar->dispose();
}

} // namespace vaveviv::app
