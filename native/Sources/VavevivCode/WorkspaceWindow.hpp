#pragma once
// The workspace window in its first, minimal form: titled with the folder's name, it starts one
// engine for the folder, shows the client's connection text in its status line, shuts the
// engine down on quit and closes itself once the engine has exited while closing.

#include <functional>
#include <memory>
#include <string>

#include <QLabel>
#include <QMainWindow>

#include "AppServices.hpp"
#include "VavevivCodeCore/ApplicationShell.hpp"
#include "VavevivCodeCore/Json.hpp"
#include "VavevivCodeCore/MenuTable.hpp"
#include "VavevivCodeCore/RuntimeClient.hpp"

namespace vaveviv::app {

class WorkspaceWindow : public QMainWindow, public core::ShellWorkspace {
    Q_OBJECT
public:
    WorkspaceWindow(std::string folder, const AppServices& services);
    ~WorkspaceWindow() override;

    std::function<void()> onProjects;
    std::function<void()> onAccount;
    std::function<void()> onClosed;

    const std::string& folder() const { return folder_; }
    core::RuntimeClient& client() { return *client_; }
    const core::RuntimeClient& client() const { return *client_; }
    std::shared_ptr<core::RuntimeClient> clientHandle() const { return client_; }
    QString statusText() const { return status_->text(); }

    void showWindow();
    void verifyWorkspaceFolderAccess() {}
    // Starts the engine in the window's folder.
    void startEngine();
    void focusComposer() {}
    void stop() {}
    core::Json probeLayout() const;
    void navigateProbe(const std::string&) {}
    std::string walkthroughStage() const { return {}; }
    core::WorkspaceMenuState menuState() const;

    // core::ShellWorkspace
    bool hasWork() const override { return false; }
    bool closing() const override { return closing_; }
    bool switchingConversation() const override { return false; }
    bool hasPendingRequest() const override { return false; }
    bool hasUncertainSubmission() const override { return false; }
    bool hasSideQuestionPending() const override { return false; }
    bool projectRunning() const override { return false; }
    bool composerHasMarkedText() const override { return false; }
    bool hasAttachedSheet() const override { return false; }
    bool prepareToClose() override { return saveDraft(); }
    bool memoryDraftUnsaved() const override { return false; }
    void showMemoryDraftNotice() override {}
    bool saveDraft() override { return true; }
    void bringForward() override;
    bool stopped() const override { return stopped_; }
    bool holdsEngine() const override { return client_->process() != nullptr; }
    void beginShutdown() override;
    void closeNow() override { close(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void connectionChanged(const std::string& text);
    void engineExited();

    std::string folder_;
    std::shared_ptr<core::RuntimeClient> client_;
    std::unique_ptr<WindowProbe> probe_;
    QLabel* status_ = nullptr;
    bool closing_ = false;
    bool stopped_ = false;
    bool closeHandled_ = false;
};

} // namespace vaveviv::app
