/*
 * Translates table updates into Qt's row signals and supplies the row heights. shown_ is the row
 * count the view has been told about; it changes only between a begin and end pair in apply(), so
 * rowCount() stays in step with the signals even when the bound model has already moved on. The
 * delegate measures a row's index widget and caches the height under measureKey() plus the width.
 */
#include "VavevivCode/transcript/WorkspaceTranscriptModel.hpp"

#include <algorithm>

#include <QAbstractItemView>

namespace vaveviv::app {

// An update is trusted only when the counts agree with its kind; anything else falls through to a
// full reset.
void WorkspaceTranscriptModel::apply(const core::TableUpdate& update) {
    const int count = model_ ? static_cast<int>(model_->rowCount()) : 0;
    using Kind = core::TableUpdate::Kind;
    // With 5 rows shown and 8 in the model, rows 5 to 7 are announced as inserted, and the
    // existing rows keep their widgets and the view its place.
    if (update.kind == Kind::append && count > shown_) {
        beginInsertRows(QModelIndex(), shown_, count - 1);
        shown_ = count;
        endInsertRows();
        return;
    }
    if (update.kind == Kind::reloadRows && count == shown_) {
        for (const auto row : update.rows) {
            // Rows past the announced count have no valid index in the view, so they are skipped.
            if (static_cast<int>(row) >= shown_) continue;
            const auto at = index(static_cast<int>(row));
            Q_EMIT dataChanged(at, at);
        }
        return;
    }
    if (update.kind == Kind::none && count == shown_) return;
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
    // A row without an index widget has nothing to measure and takes the default hint, which is
    // not cached.
    if (cell == nullptr) return QStyledItemDelegate::sizeHint(option, index);
    const int width = std::max(view->viewport()->width(), 1);
    const auto key = rows_->measureKey(index.row()) + '\x1f' + std::to_string(width);
    if (const auto found = heights_.find(key); found != heights_.end()) return {width, found->second};
    ++measurements_;
    const int height = std::max(cell->hasHeightForWidth() ? cell->heightForWidth(width)
                                                          : cell->sizeHint().height(),
                                1);
    // The cache is emptied whole: the 4097th distinct height clears the 4096 before it and becomes
    // the first entry.
    if (heights_.size() >= kMaxCached) heights_.clear();
    heights_.emplace(key, height);
    return {width, height};
}

std::string WorkspaceTranscriptModel::measureKey(int row) const {
    const auto at = static_cast<std::size_t>(row);
    const auto* r = model_ ? model_->row(at) : nullptr;
    if (r == nullptr) return {};
    // Every field that places or sizes something in the card.
    std::string fields = r->title + '\x1f' + r->text;
    // A present value is marked differently from an absent one, so an empty string and no value
    // give different keys. A field left out here would let a changed card keep its old height.
    for (const auto* optional : {&r->checkpoint, &r->evidence, &r->actionTitle, &r->diffText,
                                 &r->diffFile, &r->diffStats})
        fields += optional->has_value() ? '\x1e' + **optional : std::string("\x1d");
    fields += r->user ? 'u' : '-';
    fields += r->activity ? 'a' : '-';
    fields += r->automatic ? 'r' : '-';
    fields += r->diffLive ? 'l' : '-';
    const auto content = std::hash<std::string>{}(fields);
    return r->id + '\x1f' + (model_->rowExpanded(at) ? "1" : "0") + '\x1f' +
           std::to_string(content);
}

int WorkspaceTranscriptModel::rowCount(const QModelIndex& parent) const {
    // A list has rows only under the invalid root index; a valid parent is a row and has no
    // children.
    return parent.isValid() ? 0 : shown_;
}

QVariant WorkspaceTranscriptModel::data(const QModelIndex& index, int role) const {
    // The text is offered to accessibility alone; for other roles, such as display, the answer is
    // empty.
    if (!model_ || !index.isValid() || role != Qt::AccessibleTextRole) return {};
    const auto* row = model_->row(static_cast<std::size_t>(index.row()));
    return row ? QString::fromStdString(row->text) : QVariant();
}

} // namespace vaveviv::app
