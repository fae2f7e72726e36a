// New projects: the sheet on the key window, and the created folder opened like any other.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>

#include "VavevivCode/app/ApplicationDelegate.hpp"
#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/launcher/NewProjectWindow.hpp"

namespace vaveviv::app {
bool ApplicationDelegate::showsSheet(QWidget* window) {
    for (auto* child : window->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && child->windowModality() != Qt::NonModal) return true;
    }
    return false;
}

QWidget* ApplicationDelegate::newProjectParent(QWidget* key) {
    if (key == nullptr) return nullptr;
    QWidget* parent = key;
    // A key window that is itself a sheet hands the new one to the window it belongs to.
    if (auto* dialog = qobject_cast<QDialog*>(key); dialog && dialog->parentWidget()) {
        parent = dialog->parentWidget()->window();
    }
    // One sheet at a time: a window that already shows one is left alone.
    return showsSheet(parent) ? nullptr : parent;
}

void ApplicationDelegate::createProject() {
    if (newProject_) {
        newProject_->raise();
        newProject_->activateWindow();
        return;
    }
    QWidget* key = QApplication::activeWindow();
    if (key == nullptr) {
        // With nothing in front, the sheet comes on the launcher's project list, where the new
        // project will be listed. Activation reaches the window system later than the show, so
        // the launcher just brought forward stands for the key window.
        showLauncher(false);
        if (launcher_ && !launcher_->showingProjects()) launcher_->showProjects();
        if (launcher_ && launcher_->isVisible()) key = launcher_.data();
    }
    QWidget* parent = newProjectParent(key);
    if (parent == nullptr) return;
    std::string home;
    if (auto found = services_.environment.find("HOME"); found != services_.environment.end()) {
        home = found->second;
    }
    QPointer<ApplicationDelegate> self(this);
    auto* window = new NewProjectWindow(
        parent, std::nullopt, probeFlag() ? nullptr : services_.defaults, home,
        [self](const std::string& folder) {
            if (self) self->open(folder, true);
        });
    QPointer<NewProjectWindow> weak(window);
    window->onClose = [self, weak] {
        if (self && self->newProject_ == weak) self->newProject_ = nullptr;
        if (weak) weak->deleteLater();
    };
    newProject_ = window;
    window->open();
    window->nameField()->setFocus(Qt::OtherFocusReason);
    window->nameField()->selectAll();
}

} // namespace vaveviv::app
