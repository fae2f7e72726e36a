#pragma once
// The transcript's rows as a list model: the transcript model holds the rows; this follows its
// table updates with the row signals a QListView needs.

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <string>
#include <unordered_map>

#include "VavevivCodeCore/transcript/TranscriptModel.hpp"

namespace vaveviv::app {

class WorkspaceTranscriptModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit WorkspaceTranscriptModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void bind(const core::TranscriptModel* model) { model_ = model; }
    // Follows the model's rows after a rebuild.
    void apply(const core::TableUpdate& update);
    // Asks the view to measure every row again.
    void remeasure();

    // What a row's measured height depends on, besides the width: its id, whether it is
    // expanded and a hash of its content.
    std::string measureKey(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const core::TranscriptModel* model_ = nullptr;
    int shown_ = 0;
};

// Gives each row the height its cell needs at the view's width.
// Heights are cached per (row id, width, expanded flag, content hash).
class TranscriptRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TranscriptRowDelegate(const WorkspaceTranscriptModel* rows, QObject* parent)
        : QStyledItemDelegate(parent), rows_(rows) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    std::size_t measurements() const { return measurements_; }

private:
    static constexpr std::size_t kMaxCached = 4096;
    const WorkspaceTranscriptModel* rows_;
    mutable std::unordered_map<std::string, int> heights_;
    mutable std::size_t measurements_ = 0;
};

} // namespace vaveviv::app
