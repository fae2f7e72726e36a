/*
 * Carries the application from launch to exit through one map of workspace windows keyed by
 * normalized folder path. Opening a folder adds a window to that map and hands it callbacks;
 * closing it comes back through windowClosed, which brings up the launcher or, during a quit, ends
 * the program with the last window. Two flags steer this: quitting_ marks a shutdown under way,
 * terminated_ marks it finished. Windows are held in QPointers, so a destroyed one reads as null,
 * and callbacks check the delegate the same way before using it.
 */
#include "VavevivCode/app/ApplicationDelegate.hpp"

#include <random>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/updates/NativeUpdater.hpp"
#include "VavevivCode/ondevice/OnDeviceModelSettingsDialog.hpp"
#include "VavevivCode/swarm/SwarmRadarService.hpp"
#include "VavevivCode/swarm/SwarmRadarWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/app/ApplicationShell.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/launcher/LauncherText.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"

namespace vaveviv::app {

// services_ is declared before projects_, so it is initialized first and the moved-in services can
// already be read when projects_ is built. Swapping the two declarations would break that.
ApplicationDelegate::ApplicationDelegate(AppServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)),
      // The integration probe's projects are its own: it never reads or writes the saved list.
      projects_(services_.defaults,
                !core::hasProbeFlag(services_.arguments) && services_.makeProbe() == nullptr) {
    probeConfigured_ = services_.makeProbe() != nullptr;
    // The actions must exist before any window is made, because installMenuBar takes them from
    // actions_ by position.
    buildActions();
}

ApplicationDelegate::~ApplicationDelegate() {
    // With onClosed cleared, deleting a window cannot re-enter windowClosed, which would erase
    // entries from the map this loop is walking.
    for (auto& [key, window] : workspaces_) {
        if (window) {
            window->onClosed = nullptr;
            delete window.data();
        }
    }
    // Deleted here rather than left to Qt, so the launcher goes while projects_ and services_,
    // which it was built from, are still alive.
    delete launcher_.data();
    delete radarWindow_.data();
}

LauncherWindow* ApplicationDelegate::launcher() const { return launcher_.data(); }

bool ApplicationDelegate::probeFlag() const { return core::hasProbeFlag(services_.arguments); }

// Expects to run once, after construction. The model service is put into services_ first, because
// every window made further down is constructed from services_.
void ApplicationDelegate::applicationDidFinishLaunching() {
    if (!appIcon().isNull()) QApplication::setWindowIcon(QIcon(appIcon()));
    // The local model service listens for the whole run; engine workers get its address.
    services_.onDevice = installOnDeviceModel(services_);
    services_.onDevice->ensureServerStarted();
    if (!probeFlag() && services_.defaults != nullptr) {
        const auto before = services_.defaults->value(core::kHasLaunchedBeforeKey);
        // A missing value, or one that is not a boolean, counts as a first launch.
        const bool launchedBefore = before && before->is_boolean() && before->get<bool>();
        if (!launchedBefore) {
            services_.defaults->setValue(core::kHasLaunchedBeforeKey, true);
            services_.defaults->synchronize();
        }
        // The heartbeat sends nothing unless the user has switched sharing on.
        if (services_.radar != nullptr) {
            auto& heartbeat = services_.radar->manager();
            heartbeat.ping(launchedBefore ? core::kLaunchHeartbeat : core::kFirstLaunchHeartbeat);
            heartbeat.startPeriodicKeepAlive();
        }
    }
    if (probeConfigured_) {
        if (auto probe = services_.makeProbe()) {
            for (const auto& path : probe->config().projectPaths) projects_.opened(path);
        }
    }
    if (!probeFlag()) updates()->startUpdater();
    const auto folders = core::workspaceArguments(services_.arguments);
    // Each folder is opened with activation, so with several the last one opened ends up in front.
    // A folder that is unavailable leads to the alert in open, not to the launcher, which is shown
    // here only when no folder was named.
    for (const auto& folder : folders) open(folder, true);
    if (folders.empty()) showLauncher(false);
}

