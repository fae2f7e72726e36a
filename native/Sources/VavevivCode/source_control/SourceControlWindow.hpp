#pragma once
// The source control window of one workspace: staged and other changes with per-file stage,
// unstage and discard, file and commit diffs, the commit box, branches, stash and the remote
// operations, the commit history, the GitHub bar and the banner that initialises a repository.
// Every decision is the core's SourceControlWindowModel; this class draws it and hands the
// user's input back. It runs no git: every read and action goes through the request callback
// its opener gives it.

#include <functional>
#include <memory>

#include <QWidget>

#include "VavevivCodeCore/source_control/SourceControlWindowModel.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabBar;
class QTableView;
class QTextEdit;

namespace vaveviv::app {

class ElidedLabel;
class SourceControlGraphView;
class SourceControlRemoteBar;
class SourceControlStatusDelegate;
class SourceControlStatusModel;

class SourceControlWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the window and reads the status once.
    SourceControlWindow(const QString& folder, core::SourceControlRequest request,
                        core::SourceControlSettings settings = {}, QWidget* parent = nullptr);
    ~SourceControlWindow() override;

    // Shows the window, brings it forward and reads the status again.
    void present();
    // Run once when the window closes; the opener forgets the window there.
    std::function<void()> onClose;
    // An action here may have changed the repository.
    std::function<void()> onRepositoryChanged;
    // Ends the window's use: no callback or reply runs afterwards.
    void dispose();

    core::SourceControlWindowModel& model() { return *model_; }
    QTableView* table() const { return table_; }
    SourceControlStatusDelegate* statusDelegate() const { return delegate_; }
    SourceControlGraphView* graphView() const { return graphView_; }
    SourceControlRemoteBar* remoteBanner() const { return remoteBanner_; }
    QWidget* initBanner() const { return initBanner_; }
    QLineEdit* commitField() const { return commitField_; }
    QTextEdit* diffView() const { return diffView_; }
    // Shows the new-branch sheet (the "New Branch…" button).
    void promptNewBranch();
    // Shows the discard sheet for a copy of the row as it was when its button was clicked.
    void confirmDiscard(const core::ChangeItem& item);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildUI();
    QWidget* buildToolbar();
    QWidget* buildInitBanner();
    QWidget* buildLeftPane();
    QWidget* buildDiffPane();
    void render(std::uint32_t changes);
    void renderControls();
    void renderItems();
    void renderDiff();
    void renderBranches();
    void rowButtonClicked(core::ChangeRowButton::Kind kind, int row);

    std::shared_ptr<core::SourceControlWindowModel> model_;
    bool closed_ = false;
    ElidedLabel* repoLabel_ = nullptr;
    ElidedLabel* syncStatusLabel_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
    ElidedLabel* initBannerLabel_ = nullptr;
    QLabel* diffTitleLabel_ = nullptr;
    QComboBox* branchPopup_ = nullptr;
    QWidget* initBanner_ = nullptr;
    SourceControlRemoteBar* remoteBanner_ = nullptr;
    QLineEdit* commitField_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* emptyListLabel_ = nullptr;
    SourceControlStatusModel* statusModel_ = nullptr;
    SourceControlStatusDelegate* delegate_ = nullptr;
    QTabBar* diffMode_ = nullptr;
    QTextEdit* diffView_ = nullptr;
    SourceControlGraphView* graphView_ = nullptr;
    QSplitter* splitView_ = nullptr;
    QSplitter* rightSplit_ = nullptr;
    QPushButton* newBranchBtn_ = nullptr;
    QPushButton* openGitHubBtn_ = nullptr;
    QPushButton* fetchBtn_ = nullptr;
    QPushButton* pullBtn_ = nullptr;
    QPushButton* pushBtn_ = nullptr;
    QPushButton* syncBtn_ = nullptr;
    QPushButton* stashBtn_ = nullptr;
    QPushButton* popStashBtn_ = nullptr;
    QPushButton* refreshBtn_ = nullptr;
    QPushButton* generateBtn_ = nullptr;
    QPushButton* commitBtn_ = nullptr;
    QPushButton* commitPushBtn_ = nullptr;
    QPushButton* amendBtn_ = nullptr;
    QPushButton* stageAllBtn_ = nullptr;
    QPushButton* unstageAllBtn_ = nullptr;
    QPushButton* initBtn_ = nullptr;
    QPushButton* putBackBtn_ = nullptr;
};

} // namespace vaveviv::app
