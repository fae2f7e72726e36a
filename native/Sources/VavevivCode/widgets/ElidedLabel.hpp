#pragma once
// A one-line plain-text label that shortens its text to its width ("…" at the end, in the
// middle or at the start) instead of letting the edge cut through it. The whole text stays in
// `fullText()`; callers put it in the tooltip where it can be cut.

#include <QLabel>
#include <QString>

namespace vaveviv::app {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, Qt::TextElideMode mode = Qt::ElideMiddle,
                         QWidget* parent = nullptr);

    void setFullText(const QString& text);
    // The shown text is the label's own shortening of the full one: set that instead.
    void setText(const QString&) = delete;
    const QString& fullText() const { return full_; }

    // As wide as the whole text, so that a layout with room gives it all; the layout may give
    // less (down to the minimum width) under a policy that lets it shrink.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
    Qt::TextElideMode mode_;
};

} // namespace vaveviv::app
