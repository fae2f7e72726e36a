// ctest-labels: s19
// The Up Next list's rows and its no-op update, and the queued-instruction editor's
// availability, limit, refusals and failure texts.
#include <gtest/gtest.h>

#include "VavevivCodeCore/drafts/QueuedInstructionsList.hpp"

namespace {

using vaveviv::core::QueuedInstruction;
using vaveviv::core::QueuedInstructionEditorState;
using vaveviv::core::QueuedInstructionsList;

// Checks the two models behind Up Next: the list that turns queued instructions into rows, and the
// state of the editor for a single one. The list is driven through update(), which is given the
// entries, three flags, the ids being removed and whether views already exist, and answers whether
// the views must be rebuilt. The editor is read through availability(), which derives buttons and
// message from the text, the limit, a reason for being unavailable and the progress of a save.
// beginSave() starts a save and saveFinished() ends it; between them the editor stays locked.
TEST(QueuedInstructionsList, AnUnchangedUpdateLeavesTheViewsAlone) {
    QueuedInstructionsList list;
    const std::vector<QueuedInstruction> entries = {{"a", "one", 0}, {"b", "two", 2}};
    EXPECT_TRUE(list.update({}, false, false, false, {}, false)) << "the first build";
    EXPECT_TRUE(list.update(entries, true, true, true, {}, true));
    EXPECT_FALSE(list.update(entries, true, true, true, {}, true));
    EXPECT_TRUE(list.update(entries, true, true, true, {}, false)) << "no views yet";
    // From here the views exist, so each true must come from changed data: first the ids being
    // removed, then the second flag, then the revision of "a" going from 0 to 1.
    EXPECT_TRUE(list.update(entries, true, true, true, {"a"}, true));
    EXPECT_TRUE(list.update(entries, true, false, true, {"a"}, true));
    EXPECT_TRUE(list.update({{"a", "one", 1}, {"b", "two", 2}}, true, false, true, {"a"}, true))
        << "a new revision is a change";
}

TEST(QueuedInstructionsList, RowsNumberTheEntriesAndFollowFlagsAndRemovals) {
    QueuedInstructionsList list;
    // Only "b" is among the ids being removed, so its row alone turns to "Removing…" and is
    // disabled, while "a" stays usable.
    list.update({{"a", "one", 0}, {"b", "two", 0}}, true, true, false, {"b"}, false);
    EXPECT_EQ(list.guidance(), "These instructions run in order after the current task.");
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "1. one");
    EXPECT_EQ(rows[0].toolTip, "one");
    EXPECT_EQ(rows[0].accessibility, "Queued instruction 1: one");
    EXPECT_EQ(rows[0].editAccessibility, "Edit queued instruction 1");
    EXPECT_EQ(rows[1].removeAccessibility, "Remove queued instruction 2");
    EXPECT_EQ(rows[0].removeTitle, "Remove");
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_EQ(rows[1].removeTitle, "Removing…");
    EXPECT_FALSE(rows[1].enabled);
    EXPECT_TRUE(rows[0].editShown);
    EXPECT_FALSE(rows[0].removeShown);
    // Entries are found by id, not by position, and an unknown id gives an empty result.
    EXPECT_EQ(list.entry("b"), (QueuedInstruction{"b", "two", 0}));
    EXPECT_FALSE(list.entry("c"));

    list.update({}, true, true, true, {}, true);
    EXPECT_EQ(list.guidance(),
              "No instructions waiting. Send a follow-up while ZIVI works to add it here.");
    EXPECT_TRUE(list.rows().empty());
    // The two samples gain different amounts, 72 for 40 and 32 for 200, so a small input is raised
    // further than a plain margin would.
    EXPECT_EQ(QueuedInstructionsList::preferredHeight(40), 112);
    EXPECT_EQ(QueuedInstructionsList::preferredHeight(200), 232);
}

// The locale is pinned because the limit message groups its digits, as in 16,000, and the expected
// text would otherwise vary.
QueuedInstructionEditorState editor(std::string text, std::int64_t limit = 16000) {
    return QueuedInstructionEditorState(std::move(text), limit, "en_US");
}

