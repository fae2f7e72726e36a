#pragma once
// The transcript of a workspace window: the run records of the current conversation as the
// engine reported them (bounded, merged by revision), the runs of an engine that is gone and of
// an earlier launch, and the rows built from them with the side questions, the table update
// that follows a rebuild and the turn rail. Activity arrives many times a second, so rebuilds
// after it are coalesced on the main queue and wait while the window is not seen.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/approvals/ApprovalRequest.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/transcript/SideQuestion.hpp"
#include "VavevivCodeCore/transcript/TranscriptRow.hpp"
#include "VavevivCodeCore/transcript/TurnScrubberRail.hpp"

namespace vaveviv::core {

// Where the reader was in the transcript, taken before a rebuild changes it.
struct ScrollSituation {
    double visibleBottom = 0; // lower edge of the visible document rectangle
    double tableHeight = 0;
    double originX = 0; // the clip view's origin
    double originY = 0;
};

// How the transcript table follows a new list of rows.
struct TableUpdate {
    enum class Kind { none, reloadRows, append, reset };
    Kind kind = Kind::none;
    // reloadRows: the positions to reload (and re-measure); append: the positions inserted.
    std::vector<std::size_t> rows;

    friend bool operator==(const TableUpdate&, const TableUpdate&) = default;
};

// What the transcript asks of the window it sits in.
class TranscriptHost {
public:
    virtual ~TranscriptHost() = default;
    virtual bool recovering() const = 0;
    // The engine client is ready (a step's detail says what can still be asked).
    virtual bool engineReady() const = 0;
    enum class Visibility { unseen, background, key };
    // Unseen: no window, minimized or hidden.
    virtual Visibility windowVisibility() const = 0;
    // The screen's side of a rebuild; nothing without a screen.
    virtual ScrollSituation transcriptScroll() const = 0;
    virtual void updateTranscriptTable(const TableUpdate& update) = 0;
    virtual void jumpToLatestRow() = 0;
    virtual void restoreTranscriptScroll(double originX, double originY) = 0;
    virtual void setJumpButtonHidden(bool hidden) = 0;
    // What a rebuild found in the runs: the one under way and the approval it waits for.
    virtual void adoptRunState(std::optional<std::string> active,
                               std::optional<ApprovalRequest> approval) = 0;
    // The rows changed: the rail gets its turns (turns() now) and what follows the runs is
    // updated.
    virtual void transcriptRebuilt(std::vector<TurnScrubberRail::TurnItem> turns) = 0;
    // The side questions asked in any conversation.
    virtual const std::vector<SideQuestion>& shownSideQuestions() const = 0;
    // Runs a checkpoint restore took back: the engine still lists them, the window does not.
    virtual bool restoredAway(const Json& run) const = 0;
    // The draft file, where the shown runs are kept for the next launch, and the ones it holds.
    virtual bool hasDraftFile() const = 0;
    virtual bool saveDraft() = 0;
    virtual const std::vector<std::string>& savedShownRuns() const = 0;
    // An instruction whose acceptance is unknown is still being looked up.
    virtual bool submissionUncertain() const = 0;
    // What a row's controls open.
    virtual void showCheckpoint(const std::string& checkpoint) = 0;
    virtual void showInWalkthrough(const std::optional<std::string>& run,
                                   const std::optional<std::string>& activity) = 0;
    virtual void showDiff(const std::string& file) = 0;
};

// It is the window's RunLog: the other features read and merge the run records through it.
class TranscriptModel : public std::enable_shared_from_this<TranscriptModel>, public RunLog {
public:
    static constexpr std::size_t kRetainedFinishedRuns = 12;
    static constexpr std::size_t kMaxRows = 200;
    static constexpr std::size_t kMaxRowTextBytes = 8388608;
    static constexpr double kFollowDistance = 35;
    static constexpr std::size_t kPreviewCharacters = 80;
    static constexpr auto kKeyRebuildDelay = std::chrono::milliseconds(100);
    static constexpr auto kBackgroundRebuildDelay = std::chrono::seconds(1);
    static constexpr std::string_view kWelcomeId = "welcome";
    // Said when the engine reached after a reconnect or a relaunch does not know the runs the
    // window showed: it keeps conversations in memory only.
    static constexpr std::string_view kNewEngineNotice =
        "Reconnected to a new engine. The earlier conversation could not be restored; your files "
        "are unchanged.";

    // `main` is not owned (null: rebuilds after activity wait for the next explicit one); the
    // host outlives the model or detaches it first. `folder` is an approval's default scope.
    // While the window closes, a rebuild that comes due is dropped; the rows are built for the
    // conversation `conversation` shows.
    TranscriptModel(MainQueue* main, TranscriptHost& host, const Closing& closing, Notices& notices,
                    const ConversationState& conversation, std::string folder);
    TranscriptModel(const TranscriptModel&) = delete;
    TranscriptModel& operator=(const TranscriptModel&) = delete;
    // The window goes: nothing reaches it any more.
    void detach();
    // Cancels a rebuild that is due.
    void dispose();