// Works in three steps on the normalized path: report a folder that is not available, bring
// forward a window that already exists, or build and register a new one. Spellings that normalize
// to the same path therefore share one window.
void ApplicationDelegate::open(const std::string& folder, bool activate,
                               std::function<void(const std::string&)> unavailable) {
    const auto key = core::normalizedFolderPath(folder);
    if (!core::isAvailableFolder(key)) {
        if (unavailable) {
            // The callback receives the normalized path, which can differ from the text the caller
            // passed in.
            unavailable(key);
            return;
        }
        QPointer<ApplicationDelegate> self(this);
        AlertDialog::show(QApplication::activeWindow(), qt(core::kUnavailableFolderMessage),
                          qt(core::kUnavailableFolderInfo) + QStringLiteral("\n\n") +
                              QString::fromStdString(key),
                          {QStringLiteral("Choose Folder…"), QStringLiteral("Cancel")},
                          [self](int choice) {
                              // The alert is answered later, when the delegate may already be
                              // gone. Choice 0 is "Choose Folder…"; any other answer may leave the
                              // program without a window, hence the check.
                              if (!self) return;
                              if (choice == 0)
                                  self->openFolder();
                              else
                                  self->quitIfNothingShown();
                          });
        return;
    }
    // An entry whose window has been destroyed holds a null pointer. It counts as not open, and
    // the new window takes over the entry below.
    if (auto found = workspaces_.find(key); found != workspaces_.end() && found->second) {
        if (!probeFlag()) projects_.opened(key);
        if (activate) found->second->bringForward();
        return;
    }
    auto* window = new WorkspaceWindow(key, services_);
    QPointer<ApplicationDelegate> self(this);
    window->onProjects = [self] {
        if (self) self->showLauncher(false);
    };
    window->onAccount = [self] {
        if (self) self->showLauncher(true);
    };
    // The palette's entries that open the application's own windows.
    window->model().commands().applicationCommand = [self](const std::string& row) {
        if (self) self->runApplicationRow(row);
    };
    // Registered before the launcher is suspended and the engine starts, so whatever those steps
    // set off already finds this workspace in the map.
    workspaces_[key] = window;
    QPointer<WorkspaceWindow> weakWindow(window);
    // Both the key and the window are captured: the key finds the entry, and the pointer tells
    // whether that entry still belongs to this window.
    window->onClosed = [self, key, weakWindow] {
        if (self) self->windowClosed(key, weakWindow);
    };
    installMenuBar(window);
    if (launcher_) launcher_->suspend();
    if (activate) window->bringForward();
    window->verifyWorkspaceFolderAccess();
    window->startEngine();
    window->focusComposer();
    // Runs with the probe flag leave the project library and the stored recent folders as they
    // were.
    if (!probeFlag()) {
        projects_.opened(key);
        if (services_.defaults != nullptr) {
            std::vector<std::string> recent;
            if (auto stored = services_.defaults->value(core::kRecentWorkspacesKey)) {
                // Stored data that is not a list of texts is treated as an empty list and
                // overwritten by the new one.
                recent = core::jsonTextList(&*stored).value_or(std::vector<std::string>{});
            }
            services_.defaults->setValue(core::kRecentWorkspacesKey,
                                         core::updatedRecentWorkspaces(std::move(recent), key));
            services_.defaults->synchronize();
        }
    }
}

// Removes the entry, then decides what follows. In a quit with three windows the map shrinks from
// 3 to 2 to 1 to 0, and only the third call terminates. Outside a quit, reaching 0 brings the
// launcher back. A second call for a key already removed does nothing.
void ApplicationDelegate::windowClosed(const std::string& key, QPointer<WorkspaceWindow> window) {
    auto found = workspaces_.find(key);
    if (found == workspaces_.end()) return;
    // A newer window may own the key by now; a vanished window counts as the same.
    if (found->second && window && found->second != window) return;
    workspaces_.erase(found);
    if (quitting_) {
        if (workspaces_.empty()) terminate();
        return;
    }
    if (workspaces_.empty()) showLauncher(false);
}

