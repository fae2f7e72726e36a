/*
 * Turns raw Qt key, drag and text events into calls on the composer's optional callbacks. Keys
 * reach event() first, which takes Shift+Tab; the rest go on to keyPressEvent(), which splits
 * Return into sending, a line break or the base editor's handling. Drags that carry a local file
 * are accepted here and the others fall to QPlainTextEdit. Each callback is tested before it is
 * called, and with none set the key or drop is still consumed.
 */
#include "WorkspaceComposer.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

namespace vaveviv::app {
namespace {

// One local file is enough: a drag with a web link and a file passes, so dropEvent() has to test
// each URL again.
bool hasLocalFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return false;
    for (const auto& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

} // namespace

WorkspaceComposer::WorkspaceComposer(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composer"));
    setAccessibleName(QStringLiteral("Instruction to ZIVI"));
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (onTextGeometryInvalidated) onTextGeometryInvalidated();
    });
}

void WorkspaceComposer::setText(const QString& text) {
    setPlainText(text);
    moveCursor(QTextCursor::End);
    viewport()->update();
    // setPlainText() changes the document, so the contentsChanged connection may already have made
    // this call; the callback must bear repeated calls for one setText().
    if (onTextGeometryInvalidated) onTextGeometryInvalidated();
}

bool WorkspaceComposer::event(QEvent* event) {
    // Shift+Tab would otherwise move the focus before keyPressEvent sees it.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backtab) {
            if (onStepPosture) onStepPosture();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void WorkspaceComposer::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier; masking it out lets that key send as well.
    // Ctrl+Return matches neither branch below and reaches the base class.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (isReturn && modifiers == Qt::NoModifier) {
        // An input method still composing takes Return for itself.
        if (!textCursor().block().layout()->preeditAreaText().isEmpty()) {
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
        if (submit) submit();
        event->accept();
        return;
    }
    if (isReturn && modifiers == Qt::ShiftModifier) {
        textCursor().insertText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void WorkspaceComposer::dragEnterEvent(QDragEnterEvent* event) {
    if (hasLocalFile(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void WorkspaceComposer::dragMoveEvent(QDragMoveEvent* event) {
    if (hasLocalFile(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void WorkspaceComposer::dropEvent(QDropEvent* event) {
    if (!hasLocalFile(event->mimeData())) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    for (const auto& url : event->mimeData()->urls()) {
        if (url.isLocalFile() && onFileDropped) onFileDropped(url.toLocalFile().toStdString());
    }
    event->acceptProposedAction();
}

} // namespace vaveviv::app
