/*
 * Shows a window-modal dialog for one queued instruction and leaves its rules to state_. Edits,
 * changes of availability and save results go into state_, and updateAvailability() then redraws
 * the buttons, the text's read-only mode and the message from its answer. Saving is asynchronous:
 * saveChanges() hands the text to save_, and the outcome comes back through a callback that may
 * arrive after the dialog is gone. Ending only hides the dialog; the shared pointer made by
 * factory() or the parent widget deletes it.
 */
#include "VavevivCode/drafts/QueuedInstructionEditor.hpp"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"

namespace vaveviv::app {

QueuedInstructionEditor::QueuedInstructionEditor(QWidget* parent, const std::string& text,
                                                 std::int64_t limit, Save save,
                                                 std::string localeName)
    : QDialog(parent), state_(text, limit, std::move(localeName)), save_(std::move(save)) {
    setObjectName(QStringLiteral("queuedInstructionEditor"));
    setWindowTitle(QStringLiteral("Edit Queued Instruction"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(520, 320);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Edit Queued Instruction"), this);
    heading->setTextFormat(Qt::PlainText);
    auto headingFont = heading->font();
    headingFont.setPixelSize(13);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    stack->addWidget(heading);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("queuedInstructionText"));
    // Set before textChanged is connected, so loading the text does not count as an edit; state_
    // received the same text in the initializer list.
    text_->setPlainText(qt(text));
    text_->setAccessibleName(QStringLiteral("Queued instruction"));
    text_->setMinimumHeight(160);
    text_->document()->setDocumentMargin(10);
    auto textFont = text_->font();
    textFont.setPixelSize(14);
    text_->setFont(textFont);
    text_->installEventFilter(this);
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        state_.textChanged(text_->toPlainText().toStdString());
        updateAvailability();
    });
    stack->addWidget(text_, 1);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("queuedInstructionMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto messageFont = message_->font();
    messageFont.setPixelSize(12);
    message_->setFont(messageFont);
    auto palette = message_->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    message_->setPalette(palette);
    stack->addWidget(message_);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    copyButton_ = new QPushButton(QStringLiteral("Copy Edit"), this);
    copyButton_->setToolTip(QStringLiteral("Copy your edited instruction to the clipboard"));
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    saveButton_ = new QPushButton(QStringLiteral("Save Changes"), this);
    saveButton_->setToolTip(QStringLiteral("Save Changes (Ctrl+Return)"));
    for (auto* button : {copyButton_, cancelButton_, saveButton_}) {
        // Return belongs to the text: no button is the dialog's default.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(copyButton_, &QPushButton::clicked, this, [this] { copyEdit(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { dismiss(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveChanges(); });
    row->addWidget(copyButton_);
    row->addStretch(1);
    row->addWidget(cancelButton_);
    row->addWidget(saveButton_);
    stack->addLayout(row);

    updateAvailability();
}

QueuedInstructionEditor::~QueuedInstructionEditor() { *alive_ = false; }

core::QueuedInstructionEditor::Factory QueuedInstructionEditor::factory(QWidget* parent) {
    // The factory can outlive its parent widget. It then returns null instead of a dialog, which
    // callers must expect.
    QPointer<QWidget> owner(parent);
    return [owner](const std::string& text, std::int64_t limit,
                   Save save) -> std::shared_ptr<core::QueuedInstructionEditor> {
        if (!owner) return nullptr;
        auto* editor = new QueuedInstructionEditor(owner, text, limit, std::move(save));
        QPointer<QueuedInstructionEditor> guard(editor);
        // The dialog has two owners: the parent widget, which deletes its children, and this
        // pointer. If the parent went first, guard is null and nothing is deleted twice.
        // deleteLater() is used because the last reference may be dropped from within one of the
        // dialog's own handlers.
        return std::shared_ptr<QueuedInstructionEditor>(editor, [guard](QueuedInstructionEditor*) {
            if (guard) guard->deleteLater();
        });
    };
}

// A preedit lives in the layout of the cursor's block and is missing from toPlainText(), so state_
// is told of it before a save begins.
bool QueuedInstructionEditor::composing() const {
    const auto block = text_->textCursor().block();
    return block.layout() != nullptr && !block.layout()->preeditAreaText().isEmpty();
}

void QueuedInstructionEditor::updateAvailability() {
    const auto a = state_.availability();
    saveButton_->setEnabled(a.save);
    saveButton_->setText(qt(a.saveTitle));
    cancelButton_->setEnabled(a.cancel);
    cancelButton_->setText(qt(a.cancelTitle));
    copyButton_->setEnabled(a.copy);
    // Read-only text can still be selected, so the edit stays within reach while it may not be
    // changed.
    text_->setReadOnly(!a.editable);
    message_->setText(qt(a.message));
}

void QueuedInstructionEditor::setUnavailable(const std::optional<std::string>& reason) {
    if (state_.setUnavailable(reason)) updateAvailability();
}

void QueuedInstructionEditor::saveChanges() {
    // No value means that state_ refused the save, and nothing changes. Otherwise the returned
    // text is what gets saved, not the editor's raw content.
    const auto trimmed = state_.beginSave(composing());
    if (!trimmed) return;
    // Redrawn before save_ is called, because the outcome may arrive before save_ returns and its
    // redraw has to be the last one.
    updateAvailability();
    if (!save_) return;
    std::weak_ptr<bool> alive = alive_;
    QPointer<QueuedInstructionEditor> self(this);
    save_(*trimmed, [alive, self](Outcome outcome) {
        // Drops an outcome that arrives after the dialog was destroyed.
        if (alive.expired() || !self) return;
        self->state_.saveFinished(outcome);
        self->updateAvailability();
        // An outcome that tests true ends the dialog; any other leaves it open with the edit
        // intact and the message from state_.
        if (outcome) self->end();
    });
}

void QueuedInstructionEditor::copyEdit() {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text_->toPlainText());
    }
}

void QueuedInstructionEditor::dismiss() {
    // Cancel and Escape both come through here, so neither closes the dialog while state_ forbids
    // it.
    if (!state_.mayClose()) return;
    end();
}

void QueuedInstructionEditor::present() {
    // open() returns at once, unlike exec(), so results come only through the callbacks.
    open();
    text_->setFocus(Qt::OtherFocusReason);
}

void QueuedInstructionEditor::end() {
    // While this is set, closeEvent() accepts without asking state_, so a close event raised by
    // hiding cannot be refused.
    ending_ = true;
    hide();
    ending_ = false;
}

bool QueuedInstructionEditor::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees keys before the text widget does, and returning true keeps them from both
    // the widget and the dialog.
    if (watched == text_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Only Ctrl is tested, so Ctrl+Shift+Return saves as well, while a plain Return goes on to
        // the text as a line break.
        if (returnKey && (key->modifiers() & Qt::ControlModifier)) {
            saveChanges();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            dismiss();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void QueuedInstructionEditor::closeEvent(QCloseEvent* event) {
    // The title bar's close button acts as Cancel: never while a save runs.
    if (!ending_ && !state_.mayClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace vaveviv::app
