#pragma once
// The transcript's rows as a list model: the window's model holds the rows; this follows its
// table updates with the row signals a QListView needs.

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include "VavevivCodeCore/WorkspaceWindowModel.hpp"

namespace vaveviv::app {

class WorkspaceTranscriptModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit WorkspaceTranscriptModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void bind(const core::WorkspaceWindowModel* model) { model_ = model; }
    // Follows the model's rows after a rebuild.
    void apply(const core::TableUpdate& update);
    // Asks the view to measure every row again.
    void remeasure();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const core::WorkspaceWindowModel* model_ = nullptr;
    int shown_ = 0;
};

// Gives each row the height its cell needs at the view's width.
class TranscriptRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace vaveviv::app
