/*
 * Lays buttons out left to right at their own size hints and starts a new row where the width runs
 * out. A single pass over the buttons that are not hidden works out the rectangles, and both the
 * height for a width and the actual placement come from it, so the two agree. Placement runs on a
 * resize and again on a layout request.
 */
#include "VavevivCode/widgets/WrappingButtonRow.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QEvent>

namespace vaveviv::app {

WrappingButtonRow::WrappingButtonRow(int spacing, QWidget* parent)
    : QWidget(parent), spacing_(spacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingButtonRow::addButton(QAbstractButton* button) {
    button->setParent(this);
    buttons_.push_back(button);
    updateGeometry();
}

std::vector<QAbstractButton*> WrappingButtonRow::shown() const {
    std::vector<QAbstractButton*> out;
    // isHidden() is false for a button whose window is not on screen yet, so sizes asked for
    // before the first show still count it.
    for (auto* b : buttons_)
        if (!b->isHidden()) out.push_back(b);
    return out;
}

std::vector<QRect> WrappingButtonRow::places(int width) const {
    std::vector<QRect> out;
    int x = 0, y = 0, rowHeight = 0;
    for (auto* b : shown()) {
        const QSize size = b->sizeHint();
        // With width 200, spacing 8 and three buttons 90 wide, the second ends at 188 and stays;
        // the third would end at 286 and wraps. Testing x > 0 keeps a button wider than the row
        // from leaving an empty row above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + spacing_;
            rowHeight = 0;
        }
        out.emplace_back(QPoint(x, y), size);
        x += size.width() + spacing_;
        rowHeight = std::max(rowHeight, size.height());
    }
    return out;
}

QSize WrappingButtonRow::sizeHint() const {
    int width = 0, height = 0;
    for (auto* b : shown()) {
        const QSize size = b->sizeHint();
        width += (width > 0 ? spacing_ : 0) + size.width();
        height = std::max(height, size.height());
    }
    return {width, height};
}

QSize WrappingButtonRow::minimumSizeHint() const {
    int widest = 0;
    for (auto* b : shown()) widest = std::max(widest, b->sizeHint().width());
    return {widest, heightForWidth(widest)};
}

int WrappingButtonRow::heightForWidth(int width) const {
    int bottom = 0;
    // QRect::bottom() is the last pixel inside, hence the + 1; with no buttons the height is 0.
    for (const auto& place : places(width)) bottom = std::max(bottom, place.bottom() + 1);
    return bottom;
}

void WrappingButtonRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const auto buttons = shown();
    const auto at = places(width());
    for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i]->setGeometry(at[i]);
}

bool WrappingButtonRow::event(QEvent* event) {
    // A button shown, hidden or retitled changes what the row needs.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        const auto buttons = shown();
        const auto at = places(width());
        // A request that leaves the row's size as it was brings no resize event, so the buttons
        // are placed here as well.
        for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i]->setGeometry(at[i]);
    }
    return QWidget::event(event);
}

} // namespace vaveviv::app
