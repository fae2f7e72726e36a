#pragma once
// The walkthrough panel without its drawing: which run it follows, the stage banner and its
// liveness overlay, the progress, evidence and coverage lines, the continue offer, which rows
// exist and which are expanded, and the callbacks it raises. The panel widget owns one, hands
// it the window's calls and the reader's actions, and draws what it holds; the steps that touch
// the screen (changing table rows, fading the stage icon, the spinner) go through
// `WalkthroughPanelSurface` in the order the model takes them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughFilter.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughTimeline.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughView.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"

namespace vaveviv::core {

// How the table's rows change in one reload.
struct WalkthroughRowsChange {
    enum class Kind {
        reset, // reload every row and scroll to the newest
        incremental, // remove and insert by `difference`, refresh `changed`, keep the place
        wholeTable, // reload every row where it is (the probe's expand)
    };
    Kind kind = Kind::reset;
    std::vector<std::string> previousIds; // the rows' activity ids before the change
    WalkthroughTimeline::Difference difference;
    std::vector<std::size_t> changed; // rows (new offsets) to configure again and re-measure
};

// The panel widget's side of the model's steps.
class WalkthroughPanelSurface {
public:
    virtual ~WalkthroughPanelSurface() = default;
    virtual void rowsChanged(const WalkthroughRowsChange& change) = 0;
    // The link or live state changed: configure every cell the table holds, re-measure all.
    virtual void rowsNeedConfiguring() = 0;
    // One row's expansion changed.
    virtual void rowToggled(std::size_t row) = 0;
    // Select the row and scroll it into view.
    virtual void revealRow(std::size_t row) = 0;
    // The banner's run or title changed while the panel is on screen.
    virtual void stageChanged(bool fade) = 0;
    virtual void motionChanged(bool animating) = 0;
};

enum class StageTint { accent, red, orange };

struct WalkthroughBanner {
    std::string title;
    std::string symbol;
    std::string detail;
};

class WalkthroughPanelModel {
public:
    static constexpr std::string_view kReadyTitle = "Ready when you are";
    static constexpr std::string_view kReadyDetail =
        "Send an instruction in the conversation to follow ZIVI’s work here.";
    static constexpr std::string_view kLoadFailure =
        "Activity could not be loaded. Recorded work is unchanged.";

    explicit WalkthroughPanelModel(WalkthroughPanelSurface* surface = nullptr)
        : surface_(surface) {}

    void setCallbacks(WalkthroughCallbacks callbacks) { callbacks_ = std::move(callbacks); }
    const WalkthroughCallbacks& callbacks() const { return callbacks_; }

    // The window's calls.
    void update(const std::vector<Json>& runs, bool connected);
    void reset();
    void followCurrentInstruction();
    void selectRecordedRun(const std::string& run);
    void selectActivity(const std::string& activity, bool expand);
    void tick(std::int64_t now);
    void setRecoveryAvailability(bool supported, bool enabled, std::string hint);
    void setLoadMessage(std::optional<std::string> message);
    void setSurfaceVisible(bool visible);
    void dispose();

    // Motion: the desktop's setting, and the probe's override of it.
    void setSystemReducesMotion(bool reduce);
    void setReduceMotionOverride(std::optional<bool> reduce);
    bool reducesMotion() const;

    // The reader's actions.
    void setSearch(std::string text);
    void setFilter(WalkthroughFilter filter);
    // Escape in the search field; false when there is nothing to reset (the field's default).
    bool escapeInSearch();
    void clearFilters();
    void toggle(const std::string& activity);
    // The reader scrolled, selected or copied a row's preview: it stays open when work ends.
    void inspected(const std::string& activity);
    void reloadActivities(bool resetScroll);
    void clickChanges() const;
    void clickOutput() const;
    void clickReview() const;
    void clickRetry() const;
    void clickContinue() const;
    void openFile(const std::string& path) const;

    // The banner of a run record; `activities` are its decoded ones.
    static WalkthroughBanner banner(const Json* run, std::string_view state,
                                    const std::vector<WalkthroughActivity>& activities);

