/*
 * Lays out the path as tool buttons with chevrons between them and shortens titles to fit the
 * width. setSegments() rebuilds the row, keeping buttons_ and segments_ matched index for index,
 * and then calls fitSegments(), which each resize also runs. sizeHint() measures the titles in
 * segments_ rather than the texts on the buttons, so shortening does not feed back into the width
 * asked for.
 */
#include "VavevivCode/workspace/WorkspaceJumpBarView.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>

#include "VavevivCode/widgets/LiteralLabel.hpp"

namespace vaveviv::app {

WorkspaceJumpBarView::WorkspaceJumpBarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("jumpBar"));
    setAccessibleName(QStringLiteral("Workspace jump bar"));
    setFixedHeight(kHeight);
    // The toolbar's free width goes to the path before it is shortened.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

QToolButton* WorkspaceJumpBarView::segmentButton(std::size_t index) const {
    return index < buttons_.size() ? buttons_[index] : nullptr;
}

QSize WorkspaceJumpBarView::sizeHint() const {
    int width = chrome();
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        width += buttons_[i]->fontMetrics().horizontalAdvance(
            QString::fromStdString(segments_[i].title));
    return {std::max(width, kMinimumWidth), kHeight};
}

QSize WorkspaceJumpBarView::minimumSizeHint() const { return {kMinimumWidth, kHeight}; }

int WorkspaceJumpBarView::chrome() const {
    int width = 0;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // A tool button's hint is its text's width and its padding; the text measured here is
        // the title as written, whatever the button shows now.
        auto* button = buttons_[i];
        // The button may show an elided title with doubled ampersands; turning them back into
        // single ones measures the text as painted, so the difference is padding alone.
        width += button->sizeHint().width() -
                 button->fontMetrics().horizontalAdvance(button->text().replace(
                     QStringLiteral("&&"), QStringLiteral("&")));
    }
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* chevron = qobject_cast<QLabel*>(layout_->itemAt(i)->widget()))
            width += chevron->sizeHint().width();
    return width;
}

void WorkspaceJumpBarView::setSegments(std::vector<core::JumpBarSegment> segments) {
    if (segments == segments_) return;
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately. deleteLater() lets a button whose click led here finish its signal first.
    while (auto* item = layout_->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    buttons_.clear();
    segments_ = std::move(segments);
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (i > 0) {
            auto* chevron = new QLabel(QStringLiteral("›"), this);
            chevron->setTextFormat(Qt::PlainText);
            layout_->addWidget(chevron);
        }
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        // A tool button reads "&" as a mnemonic; the segment's text is shown as written.
        button->setText(literalLabel(QString::fromStdString(segments_[i].title)));
        const auto path = segments_[i].path;
        connect(button, &QToolButton::clicked, this, [this, path] {
            if (path && onOpen) onOpen(*path);
        });
        layout_->addWidget(button);
        buttons_.push_back(button);
    }
    layout_->addStretch(1);
    // The new hint may leave the bar's width as it was, and then no resize event comes, so the fit
    // is also run directly.
    updateGeometry();
    fitSegments();
}

void WorkspaceJumpBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitSegments();
}

void WorkspaceJumpBarView::fitSegments() {
    if (buttons_.empty()) return;
    // What the buttons' titles may take: the bar less the chevrons and each button's own
    // padding. The shorter titles stay whole; the longer ones share what is left equally.
    int room = width();
    std::vector<int> wanted;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto* button = buttons_[i];
        const auto title = QString::fromStdString(segments_[i].title);
        // The whole title is put back first, so that padding is measured against it and a wider
        // bar undoes an earlier cut.
        button->setText(literalLabel(title));
        const int text = button->fontMetrics().horizontalAdvance(title);
        room -= button->sizeHint().width() - text;
        wanted.push_back(text);
    }
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* chevron = qobject_cast<QLabel*>(layout_->itemAt(i)->widget()))
            room -= chevron->sizeHint().width();
    // Shortest first, a title is granted its full width while all those still left could have as
    // much. With room 200 and widths 50, 90 and 120: 50 × 3 = 150 fits, leaving 150 for two; 90 ×
    // 2 = 180 does not, so the limit is 150 / 2 = 75 and the last two are cut to it.
    auto sorted = wanted;
    std::ranges::sort(sorted);
    int share = std::max(room, 0);
    std::size_t left = sorted.size();
    for (const int each : sorted) {
        if (each * static_cast<int>(left) > share) break;
        share -= each;
        --left;
    }
    const int limit = left == 0 ? share : share / static_cast<int>(left);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto* button = buttons_[i];
        const auto title = QString::fromStdString(segments_[i].title);
        // When everything fits, limit is just the unused room and must not decide: room 300 for
        // widths 50, 90 and 120 leaves 40, less than any of them.
        if (wanted[i] <= limit || left == 0) {
            button->setToolTip(QString());
            continue;
        }
        button->setText(literalLabel(button->fontMetrics().elidedText(title, Qt::ElideRight, limit)));
        button->setToolTip(title);
    }
}

} // namespace vaveviv::app
