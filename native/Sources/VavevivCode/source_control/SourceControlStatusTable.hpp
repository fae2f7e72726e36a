#pragma once
// The status table of the source control window: one model row per change row and a delegate
// that paints headings, badges and the one or two row buttons and hit-tests clicks on them. No
// widget per row, since a status reply may list thousands of paths.

#include <functional>

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include "VavevivCodeCore/source_control/SourceControlWindowModel.hpp"

namespace vaveviv::app {

class SourceControlStatusModel : public QAbstractListModel {
public:
    SourceControlStatusModel(const core::SourceControlWindowModel& window, QObject* parent);

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The rows changed as a whole.
    void reset();

private:
    const core::SourceControlWindowModel& window_;
};

class SourceControlStatusDelegate : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 26;
    static constexpr int kButtonSize = 20;

    SourceControlStatusDelegate(const core::SourceControlWindowModel& window, QObject* parent);

    // A click on a row button, with the row it was drawn for.
    std::function<void(core::ChangeRowButton::Kind, int row)> onButton;

    // The button rectangles of `row` drawn in `rect`, in the order of rowButtons().
    std::vector<QRect> buttonRects(const QRect& rect, int row) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    const core::SourceControlWindowModel& window_;
};

} // namespace vaveviv::app