    // The rows the table shows.
    std::size_t rowCount() const { return rows_.size(); }
    const TranscriptRow* row(std::size_t index) const;
    bool rowExpanded(std::size_t index) const;
    void toggleRow(std::size_t index);
    void openRowCheckpoint(std::size_t index);
    void openRowAction(std::size_t index);
    void openRowDiff(std::size_t index);
    const std::vector<TranscriptRow>& rows() const { return rows_; }

    // The run records, and the states in which a run has ended.
    static const std::set<std::string, std::less<>>& terminalStates();
    const std::vector<Json>& runs() const override { return runs_; }
    std::vector<Json>& mutableRuns() { return runs_; }
    // A run record: new ones are added bounded, known ones merged unless older by revision.
    void mergeRun(const Json& run) override;
    void trimRecordedRuns();
    void rebuildRows() override;
    // One rebuild for however much activity arrived, once the window is seen.
    void scheduleRebuild();
    void markNeedsRebuild() { needsRebuild_ = true; }
    bool needsRebuild() const { return needsRebuild_; }
    bool layoutTimerPending() const { return layoutTimer_.has_value(); }
    // The rows of one run's activity stream, as the rebuild pass places them.
    std::vector<TranscriptRow> activityRows(const Json& run) const;
    const std::set<std::string>& expandedActions() const { return expandedActions_; }
    std::set<std::string>& mutableExpandedActions() { return expandedActions_; }

    // Runs shown from an engine that is gone and whose replacement does not know them; they stay
    // on screen, marked, until the user sends a new message.
    const std::vector<Json>& previousEngineRuns() const { return previousEngineRuns_; }
    // The engine is replaced: what the user saw stays until the new one is found to know it.
    void keepRunsForNextEngine();
    void forgetPreviousEngineRuns() { previousEngineRuns_.clear(); }
    bool engineKnowsPreviousRuns() const;
    bool showsRun(const std::string& id) const;
    // The user sent a message: the transcript goes to it wherever it was scrolled, and a gone
    // engine's runs leave the screen.
    void messageSent();
    // The rows are about to be replaced by another stretch of the conversation (a restore):
    // the next rebuild shows its end, and the transcript follows from there.
    void followLatest() { followSentMessage_ = true; }

    // The runs the draft file says an earlier launch showed, until the engine is found to know
    // one of them or the user sends a new message.
    const std::vector<std::string>& earlierLaunchRuns() const { return earlierLaunchRuns_; }
    std::vector<std::string>& mutableEarlierLaunchRuns() { return earlierLaunchRuns_; }
    // The ids the draft file keeps for the next launch: the runs shown, else those of a gone
    // engine still on screen, else an earlier launch's that are not settled yet.
    std::vector<std::string> shownRunIds() const;
    // The turns of the last rebuild, as the turn rail draws them.
    const std::vector<TurnScrubberRail::TurnItem>& turns() const { return turns_; }
    // Writes the draft file when the shown runs changed, so a relaunch knows a turn was shown.
    void recordShownRuns();
    // At the first connection after opening: the earlier launch's conversation is either known
    // to the engine (nothing to say) or gone (said once).
    void checkEarlierLaunch();

private:
    // What the run groups of one rebuild found.
    struct RunState {
        std::optional<std::string> active;
        std::optional<ApprovalRequest> approval;
    };
    std::vector<TranscriptRow> runGroup(const Json& run, RunState& state) const;
    // "You", "You · Queued" while it waits behind other work, "You · Cancelled · not sent".
    static std::string instructionTitle(const Json& run, const std::string& state);
    std::vector<TranscriptRow> previousEngineRows() const;
    static std::vector<TranscriptRow> sideQuestionRows(const SideQuestion& side);
    void finishRows(std::vector<TranscriptRow> rows, const ScrollSituation& scroll,
                    const std::optional<std::string>& active);
    std::vector<TurnScrubberRail::TurnItem> turnItems(
        const std::optional<std::string>& active) const;

    MainQueue* main_ = nullptr;
    TranscriptHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const ConversationState* conversation_ = nullptr;
    std::string folder_;

    std::vector<Json> runs_;
    std::vector<Json> previousEngineRuns_;
    std::vector<std::string> earlierLaunchRuns_;
    bool earlierLaunchChecked_ = false;
    // The user just sent a message: the transcript goes to it wherever it was scrolled.
    bool followSentMessage_ = false;
    std::vector<TranscriptRow> rows_;
    std::vector<TurnScrubberRail::TurnItem> turns_;
    std::set<std::string> expandedActions_;
    bool needsRebuild_ = false;
    std::optional<MainQueue::TimerId> layoutTimer_;
};

} // namespace vaveviv::core
