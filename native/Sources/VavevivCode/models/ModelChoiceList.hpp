#pragma once
// The searchable model list inside the Model & Provider window: a search field, the keyboard
// list of one provider's model ids with a checkmark on the current one, an empty-state line and
// "Other model ID…". Every decision is the core list model's; this draws it and reports keys,
// clicks and typing.

#include <QWidget>

#include "VavevivCodeCore/models/ModelChoiceListModel.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;

namespace vaveviv::app {

class KeyboardListView;

class ModelChoiceList : public QWidget {
    Q_OBJECT
public:
    // `model` outlives the list; the list installs its onReload and onSearchTextChanged.
    explicit ModelChoiceList(core::ModelChoiceListModel& model, QWidget* parent = nullptr);
    ~ModelChoiceList() override;

    QLineEdit* search() const { return search_; }
    KeyboardListView* table() const { return table_; }
    QLabel* empty() const { return empty_; }
    QPushButton* custom() const { return custom_; }
    // Enables the search field, the table and the button together.
    void setControlsEnabled(bool enabled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reload(core::ModelChoiceListModel::Scroll scroll);

    core::ModelChoiceListModel& model_;
    QLineEdit* search_ = nullptr;
    QLabel* empty_ = nullptr;
    KeyboardListView* table_ = nullptr;
    QStandardItemModel* rows_ = nullptr;
    QPushButton* custom_ = nullptr;
    bool reloading_ = false;
};

} // namespace vaveviv::app