TEST(QueuedInstructionEditorState, TheLimitCountsTheTrimmedTextInUtf16Units) {
    const std::string blanks = " \n\t ";
    // With four blank characters on each side the raw text is 16,008 units long; it fits only
    // because the blanks are trimmed before counting.
    auto fits = editor(blanks + std::string(16000, 'x') + blanks);
    EXPECT_TRUE(fits.availability().save);
    EXPECT_EQ(fits.availability().message, "Changes apply only while this instruction is waiting.");
    const auto sent = fits.beginSave(false);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, std::string(16000, 'x'));

    auto over = editor(blanks + std::string(16001, 'x') + blanks);
    EXPECT_FALSE(over.availability().save);
    EXPECT_EQ(over.availability().message,
              "Keep this instruction under 16,000 characters. Your edit is preserved.");
    EXPECT_FALSE(over.beginSave(false));

    // Counted as characters this would be exactly 8,000 and would pass; in UTF-16 units it is
    // 8,001.
    auto pairs = editor(std::string(7999, 'x') + "😀", 8000); // 7,999 + 2 units
    EXPECT_FALSE(pairs.availability().save);
}

TEST(QueuedInstructionEditorState, SavingIsRefusedWhenEmptyComposingUnavailableOrAlreadySaving) {
    // Blank text cannot be saved but can still be copied, as copying looks at the raw text; only a
    // truly empty editor loses Copy.
    auto blank = editor(" \n ");
    EXPECT_FALSE(blank.availability().save);
    EXPECT_TRUE(blank.availability().copy);
    EXPECT_EQ(blank.availability().message,
              "Changes apply only while this instruction is waiting.");
    EXPECT_FALSE(blank.beginSave(false));
    EXPECT_FALSE(editor("").availability().copy);

    auto composing = editor("text");
    // The argument says that an input method is still composing. The refusal must not leave the
    // editor in its saving state.
    EXPECT_FALSE(composing.beginSave(true));
    EXPECT_FALSE(composing.saving());

    auto twice = editor("text");
    ASSERT_TRUE(twice.beginSave(false));
    EXPECT_FALSE(twice.beginSave(false));
    const auto a = twice.availability();
    EXPECT_FALSE(a.save || a.cancel || a.editable);
    EXPECT_EQ(a.saveTitle, "Saving…");
    EXPECT_FALSE(twice.mayClose());
}

TEST(QueuedInstructionEditorState, AReasonTitlesCancelCloseAndBlocksSaving) {
    auto state = editor("text");
    const std::string gone = "This instruction is no longer waiting. Your edit is preserved; use "
                             "Copy Edit to keep it for a follow-up.";
    EXPECT_TRUE(state.setUnavailable(gone));
    EXPECT_FALSE(state.setUnavailable(gone)) << "unchanged";
    auto a = state.availability();
    EXPECT_EQ(a.cancelTitle, "Close");
    EXPECT_FALSE(a.save);
    EXPECT_EQ(a.message, gone);
    EXPECT_FALSE(state.beginSave(false));
    // Clearing the reason restores both Save and the Cancel title, so being unavailable is not
    // final.
    EXPECT_TRUE(state.setUnavailable(std::nullopt));
    a = state.availability();
    EXPECT_EQ(a.cancelTitle, "Cancel");
    EXPECT_TRUE(a.save);
}

TEST(QueuedInstructionEditorState, AFailedSaveKeepsTheTextUntilTheNextKeystroke) {
    auto state = editor("my edit");
    ASSERT_TRUE(state.beginSave(false));
    state.saveFinished(std::unexpected(std::string("This instruction is no longer waiting.")));
    EXPECT_FALSE(state.saving());
    auto a = state.availability();
    EXPECT_EQ(a.message, "This instruction is no longer waiting. Your edit is preserved here.");
    EXPECT_TRUE(a.save);
    EXPECT_EQ(a.saveTitle, "Save Changes");
    EXPECT_EQ(state.text(), "my edit");
    // The failure text lasts only until the text changes; then the ordinary message returns.
    state.textChanged("my edit!");
    EXPECT_EQ(state.availability().message,
              "Changes apply only while this instruction is waiting.");
}

} // namespace
