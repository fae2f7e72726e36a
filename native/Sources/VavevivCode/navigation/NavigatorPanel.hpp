#pragma once
// The navigator as a panel: the navigation sidebar (files, changes, sessions and activity) and
// what it lists now, the folder and page of the file listing, the entries shown and the closures
// that load the next and the previous page.
//
// Once the window has laid it out and attached it, the panel wires the sidebar's callbacks and
// carries out the navigator's destinations itself (NavigatorPanelLists.cpp): the three lists'
// loads, pages and filters, opening a row in the inspector, the Git buttons and the one delayed
// refresh after agent activity. Requests go through the window's model, whose completions check
// that the client, the navigation generation and the destination that asked are still current.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCode/widgets/PanelHandle.hpp"
#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

class QMenu;
class QObject;

namespace vaveviv::core {
class WorkspaceWindowModel;
} // namespace vaveviv::core

namespace vaveviv::app {

class FeaturePanelSite;

class NavigatorPanel final : public WindowPanel {
public:
    // What the navigator's lists ask of the window that lays them out: the window's model and
    // folder, its layout and tabs, the inspector that opens a row, the row menus and the source
    // control window. The window outlives the panels it attaches.
    class Window {
    public:
        virtual ~Window() = default;
        virtual core::WorkspaceWindowModel& model() = 0;
        virtual const std::string& folder() const = 0;
        virtual void adapt() = 0;
        virtual void render() = 0;
        // The sidebar's Files or Changes tab is chosen; the conversation list leaves.
        virtual void showListTab(bool changes) = 0;
        virtual void inspect(const core::InspectionDestination& destination, bool addToHistory) = 0;
        virtual void goToLine(std::int64_t line, std::optional<std::int64_t> column) = 0;
        virtual void inspectFileLine(const std::string& path, std::int64_t line,
                                     std::optional<std::int64_t> column) = 0;
        // Agent activity was recorded while the inspector may show a file of the workspace.
        virtual void activityRecorded() = 0;
        // The menus of a row and of the workspace, each built afresh, popped up under `anchor`.
        virtual QMenu* entryMenu(const core::SidebarEntry& entry) = 0;
        virtual QMenu* workspaceMenu() = 0;
        virtual void popUpMenu(QMenu* menu, QWidget* anchor) = 0;
        virtual void showSourceControl() = 0;
    };

    NavigatorPanel(core::MainQueue* main, QWidget* parent);
    ~NavigatorPanel() override;

    // Registers the navigator for the window's sidebar, below the conversation list.
    static void registerIn(PanelRegistry& registry, core::MainQueue* main);

    QWidget* widget() const override { return sidebar; }
    // Takes every callback of the sidebar back.
    void dispose() override;

    // Binds the panel to the window that laid it out and wires the sidebar's callbacks.
    // Nothing below is called before.
    void attach(Window& window);

    // The navigator's destinations.
    core::WorkspaceDestination destination() const;
    void navigate(core::WorkspaceDestination destination);
    // Shows the Files list at a folder (relative to the workspace; "." for the folder itself).
    void openFolder(const std::string& relative);
    void refreshNavigation();
    void loadChanges();
    void scheduleWorkspaceRefresh();
    void showEntries(const core::Json& entries, const std::string& location,
                     const std::string& message, bool canGoBack, bool more, bool hasPrevious);
    void showDirectory(const core::Json& reply, const std::string& path, std::int64_t offset);
    // `relative` may end in ":line" or ":line:column".
    void readFile(const std::string& relative);

    QPointer<NavigationSidebar> sidebar;
    // The folder listed and the offset of its page.
    std::string directory = ".";
    std::int64_t offset = 0;
    std::vector<core::SidebarEntry> entries;
    std::function<void()> nextPage;
    std::function<void()> previousPage;
    // How a recorded run's time is written; an abbreviated date and a short time by default.
    core::DateTimeFormatter runTimeFormatter;

private:
    using Self = PanelHandle<NavigatorPanel>;
    Self guard() const;
    core::WorkspaceWindowModel& workspace() const { return window_->model(); }

    void wireNavigationSidebar();
    void configureSourceControlCallbacks();
    // The panel's side of a folder load: the query survives paging one folder, not a change
    // of folder; the sidebar shows the loading state while the model asks.
    void listFolder(const std::string& path, std::int64_t offset);
    void parentFolder();
    void loadSessions(std::optional<core::Json> cursor, std::vector<core::Json> trail);
    void renderNavigation();
    void openEntry(const core::SidebarEntry& entry);
    void filterNavigation(const std::string& text);
    void clearNavigationPages();
    void workspaceRefreshDue();

    Window* window_ = nullptr;
    // What the panel's replies and callbacks check: it goes when the panel is disposed.
    std::unique_ptr<QObject> alive_;
};

// Registers the navigator with the window's queue.
void installNavigator(FeaturePanelSite& site);

} // namespace vaveviv::app
