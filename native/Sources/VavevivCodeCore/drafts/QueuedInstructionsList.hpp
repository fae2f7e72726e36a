#pragma once
// The rules of the Up Next list and of the queued-instruction editor, without widgets: when an
// update changes nothing the list's views are left alone; what each entry's row and buttons
// show; and when the editor may save, what its message line reads and what it sends.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/drafts/QueuedInstructions.hpp"

namespace vaveviv::core {

class QueuedInstructionsList {
public:
    static constexpr int kWidth = 400;
    static constexpr int kMinimumHeight = 112;
    static constexpr int kTextWidth = 368;
    static constexpr std::string_view kHeading = "Up Next";
    static constexpr std::string_view kWaiting =
        "These instructions run in order after the current task.";
    static constexpr std::string_view kEmpty =
        "No instructions waiting. Send a follow-up while ZIVI works to add it here.";

    struct Row {
        std::string id;
        std::string label; // "<n>. <text>", shown in at most two lines
        std::string toolTip; // the whole text
        std::string accessibility;
        std::string editAccessibility;
        std::string removeTitle; // "Remove", or "Removing…" while its removal is in flight
        std::string removeAccessibility;
        bool enabled = false; // both buttons
        bool editShown = false;
        bool removeShown = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    // Stores the values and answers whether the views must be rebuilt: nothing changed and the
    // list already has views means no.
    bool update(const std::vector<QueuedInstruction>& entries, bool enabled, bool editing,
                bool removing, const std::set<std::string>& busy, bool hasViews);

    const std::vector<QueuedInstruction>& entries() const { return entries_; }
    std::string guidance() const { return std::string(entries_.empty() ? kEmpty : kWaiting); }
    std::vector<Row> rows() const;
    // The entry a button names, or nothing.
    std::optional<QueuedInstruction> entry(const std::string& id) const;
    // The popover's height for the content's fitting height.
    static int preferredHeight(int fittingHeight);

private:
    std::vector<QueuedInstruction> entries_;
    bool enabled_ = false;
    bool editing_ = false;
    bool removing_ = false;
    std::set<std::string> busy_;
};

// The editor of one waiting instruction's text.
class QueuedInstructionEditorState {
public:
    static constexpr std::string_view kGuidance =
        "Changes apply only while this instruction is waiting.";

    struct Availability {
        bool save = false;
        bool copy = false;
        bool cancel = true;
        bool editable = true;
        std::string saveTitle = "Save Changes";
        std::string cancelTitle = "Cancel";
        std::string message;
        friend bool operator==(const Availability&, const Availability&) = default;
    };

    // `localeName` groups the limit's digits ("16,000" in English); empty for the user's locale.
    QueuedInstructionEditorState(std::string text, std::int64_t limit, std::string localeName = {});

    // The text as edited (untrimmed); clears the last save failure.
    void textChanged(std::string text);
    // Answers whether the reason changed.
    bool setUnavailable(const std::optional<std::string>& reason);
    // The trimmed text to send, after which the editor is saving; nothing when saving is refused
    // (saving already, a reason, an input-method composition, empty or over the limit).
    std::optional<std::string> beginSave(bool composing);
    // The save's outcome; a failure keeps the text and shows why.
    void saveFinished(const QueuedInstructionEditor::Outcome& outcome);
    // Cancel, Escape and the close button do nothing while a save runs.
    bool mayClose() const { return !saving_; }

    Availability availability() const;
    const std::string& text() const { return text_; }
    std::int64_t limit() const { return limit_; }
    bool saving() const { return saving_; }
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }
    const std::optional<std::string>& saveFailure() const { return saveFailure_; }

private:
    std::string text_;
    std::int64_t limit_;
    std::string localeName_;
    bool saving_ = false;
    std::optional<std::string> unavailableReason_;
    std::optional<std::string> saveFailure_;
};

} // namespace vaveviv::core
