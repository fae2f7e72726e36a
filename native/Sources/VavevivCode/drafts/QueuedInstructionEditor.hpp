#pragma once
// The sheet that edits one waiting instruction: a window-modal dialog on the workspace window,
// opened with open(). Ctrl+Return saves, Return breaks the line, Escape cancels unless a save
// runs, and nothing is saved while an input method composes. The rules live in
// QueuedInstructionEditorState; this draws them.

#include <memory>

#include <QDialog>

#include "VavevivCodeCore/drafts/QueuedInstructionsList.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vaveviv::app {

class QueuedInstructionEditor : public QDialog, public core::QueuedInstructionEditor {
    Q_OBJECT
public:
    QueuedInstructionEditor(QWidget* parent, const std::string& text, std::int64_t limit, Save save,
                            std::string localeName = {});
    ~QueuedInstructionEditor() override;

    // The workspace window's factory: sheets on `parent`, released with deleteLater() once the
    // window lets go of them.
    static Factory factory(QWidget* parent);

    // core::QueuedInstructionEditor
    void present() override;
    bool attached() const override { return isVisible(); }
    void setUnavailable(const std::optional<std::string>& reason) override;
    void end() override;

    void saveChanges();
    void copyEdit();
    void dismiss();

    const core::QueuedInstructionEditorState& state() const { return state_; }
    QPlainTextEdit* text() const { return text_; }
    QLabel* message() const { return message_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* copyButton() const { return copyButton_; }

    void reject() override { dismiss(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void updateAvailability();
    bool composing() const;

    core::QueuedInstructionEditorState state_;
    Save save_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QPlainTextEdit* text_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    bool ending_ = false;
};

} // namespace vaveviv::app
