#pragma once
// A row of buttons that keeps every button at its own width and, where the row is narrower
// than all of them side by side, goes on in a second row (and a third), so that no title is
// cut. Its height follows its width, so the layout above it grows by the rows it needs.

#include <vector>

#include <QWidget>

class QAbstractButton;

namespace vaveviv::app {

class WrappingButtonRow : public QWidget {
    Q_OBJECT
public:
    explicit WrappingButtonRow(int spacing, QWidget* parent = nullptr);

    void addButton(QAbstractButton* button);

    // All buttons side by side.
    QSize sizeHint() const override;
    // As narrow as its widest button.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Each shown button's place at `width`, in its order; the height they take is the last
    // place's bottom.
    std::vector<QRect> places(int width) const;
    std::vector<QAbstractButton*> shown() const;

    std::vector<QAbstractButton*> buttons_;
    int spacing_ = 0;
};

} // namespace vaveviv::app
