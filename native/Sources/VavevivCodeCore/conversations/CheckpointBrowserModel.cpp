/*
 * Runs a checkpoint browser that pages, searches and filters a list, flags entries, and takes a
 * selected one through comparison, review and restore. Work for the engine follows one path: a
 * call checks the state, sets busy, renders through the host and sends a request, and a reply
 * handler then updates status, details and controls. load(), willClose() and dispose() raise
 * generation_, and a reply that carries an older number is dropped. A search, filter or selection
 * that arrives while busy_ is set is held in pendingReload_ or pendingSelection_, and the list,
 * flag and preview replies start the load it needs. A restore has to follow a preview, because the
 * preview reply supplies its token.
 */
#include "VavevivCodeCore/conversations/CheckpointBrowserModel.hpp"

#include <algorithm>
#include <cmath>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/StrictFields.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kUnknownMarker = "UNKNOWN_CHECKPOINT";
constexpr std::string_view kUnknownTime = "Unknown time";
// Used when the list request itself fails with the marker; kUnavailableChoose is for a page that
// did load but does not hold the requested checkpoint.
constexpr std::string_view kUnavailableRefresh =
    "This checkpoint is unavailable. Refresh to browse current history.";
constexpr std::string_view kUnavailableChoose =
    "This checkpoint is unavailable. Choose another from history.";
constexpr std::string_view kLoadFailed = "Could not load history. Choose Refresh to retry. ";
// The 200 here is plain text, so it has to be kept in step with kMaxQueryUnits by hand.
constexpr std::string_view kQueryTooLong = "Use a shorter search (up to 200 characters).";
constexpr std::string_view kNoMatch = "No matching checkpoints. Clear the search or choose All.";
constexpr std::string_view kNoFlags = "No flags yet. Flag a checkpoint in All to find it here.";
constexpr std::string_view kNoSafety = "Safety copies are saved automatically before a restore.";
constexpr std::string_view kNoHistory =
    "Your first checkpoint appears when ZIVI starts an instruction.";
constexpr std::string_view kCopied =
    "Copied local checkpoint revision. This belongs to ZIVI’s checkpoint store.";
constexpr std::string_view kComparing = "Comparing project files…";
constexpr std::string_view kReviewing = "Review the comparison before restoring.";
constexpr std::string_view kRestoring = "Restoring project files…";
constexpr std::string_view kExcluded =
    "Excluded: ignored/generated files, known secret files, symlinks, databases, and external "
    "services.";
constexpr std::string_view kMayRestore = "Review changed files before restoring";
constexpr std::string_view kMayNotRestore =
    "Finish or stop ZIVI and the running app before restoring";
constexpr std::string_view kAlreadyMatch = "Project files already match this checkpoint.";
// A checkpoint whose workspace capture failed or was skipped: it rewinds the conversation only.
constexpr std::string_view kNoWorkspaceDetails = "Conversation only, no workspace files";
constexpr std::string_view kNoWorkspaceReview =
    "No file will change: this checkpoint holds no workspace files. The conversation returns to "
    "this point; later messages are removed.";
constexpr std::string_view kNoWorkspaceAffected =
    "This checkpoint holds no workspace files, so restoring it changes no file.";

// Values above this are milliseconds, not seconds.
constexpr double kMillisecondsThreshold = 10'000'000'000.0;

// The engine's marker counts only where the engine puts it: at the start of the text (or as
// the reply's code), never inside a path or a label that happens to contain it.
bool isUnknownCheckpoint(const RequestError& error) {
    if (const auto* failure = std::get_if<RuntimeFailure>(&error);
        failure && failure->code == kUnknownMarker)
        return true;
    return errorMessage(error).starts_with(kUnknownMarker);
}

// The fallback stands in for a missing text only; a text that is present but empty is returned
// empty.
std::string textOr(const Json& entry, std::string_view key, std::string_view fallback) {
    const auto* text = jsonText(entry, key);
    return text ? *text : std::string(fallback);
}

