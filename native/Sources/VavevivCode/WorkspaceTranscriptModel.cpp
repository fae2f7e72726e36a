/*
 * Keeps a list view in step with the window's model by holding in shown_ the row count last
 * announced, not the live one. rowCount() answers from shown_, which changes only between begin
 * and end signals, so the view never meets rows it was not told of. apply() picks the narrowest
 * signal that fits and otherwise resets.
 */
#include "WorkspaceTranscriptModel.hpp"

#include <algorithm>

#include <QAbstractItemView>

namespace vaveviv::app {

void WorkspaceTranscriptModel::apply(const core::TableUpdate& update) {
    const int count = model_ ? static_cast<int>(model_->numberOfRows()) : 0;
    using Kind = core::TableUpdate::Kind;
    if (update.kind == Kind::append && count > shown_) {
        // With 3 rows shown and 5 in the model, rows 3 to 4 are announced; the range is inclusive.
        beginInsertRows(QModelIndex(), shown_, count - 1);
        shown_ = count;
        endInsertRows();
        return;
    }
    if (update.kind == Kind::reloadRows && count == shown_) {
        for (const auto row : update.rows) {
            if (static_cast<int>(row) >= shown_) continue;
            const auto at = index(static_cast<int>(row));
            Q_EMIT dataChanged(at, at);
        }
        return;
    }
    if (update.kind == Kind::none && count == shown_) return;
    // Any mismatch ends here, such as an append without growth or a reload after the count
    // changed.
    beginResetModel();
    shown_ = count;
    endResetModel();
}

void WorkspaceTranscriptModel::remeasure() {
    if (shown_ == 0) return;
    Q_EMIT dataChanged(index(0), index(shown_ - 1), {Qt::SizeHintRole});
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    QWidget* cell = view != nullptr ? view->indexWidget(index) : nullptr;
    // A row without a widget set on the view has no cell to measure, so the base delegate sizes
    // it.
    if (cell == nullptr) return QStyledItemDelegate::sizeHint(option, index);
    const int width = std::max(view->viewport()->width(), 1);
    const int height = cell->hasHeightForWidth() ? cell->heightForWidth(width)
                                                 : cell->sizeHint().height();
    return {width, std::max(height, 1)};
}

int WorkspaceTranscriptModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant WorkspaceTranscriptModel::data(const QModelIndex& index, int role) const {
    if (!model_ || !index.isValid() || role != Qt::AccessibleTextRole) return {};
    const auto* row = model_->row(static_cast<std::size_t>(index.row()));
    return row ? QString::fromStdString(row->text) : QVariant();
}

} // namespace vaveviv::app
