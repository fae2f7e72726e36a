#pragma once
// The history pane of the source control window: a header with the repository's name and four
// icon buttons, and one row per commit on a single rail, drawn by a delegate from the core's
// history state. It sends nothing itself; clicks go to the state's callbacks.

#include <functional>

#include <QWidget>

#include "VavevivCodeCore/source_control/GitGraphCommit.hpp"

class QAbstractButton;
class QLabel;
class QTableView;

namespace vaveviv::app {

class SourceControlGraphModel;

class SourceControlGraphView : public QWidget {
    Q_OBJECT
public:
    SourceControlGraphView(core::SourceControlGraphState& state, QWidget* parent = nullptr);

    // Draws the state again after its `update`.
    void reload();

    QTableView* table() const { return table_; }
    QLabel* repoLabel() const { return repoLabel_; }
    QAbstractButton* fetchButton() const { return fetchBtn_; }
    QAbstractButton* pullButton() const { return pullBtn_; }
    QAbstractButton* pushButton() const { return pushBtn_; }
    QAbstractButton* refreshButton() const { return refreshBtn_; }

private:
    core::SourceControlGraphState& state_;
    SourceControlGraphModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* repoLabel_ = nullptr;
    QAbstractButton* fetchBtn_ = nullptr;
    QAbstractButton* pullBtn_ = nullptr;
    QAbstractButton* pushBtn_ = nullptr;
    QAbstractButton* refreshBtn_ = nullptr;
};

// An icon button without a title: the symbol image when the application has one, else a plain
// glyph that means the same.
QAbstractButton* sourceControlIconButton(const QString& symbol, const QString& glyph,
                                         const QString& toolTip, std::function<void()> action,
                                         QWidget* parent);

} // namespace vaveviv::app