// Both an unusable capture time and an empty formatter end in "Unknown time", so callers need not
// check either.
std::string timeText(const Json& entry, const DateTimeFormatter& format) {
    const auto time = checkpointCaptureTime(entry);
    if (!time || !format) return std::string(kUnknownTime);
    return format(*time);
}

// The change label of one affected file, as the restore will make the change: its
// `action`, each word capitalised; else its `kind`, which the engine gives from the
// checkpoint to the current files, so a file added since is removed by the restore.
std::string changeLabel(const Json& change) {
    if (const auto* action = jsonText(change, "action")) return capitalizedWords(*action);
    if (const auto* kind = jsonText(change, "kind")) {
        if (*kind == "added") return "Removed";
        if (*kind == "modified") return "Restored";
        if (*kind == "deleted") return "Added back";
        return capitalizedWords(*kind);
    }
    return {};
}

// Whether the checkpoint entry or preview says it holds no workspace files. An engine that
// does not say is taken to hold them.
bool holdsNoWorkspace(const Json& value) { return jsonBool(value, "workspace") == std::optional<bool>(false); }

// Only a total of exactly 1 takes the singular: 1 gives "1 file will change.", while 0 and 2 give
// "files".
std::string filesWillChange(std::int64_t total) {
    return std::to_string(total) + (total == 1 ? " file will change." : " files will change.");
}

} // namespace

// A missing moment, or one outside these three values, gets the neutral title, so a new kind of
// entry still has a readable row.
std::string checkpointMomentTitle(const Json& entry) {
    const auto* moment = jsonText(entry, "moment");
    if (moment && *moment == "before") return "Before message";
    if (moment && *moment == "after") return "After reply";
    if (moment && *moment == "safety") return "Before restore · Safety copy";
    return "Checkpoint";
}

// Returns milliseconds whichever unit the entry uses.
std::optional<double> checkpointCaptureTime(const Json& entry) {
    const auto created = jsonNumber(entry, "createdAt");
    // Zero, negative and non-finite values count as no time at all, so they are not shown as a
    // date near the epoch.
    if (!created || !std::isfinite(*created) || *created <= 0) return std::nullopt;
    // 1,700,000,000 is below the threshold, so it is read as seconds and becomes
    // 1,700,000,000,000; that larger number is above it and passes through unchanged.
    const double milliseconds = *created > kMillisecondsThreshold ? *created : *created * 1000.0;
    // Checked after the scaling, because the range test has to see the milliseconds that the
    // formatter will be given.
    if (!isReportTime(milliseconds)) return std::nullopt;
    return milliseconds;
}

// The indices are shared with changeFilter() and navigateProbe(), so reordering them means
// changing all three. A negative index counts as 0, and an index above 2 also gives "all".
std::string checkpointFilterValue(int index) {
    switch (std::max(index, 0)) {
    case 1: return "flagged";
    case 2: return "safety";
    default: return "all";
    }
}

