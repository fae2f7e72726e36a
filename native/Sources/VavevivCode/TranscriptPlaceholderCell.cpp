/*
 * Shows a transcript row as two stacked, selectable labels, a bold title above the text. display()
 * overwrites both labels, so one cell can be reused for row after row.
 */
#include "TranscriptPlaceholderCell.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace vaveviv::app {

TranscriptPlaceholderCell::TranscriptPlaceholderCell(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("transcriptCell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    title_ = new QLabel(this);
    text_ = new QLabel(this);
    for (auto* label : {title_, text_}) {
        // Without this, QLabel would guess the format and could render tags found in a row's text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
}

void TranscriptPlaceholderCell::display(const core::TranscriptRow& row) {
    title_->setText(QString::fromStdString(row.title));
    // A hidden label takes no room in the layout, and a later row with a title brings it back.
    title_->setVisible(!row.title.empty());
    text_->setText(QString::fromStdString(row.text));
}

QString TranscriptPlaceholderCell::shownText() const { return text_->text(); }

} // namespace vaveviv::app
