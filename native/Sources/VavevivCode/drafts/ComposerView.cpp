/*
 * Adapts a plain text editor by stepping in at keys, input-method events, painting and pasted or
 * dropped data, and leaves the rest to QPlainTextEdit. A key press reaches event() first, which
 * picks out Backtab, and then keyPressEvent(); both put the decision to the core's key rules
 * together with hasMarkedText(). Outcomes leave through the callbacks, which may be unset. The
 * placeholder is not part of the document: paintEvent() draws it on top, so a change to the text
 * or the preedit has to request a repaint.
 */
#include "VavevivCode/drafts/ComposerView.hpp"

#include <algorithm>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include "VavevivCodeCore/drafts/ComposerKeys.hpp"

namespace vaveviv::app {

namespace {

using Keys = core::ComposerKeys;

// Only local files become attachments; web addresses and other URLs stay text.
QList<QUrl> localFiles(const QMimeData* data) {
    QList<QUrl> files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const auto& url : data->urls())
        if (url.isLocalFile()) files.push_back(url);
    return files;
}

} // namespace

ComposerView::ComposerView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composer"));
    setAccessibleName(QStringLiteral("Instruction to ZIVI"));
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);
    // The whole viewport is redrawn because the placeholder can span several lines, more than the
    // line an edit touches.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        viewport()->update();
        if (onTextGeometryInvalidated) onTextGeometryInvalidated();
    });
}

void ComposerView::setText(const QString& text) {
    // Resets the undo history, and by changing the document already triggers the contentsChanged
    // handler. The geometry callback can therefore run more than once for one setText() and must
    // bear repeats.
    setPlainText(text);
    moveCursor(QTextCursor::End);
    viewport()->update();
    if (onTextGeometryInvalidated) onTextGeometryInvalidated();
}

bool ComposerView::hasMarkedText() const {
    // composing_ answers while inputMethodEvent() is still handing the preedit to the base class;
    // the block's layout answers once the preedit is stored there.
    if (composing_) return true;
    const auto* layout = textCursor().block().layout();
    return layout != nullptr && !layout->preeditAreaText().isEmpty();
}

QString ComposerView::placeholderShown() const {
    if (!Keys::showsPlaceholder(document()->isEmpty(), hasMarkedText())) return {};
    const auto text = Keys::placeholder(width());
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool ComposerView::event(QEvent* event) {
    // Shift-Tab arrives as Backtab, and focus traversal would take it before keyPressEvent.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Backtab implies Shift, hence the fixed `true`. Any other decision goes on to the base
        // class. The key is consumed even with no callback set, so focus does not move.
        if (key->key() == Qt::Key_Backtab &&
            Keys::decide(Keys::Key::backtab, true, hasMarkedText()) ==
                Keys::Action::stepPosture) {
            if (onStepPosture) onStepPosture();
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void ComposerView::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    const auto key = event->key() == Qt::Key_Return  ? Keys::Key::returnKey
                     : event->key() == Qt::Key_Enter ? Keys::Key::keypadEnter
                                                     : Keys::Key::other;
    const auto action = Keys::decide(key, shift, hasMarkedText());
    // Accepted even when `submit` is unset, so a Return that means sending never leaves a line
    // break behind.
    if (action == Keys::Action::submit) {
        if (submit) submit();
        event->accept();
        return;
    }
    if (key == Keys::Key::returnKey && shift && !hasMarkedText()) {
        // A line break, not the editor's line separator, so the text reads as typed.
        textCursor().insertText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerView::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base class handles the event, as handlers it triggers may ask
    // hasMarkedText(). A commit arrives with an empty preedit and so clears the flag.
    composing_ = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
    viewport()->update();
}

void ComposerView::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    const QString placeholder = placeholderShown();
    if (placeholder.isEmpty()) return;
    QPainter painter(viewport());
    const double margin = document()->documentMargin();
    // Where the first line of real text begins, so the placeholder sits exactly where typing will
    // appear.
    const QPointF origin = contentOffset() + QPointF(margin, margin);
    // The lower bounds, 40 wide and 18 high, keep the line breaking and the line count workable in
    // a very small editor.
    const double w = std::max(viewport()->width() - origin.x() - 4, 40.0);
    const double h = std::max(viewport()->height() - origin.y(), 18.0);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const QFontMetrics metrics(font());
    // A height of 60 at a line spacing of 17 gives 3 whole lines; a partial fourth is not used.
    const int lines = std::max(1, static_cast<int>(h / metrics.lineSpacing()));
    // Wrapped to the width; the last line that fits is cut with an ellipsis.
    QTextLayout layout(placeholder, font());
    layout.beginLayout();
    double y = 0;
    int shown = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(w);
        ++shown;
        // Everything from this line's start to the end of the text, not just this line's share:
        // eliding it on the last line shows an ellipsis exactly when more text remains than fits.
        const QString part = placeholder.mid(line.textStart());
        if (shown == lines) {
            painter.drawText(QPointF(origin.x(), origin.y() + y + metrics.ascent()),
                             metrics.elidedText(part, Qt::ElideRight, static_cast<int>(w)));
            break;
        }
        painter.drawText(QPointF(origin.x(), origin.y() + y + metrics.ascent()),
                         placeholder.mid(line.textStart(), line.textLength()));
        y += metrics.lineSpacing();
    }
    layout.endLayout();
}

bool ComposerView::canInsertFromMimeData(const QMimeData* source) const {
    // Has to accept local files itself, since the editor offers insertFromMimeData() a drop only
    // if this says yes.
    return !localFiles(source).isEmpty() || QPlainTextEdit::canInsertFromMimeData(source);
}

void ComposerView::insertFromMimeData(const QMimeData* source) {
    const auto files = localFiles(source);
    if (files.isEmpty()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // One local file is enough to come here: two files and a web address give two reports and no
    // inserted text.
    for (const auto& url : files)
        if (onFileDropped) onFileDropped(url.toLocalFile().toStdString());
}

} // namespace vaveviv::app
