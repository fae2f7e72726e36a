/*
 * Stacks activity cells vertically and handles selection by row index, from keyboard and mouse
 * alike. Heights come from the rowHeight callback, and relayout caches the resulting positions for
 * hit testing and painting. Inserting or removing a row changes the cell list and the selection
 * index but not those positions, so relayout has to follow. Opening a row is left to the toggle
 * callback, which acts on the current selection.
 */
#include "VavevivCode/walkthrough/ActivityTable.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "VavevivCode/walkthrough/ActivityCell.hpp"
#include "VavevivCodeCore/walkthrough/ActivityRowState.hpp"

namespace vaveviv::app {
namespace {

constexpr double kCellGap = 1;

} // namespace

ActivityTable::ActivityTable(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(
        QStringLiteral("Recorded agent activity. Return or Space expands the selected activity."));
}

void ActivityTable::insertRow(std::size_t row, ActivityCell* cell) {
    row = std::min(row, cells_.size());
    // The table becomes the cell's parent and so deletes it, here in removeRow or with itself.
    cell->setParent(this);
    cells_.insert(cells_.begin() + static_cast<std::ptrdiff_t>(row), cell);
    // The selection stays on the same cell: with row 2 selected, inserting at 2 makes it 3.
    // onSelectionChanged isn't called for such shifts.
    if (selected_ && *selected_ >= row) ++*selected_;
    cell->show();
}

void ActivityTable::removeRow(std::size_t row) {
    if (row >= cells_.size()) return;
    auto* cell = cells_[row];
    cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(row));
    cell->hide();
    // Deferred, so a cell can be removed while one of its own handlers is running.
    cell->deleteLater();
    if (selected_) {
        if (*selected_ == row)
            selected_.reset();
        else if (*selected_ > row)
            --*selected_;
    }
}

void ActivityTable::clear() {
    while (!cells_.empty()) removeRow(cells_.size() - 1);
    selected_.reset();
}

void ActivityTable::relayout() {
    tops_.assign(cells_.size(), 0);
    heights_.assign(cells_.size(), core::ActivityRowMetrics::kCollapsedHeight);
    double y = 0;
    const double w = width();
    for (std::size_t row = 0; row < cells_.size(); ++row) {
        const double h = rowHeight ? rowHeight(row, w) : core::ActivityRowMetrics::kCollapsedHeight;
        tops_[row] = y;
        heights_[row] = h;
        cells_[row]->setGeometry(0, static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
        y += h + kCellGap;
    }
    // Drops the gap after the last row: two rows of 60 end with y = 122 and a content height of
    // 121.
    contentHeight_ = cells_.empty() ? 0 : y - kCellGap;
    // Stored before the height changes, because setFixedHeight can trigger resizeEvent, which
    // would otherwise see an outdated width and lay out again.
    laidOutWidth_ = static_cast<int>(w);
    setFixedHeight(static_cast<int>(std::ceil(contentHeight_)));
    update();
}

std::pair<double, double> ActivityTable::rowRect(std::size_t row) const {
    if (row >= tops_.size()) return {0, 0};
    return {tops_[row], heights_[row]};
}

void ActivityTable::selectRow(std::optional<std::size_t> row) {
    // A row past the end means no selection.
    if (row && *row >= cells_.size()) row.reset();
    if (row == selected_) return;
    selected_ = row;
    update();
    if (onSelectionChanged) onSelectionChanged();
}

// The gap between rows belongs to neither, so a click there clears the selection, as does one
// below the last row.
std::optional<std::size_t> ActivityTable::rowAt(double y) const {
    for (std::size_t row = 0; row < tops_.size(); ++row)
        if (y >= tops_[row] && y < tops_[row] + heights_[row]) return row;
    return std::nullopt;
}

void ActivityTable::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (toggle) toggle();
        event->accept();
        return;
    case Qt::Key_Down:
        // With nothing selected, Down and Up both pick the first row; at either end the selection
        // stays put.
        if (!cells_.empty()) selectRow(selected_ ? std::min(*selected_ + 1, cells_.size() - 1) : 0);
        event->accept();
        return;
    case Qt::Key_Up:
        if (!cells_.empty()) selectRow(selected_ && *selected_ > 0 ? *selected_ - 1 : 0);
        event->accept();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void ActivityTable::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    selectRow(rowAt(event->position().y()));
    QWidget::mousePressEvent(event);
}

void ActivityTable::mouseDoubleClickEvent(QMouseEvent* event) {
    selectRow(rowAt(event->position().y()));
    // The first line may have cleared the selection, in which case there is nothing to toggle.
    if (selected_ && toggle) toggle();
    event->accept();
}

void ActivityTable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (width() != laidOutWidth_) relayout();
}

void ActivityTable::paintEvent(QPaintEvent*) {
    // After an insertion the selection can lie beyond the cached positions until relayout runs.
    if (!selected_ || *selected_ >= tops_.size()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::Highlight);
    color.setAlphaF(hasFocus() ? 0.25f : 0.12f);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, tops_[*selected_] + 2, width(), heights_[*selected_] - 4), 8, 8);
    painter.fillPath(path, color);
}

} // namespace vaveviv::app
