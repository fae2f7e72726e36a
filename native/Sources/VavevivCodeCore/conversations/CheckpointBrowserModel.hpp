#pragma once
// The checkpoint browser's state and rules, without widgets: one request in flight at a time,
// a generation that drops late replies, paging in steps of 100, a debounced search, filters,
// flags, the selection that survives reloads, and the review of the files a restore would
// change. The panel draws what this holds and forwards its controls here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/conversations/CheckpointWindow.hpp"
#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// "Before message", "After reply", "Before restore · Safety copy" or "Checkpoint".
std::string checkpointMomentTitle(const Json& entry);
// The capture time in milliseconds since 1970: `createdAt` in seconds, or in milliseconds when
// it is above 10,000,000,000; nothing unless it is a positive finite time before the year 10000.
std::optional<double> checkpointCaptureTime(const Json& entry);
// "all", "flagged" or "safety" for a segment index (a negative index counts as 0).
std::string checkpointFilterValue(int index);

// The alert that asks before a restore.
struct CheckpointReview {
    std::string message;
    std::string informative;
    std::string affected; // the affected-files text under the informative text
    friend bool operator==(const CheckpointReview&, const CheckpointReview&) = default;
};

// The review alert's texts for `entry` and the `checkpoint.preview` reply.
CheckpointReview checkpointReview(const Json& entry, const Json& preview);

class CheckpointBrowserModel : public std::enable_shared_from_this<CheckpointBrowserModel> {
public:
    static constexpr std::int64_t kPageStep = 100;
    static constexpr std::size_t kMaxQueryUnits = 200;
    static constexpr std::chrono::milliseconds kSearchDelay{250};
    static constexpr int kCancelResponse = 1000;
    static constexpr int kRestoreResponse = 1001;

    static constexpr std::string_view kTitle = "Workspace checkpoints";
    static constexpr std::string_view kExplanation =
        "Automatic local save points, separate from your repository’s commits. Restoring leaves "
        "your Git branch and staging area unchanged.";
    static constexpr std::string_view kLoading = "Loading checkpoints…";
    static constexpr std::string_view kNoSelectionDetails =
        "Ignored/generated files, known secret files, symlinks, databases, and external services "
        "are not restored.";

    // What the panel does for the model. Unset functions do nothing.
    struct Host {
        std::function<void()> render; // redraw from the model's state
        std::function<bool()> visible; // whether the panel is on screen
        std::function<void(const CheckpointReview&)> beginReview; // shows the alert as a sheet
        std::function<void()> dismissReview; // takes the alert away (its answer is given)
        std::function<void()> scheduleSearch; // (re)starts the one-shot timer that calls load()
        std::function<void()> cancelSearch; // stops that timer
        std::function<void(const std::string&)> copy; // puts plain text on the clipboard
        std::function<void()> close; // closes the panel (then calls willClose())
    };

    // Which controls take input.
    struct Controls {
        bool table = false;
        bool preview = false;
        bool flag = false;
        bool copyRevision = false;
        bool latest = false;
        bool previous = false;
        bool next = false;
        friend bool operator==(const Controls&, const Controls&) = default;
    };

    // `rowTime` writes a row's capture time (abbreviated date, short time), `detailTime` the
    // details' (full date, standard time); both default to the user's locale and zone.
    static std::shared_ptr<CheckpointBrowserModel> create(CheckpointWindow::Services services,
                                                          std::optional<std::string> selected,
                                                          DateTimeFormatter rowTime = {},
                                                          DateTimeFormatter detailTime = {});
    void setHost(Host host) { host_ = std::move(host); }

    // The user's actions.
    void load();
    void older();
    void newer();
    void newest();
    void copySelectedRevision();
    void searchEdited(std::string text);
    void changeFilter(int index);
    void toggleFlag();
    void review();
    // The table's selection changed by the user (nothing for no row).
    void selectRow(std::optional<std::size_t> row);
    // The review alert ended with `response` (1001 restores, anything else does nothing).
    void reviewAnswered(int response);
    // Ends an open review alert with `response` as if the user had chosen it.
    void endSheet(int response);

