/*
 * Turns one memory editor state into the texts and flags its window shows, and into a diagnostic
 * report. Nothing is kept between calls: `of` starts from a default panel value, copies the
 * state's answers into it and builds the labels with the category and count helpers. The report
 * reads the same editor state directly, not the panel value, and joins it with measurements the
 * caller took from the screen.
 */
#include "VavevivCodeCore/conversations/ConversationMemoryPanelState.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Format.hpp"

namespace vaveviv::core {

std::string_view categoryTitle(std::string_view key) {
    for (const auto& category : kConversationMemoryCategories)
        if (category.key == key) return category.title;
    return "Other";
}

// The fallback differs from categoryTitle: an unknown key such as "note" is titled "Other" but
// selects item 0, "Fact", because the pop-up has no item for it.
std::size_t categoryIndex(std::string_view key) {
    for (std::size_t i = 0; i < kConversationMemoryCategories.size(); ++i)
        if (kConversationMemoryCategories[i].key == key) return i;
    return 0;
}

std::string_view categoryKey(int index) {
    // Negatives must become 0 before the cast; -1 cast directly would turn into a huge value and
    // clamp to the last item. So -1 gives "fact", and 9 clamps to 3 and gives "ki".
    const auto at = index < 0 ? std::size_t{0} : static_cast<std::size_t>(index);
    return kConversationMemoryCategories[std::min(at, kConversationMemoryCategories.size() - 1)]
        .key;
}

std::string memoryCountText(std::int64_t total, std::int64_t offset, std::size_t shown,
                            bool limited) {
    // Without this return an empty result would read "1–0 of 0". It also leaves out the limited
    // search note.
    if (total == 0) return "0 memories";
    // `offset` counts the entries before this page, so offset 50 with 20 shown gives 51 and 70.
    std::string text = formatInteger(offset + 1) + "–" +
                       formatInteger(offset + static_cast<std::int64_t>(shown)) + " of " +
                       formatInteger(total);
    if (limited) text += " · limited search";
    return text;
}

std::string removeConfirmationMessage(std::string_view key) {
    return "Remove “" + std::string(key) + "” from memory?";
}

std::string copiedDraft(const ConversationMemoryState& state) {
    return state.key() + "\n\n" + state.value();
}

// Uses the same idle flag as listSelectable, so the keyboard does not enter a list that refuses
// another row.
bool searchMovesToList(const ConversationMemoryState& state, std::size_t shownEntries) {
    return state.idle() && shownEntries > 0;
}

ConversationMemoryPanelState ConversationMemoryPanelState::of(const ConversationMemoryState& s,
                                                              const DateTimeFormatter& format) {
    ConversationMemoryPanelState p;
    const bool available = s.available();
    const bool writable = s.writable();
    const bool dirty = s.dirty();
    const bool idle = s.idle();
    // A name can be typed only for a new memory; for a selected existing one the field is enabled
    // but not editable.
    p.nameEditable = s.canEdit() && s.creating();
    p.nameEnabled = s.creating() || s.selected().has_value();
    p.contentEditable = s.canEdit();
    p.categoryEnabled = s.canEdit();
    p.searchEnabled = available && !dirty && !s.saving() && !s.uncertain();
    p.listSelectable = idle;
    p.addEnabled = idle && writable;
    p.refreshEnabled = idle;
    p.previousEnabled = idle && s.offset() > 0;
    p.nextEnabled = idle && s.more();
    p.saveEnabled = s.canSave();
    p.removeEnabled = s.canRemove();
    // An uncertain save can be discarded even with no unsaved edits, but nothing can be discarded
    // while a save is running.
    p.discardEnabled = !s.saving() && (dirty || s.uncertain());
    p.copyEnabled = !s.value().empty();
    // These actions give way to the comparison itself once the saved version is present.
    p.compareActionsShown = s.conflict() && !s.savedVersion();
    p.compareEnabled = s.canReview();
    p.comparisonShown = s.savedVersion().has_value();
    p.useSavedEnabled = s.canUseSaved();
    p.keepDraftEnabled = s.canKeepDraft();
    p.edited = dirty || s.uncertain();
    // The qualification is required: inside this member function the plain name finds the data
    // member categoryIndex, which hides the free function.
    p.categoryIndex = vaveviv::core::categoryIndex(s.category());
    p.status = s.message();
    // Unavailable wins over read-only when both hold; with neither, the text stays empty.
    if (!available)
        p.availability = kUnavailableText;
    else if (!writable)
        p.availability = kReadOnlyText;
    p.count = memoryCountText(s.total(), s.offset(), s.entries().size(), s.limited());

    const auto& saved = s.savedVersion();
    if (saved) {
        p.draftHeading = "Your draft · " + std::string(categoryTitle(s.category()));
        p.savedHeading = "Saved version · " + std::string(categoryTitle(saved->category));
        if (!saved->editable) p.savedHeading += " · Read-only excerpt";
        p.savedContent = saved->value;
        p.minimumHeight = kReviewMinimumHeight;
    } else {
        p.draftHeading = kDraftHeading;
    }

    if (s.creating()) {
        p.metadata = "New memory · Not saved";
    } else {
        // During a comparison the date describes the saved version being compared, not the entry
        // that was opened. If there is no entry or it has no date, metadata stays empty.
        const auto& about = saved ? saved : s.selected();
        if (about && about->updatedAt) {
            const char* prefix = saved   ? "Compared version saved "
                                 : dirty ? "Opened version saved "
                                         : "Saved ";
            p.metadata = prefix + format(*about->updatedAt);
        }
    }
    return p;
}

// Missing values are written as empty strings or zeros instead of being left out, so the set of
// keys is the same in every state.
Json conversationMemoryDiagnostics(const ConversationMemoryState& state,
                                   const ConversationMemoryScreenFacts& screen) {
    const auto& saved = state.savedVersion();
    const auto& selected = state.selected();
    Json report = Json::object();
    report["visible"] = screen.panel && screen.visible;
    report["count"] = static_cast<std::int64_t>(state.entries().size());
    report["selected"] = selected ? selected->key : std::string();
    report["dirty"] = state.dirty();
    report["canSave"] = state.canSave();
    report["message"] = state.message();
    report["value"] = state.value();
    report["editorWidth"] = screen.editorWidth;
    if (screen.panel) {
        report["frameWidth"] = screen.frameWidth;
        report["frameHeight"] = screen.frameHeight;
    } else {
        report["frameWidth"] = 0;
        report["frameHeight"] = 0;
    }
    report["conflict"] = state.conflict();
    report["savedVersion"] = saved ? saved->value : std::string();
    report["comparisonVisible"] = screen.comparisonVisible;
    // Fitting, like visibility, is reported as true only if the panel exists.
    report["comparisonFits"] = screen.panel && screen.comparisonFits;
    if (screen.draftViewportHeight)
        report["draftViewportHeight"] = *screen.draftViewportHeight;
    else
        report["draftViewportHeight"] = 0;
    report["focus"] = screen.focus;
    return report;
}

} // namespace vaveviv::core
