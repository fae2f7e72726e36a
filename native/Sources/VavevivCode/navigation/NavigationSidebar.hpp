#pragma once
// The workspace navigator in the window's left column: one of three lists (the folder tree, the
// Git changes, the recorded runs) in a keyboard list, with its filter field, location line,
// Git rows, message line and paging buttons. It never talks to the engine: the owner hands it
// rows with showEntries() and hears every gesture through the callbacks. Its rules live in
// core::NavigationSidebarModel.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/navigation/NavigationSidebarModel.hpp"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace vaveviv::app {

class KeyboardListView;

class NavigationSidebar : public QWidget {
    Q_OBJECT
public:
    // `main` runs the filter field's delayed call.
    explicit NavigationSidebar(core::MainQueue* main, QWidget* parent = nullptr);
    ~NavigationSidebar() override;

    // The owner's callbacks; each holds the owner weakly, and dispose() clears them all.
    std::function<void(core::WorkspaceDestination)> onDestination;
    std::function<void(const core::SidebarEntry&)> onOpen;
    std::function<void(const std::string&)> onFilter;
    std::function<void()> onBack;
    std::function<void()> onNext;
    std::function<void()> onPrevious;
    std::function<void()> onRefresh;
    std::function<void(const core::SidebarEntry&, QWidget* anchor)> onItemMenu;
    // The context menu of a row; the list shows and owns the menu it gets.
    std::function<QMenu*(const core::SidebarEntry&)> buildItemMenu;
    std::function<void(QWidget* anchor)> onWorkspaceMenu;
    std::function<void()> onInitGit;
    // The held git setup's two actions, as in the source control window.
    std::function<void()> onAcceptSetup;
    std::function<void()> onPutBackSetup;
    std::function<void()> onOpenSourceControl;

    // Switches the list; tells the owner only with `notify`. Rows stay until the owner reloads.
    void select(core::WorkspaceDestination destination, bool notify);
    // Empties the filter field and drops its pending call, raising nothing.
    void resetFilter();
    void setSourceControlState(bool isGitRepo, const std::string& branch, bool hasChanges,
                               const std::string& heldSetup = {},
                               const std::vector<core::HeldSetupChange>& heldChanges = {});
    // Replaces the rows, keeping the selected row (by id) selected without opening it.
    void showEntries(std::vector<core::SidebarEntry> entries, const std::string& location,
                     const std::string& message, bool canGoBack, bool more, bool hasPrevious);
    // While the owner loads: the message shown, next hidden, list and previous disabled.
    void showLoading(const std::string& message);
    void dispose();

    core::WorkspaceDestination destination() const { return model_.destination(); }
    const std::vector<core::SidebarEntry>& entries() const { return model_.entries(); }
    const core::NavigationSidebarModel& model() const { return model_; }
    // The compact presentation hides the destination table and uses compact rows.
    void setCompact(bool compact);
    bool compact() const { return model_.compact; }
    void setPreviewsSelection(bool previews) { model_.previewsSelection = previews; }
    bool previewsSelection() const { return model_.previewsSelection; }

    QTableView* destinations() const { return destinations_; }
    KeyboardListView* items() const { return items_; }
    QLineEdit* search() const { return search_; }
    QLabel* location() const { return location_; }
    QLabel* message() const { return message_; }
    QPushButton* back() const { return back_; }
    QPushButton* next() const { return next_; }
    QPushButton* previous() const { return previous_; }
    QPushButton* refresh() const { return refresh_; }
    QPushButton* optionsButton() const { return options_; }
    QWidget* sourceControlBar() const { return sourceControlBar_; }
    QWidget* initGitRow() const { return initGitRow_; }
    QWidget* heldSetupRow() const { return heldSetupRow_; }
    QWidget* openSourceControlRow() const { return openSourceControlRow_; }
    QLabel* gitBranchLabel() const { return gitBranchLabel_; }
    // A row's options button (tests press it); null for a header or a row outside the list.
    QPushButton* rowOptionsButton(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void renderRows(std::optional<std::size_t> selectRow);
    void renderChrome();
    QWidget* makeRow(std::size_t row);
    std::optional<std::size_t> selectedRow() const;
    void activateSelected();
    void open(const std::optional<core::SidebarEntry>& entry);

    core::NavigationSidebarModel model_;
    QTableView* destinations_ = nullptr;
    QWidget* destinationRule_ = nullptr;
    QStandardItemModel* destinationRows_ = nullptr;
    KeyboardListView* items_ = nullptr;
    QStandardItemModel* rows_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* location_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* options_ = nullptr;
    QWidget* sourceControlBar_ = nullptr;
    QWidget* initGitRow_ = nullptr;
    QWidget* heldSetupRow_ = nullptr;
    QLabel* heldSetupLabel_ = nullptr;
    QWidget* openSourceControlRow_ = nullptr;
    QLabel* gitBranchLabel_ = nullptr;
    bool suppressSelection_ = false;
    // A non-empty pre-edit string in the filter field: an input-method composition in progress.
    bool markedText_ = false;
};

} // namespace vaveviv::app
