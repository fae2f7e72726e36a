#pragma once
// The walkthrough panel: the stage header and banner, progress, "Continue work", the activity
// filter and search, the timeline of activity rows, coverage, retry and review, evidence, and
// the "Changes" and "Run details" buttons. It draws what its WalkthroughPanelModel holds and
// hands the window's calls and the reader's actions to it; it never talks to the engine.

#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "VavevivCodeCore/walkthrough/WalkthroughPanelModel.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughView.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QPropertyAnimation;

namespace vaveviv::app {

class ActivityCell;
class ActivityTable;
class JourneyButton;
class StageSpinner;

class WalkthroughPanel : public QWidget,
                         public core::WalkthroughView,
                         private core::WalkthroughPanelSurface {
    Q_OBJECT
public:
    explicit WalkthroughPanel(QWidget* parent = nullptr);
    ~WalkthroughPanel() override;

    // core::WalkthroughView
    void setCallbacks(core::WalkthroughCallbacks callbacks) override;
    void update(const std::vector<core::Json>& runs, bool connected) override;
    void followCurrentInstruction() override;
    void selectRecordedRun(const std::string& run) override;
    void selectActivity(const std::string& activity, bool expand) override;
    std::string stage() const override { return model_.stage(); }
    void setRecoveryAvailability(bool supported, bool enabled, const std::string& hint) override;
    void tick(std::int64_t now) override;
    void dispose() override;
    void reset() override;
    void setLoadMessage(const std::optional<std::string>& message) override;
    void setSurfaceVisible(bool visible) override;
    std::optional<std::string> shownRun() const override { return model_.selectedID(); }

    const std::optional<std::string>& selectedID() const { return model_.selectedID(); }
    const core::WalkthroughPanelModel& model() const { return model_; }
    void jumpLatest();

    // Probe hooks: compiled into the program only with the test hooks.
    void navigateProbe(const std::string& action);
    core::Json diagnostics() const;

    // The pieces tests look at.
    QLabel* stageTitleLabel() const { return stageTitle_; }
    QLabel* stageDetailLabel() const { return stageDetail_; }
    QLabel* progressLabel() const { return progressSummary_; }
    QLabel* emptyLabel() const { return empty_; }
    QLabel* coverageLabel() const { return coverage_; }
    QLabel* evidenceLabel() const { return evidence_; }
    QLineEdit* searchField() const { return search_; }
    QComboBox* filterPopup() const { return activityFilter_; }
    QScrollArea* scrollArea() const { return scroll_; }
    ActivityTable* table() const { return table_; }
    QPushButton* latestButton() const { return latest_; }
    JourneyButton* continueButton() const { return resume_; }
    JourneyButton* clearFiltersButton() const { return clearFilters_; }
    JourneyButton* retryButton() const { return retry_; }
    JourneyButton* reviewButton() const { return review_; }
    JourneyButton* changesButton() const { return changes_; }
    JourneyButton* outputButton() const { return output_; }
    bool spinnerRunning() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kProgressSummaryLines = 2;
    void fitProgressSummary();
    // core::WalkthroughPanelSurface
    void rowsChanged(const core::WalkthroughRowsChange& change) override;
    void rowsNeedConfiguring() override;
    void rowToggled(std::size_t row) override;
    void revealRow(std::size_t row) override;
    void stageChanged(bool fade) override;
    void motionChanged(bool animating) override;

    void render();
    void renderList();
    void configureCell(ActivityCell* cell, std::size_t row);
    ActivityCell* makeCell(std::size_t row);
    void toggleSelected();
    bool atBottom() const;
    bool readerSelectsPreview() const;
    void updateLatest();
    void scrollToRow(std::size_t row);

    core::WalkthroughPanelModel model_{this};
    QLabel* stageIcon_;
    QLabel* stageTitle_;
    StageSpinner* spinner_;
    QLabel* stageDetail_;
    QLabel* progressSummary_;
    JourneyButton* resume_;
    QLineEdit* search_;
    QComboBox* activityFilter_;
    QLabel* empty_;
    QScrollArea* scroll_;
    ActivityTable* table_;
    QPushButton* latest_;
    QLabel* coverage_;
    JourneyButton* clearFilters_;
    JourneyButton* retry_;
    JourneyButton* review_;
    QLabel* evidence_;
    JourneyButton* changes_;
    JourneyButton* output_;
    // Empties itself when the animation goes, also while the panel itself is being destroyed
    // (the animation is its child, deleted after the panel's own members).
    QPointer<QPropertyAnimation> fade_;
};

} // namespace vaveviv::app
