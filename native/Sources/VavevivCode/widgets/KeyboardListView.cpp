/*
 * Routes a table's key presses and context clicks to callbacks its owner sets, and falls back to
 * the base table's handling where the callback is empty. Callbacks are looked up at each event, so
 * the owner may set or replace them at any time. Context clicks go through menuAt, which selects
 * the row before the owner is asked for its menu.
 */
#include "VavevivCode/widgets/KeyboardListView.hpp"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>

namespace vaveviv::app {

KeyboardListView::KeyboardListView(QWidget* parent) : QTableView(parent) {}

void KeyboardListView::keyPressEvent(QKeyEvent* event) {
    // Ctrl, Alt and Meta (Command, Option and Control elsewhere) leave the key to the table;
    // Shift and the keypad flag never do, so Shift-Return still activates.
    const auto modifiers = event->modifiers();
    if (!isEnabled() ||
        (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QTableView::keyPressEvent(event);
        return;
    }
    std::function<void()>* chosen = nullptr;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: chosen = &onActivate; break;
    case Qt::Key_Escape: chosen = &onCancel; break;
    case Qt::Key_Left: chosen = &onParent; break;
    case Qt::Key_Right: chosen = &onEnterFolder; break;
    default: break;
    }
    // An empty callback leaves the key to the table: without onParent, Left is handled as in a
    // plain QTableView.
    if (chosen != nullptr && *chosen) {
        auto callback = *chosen; // the owner may replace its callbacks while this one runs
        callback();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QMenu* KeyboardListView::menuAt(const QPoint& position) {
    const auto index = indexAt(position);
    if (!index.isValid()) return nullptr;
    if (selectionModel() != nullptr) {
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                            QItemSelectionModel::Rows);
        // NoUpdate moves the current index, where arrow keys start from, without touching the
        // selection just made.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    return contextMenuForRow(index.row());
}

void KeyboardListView::contextMenuEvent(QContextMenuEvent* event) {
    if (!contextMenuForRow) {
        QTableView::contextMenuEvent(event);
        return;
    }
    // Accepted even when no menu follows, so the click is not passed on to the parent widget.
    event->accept();
    auto* menu = menuAt(event->pos());
    if (menu == nullptr) return;
    // popup() returns at once, so the menu has to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void KeyboardListView::useAsRowList(int rowHeight) {
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // A hidden header still sets the row heights.
    verticalHeader()->setDefaultSectionSize(rowHeight);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

} // namespace vaveviv::app
