// Folder access and the terminal hand-off of the workspace window: the check when the window
// opens, the re-check each time it becomes active while a refusal is known, and opening a folder
// in the user's terminal, with the refusals and failures reported in the notice bar.
#include <QDir>

#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/workspace/WorkspaceTerminalLauncher.hpp"

namespace vaveviv::app {

using Launcher = core::WorkspaceTerminalLauncher;

std::string WorkspaceWindow::homeFolder() const {
    if (const auto* home = core::nonEmptyVariable(services_.environment, "HOME")) return *home;
    return QDir::homePath().toStdString();
}

Launcher::FolderAccessStatus WorkspaceWindow::checkFolder(const std::string& folder) {
    return Launcher::checkFolderAccess(folder, homeFolder(), folderListing_);
}

void WorkspaceWindow::verifyWorkspaceFolderAccess() {
    const auto status = checkFolder(folder_);
    if (status.accessible) {
        deniedFolderAccessName_.reset();
        if (model_->folderAccessDenied()) model_->setFolderAccessDenied(std::nullopt);
        return;
    }
    // Reported in the notice bar only: no alert blocks a window that has just opened.
    deniedFolderAccessName_ = status.folderName;
    model_->setFolderAccessDenied(status.message);
}

void WorkspaceWindow::recheckWorkspaceFolderAccessIfNeeded() {
    if (!deniedFolderAccessName_ || model_->closing()) return;
    if (!checkFolder(folder_).accessible) return;
    const auto name = *deniedFolderAccessName_;
    deniedFolderAccessName_.reset();
    model_->setFolderAccessDenied(std::nullopt);
    model_->showNotice(Launcher::restoredMessage(name));
    // A worker that could not read the folder may have gone: start a new one then.
    auto& client = model_->client();
    if (client.isReady() || client.processRunning())
        model_->collaborators().navigation->refreshNavigation();
    else
        model_->runControl().reconnect();
}

void WorkspaceWindow::openTerminal() { openFolderInTerminal(folder_); }

void WorkspaceWindow::openFolderInTerminal(const std::string& folder) {
    const auto home = homeFolder();
    const auto status = checkFolder(folder);
    if (!status.accessible) {
        deniedFolderAccessName_ = status.folderName;
        model_->showNotice(status.message);
        presentTerminalPermissionAlert(status.message);
        return;
    }
    // The start is a local spawn: it answers at once, on this thread.
    const auto opened = Launcher::openInTerminal(folder, services_.environment);
    if (opened || model_->closing()) return;
    const auto message = Launcher::terminalFailureMessage(folder, opened.error(), home);
    model_->showNotice(message);
    if (core::isPermissionError(opened.error()) || Launcher::protectedFolderName(folder, home))
        presentTerminalPermissionAlert(message);
}

void WorkspaceWindow::presentTerminalPermissionAlert(const std::string& message) {
    // The self-test never waits on an alert; a window not on screen shows none either.
    if (probeRun_ || !isVisible()) return;
    AlertDialog::show(this, QString::fromUtf8(Launcher::kAlertTitle.data(),
                                              static_cast<qsizetype>(Launcher::kAlertTitle.size())),
                      QString::fromStdString(message), {QStringLiteral("OK")});
}

} // namespace vaveviv::app
