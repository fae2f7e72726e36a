#include "VavevivCode/workspace/WorkspaceJumpBarView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace vaveviv::app {

WorkspaceJumpBarView::WorkspaceJumpBarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("jumpBar"));
    setAccessibleName(QStringLiteral("Workspace jump bar"));
    setMinimumWidth(120);
    setMaximumWidth(320);
    setFixedHeight(24);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

QToolButton* WorkspaceJumpBarView::segmentButton(std::size_t index) const {
    return index < buttons_.size() ? buttons_[index] : nullptr;
}

void WorkspaceJumpBarView::setSegments(std::vector<core::JumpBarSegment> segments) {
    if (segments == segments_) return;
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
        auto title = QString::fromStdString(segments_[i].title);
        button->setText(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
        const auto path = segments_[i].path;
        connect(button, &QToolButton::clicked, this, [this, path] {
            if (path && onOpen) onOpen(*path);
        });
        layout_->addWidget(button);
        buttons_.push_back(button);
    }
    layout_->addStretch(1);
}

} // namespace vaveviv::app