    // The workspace window's calls.
    void selectCheckpoint(const std::string& id);
    // Reads again whether a restore may start, and redraws.
    void restoreAvailabilityChanged();
    // Whether the panel's close button may close it: not while a request is in flight.
    bool shouldClose() const { return !busy_; }
    void willClose();
    void dispose();

    // Probe hooks.
    Json diagnostics(bool visible) const;
    void navigateProbe(const std::string& step);

    // What the panel draws.
    const std::vector<Json>& entries() const { return entries_; }
    std::string rowTitle(std::size_t row) const;
    std::string rowSubtitle(std::size_t row) const;
    bool rowFlagged(std::size_t row) const;
    const std::string& status() const { return status_; }
    const std::string& details() const { return details_; }
    const Controls& controls() const { return controls_; }
    const std::string& flagTitle() const { return flagTitle_; }
    const std::string& previewToolTip() const { return previewToolTip_; }
    std::optional<std::size_t> selectedRow() const { return selectedRow_; }
    const std::string& query() const { return query_; }
    int filterIndex() const { return filterIndex_; }
    std::string filter() const { return checkpointFilterValue(filterIndex_); }
    bool reviewOpen() const { return review_.has_value(); }

    // State, for tests and diagnostics.
    std::int64_t offset() const { return offset_; }
    bool busy() const { return busy_; }
    bool more() const { return more_; }
    bool pendingReload() const { return pendingReload_; }
    const std::optional<std::string>& selectedID() const { return selectedID_; }
    const std::optional<std::string>& pendingSelection() const { return pendingSelection_; }
    std::uint64_t generation() const { return generation_; }
    bool disposed() const { return disposed_; }

private:
    CheckpointBrowserModel(CheckpointWindow::Services services, std::optional<std::string> selected,
                           DateTimeFormatter rowTime, DateTimeFormatter detailTime);

    struct PendingReview {
        std::uint64_t generation = 0;
        std::string id;
        std::string token;
    };

    const Json* selectedEntry() const;
    void setBusy(bool busy);
    void selectionChanged();
    void listReplied(std::uint64_t generation, std::optional<std::string> sent,
                     RequestResult result);
    // The common start of a flag or preview reply: false when it is stale, when a waiting
    // selection or reload takes over, or when it failed (its text then shows as the status).
    bool actionSucceeded(std::uint64_t generation, const RequestResult& result);
    void flagReplied(std::uint64_t generation, bool wasFlagged, RequestResult result);
    void previewReplied(std::uint64_t generation, Json entry, std::string id, RequestResult result);
    void restoreDone(std::uint64_t generation, std::expected<void, std::string> outcome);
    bool canRestore() const { return services_.canRestore && services_.canRestore(); }
    void send(const std::string& method, Json params, std::function<void(RequestResult)> done);
    void changed() const;
    bool hostVisible() const { return host_.visible && host_.visible(); }

    CheckpointWindow::Services services_;
    Host host_;
    DateTimeFormatter rowTime_;
    DateTimeFormatter detailTime_;

    std::vector<Json> entries_;
    std::optional<std::size_t> selectedRow_;
    std::string status_{kLoading};
    std::string details_{kNoSelectionDetails};
    Controls controls_;
    std::string flagTitle_ = "Flag";
    std::string previewToolTip_;
    std::string query_;
    int filterIndex_ = 0;

    bool pendingReload_ = false;
    std::uint64_t generation_ = 0;
    std::int64_t offset_ = 0;
    bool busy_ = false;
    bool more_ = false;
    std::optional<std::string> pendingSelection_;
    std::optional<std::string> selectedID_;
    std::optional<PendingReview> review_;
    bool disposed_ = false;
};

} // namespace vaveviv::core