    // State to draw.
    const std::optional<std::string>& selectedID() const { return selectedID_; }
    const std::optional<std::string>& pinnedID() const { return pinnedID_; }
    const std::string& selectedState() const { return selectedState_; }
    bool connected() const { return connected_; }
    bool runIsLive() const { return runIsLive_; }
    bool paused() const { return selectedState_ == "awaiting_approval"; }
    const std::string& stage() const { return stage_; }
    const std::string& stageSymbol() const { return stageSymbol_; }
    StageTint stageTint() const;
    const std::string& stageDescription() const { return stageDescription_; }
    // The detail line as shown: the description, or a liveness text over it.
    const std::string& stageDetail() const { return stageDetail_; }
    const std::optional<std::string>& stageTitleTooltip() const { return stageTitleTooltip_; }
    const std::string& progressSummary() const { return progressSummary_; }
    std::string evidence() const;
    bool changesEnabled() const { return connected_; }
    bool outputEnabled() const { return connected_ && selectedID_.has_value(); }
    bool reviewVisible() const { return paused(); }
    bool reviewEnabled() const { return connected_; }
    bool retryVisible() const { return loadMessage_.has_value(); }
    bool continuationVisible() const;
    bool continuationEnabled() const { return recoveryEnabled_ && connected_; }
    std::string continuationTitle() const;
    const std::string& recoveryHint() const { return recoveryHint_; }
    const std::string& search() const { return search_; }
    WalkthroughFilter filter() const { return filter_; }
    bool filtering() const { return WalkthroughTimeline::filtering(filter_, search_); }
    std::string emptyText() const;
    WalkthroughTimeline::Coverage coverage() const;
    bool isAnimating() const { return isAnimating_; }
    const std::vector<WalkthroughActivity>& allActivities() const { return allActivities_; }
    const std::vector<WalkthroughActivity>& visibleActivities() const { return visible_; }
    const std::set<std::string>& expanded() const { return expanded_; }
    bool isExpanded(const std::string& activity) const { return expanded_.contains(activity); }
    std::int64_t recordedCount() const { return recordedCount_; }
    std::optional<std::size_t> rowOf(const std::string& activity) const;
    double rowHeight(std::size_t row, double tableWidth,
                     const WalkthroughTimeline::TextMeasurer& measure) const;

#ifdef VAVEVIV_CORE_TEST_HOOKS
    // The integration probe's named actions and the panel's state values.
    void navigateProbe(std::string_view action);
    Json diagnostics() const;
#endif

private:
    void clearListControls();
    void expandAutomatically();
    void updateMotion();
    void restoreDetail();

    WalkthroughPanelSurface* surface_ = nullptr;
    WalkthroughCallbacks callbacks_;

    std::vector<Json> recordedRuns_;
    std::optional<std::string> pinnedID_;
    std::optional<std::string> selectedID_;
    std::string selectedState_;
    bool connected_ = false;
    bool runIsLive_ = false;
    std::vector<WalkthroughActivity> allActivities_;
    std::vector<WalkthroughActivity> visible_;
    std::set<std::string> expanded_;
    std::set<std::string> seenIssues_;
    std::set<std::string> seenPreviews_;
    std::set<std::string> autoExpanded_;
    std::string stage_ = std::string(kReadyTitle);
    std::string stageSymbol_ = "text.bubble";
    std::string stageKey_;
    std::string stageDescription_ = std::string(kReadyDetail);
    std::string stageDetail_ = std::string(kReadyDetail);
    std::optional<std::string> stageTitleTooltip_;
    std::string progressSummary_;
    std::string evidence_ = "Files and changes open as read-only previews.";
    std::optional<std::string> loadMessage_;
    std::int64_t recordedCount_ = 0;
    double newestTimestamp_ = 0;
    double runStartedAt_ = 0;
    std::optional<WorkspaceContinuation> continuation_;
    bool recoverySupported_ = false;
    bool recoveryEnabled_ = false;
    std::string recoveryHint_;
    bool visibleSurface_ = false;
    bool systemReducesMotion_ = false;
    std::optional<bool> reduceMotionOverride_;
    bool isAnimating_ = false;
    std::string search_;
    WalkthroughFilter filter_ = WalkthroughFilter::all;
};

} // namespace vaveviv::core