// Builds the sheet's texts from the listed entry and the engine's comparison. It changes no state,
// so what it returns depends on these two values alone.
CheckpointReview checkpointReview(const Json& entry, const Json& preview) {
    CheckpointReview review;
    const auto* moment = jsonText(entry, "moment");
    if (moment && *moment == "safety")
        review.message = "Restore this safety checkpoint?";
    else if (moment && !moment->empty())
        review.message = "Restore " + *moment + " this message?";
    else
        review.message = "Restore this message?";

    // Either source is enough to choose the conversation-only text, and this comes before the
    // total is read, since there are no files to count.
    if (holdsNoWorkspace(preview) || holdsNoWorkspace(entry)) {
        // The preview's reason is preferred to the entry's, as the preview was made for this
        // review.
        const auto* reason = jsonText(preview, "reason");
        if (!reason) reason = jsonText(entry, "reason");
        review.informative = textOr(entry, "label", "") + "\n\n" + std::string(kNoWorkspaceReview) +
                             (reason ? "\n\n" + *reason : std::string());
        review.affected = std::string(kNoWorkspaceAffected);
        return review;
    }

    const auto total = jsonInteger(preview, "total").value_or(0);
    // The engine saves a safety checkpoint and then rewinds the current conversation in place.
    review.informative = textOr(entry, "label", "") + "\n\n" + filesWillChange(total) +
                         " A safety checkpoint saves your current files "
                         "first. The conversation returns to this point; later messages are "
                         "removed.\n\n" +
                         textOr(preview, "scope", "");

    // With nothing to change the list of files is replaced by a sentence, and any changes array is
    // not read.
    if (total == 0) {
        review.affected = std::string(kAlreadyMatch);
        return review;
    }
    std::vector<std::string> lines;
    if (const auto* changes = jsonArray(preview, "changes")) {
        for (const auto& change : *changes) {
            // Skipped items are not added to lines either, so they do not count as shown in the
            // figure below.
            if (!change.is_object()) continue;
            lines.push_back(changeLabel(change) + ": " + textOr(change, "path", ""));
        }
    }
    review.affected = joined(lines, "\n");
    const auto count = static_cast<std::int64_t>(lines.size());
    // The engine may list fewer changes than it counted: 100 lines with a total of 120 add
    // "Showing 100 of 120 changed files."
    if (count < total)
        review.affected += "\n\nShowing " + std::to_string(count) + " of " + std::to_string(total) +
                           " changed files.";
    return review;
}

// The model has to be owned by a shared_ptr, because its requests capture weak_from_this();
// without an owner that pointer would be empty and the replies would be lost.
std::shared_ptr<CheckpointBrowserModel> CheckpointBrowserModel::create(
    CheckpointWindow::Services services, std::optional<std::string> selected,
    DateTimeFormatter rowTime, DateTimeFormatter detailTime) {
    if (!rowTime) rowTime = makeDateTimeFormatter(DateTimeStyle::medium, DateTimeStyle::shortStyle);
    if (!detailTime) detailTime = makeDateTimeFormatter(DateTimeStyle::full, DateTimeStyle::medium);
    return std::shared_ptr<CheckpointBrowserModel>(new CheckpointBrowserModel(
        std::move(services), std::move(selected), std::move(rowTime), std::move(detailTime)));
}

CheckpointBrowserModel::CheckpointBrowserModel(CheckpointWindow::Services services,
                                               std::optional<std::string> selected,
                                               DateTimeFormatter rowTime,
                                               DateTimeFormatter detailTime)
    : services_(std::move(services)), rowTime_(std::move(rowTime)),
      detailTime_(std::move(detailTime)), selectedID_(std::move(selected)) {}

void CheckpointBrowserModel::changed() const {
    if (host_.render) host_.render();
}

// Without a request service, done runs inside this call with the workspace-closed error. Callers
// therefore finish setting busy, status and the render before they send, or they would overwrite
// what the reply handler has just set.
void CheckpointBrowserModel::send(const std::string& method, Json params,
                                  std::function<void(RequestResult)> done) {
    if (!services_.request) {
        done(std::unexpected(BridgeError{std::string(kWorkspaceClosedText)}));
        return;
    }
    services_.request(method, std::move(params), std::move(done));
}

// The pointer leads into entries_ and dies when a list reply replaces the page, so code that needs
// the entry after a request copies it into the callback.
const Json* CheckpointBrowserModel::selectedEntry() const {
    if (!selectedRow_ || *selectedRow_ >= entries_.size()) return nullptr;
    return &entries_[*selectedRow_];
}

// --- Loading ---------------------------------------------------------------------------------

