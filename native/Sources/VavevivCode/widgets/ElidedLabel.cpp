#include "VavevivCode/widgets/ElidedLabel.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QResizeEvent>

namespace vaveviv::app {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), full_(text), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setMinimumWidth(1);
    // The width comes from the layout; the text follows it, never the other way round.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elide();
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    elide();
}

QSize ElidedLabel::sizeHint() const {
    const auto margins = contentsMargins();
    // Rounded up, and a pixel more: elidedText() keeps the whole text only when it fits with
    // its fractional width.
    const auto text = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_)));
    return {text + 1 + margins.left() + margins.right(), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {std::max(minimumWidth(), 1), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // Before its first layout the label has no width of its own to shorten to.
    QLabel::setText(!testAttribute(Qt::WA_Resized) || width() <= 1
                        ? full_
                        : fontMetrics().elidedText(full_, mode_, contentsRect().width()));
}

} // namespace vaveviv::app
