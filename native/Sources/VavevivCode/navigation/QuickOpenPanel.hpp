#pragma once
// The omnibar: a small tool window over its workspace window with one search field, the rows
// of the mode its text picks, a scope and a status line, and the Refresh and choose buttons.
// Everything it decides is the core's QuickOpenModel; this draws it and forwards keys.

#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/navigation/QuickOpenModel.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;

namespace vaveviv::app {

class KeyboardListView;

class QuickOpenPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 370;
    static constexpr int kRowHeight = 46;
    // Below the top edge of the window it opens over.
    static constexpr int kTopOffset = 72;

    QuickOpenPanel(QWidget* window, const std::string& folder, core::QuickOpenServices services,
                   core::MainQueue& main);
    ~QuickOpenPanel() override;

    // Shows the panel over its window in `mode`, the focus in the search field.
    void present(core::OmnibarMode mode);
    // Closes once; with `restoreFocus` the control that had the focus gets it back.
    void dismiss(bool restoreFocus);
    void choose() { model_->choose(); }
    // Sets the text and runs its mode at once.
    void searchProbe(const std::string& text) { model_->searchProbe(text); }
    core::Json diagnostics() const { return model_->diagnostics(isVisible()); }
    // A run under the integration probe keeps the panel when its window is activated for a
    // capture; a person's click into the window closes it.
    void setClosesOnDeactivate(bool closes) { closesOnDeactivate_ = closes; }

    core::QuickOpenModel& model() { return *model_; }
    QLineEdit* searchField() const { return search_; }
    KeyboardListView* table() const { return table_; }
    QLabel* scopeLabel() const { return scope_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* chooseButton() const { return chooseButton_; }
    QPushButton* retryButton() const { return retry_; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void renderRows();
    void finishDismiss(bool restoreFocus);

    std::unique_ptr<core::QuickOpenModel> model_;
    QPointer<QWidget> window_;
    QPointer<QWidget> previousFocus_;
    QLineEdit* search_ = nullptr;
    KeyboardListView* table_ = nullptr;
    QStandardItemModel* rows_ = nullptr;
    QLabel* scope_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    QPushButton* retry_ = nullptr;
    std::uint64_t shownRevision_ = 0;
    bool composing_ = false;
    bool rendering_ = false;
    bool closesOnDeactivate_ = true;
};

} // namespace vaveviv::app
