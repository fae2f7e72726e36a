#pragma once
// The checkpoint browser: a tool window over its workspace window that draws
// CheckpointBrowserModel and forwards every control to it. The review before a restore is a
// window-modal alert on the panel, opened with open(); the search waits 0.25 s after the last
// edit on a single-shot timer.

#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "VavevivCodeCore/conversations/CheckpointBrowserModel.hpp"
#include "VavevivCodeCore/conversations/CheckpointWindow.hpp"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTimer;

namespace vaveviv::app {

class AlertDialog;
class KeyboardListView;

class CheckpointPanel : public QWidget, public core::CheckpointWindow {
    Q_OBJECT
public:
    CheckpointPanel(QWidget* parent, Services services, const std::optional<std::string>& selected,
                    core::DateTimeFormatter rowTime = {}, core::DateTimeFormatter detailTime = {});
    ~CheckpointPanel() override;

    // The workspace window's factory: panels over `parent`, released with deleteLater() once
    // the window lets go of them (or never, when the window went first).
    static Factory factory(QWidget* parent);

    // core::CheckpointWindow
    bool visible() const override { return isVisible(); }
    void selectCheckpoint(const std::string& id) override { model_->selectCheckpoint(id); }
    void bringToFront() override;
    void present() override;
    void dispose() override;
    void closePanel() override;
    void selectionChanged() override { model_->restoreAvailabilityChanged(); }
    core::Json diagnostics() const override { return model_->diagnostics(isVisible()); }
    void navigateProbe(const std::string& step) override { model_->navigateProbe(step); }

    core::CheckpointBrowserModel& model() { return *model_; }
    KeyboardListView* table() const { return table_; }
    QLineEdit* search() const { return search_; }
    QButtonGroup* filters() const { return filters_; }
    QLabel* status() const { return status_; }
    QPlainTextEdit* detail() const { return detail_; }
    QPushButton* button(const QString& objectName) const;
    AlertDialog* reviewAlert() const;
    QTimer* searchTimer() const { return searchTimer_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape empties a search first, then closes the window as its close button does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void render();
    void beginReview(const core::CheckpointReview& review);

    std::shared_ptr<core::CheckpointBrowserModel> model_;
    KeyboardListView* table_ = nullptr;
    QStandardItemModel* rows_ = nullptr;
    QPlainTextEdit* detail_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* preview_ = nullptr;
    QLineEdit* search_ = nullptr;
    QButtonGroup* filters_ = nullptr;
    QPushButton* latest_ = nullptr;
    QPushButton* copyRevision_ = nullptr;
    QTimer* searchTimer_ = nullptr;
    QPushButton* flag_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPointer<AlertDialog> alert_;
    std::optional<std::size_t> shownRow_;
    bool rendering_ = false;
    bool closingFromModel_ = false;
};

} // namespace vaveviv::app
