// New projects: the sheet on the key window, and the created folder opened like any other.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>

#include "VavevivCode/app/ApplicationDelegate.hpp"
#include "VavevivCode/launcher/NewProjectWindow.hpp"

namespace vaveviv::app {
bool ApplicationDelegate::showsSheet(QWidget* window) {
    for (auto* child : window->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && child->windowModality() != Qt::NonModal) return true;
    }
    return false;
}

void ApplicationDelegate::createProject() {
    if (newProject_) {
        newProject_->raise();
        newProject_->activateWindow();
        return;
    }
    QWidget* parent = QApplication::activeWindow();
    // A key window that is itself a sheet hands the new one to the window it belongs to.
    if (auto* dialog = qobject_cast<QDialog*>(parent); dialog && dialog->parentWidget()) {
        parent = dialog->parentWidget()->window();
    }
    if (parent != nullptr && showsSheet(parent)) parent = nullptr;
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