// Builds the launcher when there is none and reuses it afterwards. Should it have been destroyed,
// the pointer is null and the next call builds and wires a new one.
void ApplicationDelegate::showLauncher(bool account) {
    if (!launcher_) {
        auto probe = services_.makeProbe();
        if (probe && probe->config().launcherPass) {
            for (const auto& path : probe->config().projectPaths) projects_.opened(path);
            // togglePin needs an existing project, so an empty library is left alone; front() on
            // an empty list would be undefined.
            if (!projects_.projects().empty()) {
                projects_.togglePin(projects_.projects().front().path);
            }
        }
        auto* launcher = new LauncherWindow(projects_, services_);
        QPointer<ApplicationDelegate> self(this);
        launcher->onOpenFolder = [self] {
            if (self) self->openFolder();
        };
        launcher->onCreateProject = [self] {
            if (self) self->createProject();
        };
        launcher->onOpenProject = [self](const std::string& folder) {
            if (self) self->open(folder, true);
        };
        launcher->onShowSwarmRadar = [self] {
            if (self) self->showSwarmRadar();
        };
        // Passed as a function, so the answer follows the map as workspaces open and close. It is
        // false once the delegate is gone.
        launcher->setCanChangeAccount([self] { return self && self->workspaces_.empty(); });
        installMenuBar(launcher);
        launcher_ = launcher;
        launcher->startProbe();
    }
    launcher_->present(account);
}

// The dialog does not block: open() returns at once and the outcome arrives through one of the two
// signals. It deletes itself on closing, so no pointer to it is kept.
void ApplicationDelegate::openFolder() {
    auto* dialog = new QFileDialog(QApplication::activeWindow(), QStringLiteral("Open a Workspace"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Open Workspace"));
    QPointer<ApplicationDelegate> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
        if (self && !path.isEmpty()) self->open(path.toStdString(), true);
    });
    connect(dialog, &QFileDialog::rejected, this, [self] {
        // Cancelling may leave no window to return to, for example after the missing-folder alert
        // at launch.
        if (self) self->quitIfNothingShown();
    });
    dialog->open();
}