void CheckpointBrowserModel::load() {
    // While busy this does nothing, so a caller that needs a reload anyway must first set
    // pendingReload_ or pendingSelection_ for the reply handler to find.
    if (busy_ || disposed_) return;
    // Raising the number here also voids a review opened before the reload: its stored generation
    // no longer matches, and reviewAnswered() will not restore.
    const auto generation = ++generation_;
    // Both waiting wishes are consumed before the request goes out. If they stayed set,
    // listReplied() would throw away each reply and load again without end.
    if (pendingSelection_) selectedID_ = std::exchange(pendingSelection_, std::nullopt);
    pendingReload_ = false;

    // The length is counted in UTF-16 units, so a character outside the basic plane, such as most
    // emoji, counts as two. A query over the limit is not sent; the page is emptied instead of
    // showing results of an earlier search.
    if (utf16Length(query_) > kMaxQueryUnits) {
        entries_.clear();
        more_ = false;
        selectedRow_.reset();
        selectionChanged();
        setBusy(false);
        status_ = kQueryTooLong;
        changed();
        return;
    }

    status_ = kLoading;
    setBusy(true);
    Json params{{"offset", offset_}, {"query", query_}, {"filter", filter()}};
    if (selectedID_) params["selected"] = *selectedID_;
    // The id is kept with the request because selectRow() also works while busy and can change
    // selectedID_ before the reply arrives.
    const auto sent = selectedID_;
    std::weak_ptr<CheckpointBrowserModel> weak = weak_from_this();
    changed();
    send("checkpoint.list", std::move(params), [weak, generation, sent](RequestResult result) {
        if (const auto self = weak.lock()) self->listReplied(generation, sent, std::move(result));
    });
}

// Turns a reply into the page, the status line and a selection. The selection is the checkpoint
// the request named, or the first row when it named none.
void CheckpointBrowserModel::listReplied(std::uint64_t generation, std::optional<std::string> sent,
                                         RequestResult result) {
    if (generation != generation_ || disposed_) return;
    setBusy(false);
    // The query, filter or selection has changed since this request was sent, so its result,
    // success or failure, is discarded and a new one is asked for.
    if (pendingSelection_ || pendingReload_) {
        load();
        return;
    }
    if (!result) {
        // The query, filter and offset survive a failure, so Refresh asks for the same page again.
        entries_.clear();
        more_ = false;
        if (isUnknownCheckpoint(result.error())) {
            // The unknown id is forgotten so that the next refresh does not ask for it and fail
            // again; after other failures the id is kept and retried.
            selectedID_.reset();
            status_ = kUnavailableRefresh;
        } else {
            status_ = std::string(kLoadFailed) + errorMessage(result.error());
        }
    } else {
        const auto& reply = *result;
        entries_.clear();
        if (const auto* page = jsonArray(reply, "checkpoints"))
            entries_.assign(page->begin(), page->end());
        // The engine may answer with another page than the one asked for, so its offset is adopted
        // before the range, the total and the paging buttons are worked out from it.
        if (const auto replied = jsonInteger(reply, "offset")) offset_ = *replied;
        const auto count = static_cast<std::int64_t>(entries_.size());
        const auto total = jsonInteger(reply, "total").value_or(offset_ + count);
        if (!entries_.empty()) {
            // Offsets start at 0 but the text counts from 1: offset 50 with 50 entries and a total
            // of 120 reads "51–100 of 120". Without a total, the end of this page stands in for
            // it.
            status_ = std::to_string(offset_ + 1) + "–" + std::to_string(offset_ + count) + " of " +
                      std::to_string(total) + " · Newest first";
        } else if (!query_.empty()) {
            // The search is tested before the filter, so an empty search under "Flagged" is
            // reported as no match, not as having no flags.
            status_ = kNoMatch;
        } else if (filter() == "flagged") {
            status_ = kNoFlags;
        } else if (filter() == "safety") {
            status_ = kNoSafety;
        } else {
            status_ = kNoHistory;
        }
        more_ = jsonBool(reply, "more").value_or(false);
    }
    // Reload the table with nothing selected.
    selectedRow_.reset();
    if (!entries_.empty()) {
        std::size_t row = 0;
        if (sent) {
            const auto found = std::ranges::find_if(entries_, [&](const Json& entry) {
                const auto* id = jsonText(entry, "id");
                return id && *id == *sent;
            });
            // The requested checkpoint is not on the page. The rows stay listed, but none is
            // selected in its place, so that flag or restore cannot land on a checkpoint that was
            // not asked for.
            if (found == entries_.end()) {
                selectedID_.reset();
                status_ = kUnavailableChoose;
                selectionChanged();
                setBusy(false);
                changed();
                return;
            }
            row = static_cast<std::size_t>(found - entries_.begin());
        }
        selectedRow_ = row;
    }
    // This stores the chosen row's id in selectedID_, so a later refresh stays on that checkpoint
    // even when it was picked just for being first.
    selectionChanged();
    // The earlier call worked with the old rows, offset and more_, so the controls are computed
    // again from the new ones.
    setBusy(false);
    changed();
}

