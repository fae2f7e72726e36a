#pragma once
// The list control of every searchable list: a table view that turns Return (and keypad Enter),
// Escape and the Left and Right arrows into owner callbacks, and asks its owner for the context
// menu of the row under the pointer. Rows, columns and cells belong to the owner.

#include <functional>

#include <QTableView>

class QMenu;

namespace vaveviv::app {

class KeyboardListView : public QTableView {
    Q_OBJECT
public:
    explicit KeyboardListView(QWidget* parent = nullptr);

    // A plain one-row-at-a-time list: no headers or grid, the last column stretched, rows of
    // `rowHeight`, whole rows selected one at a time, nothing editable, no horizontal scroll bar.
    void useAsRowList(int rowHeight);

    std::function<void()> onActivate;
    std::function<void()> onEnterFolder;
    std::function<void()> onParent;
    std::function<void()> onCancel;
    // The menu for a row; null for none. The list shows and owns the menu it gets.
    std::function<QMenu*(int row)> contextMenuForRow;

    // The menu a context click at `position` (viewport coordinates) shows: selects exactly that
    // row first. Null when there is no row there or the owner gives none.
    QMenu* menuAt(const QPoint& position);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

} // namespace vaveviv::app