void ApplicationDelegate::about() {
    auto* box = new QMessageBox(QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("About VAVEVIV-VEZE"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("VAVEVIV-VEZE\n") +
                 QString::fromStdString(core::aboutVersion(VAVEVIV_VERSION)));
    box->setInformativeText(QStringLiteral(
        "A native workspace for ZIVI.\nExecution and credentials remain in the CLI."));
    if (!appIcon().isNull()) box->setIconPixmap(appIcon().scaled(64, 64, Qt::KeepAspectRatio,
                                                                 Qt::SmoothTransformation));
    box->open();
}

SwarmRadarWindow* ApplicationDelegate::swarmRadarWindow() {
    if (!radarWindow_ && services_.radar != nullptr) {
        auto* window = new SwarmRadarWindow(*services_.radar, std::random_device{}());
        installMenuBar(window);
        radarWindow_ = window;
    }
    return radarWindow_.data();
}

void ApplicationDelegate::showSwarmRadar() {
    if (auto* window = swarmRadarWindow()) window->bringForward();
}

std::vector<WorkspaceWindow*> ApplicationDelegate::workspaces() const {
    std::vector<WorkspaceWindow*> out;
    for (const auto& [key, window] : workspaces_) {
        if (window) out.push_back(window.data());
    }
    return out;
}

// The key must be in the normalized form that open stores. The result is null for an unknown key
// and also for an entry whose window has been destroyed.
WorkspaceWindow* ApplicationDelegate::workspace(const std::string& key) const {
    auto found = workspaces_.find(key);
    return found == workspaces_.end() ? nullptr : found->second.data();
}

// Besides the workspace window itself, this accepts a dialog parented to it or to a widget inside
// it, so menu commands still reach the workspace while its dialog is active. With the launcher
// active the result is null.
WorkspaceWindow* ApplicationDelegate::current() const {
    QWidget* active = QApplication::activeWindow();
    if (active == nullptr) return nullptr;
    for (const auto& [key, window] : workspaces_) {
        if (!window) continue;
        if (active == window || active->parentWidget() == window ||
            (active->parentWidget() != nullptr && active->parentWidget()->window() == window)) {
            return window.data();
        }
    }
    return nullptr;
}

bool ApplicationDelegate::updateReadiness() {
    // Copied one by one because a vector of WorkspaceWindow pointers does not convert to a vector
    // of base-class pointers.
    std::vector<core::ShellWorkspace*> windows;
    for (auto* window : workspaces()) windows.push_back(window);
    return core::updateReadiness(quitting_, windows);
}

// The core inspects the open windows and picks one of four outcomes. While the confirmation is on
// screen nothing has changed yet: quitting_ is set only in shutDown.
void ApplicationDelegate::requestQuit() {
    if (terminated_) return;
    std::vector<core::ShellWorkspace*> windows;
    for (auto* window : workspaces()) windows.push_back(window);
    const auto check = core::checkBeforeQuit(windows);
    switch (check.kind) {
    case core::QuitCheck::Kind::terminateNow: terminate(); return;
    case core::QuitCheck::Kind::cancel: return;
    case core::QuitCheck::Kind::proceed: shutDown(); return;
    case core::QuitCheck::Kind::confirm: {
        QPointer<ApplicationDelegate> self(this);
        AlertDialog::show(QApplication::activeWindow(),
                          QString::fromStdString(core::quitConfirmationMessage(check.busy)),
                          qt(core::kQuitInformative),
                          {QStringLiteral("Keep Running"), QStringLiteral("Stop and Quit")},
                          [self](int choice) {
                              // Choice 1 is "Stop and Quit"; every other answer leaves the program
                              // running.
                              if (self && choice == 1) self->shutDown();
                          });
        return;
    }
    }
}

void ApplicationDelegate::shutDown() {
    // Set before any window closes. Otherwise windowClosed would treat the last closing window as
    // an ordinary one and bring up the launcher in the middle of the quit.
    quitting_ = true;
    // A separate list, because windows that close during the call remove themselves from
    // workspaces_. If all of them close at once, windowClosed has already terminated and the call
    // below returns early.
    std::vector<core::ShellWorkspace*> snapshot;
    for (auto* window : workspaces()) snapshot.push_back(window);
    core::shutDownForQuit(snapshot);
    // Otherwise the quit is pending: the last window's close handler completes it.
    if (workspaces().empty()) terminate();
}

void ApplicationDelegate::quitIfNothingShown() {
    // A launcher that exists but is hidden does not count as shown.
    if (!workspaces().empty() || (launcher_ && launcher_->isVisible())) return;
    requestQuit();
}

void ApplicationDelegate::quitIfLastWindowClosed() {
    // At the next turn of the loop: a closing workspace brings the launcher back first, and
    // an opening one hides it only after it is registered.
    QPointer<ApplicationDelegate> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || self->quitting_ || self->terminated_ || !self->workspaces().empty()) return;
        // Only ordinary windows and dialogs keep the program running; a visible tooltip or popup
        // does not. A minimised window still reports itself visible, so it counts.
        for (auto* window : QApplication::topLevelWidgets()) {
            const auto type = window->windowType();
            if (window->isVisible() && (type == Qt::Window || type == Qt::Dialog)) return;
        }
        self->requestQuit();
    });
}

// Sees the events of each window passed to installMenuBar. It only observes: the base class result
// is returned, so no event is swallowed here.
bool ApplicationDelegate::eventFilter(QObject* watched, QEvent* event) {
    // A spontaneous hide is the window being minimised: it is still there.
    if (event->type() == QEvent::Hide && !event->spontaneous()) quitIfLastWindowClosed();
    return QObject::eventFilter(watched, event);
}

void ApplicationDelegate::terminate() {
    if (terminated_) return;
    // Set before the services stop, so a call arriving during the teardown returns at once and the
    // steps below run a single time.
    terminated_ = true;
    if (services_.onDevice) services_.onDevice->stop();
    shutDownOnDeviceModel();
    // A handler, when set, replaces the normal exit, and ending the event loop is then up to it.
    if (onTerminate) {
        onTerminate();
    } else {
        QCoreApplication::quit();
    }
}

} // namespace vaveviv::app
