#pragma once
// The "Workspace Actions" palette: a small tool window over its workspace window that lists
// the window's entries, narrows and reorders them as the user types and runs the chosen one.
// The rules are the core's ActionPaletteModel; this draws it and forwards keys.

#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "VavevivCodeCore/workspace/ActionPaletteModel.hpp"

class QLabel;
class QLineEdit;
class QStandardItemModel;

namespace vaveviv::app {

class KeyboardListView;

class ActionPalettePanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 340;
    static constexpr int kRowHeight = 34;
    static constexpr int kTopOffset = 72;

    ActionPalettePanel(QWidget* window, std::vector<core::WorkspaceAction> actions);

    void present();
    // Closes once; with `restoreFocus` the control that had the focus gets it back.
    void dismiss(bool restoreFocus) { model_.dismiss(restoreFocus); }
    void choose() { model_.choose(); }
    // Sets the search text and refilters as typing does.
    void searchProbe(const std::string& text);
    core::Json diagnostics() const { return model_.diagnostics(isVisible()); }
    // See QuickOpenPanel::setClosesOnDeactivate.
    void setClosesOnDeactivate(bool closes) { closesOnDeactivate_ = closes; }

    const core::ActionPaletteModel& model() const { return model_; }
    QLineEdit* searchField() const { return search_; }
    KeyboardListView* table() const { return table_; }
    QLabel* emptyLabel() const { return empty_; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void textChanged(const QString& text);
    void renderRows();
    void renderSelection();
    void finishDismiss(bool restoreFocus);

    core::ActionPaletteModel model_;
    QPointer<QWidget> window_;
    QPointer<QWidget> previousFocus_;
    QLineEdit* search_ = nullptr;
    KeyboardListView* table_ = nullptr;
    QStandardItemModel* rows_ = nullptr;
    QLabel* empty_ = nullptr;
    bool composing_ = false;
    bool rendering_ = false;
    bool closesOnDeactivate_ = true;
};

} // namespace vaveviv::app