// --- Enabled states --------------------------------------------------------------------------

void CheckpointBrowserModel::setBusy(bool busy) {
    busy_ = busy;
    if (busy) {
        controls_ = Controls{};
        return;
    }
    // A reload that is due makes the rows on show outdated, so the controls stay off even though
    // no request is running.
    const bool ready = !pendingReload_;
    const bool selected = selectedEntry() != nullptr;
    controls_.table = ready;
    controls_.preview = ready && selected && canRestore();
    controls_.flag = ready && selected;
    controls_.copyRevision = ready && selected;
    controls_.latest = ready && offset_ > 0;
    controls_.previous = ready && offset_ > 0;
    controls_.next = ready && more_;
}

// To be called when the answer of canRestore() changes, as the preview button and its tooltip are
// computed on demand and would otherwise keep the old answer.
void CheckpointBrowserModel::restoreAvailabilityChanged() {
    if (disposed_) return;
    selectionChanged();
    changed();
}

// Brings the details, flag title, tooltip and entry buttons in line with selectedRow_, and records
// the row's id for the next load.
void CheckpointBrowserModel::selectionChanged() {
    const auto* entry = selectedEntry();
    if (!entry) {
        controls_.preview = false;
        controls_.flag = false;
        controls_.copyRevision = false;
        details_ = kNoSelectionDetails;
        return;
    }
    // While a reload is due, selectedID_ must stay cleared. Otherwise a row of the old page would
    // be requested under the new search or filter, where it may not exist.
    if (!pendingReload_) {
        const auto* id = jsonText(*entry, "id");
        selectedID_ = id ? std::optional<std::string>(*id) : std::nullopt;
    }
    const auto files = jsonInteger(*entry, "files").value_or(0);
    const auto commit = textOr(*entry, "commit", "");
    const std::string contents = holdsNoWorkspace(*entry)
                                     ? std::string(kNoWorkspaceDetails)
                                     : std::to_string(files) + (files == 1 ? " file" : " files") + " in snapshot";
    details_ = checkpointMomentTitle(*entry) + " · " + timeText(*entry, detailTime_) + "\n" +
               textOr(*entry, "label", "Checkpoint") + "\n" + contents +
               " · Local checkpoint revision " + std::string(prefixGraphemes(commit, 8)) + "\n" +
               std::string(kExcluded);
    flagTitle_ = jsonBool(*entry, "flagged").value_or(false) ? "Unflag" : "Flag";
    const bool idle = !busy_ && !pendingReload_;
    const bool restorable = canRestore();
    controls_.flag = idle;
    controls_.copyRevision = idle;
    controls_.preview = idle && restorable;
    previewToolTip_ = restorable ? kMayRestore : kMayNotRestore;
}

// --- Paging, search and filter ---------------------------------------------------------------

void CheckpointBrowserModel::older() {
    if (busy_ || !more_) return;
    // The selected checkpoint belongs to the page being left; without an id the load selects the
    // first row of the new page. newer() and newest() do the same.
    selectedID_.reset();
    offset_ += kPageStep;
    load();
}

