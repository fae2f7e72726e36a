// What the user can do with one saved project: open, pin, remove, show in the file manager,
// copy the path and point a moved project at its new folder.
#include <QAction>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>

#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"

namespace vaveviv::app {

// Derives titles and enabled state from the current selection, with one enabled flag shared by
// every button. With nothing selected, the && stops early and passes false without touching a
// path.
void LauncherWindow::updateProjectActions() {
    const auto selected = selectedProject();
    const auto state =
        core::projectActions(selected, selected && core::isAvailableFolder(selected->path));
    for (auto* button : projectActions_) button->setEnabled(state.enabled);
    // Only the first two titles depend on the project; later buttons keep their text. The size
    // test protects both indexes while the buttons are not built yet.
    if (projectActions_.size() >= 2) {
        projectActions_[0]->setText(QString::fromStdString(state.openTitle));
        projectActions_[1]->setText(QString::fromStdString(state.pinTitle));
    }
    // Runs after the titles are set, so a screen reader hears the new wording and not the previous
    // one.
    for (auto* button : projectActions_) button->setAccessibleName(button->text());
}

// Checks the folder at the moment of opening. A project whose folder is unavailable goes to
// locate() instead, so the callback is never given a path that just failed the check.
void LauncherWindow::openProject(const core::WorkspaceProject& project) {
    if (core::isAvailableFolder(project.path)) {
        if (onOpenProject) onOpenProject(project.path);
    } else {
        locate(project);
    }
}

void LauncherWindow::openSelected() {
    if (auto selected = selectedProject()) openProject(*selected);
}

// The selection is a copy, so its path stays valid while the library changes; the refresh then
// shows the new pin state.
void LauncherWindow::togglePinSelected() {
    if (auto selected = selectedProject()) {
        library_.togglePin(selected->path);
        refreshProjects();
    }
}

// Builds the menu from the core's item list. Whether the folder is available is read once here, so
// the enabled states describe that moment; opening and revealing check again when chosen.
QMenu* LauncherWindow::projectMenu(const core::WorkspaceProject& project) {
    auto* menu = new QMenu(this);
    // Copied because the handlers run later, when the project reference passed in may no longer
    // exist.
    const auto path = project.path;
    for (const auto& item : core::projectMenu(project, core::isAvailableFolder(project.path))) {
        if (item.action == core::ProjectMenuAction::separator) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(QString::fromStdString(item.title));
        action->setEnabled(item.enabled);
        if (!item.toolTip.empty()) action->setToolTip(QString::fromStdString(item.toolTip));
        const auto kind = item.action;
        QPointer<LauncherWindow> self(this);
        connect(action, &QAction::triggered, this, [self, path, kind] {
            if (!self) return;
            // The menu refers to the saved entry by its path: one removed meanwhile does nothing.
            const auto& projects = self->library_.projects();
            auto found = std::find_if(projects.begin(), projects.end(),
                                      [&](const auto& p) { return p.path == path; });
            if (found == projects.end()) return;
            // Copied out of the library's list, since opening or locating the project can lead to
            // changes there that would invalidate the iterator.
            const auto saved = *found;
            switch (kind) {
            case core::ProjectMenuAction::open: self->openProject(saved); break;
            case core::ProjectMenuAction::pin:
                self->library_.togglePin(path);
                self->refreshProjects();
                break;
            case core::ProjectMenuAction::reveal: self->reveal(saved); break;
            case core::ProjectMenuAction::copyPath:
                QGuiApplication::clipboard()->setText(QString::fromStdString(path));
                break;
            case core::ProjectMenuAction::remove:
                self->library_.remove(path);
                self->refreshProjects();
                break;
            case core::ProjectMenuAction::separator: break;
            }
        });
    }
    // Qt menus don't show action tooltips unless this is switched on.
    menu->setToolTipsVisible(true);
    return menu;
}

void LauncherWindow::showProjectMenu() {
    const auto selected = selectedProject();
    // The empty test also makes the back() call below valid.
    if (!selected || projectActions_.empty()) return;
    auto* menu = projectMenu(*selected);
    // popup() returns at once, so the menu has to delete itself on closing; otherwise one more
    // would stay attached to the window after each use.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* anchor = projectActions_.back();
    // Opens 4 pixels below the button's left edge: for a button 28 pixels high, the offset is (0,
    // 32).
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
}

// Asks the desktop's file manager over D-Bus to show the folder selected in its parent, and falls
// back to opening the folder itself. An unavailable folder does nothing.
void LauncherWindow::reveal(const core::WorkspaceProject& project) {
    if (!core::isAvailableFolder(project.path)) return;
    const auto url = QUrl::fromLocalFile(QString::fromStdString(project.path));
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects a list of URIs followed by a startup ID, in this order.
    message << QStringList{url.toString()} << QString();
    // Blocks the interface thread until the answer comes, for 2000 ms at most.
    const auto reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 2000);
    // A missing service or a timeout comes back as an error message, so anything but a normal
    // reply takes the fallback.
    if (reply.type() != QDBusMessage::ReplyMessage) openWithDesktop(url);
}

// Lets the user pick the folder a project has moved to. The work happens in the fileSelected
// handler after this method has returned; cancelling leaves the library as it was.
void LauncherWindow::locate(const core::WorkspaceProject& project) {
    // Keeps to one sheet at a time on this window.
    if (hasSheet()) return;
    auto* dialog = new QFileDialog(this, QStringLiteral("Locate ") +
                                             QString::fromStdString(core::folderName(project.path)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Use This Folder"));
    dialog->setToolTip(QStringLiteral("Choose this project’s current folder to update its saved "
                                      "location. Your pin is preserved."));
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<LauncherWindow> self(this);
    // The old path is the key by which relocate() finds the entry, and it must outlive the project
    // reference.
    const auto oldPath = project.path;
    connect(dialog, &QFileDialog::fileSelected, this, [self, oldPath](const QString& folder) {
        if (!self || folder.isEmpty()) return;
        auto moved = self->library_.relocate(oldPath, folder.toStdString());
        // An empty result means the move was not accepted; the search text, list and selection are
        // then left alone.
        if (!moved) {
            AlertDialog::show(self, QStringLiteral("Couldn’t update the project location."),
                              QStringLiteral("The original entry is still saved. Check that the new "
                                             "folder is available and try again."),
                              {QStringLiteral("OK")});
            return;
        }
        // The order counts: clearing the search keeps the filter from hiding the moved entry, the
        // refresh builds its row, and only then can it be selected. The selection uses the path
        // relocate() returned, not the dialog's string.
        self->search_->clear();
        self->refreshProjects();
        self->selectPath(*moved);
        self->scanDates();
        self->table_->setFocus(Qt::OtherFocusReason);
    });
    dialog->open();
}

} // namespace vaveviv::app
