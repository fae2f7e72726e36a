#pragma once
// The walkthrough's list of activity rows: one ActivityCell per visible activity, stacked at
// the heights the panel decides with one point between rows, a selected row, and the keys of
// the list (Return and Space toggle the selected row; the arrows move the selection).

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

namespace vaveviv::app {

class ActivityCell;

class ActivityTable : public QWidget {
    Q_OBJECT
public:
    explicit ActivityTable(QWidget* parent = nullptr);

    // Return and Space, and a double click: toggle the selected row.
    std::function<void()> toggle;
    // The height of row `row` at the table's width.
    std::function<double(std::size_t row, double width)> rowHeight;
    // The selection moved (by key or click).
    std::function<void()> onSelectionChanged;

    std::size_t rowCount() const { return cells_.size(); }
    ActivityCell* cell(std::size_t row) const {
        return row < cells_.size() ? cells_[row] : nullptr;
    }
    void insertRow(std::size_t row, ActivityCell* cell);
    void removeRow(std::size_t row);
    void clear();
    // Places every row at its height and sizes the table to hold them.
    void relayout();
    double contentHeight() const { return contentHeight_; }
    // The row's top edge and height.
    std::pair<double, double> rowRect(std::size_t row) const;

    std::optional<std::size_t> selectedRow() const { return selected_; }
    void selectRow(std::optional<std::size_t> row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::size_t> rowAt(double y) const;

    std::vector<ActivityCell*> cells_;
    std::vector<double> tops_;
    std::vector<double> heights_;
    std::optional<std::size_t> selected_;
    double contentHeight_ = 0;
    int laidOutWidth_ = -1;
};

} // namespace vaveviv::app