void CheckpointBrowserModel::newer() {
    if (busy_ || offset_ <= 0) return;
    selectedID_.reset();
    // The offset may have come from a reply and be smaller than one step, so it is held at 0.
    offset_ = std::max<std::int64_t>(offset_ - kPageStep, 0);
    load();
}

void CheckpointBrowserModel::newest() {
    if (busy_) return;
    selectedID_.reset();
    offset_ = 0;
    load();
}

void CheckpointBrowserModel::searchEdited(std::string text) {
    if (disposed_) return;
    query_ = std::move(text);
    // The latest wish wins: typing drops a checkpoint that selectCheckpoint() left waiting, just
    // as that call clears the query.
    pendingSelection_.reset();
    selectedID_.reset();
    offset_ = 0;
    pendingReload_ = true;
    // Passes the current value on purpose: busy does not change, but the controls now take
    // pendingReload_ into account.
    setBusy(busy_);
    // Cancelling before scheduling restarts the wait on every edit, so quick typing leads to one
    // load rather than one for each letter.
    if (host_.cancelSearch) host_.cancelSearch();
    if (host_.scheduleSearch) host_.scheduleSearch();
    changed();
}

void CheckpointBrowserModel::changeFilter(int index) {
    if (disposed_) return;
    filterIndex_ = std::max(index, 0);
    if (host_.cancelSearch) host_.cancelSearch();
    pendingSelection_.reset();
    selectedID_.reset();
    offset_ = 0;
    pendingReload_ = true;
    load();
    // While a request is in flight the reload waits for it; the controls show that it is due.
    if (busy_) changed();
}

void CheckpointBrowserModel::selectRow(std::optional<std::size_t> row) {
    if (disposed_) return;
    // A row outside the page, for example one reported just as the table shrinks, counts as no
    // selection.
    selectedRow_ = row && *row < entries_.size() ? row : std::nullopt;
    selectionChanged();
    changed();
}

// --- Flag and copy ---------------------------------------------------------------------------

void CheckpointBrowserModel::toggleFlag() {
    const auto* entry = selectedEntry();
    const auto* id = entry ? jsonText(*entry, "id") : nullptr;
    // The disabled button is not enough of a guard, because navigateProbe() calls this directly.
    if (!id || busy_ || pendingReload_ || disposed_) return;
    const auto flagged = jsonBool(*entry, "flagged");
    const bool wasFlagged = flagged.value_or(false);
    const auto generation = generation_;
    setBusy(true);
    std::weak_ptr<CheckpointBrowserModel> weak = weak_from_this();
    changed();
    // The engine is told the wanted state, not to toggle: an entry flagged now, true, is sent
    // false, and one without the field is sent true.
    send("checkpoint.flag", {{"id", *id}, {"flagged", !wasFlagged}},
         [weak, generation, wasFlagged](RequestResult result) {
             if (const auto self = weak.lock())
                 self->flagReplied(generation, wasFlagged, std::move(result));
         });
}

// Shared first step of the flag and preview replies. True means the caller goes on with a
// successful result; on false everything has been dealt with here, and the caller must return
// without touching the state.
bool CheckpointBrowserModel::actionSucceeded(std::uint64_t generation,
                                             const RequestResult& result) {
    if (generation != generation_ || disposed_) return false;
    setBusy(false);
    // A selection or reload asked for meanwhile takes over from the reply.
    if (pendingSelection_ || pendingReload_) {
        load();
        return false;
    }
    if (!result) {
        status_ = errorMessage(result.error());
        selectionChanged();
        changed();
        return false;
    }
    return true;
}

void CheckpointBrowserModel::flagReplied(std::uint64_t generation, bool wasFlagged,
                                         RequestResult result) {
    if (!actionSucceeded(generation, result)) return;
    // An entry unflagged under "Flagged" leaves the list: the new first row is selected.
    if (filter() == "flagged" && wasFlagged) selectedID_.reset();
    // The list is fetched again instead of editing the entry in place, so the flag on show is the
    // one the engine recorded.
    load();
}

