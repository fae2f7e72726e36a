#pragma once
// What the conversation memory window shows for one editor state: which control is enabled,
// editable or shown, every label's text, the category pop-up's items, the edited mark and the
// minimum content size. The window applies it and adds nothing of its own, so every rule here
// is tested without a screen.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/conversations/ConversationMemoryModel.hpp"
#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"

namespace vaveviv::core {

struct ConversationMemoryCategory {
    std::string_view key;
    std::string_view title;
};

// The categories in pop-up order.
inline constexpr std::array<ConversationMemoryCategory, 4> kConversationMemoryCategories = {{
    {"fact", "Fact"},
    {"rule", "Rule or preference"},
    {"troubleshooting", "Troubleshooting"},
    {"ki", "Knowledge"},
}};

// The title of a category key; "Other" for a key outside the four.
std::string_view categoryTitle(std::string_view key);
// The pop-up index of a category key; the first item for a key outside the four.
std::size_t categoryIndex(std::string_view key);
// The key of a pop-up index; an index below 0 counts as 0.
std::string_view categoryKey(int index);

struct ConversationMemoryPanelState {
    static constexpr int kMinimumWidth = 640;
    static constexpr int kMinimumHeight = 440;
    static constexpr int kReviewMinimumHeight = 600;
    static constexpr std::string_view kTitlePrefix = "Conversation Memory — ";
    static constexpr std::string_view kUnavailableText =
        "Connection or conversation changed. Your draft stays here; switch back or reconnect to "
        "continue.";
    static constexpr std::string_view kReadOnlyText =
        "Read-only while ZIVI has work pending. Finish or stop work to edit memory.";
    static constexpr std::string_view kDraftHeading = "What should ZIVI remember?";
    static constexpr std::string_view kDiscardMessage = "Discard this memory draft?";
    static constexpr std::string_view kDiscardInformation =
        "Copy the draft first if you want to keep it.";
    static constexpr std::string_view kRemoveInformation =
        "ZIVI will stop including this entry in future instructions in this conversation. "
        "Earlier messages and checkpoints remain unchanged.";

    bool nameEditable = false;
    bool nameEnabled = false;
    bool contentEditable = false;
    bool categoryEnabled = false;
    bool searchEnabled = false;
    bool listSelectable = false; // the list accepts another row
    bool addEnabled = false;
    bool refreshEnabled = false;
    bool previousEnabled = false;
    bool nextEnabled = false;
    bool saveEnabled = false;
    bool removeEnabled = false;
    bool discardEnabled = false;
    bool copyEnabled = false;
    bool compareActionsShown = false;
    bool compareEnabled = false;
    bool comparisonShown = false;
    bool useSavedEnabled = false;
    bool keepDraftEnabled = false;
    bool edited = false; // the window's edited mark
    std::size_t categoryIndex = 0;
    std::string status;
    std::string availability; // hidden while empty
    std::string count;
    std::string draftHeading;
    // Only while a saved version is shown; otherwise the window keeps its last texts.
    std::string savedHeading;
    std::string savedContent;
    std::string metadata; // hidden while empty; its tool tip repeats it
    int minimumHeight = kMinimumHeight;

    // `format` writes a date in the medium date style and the short time style.
    static ConversationMemoryPanelState of(const ConversationMemoryState& state,
                                           const DateTimeFormatter& format);

    friend bool operator==(const ConversationMemoryPanelState&,
                           const ConversationMemoryPanelState&) = default;
};

// "0 memories", "1–50 of 123", "51–70 of 70 · limited search".
std::string memoryCountText(std::int64_t total, std::int64_t offset, std::size_t shown,
                            bool limited);
// "Remove “<key>” from memory?"
std::string removeConfirmationMessage(std::string_view key);
// What Copy Draft puts on the clipboard: the name, two line feeds, the content.
std::string copiedDraft(const ConversationMemoryState& state);
// Whether Down or Return in the search field moves to the list (they are consumed either way).
bool searchMovesToList(const ConversationMemoryState& state, std::size_t shownEntries);

// The probe's report of the window, with exactly these keys.
inline constexpr std::array<std::string_view, 16> kConversationMemoryDiagnosticsKeys = {
    "visible",  "count",        "selected",          "dirty",          "canSave",
    "message",  "value",        "editorWidth",       "frameWidth",     "frameHeight",
    "conflict", "savedVersion", "comparisonVisible", "comparisonFits", "draftViewportHeight",
    "focus"};

// What only the screen knows, for the probe's report.
struct ConversationMemoryScreenFacts {
    bool panel = false; // the panel exists
    bool visible = false;
    double editorWidth = 0;
    double frameWidth = 0;
    double frameHeight = 0;
    bool comparisonVisible = false;
    bool comparisonFits = false;
    std::optional<double> draftViewportHeight;
    std::string focus = "other"; // "list", "draft", "search" or "other"
};

Json conversationMemoryDiagnostics(const ConversationMemoryState& state,
                                   const ConversationMemoryScreenFacts& screen);

// The probe's fixed texts.
struct ConversationMemoryProbeTexts {
    static constexpr std::string_view kDraftKey = "Native fixture preference";
    static constexpr std::string_view kDraftValue =
        "Use clear names and preserve the conversation-first workflow.";
    static constexpr std::string_view kConflictDraft =
        "My reviewed draft: keep names clear and preserve the user's context.";
    static constexpr std::string_view kConflictSaved =
        "Newer saved preference: explain each change and keep existing behavior.";
};

} // namespace vaveviv::core
