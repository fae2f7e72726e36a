/*
 * Keeps the state behind the Up Next list and its edit sheet as plain values, so a view only has
 * to draw them. For the list, update stores what it is passed and tells whether to rebuild, rows
 * turns it into display text, and entry maps a button's id back to its instruction. For the sheet,
 * availability is derived afresh from the stored text and flags, and a save runs from beginSave to
 * saveFinished, with editing and closing locked in between.
 */
#include "VavevivCodeCore/drafts/QueuedInstructionsList.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

bool QueuedInstructionsList::update(const std::vector<QueuedInstruction>& entries, bool enabled,
                                    bool editing, bool removing, const std::set<std::string>& busy,
                                    bool hasViews) {
    // Without views the comparison is skipped, so the first update answers true even for an empty
    // queue that matches the defaults.
    if (hasViews && entries == entries_ && enabled == enabled_ && editing == editing_ &&
        removing == removing_ && busy == busy_)
        return false;
    entries_ = entries;
    enabled_ = enabled;
    editing_ = editing;
    removing_ = removing;
    busy_ = busy;
    return true;
}

std::vector<QueuedInstructionsList::Row> QueuedInstructionsList::rows() const {
    std::vector<Row> rows;
    rows.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        // Numbered by position, so the numbers close up when an entry leaves; the id is what stays
        // stable.
        const auto n = std::to_string(i + 1);
        const bool removingThis = busy_.contains(entry.id);
        Row row;
        row.id = entry.id;
        row.label = n + ". " + entry.text;
        row.toolTip = entry.text;
        row.accessibility = "Queued instruction " + n + ": " + entry.text;
        row.editAccessibility = "Edit queued instruction " + n;
        row.removeTitle = removingThis ? "Removing…" : "Remove";
        row.removeAccessibility = "Remove queued instruction " + n;
        row.enabled = enabled_ && !removingThis;
        row.editShown = editing_;
        row.removeShown = removing_;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<QueuedInstruction> QueuedInstructionsList::entry(const std::string& id) const {
    const auto found = std::ranges::find(entries_, id, &QueuedInstruction::id);
    if (found == entries_.end()) return std::nullopt;
    return *found;
}

// A fitting height of 60 gives 92 and is raised to 112; 100 gives 132.
int QueuedInstructionsList::preferredHeight(int fittingHeight) {
    return std::max(fittingHeight + 32, kMinimumHeight);
}

QueuedInstructionEditorState::QueuedInstructionEditorState(std::string text, std::int64_t limit,
                                                           std::string localeName)
    : text_(std::move(text)), limit_(limit), localeName_(std::move(localeName)) {}

void QueuedInstructionEditorState::textChanged(std::string text) {
    text_ = std::move(text);
    saveFailure_.reset();
}

bool QueuedInstructionEditorState::setUnavailable(const std::optional<std::string>& reason) {
    if (reason == unavailableReason_) return false;
    unavailableReason_ = reason;
    return true;
}

// Tests again what availability reports, because composing is known only at this moment. After a
// returned text saveFinished must follow, or the sheet stays locked.
std::optional<std::string> QueuedInstructionEditorState::beginSave(bool composing) {
    const auto trimmed = trimWhiteSpace(text_);
    const auto length = utf16Length(trimmed);
    // A negative limit counts as 0 and refuses all text; cast without the clamp it would become a
    // huge one.
    if (saving_ || unavailableReason_ || composing || trimmed.empty() ||
        length > static_cast<std::size_t>(std::max<std::int64_t>(limit_, 0)))
        return std::nullopt;
    saving_ = true;
    return std::string(trimmed);
}

void QueuedInstructionEditorState::saveFinished(const QueuedInstructionEditor::Outcome& outcome) {
    saving_ = false;
    if (!outcome) saveFailure_ = QueuedInstructionEditor::failureText(outcome.error());
}

QueuedInstructionEditorState::Availability QueuedInstructionEditorState::availability() const {
    const auto length = static_cast<std::int64_t>(utf16Length(trimWhiteSpace(text_)));
    Availability a;
    a.save = !saving_ && !unavailableReason_ && length >= 1 && length <= limit_;
    // Copy looks at the untrimmed text, so white space alone can be copied but not saved.
    a.copy = !text_.empty();
    a.cancel = !saving_;
    a.editable = !saving_;
    a.saveTitle = saving_ ? "Saving…" : "Save Changes";
    a.cancelTitle = unavailableReason_ ? "Close" : "Cancel";
    // A reason outranks a failed save, which outranks the length, so the text shown is what blocks
    // saving first.
    if (unavailableReason_)
        a.message = *unavailableReason_;
    else if (saveFailure_)
        a.message = *saveFailure_;
    else if (length > limit_)
        a.message = "Keep this instruction under " + formatGroupedInteger(limit_, localeName_) +
                    " characters. Your edit is preserved.";
    else
        a.message = kGuidance;
    return a;
}

} // namespace vaveviv::core