void CheckpointBrowserModel::copySelectedRevision() {
    const auto* entry = selectedEntry();
    const auto* commit = entry ? jsonText(*entry, "commit") : nullptr;
    if (busy_ || pendingReload_ || !commit || disposed_) return;
    // The whole revision is copied, although the details show just its first 8 characters.
    if (host_.copy) host_.copy(*commit);
    status_ = kCopied;
    changed();
}

// --- Review and restore ----------------------------------------------------------------------

void CheckpointBrowserModel::review() {
    const auto* entry = selectedEntry();
    const auto* id = entry ? jsonText(*entry, "id") : nullptr;
    // canRestore() is asked afresh, since the state behind the button may have changed since it
    // was last computed.
    if (!id || busy_ || pendingReload_ || disposed_ || !canRestore()) return;
    const auto generation = generation_;
    setBusy(true);
    status_ = kComparing;
    std::weak_ptr<CheckpointBrowserModel> weak = weak_from_this();
    changed();
    send("checkpoint.preview", {{"id", *id}},
         [weak, generation, entry = *entry, id = *id](RequestResult result) {
             if (const auto self = weak.lock())
                 self->previewReplied(generation, entry, id, std::move(result));
         });
}

// The entry and id are the copies taken when the comparison was requested. The selection may have
// moved since, and the sheet must describe the checkpoint that the token belongs to.
void CheckpointBrowserModel::previewReplied(std::uint64_t generation, Json entry, std::string id,
                                            RequestResult result) {
    if (!actionSucceeded(generation, result)) return;
    selectionChanged();
    const auto* token = jsonText(*result, "token");
    if (!token || !hostVisible()) {
        changed();
        return;
    }
    // Stored before beginReview() is called, so a host that answers within that call finds the
    // review it is answering.
    review_ = PendingReview{generation, std::move(id), *token};
    status_ = kReviewing;
    changed();
    if (host_.beginReview) host_.beginReview(checkpointReview(entry, *result));
}

// Ends an open review from code rather than by the user's click; with none open, the host is not
// asked to dismiss anything.
void CheckpointBrowserModel::endSheet(int response) {
    if (!review_) return;
    if (host_.dismissReview) host_.dismissReview();
    reviewAnswered(response);
}

void CheckpointBrowserModel::reviewAnswered(int response) {
    if (!review_) return;
    // The review is taken out before anything else happens, so a second answer, from the host or
    // from endSheet(), finds none and a token starts at most one restore.
    const auto pending = std::move(*review_);
    review_.reset();
    // A review opened at generation 4 is void once a load has made it 5, even if the answer is to
    // restore. Any response other than kRestoreResponse counts as a cancel.
    if (response != kRestoreResponse || disposed_ || pending.generation != generation_) return;
    setBusy(true);
    status_ = kRestoring;
    changed();
    if (!services_.restore) {
        restoreDone(pending.generation, std::unexpected(std::string(kWorkspaceClosedText)));
        return;
    }
    std::weak_ptr<CheckpointBrowserModel> weak = weak_from_this();
    services_.restore(
        pending.id, pending.token,
        [weak, generation = pending.generation](std::expected<void, std::string> out) {
            if (const auto self = weak.lock()) self->restoreDone(generation, out);
        });
}

// On failure the window stays open with the reason in the status line; on success it closes. The
// controls are brought up to date first in both cases.
void CheckpointBrowserModel::restoreDone(std::uint64_t generation,
                                         std::expected<void, std::string> outcome) {
    if (generation != generation_ || disposed_) return;
    setBusy(false);
    if (!outcome) {
        status_ = outcome.error();
        selectionChanged();
        changed();
        return;
    }
    selectionChanged();
    changed();
    if (host_.close) host_.close();
}

// --- The workspace window's calls ------------------------------------------------------------

