#pragma once
// The process-wide application object: it decides what shows first, opens one workspace window
// per folder, keeps the launcher, builds every window's menu bar from one action set and runs
// the quit, which completes only after every workspace window has closed.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "VavevivCode/foundation/AppServices.hpp"
#include "VavevivCode/launcher/NewProjectWindow.hpp"
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"

class QAction;
class QMainWindow;
class QMenu;

namespace vaveviv::app {

class LauncherWindow;
class NativeUpdater;
class SwarmRadarWindow;
class WorkspaceWindow;

class ApplicationDelegate : public QObject {
    Q_OBJECT
public:
    explicit ApplicationDelegate(AppServices services, QObject* parent = nullptr);
    ~ApplicationDelegate() override;

    // The launch sequence: menus, probe projects, the folders named by "--workspace", else
    // the launcher.
    void applicationDidFinishLaunching();
    // Opens or brings forward the window of a folder. `unavailable`, when given, replaces the
    // missing-folder alert.
    void open(const std::string& folder, bool activate,
              std::function<void(const std::string&)> unavailable = {});
    void showLauncher(bool account);
    void openFolder();
    // The New Project sheet, one at a time, on the key window; the created folder opens in a
    // workspace window.
    void createProject();
    NewProjectWindow* newProjectWindow() const { return newProject_.data(); }
    // The window a new-project sheet attaches to when `key` is the key window: a sheet's own
    // window, else `key` itself; none without a key window or when that window already shows
    // a sheet.
    static QWidget* newProjectParent(QWidget* key);
    void about();
    // The one radar window, made on first use; none without a heartbeat service.
    SwarmRadarWindow* swarmRadarWindow();
    void showSwarmRadar();

    // The quit: asks, saves, shuts every engine down, and calls `onTerminate` once the last
    // workspace window has closed.
    void requestQuit();
    std::function<void()> onTerminate;
    bool quitting() const { return quitting_; }
    bool terminated() const { return terminated_; }
    // Whether a downloaded update may restart the application now.
    bool updateReadiness();
    // The updater, made on first use; its menu items and checks stay off under the probe.
    NativeUpdater* updates();
    // Tells the user that a verified update waits for the work to end.
    void showUpdateWaiting();

    WorkspaceWindow* current() const;
    std::vector<WorkspaceWindow*> workspaces() const;
    WorkspaceWindow* workspace(const std::string& key) const;
    LauncherWindow* launcher() const;
    core::ProjectLibrary& projects() { return projects_; }

    // Gives a top-level window its menu bar, and watches it: the program ends when the last
    // of its windows has gone while no workspace is open.
    void installMenuBar(QMainWindow* window);
    core::MenuContext menuContext() const;
    // Runs a menu command after validating it again (a shortcut skips the menu).
    void perform(core::MenuAction action);
    // The same for a window command's row: validated again, then run by the current window.
    void performCommand(const std::string& row);
    // The application's own command rows a window hands over (open a folder, a new project,
    // the radar), by name; an unknown name does nothing.
    void runApplicationRow(const std::string& row);
    QAction* action(core::MenuAction action) const;
    void validateMenu(QMenu* menu);

private:
    bool probeFlag() const;
    void windowClosed(const std::string& key, QPointer<WorkspaceWindow> window);
    void shutDown();
    void terminate();
    // After an alert or a folder chooser opened from the command line is dismissed: with no
    // window left to return to, the application quits instead of running unseen.
    void quitIfNothingShown();
    // After one of the program's windows was closed or hidden: with no workspace open and no
    // window left on screen (the launcher closed, say), the program quits rather than run on
    // with nothing that could bring it back.
    void quitIfLastWindowClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Command;
    // The rows of the application's own commands (ApplicationDelegateMenus.cpp).
    static std::span<const Command> commands();
    void buildActions();
    void performOnFocus(core::MenuAction action);
    // Whether `window` already shows a window-modal dialog.
    static bool showsSheet(QWidget* window);

    AppServices services_;
    QPointer<LauncherWindow> launcher_;
    QPointer<SwarmRadarWindow> radarWindow_;
    QPointer<NewProjectWindow> newProject_;
    NativeUpdater* updates_ = nullptr; // a child of the delegate
    core::ProjectLibrary projects_;
    std::map<std::string, QPointer<WorkspaceWindow>> workspaces_;
    bool quitting_ = false;
    bool terminated_ = false;
    bool probeConfigured_ = false;
    std::vector<std::pair<QAction*, core::MenuItemSpec>> actions_;
};

} // namespace vaveviv::app
