#pragma once
// The "Run" page of a workspace window's context panel: pick a runnable target of the
// workspace, run and stop it, follow its status and console output, recover from a busy port,
// hand a crash to ZIVI, switch automatic repair, set a run command, and open the app's local
// preview in the browser or inside the application. Every decision is the core's
// ProjectRunView (which the workspace window model drives as its run console); this class
// draws it and binds the browser, the clipboard and the console's own in-app preview.

#include <QWidget>

#include "VavevivCodeCore/project_run/ProjectRunView.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vaveviv::app {

class JourneyButton;
class NativeAppPreviewView;

class ProjectRunPanel : public QWidget {
    Q_OBJECT
public:
    explicit ProjectRunPanel(core::MainQueue& main, QWidget* parent = nullptr);
    ~ProjectRunPanel() override;

    core::ProjectRunView& console() { return console_; }
    NativeAppPreviewView* inAppPreview() const { return inAppPreview_; }

    // Controls, for the window's layout and for tests.
    QComboBox* targets() const { return targets_; }
    QPushButton* runButton() const;
    QPushButton* stopButton() const;
    QPushButton* refreshButton() const;
    QLabel* status() const { return status_; }
    QLabel* outputStatus() const { return outputStatus_; }
    QLabel* command() const { return command_; }
    QLabel* previewAddress() const { return previewAddress_; }
    QPlainTextEdit* consoleText() const { return consoleText_; }
    QLineEdit* commandInput() const { return commandInput_; }
    QLineEdit* directoryInput() const { return directoryInput_; }
    QLineEdit* previewInput() const { return previewInput_; }
    QCheckBox* automaticRepair() const { return automaticRepair_; }
    QWidget* details() const { return details_; }
    QWidget* configuration() const { return configuration_; }
    JourneyButton* repairButton() const { return repairButton_; }

private:
    void build();
    void redraw();
    void applyConsoleText(const core::ConsoleTextChange& change);
    void revealSave();
    void draftEdited();

    core::ProjectRunView console_;
    QComboBox* targets_ = nullptr;
    JourneyButton* refresh_ = nullptr;
    JourneyButton* run_ = nullptr;
    JourneyButton* stop_ = nullptr;
    JourneyButton* configure_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* outputStatus_ = nullptr;
    JourneyButton* retryFreePortButton_ = nullptr;
    JourneyButton* reclaimPortButton_ = nullptr;
    JourneyButton* repairButton_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    JourneyButton* inAppPreviewButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QLabel* previewAddress_ = nullptr;
    NativeAppPreviewView* inAppPreview_ = nullptr;
    QCheckBox* automaticRepair_ = nullptr;
    JourneyButton* detailsButton_ = nullptr;
    QWidget* details_ = nullptr;
    QLabel* command_ = nullptr;
    QWidget* configuration_ = nullptr;
    QLineEdit* commandInput_ = nullptr;
    QLineEdit* directoryInput_ = nullptr;
    QLineEdit* previewInput_ = nullptr;
    QLabel* draftNote_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* discardButton_ = nullptr;
    JourneyButton* clearOutputButton_ = nullptr;
    QPlainTextEdit* consoleText_ = nullptr;
};

} // namespace vaveviv::app