void CheckpointBrowserModel::selectCheckpoint(const std::string& id) {
    if (disposed_) return;
    if (host_.cancelSearch) host_.cancelSearch();
    query_.clear();
    filterIndex_ = 0;
    offset_ = 0;
    pendingReload_ = false;
    endSheet(kCancelResponse);
    if (busy_) {
        // The load cannot start yet, so the id waits here, and a later call replaces an earlier
        // one.
        pendingSelection_ = id;
        changed();
        return;
    }
    selectedID_ = id;
    load();
}

// Unlike dispose(), this leaves the services in place, so the model can load again afterwards.
// Requests already sent are not cancelled; their replies are dropped by the raised generation.
void CheckpointBrowserModel::willClose() {
    if (host_.cancelSearch) host_.cancelSearch();
    ++generation_;
    busy_ = false;
    pendingReload_ = false;
    pendingSelection_.reset();
    endSheet(kCancelResponse);
}

void CheckpointBrowserModel::dispose() {
    if (disposed_) return;
    if (host_.cancelSearch) host_.cancelSearch();
    ++generation_;
    busy_ = false;
    pendingReload_ = false;
    // Runs before the services are released; the open sheet is answered with a cancel, so this
    // cannot start a restore.
    endSheet(kCancelResponse);
    disposed_ = true;
    services_ = {};
}

// --- Probe hooks -----------------------------------------------------------------------------

Json CheckpointBrowserModel::diagnostics(bool visible) const {
    const auto* entry = selectedEntry();
    const auto* id = entry ? jsonText(*entry, "id") : nullptr;
    return Json{{"count", entries_.size()},
                {"visible", visible},
                {"status", status_},
                {"selected", id ? *id : std::string()},
                {"offset", offset_},
                {"restoreEnabled", controls_.preview},
                {"filter", filter()},
                {"query", query_},
                {"newestEnabled", controls_.latest}};
}

void CheckpointBrowserModel::navigateProbe(const std::string& step) {
    constexpr std::string_view kSearch = "search:";
    if (step == "refresh") {
        load();
    } else if (step == "flag") {
        toggleFlag();
    } else if (step == "all" || step == "flagged" || step == "safety") {
        changeFilter(step == "flagged" ? 1 : step == "safety" ? 2 : 0);
    } else if (step == "newest") {
        newest();
    } else if (step.starts_with(kSearch)) {
        searchEdited(step.substr(kSearch.size()));
        // The search that searchEdited() has just scheduled is cancelled and run at once, so the
        // probe does not wait for the delay or load twice.
        if (host_.cancelSearch) host_.cancelSearch();
        load();
    } else if (step == "review") {
        // Picks the first listed entry taken before a message; if the page has none, the current
        // selection is reviewed.
        const auto before = std::ranges::find_if(entries_, [](const Json& entry) {
            const auto* moment = jsonText(entry, "moment");
            return moment && *moment == "before";
        });
        if (before != entries_.end())
            selectRow(static_cast<std::size_t>(before - entries_.begin()));
        review();
    } else if (step == "review-selected") {
        review();
    } else if (step == "restore") {
        endSheet(kRestoreResponse);
    } else if (step == "close") {
        endSheet(kCancelResponse);
        if (host_.close) host_.close();
    }
}

// --- Rows ------------------------------------------------------------------------------------

std::string CheckpointBrowserModel::rowTitle(std::size_t row) const {
    if (row >= entries_.size()) return {};
    return textOr(entries_[row], "label", "Checkpoint");
}

std::string CheckpointBrowserModel::rowSubtitle(std::size_t row) const {
    if (row >= entries_.size()) return {};
    return checkpointMomentTitle(entries_[row]) + " · " + timeText(entries_[row], rowTime_);
}

bool CheckpointBrowserModel::rowFlagged(std::size_t row) const {
    return row < entries_.size() && jsonBool(entries_[row], "flagged").value_or(false);
}

} // namespace vaveviv::core
