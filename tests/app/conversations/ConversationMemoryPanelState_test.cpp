// ctest-labels: s19
// What the memory window shows in each situation of its editor, its texts, the category map
// and the probe's report.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/conversations/ConversationMemoryPanelState.hpp"
#include "conversations/ConversationMemoryTestSupport.hpp"

namespace {

using vaveviv::core::ConversationMemoryPanelState;
using vaveviv::core::Json;
using vaveviv::testing::memoryEntry;
using vaveviv::testing::MemoryHarness;
using Panel = ConversationMemoryPanelState;

// The date formatter is a stub: it writes "D" and the milliseconds, so the expected metadata
// depends on no time zone or locale. An entry updated at 1700000000000.0 shows as
// "D1700000000000".
Panel panelOf(const MemoryHarness& h) {
    // The cast to an integer matters, because std::to_string on the double itself would add six
    // decimals.
    return Panel::of(*h.state, [](double ms) { return "D" + std::to_string(std::int64_t(ms)); });
}

// Titles and indexes fall back differently for an unknown key: the title becomes "Other", while
// the index becomes 0, the place of "fact". A caller that turns such an index back into a key
// therefore gets "fact" and not the key it started with.
TEST(ConversationMemoryPanelState, Categories) {
    using vaveviv::core::categoryIndex;
    using vaveviv::core::categoryKey;
    using vaveviv::core::categoryTitle;
    EXPECT_EQ(categoryTitle("fact"), "Fact");
    EXPECT_EQ(categoryTitle("rule"), "Rule or preference");
    EXPECT_EQ(categoryTitle("troubleshooting"), "Troubleshooting");
    EXPECT_EQ(categoryTitle("ki"), "Knowledge");
    // "preference" stands for any unknown key here; the word occurs in the title of "rule" but is
    // not itself a key.
    EXPECT_EQ(categoryTitle("preference"), "Other");
    EXPECT_EQ(categoryIndex("ki"), 3u);
    EXPECT_EQ(categoryIndex("preference"), 0u);
    // A negative index gives the first key instead of reaching outside the list.
    EXPECT_EQ(categoryKey(-1), "fact");
    EXPECT_EQ(categoryKey(1), "rule");
}

// The arguments are the total, the offset, the number of entries on the page and the limited flag.
// The range runs from offset + 1 to offset + entries: with offset 50 and 20 entries that is 51 to
// 70. A total of zero shows no range at all.
TEST(ConversationMemoryPanelState, CountTexts) {
    using vaveviv::core::memoryCountText;
    EXPECT_EQ(memoryCountText(0, 0, 0, false), "0 memories");
    EXPECT_EQ(memoryCountText(123, 0, 50, false), "1–50 of 123");
    EXPECT_EQ(memoryCountText(70, 50, 20, true), "51–70 of 70 · limited search");
    EXPECT_EQ(vaveviv::core::removeConfirmationMessage("k"), "Remove “k” from memory?");
}

// Each situation of the editor as the panel shows it.
TEST(ConversationMemoryPanelState, Situations) {
    // The cases fill these flags by position, so the order here must match every brace list below.
    // A flag added in the middle shifts the later values without a compile error, and one left out
    // at the end silently becomes false.
    struct Expect {
        bool nameEditable, nameEnabled, contentEditable, search, list, add, refresh, save, remove,
            discard, copy, compareRow, comparison, edited;
    };
    // `setUp` drives a fresh harness into the situation; the panel is built once afterwards, so
    // only the final state is compared.
    struct Case {
        const char* name;
        std::function<void(MemoryHarness&)> setUp;
        Expect expect;
        std::string status;
        std::string availability;
        std::string metadata;
    };
    // Leaves one editable entry listed and opened with nothing pending, which is the starting
    // point of the cases that edit, save or create.
    const auto browse = [](MemoryHarness& h) { h.browse({memoryEntry(1, "a", "one")}); };
    const std::vector<Case> cases = {
        {"loading a page",
         [](MemoryHarness& h) { h.state->load(std::nullopt, 0, std::nullopt); },
         {false, false, false, true, false, false, false, false, false, false, false, false, false,
          false},
         "Loading conversation memory…",
         "",
         ""},
        {"reading an entry",
         [](MemoryHarness& h) {
             // Only the page is answered. The state then asks for the first entry by itself, and
             // that open request is what keeps the panel in "Loading memory…".
             h.state->load(std::nullopt, 0, std::nullopt);
             h.replyLast(h.page({memoryEntry(1, "a", "one")}));
         },
         {false, false, false, true, false, false, false, false, false, false, false, false, false,
          false},
         "Loading memory…",
         "",
         ""},
        {"empty page",
         [](MemoryHarness& h) { h.browse({}); },
         {false, false, false, true, true, true, true, false, false, false, false, false, false,
          false},
         std::string(MemoryHarness().state->kEmptyText),
         "",
         ""},
        {"viewing",
         browse,
         {false, true, true, true, true, true, true, false, true, false, true, false, false, false},
         "Changes apply to future instructions in this conversation.",
         "",
         "Saved D1700000000000"},
        {"creating",
         [&](MemoryHarness& h) {
             // This is the one situation where the name can be edited. Nothing has been typed yet,
             // so save and discard stay off and the list can still be used.
             browse(h);
             h.state->newEntry();
         },
         {true, true, true, true, true, true, true, false, false, false, false, false, false,
          false},
         "Give this memory a name and write what ZIVI should remember.",
         "",
         "New memory · Not saved"},
        {"editing",
         [&](MemoryHarness& h) {
             // Key and category stay as they were and only the value differs, which is enough to
             // count as edited. Search, list, add, refresh and remove then stay off until the
             // draft is saved or discarded.
             browse(h);
             h.state->edit("a", "two", "fact");
         },
         {false, true, true, false, false, false, false, true, false, true, true, false, false,
          true},
         "Save or discard changes before selecting another memory.",
         "",
         "Opened version saved D1700000000000"},
        {"saving",
         [&](MemoryHarness& h) {
             browse(h);
             h.state->edit("a", "two", "fact");
             // The save request is left unanswered on purpose; answering it would end the
             // situation under test.
             h.state->save();
         },
         {false, true, false, false, false, false, false, false, false, false, true, false, false,
          true},
         "Saving memory…",
         "",
         "Opened version saved D1700000000000"},
        {"conflict",
         [&](MemoryHarness& h) {
             browse(h);
             h.state->edit("a", "two", "fact");
             h.state->save();
             // The "MEMORY_CHANGED" code at the start of the failure text is what makes this a
             // conflict. The draft is kept, save stays off and the compare row appears.
             h.failLast("MEMORY_CHANGED: x");
         },
         {false, true, false, false, false, false, false, false, false, true, true, true, false,
          true},
         std::string(MemoryHarness().state->kConflictText),
         "",
         "Opened version saved D1700000000000"},
        {"reviewing",
         [&](MemoryHarness& h) {
             browse(h);
             h.state->edit("a", "two", "fact");
             h.state->save();
             h.failLast("MEMORY_CHANGED: x");
             h.state->reviewSaved();
             // The saved version differs from the draft in value and category and is not editable,
             // yet it can still be compared.
             auto saved = memoryEntry(1, "a", "three", false, "rule");
             // A time of its own shows which version the metadata describes: "D5000" can come only
             // from the compared one, since the opened one has 1700000000000.
             saved["updatedAt"] = 5000;
             h.replyLast(h.readReply(saved));
         },
         {false, true, false, false, false, false, false, false, false, true, true, false, true,
          true},
         std::string(MemoryHarness().state->kCompareText),
         "",
         "Compared version saved D5000"},
        {"uncertain",
         [&](MemoryHarness& h) {
             browse(h);
             h.state->edit("a", "two", "fact");
             h.state->save();
             // Without a known code, the outcome of the save is unclear. The panel puts the
             // failure text before its own advice, and save stays off so that the draft is not
             // simply sent again.
             h.failLast("lost");
         },
         {false, true, false, false, false, false, false, false, false, true, true, false, false,
          true},
         "lost Your draft is preserved. Discard and refresh before trying again.",
         "",
         "Opened version saved D1700000000000"},
        {"unavailable",
         [&](MemoryHarness& h) {
             browse(h);
             h.state->edit("a", "two", "fact");
             // The state asks for availability through a function, so flipping the flag after the
             // edit is enough. The status keeps its editing text, because the reason is shown
             // separately in `availability`.
             h.available = false;
         },
         {false, true, false, false, false, false, false, false, false, true, true, false, false,
          true},
         "Save or discard changes before selecting another memory.",
         std::string(Panel::kUnavailableText),
         "Opened version saved D1700000000000"},
        {"read-only",
         [&](MemoryHarness& h) {
             browse(h);
             // Reading still works without write access: search, list, refresh and copy stay on,
             // while add, save, remove and editing go off.
             h.writable = false;
         },
         {false, true, false, true, true, false, true, false, false, false, true, false, false,
          false},
         "Changes apply to future instructions in this conversation.",
         std::string(Panel::kReadOnlyText),
         "Saved D1700000000000"},
        {"error",
         [](MemoryHarness& h) {
             h.state->load(std::nullopt, 0, std::nullopt);
             // A failed first load leaves nothing open but turns refresh back on, so the user can
             // try again.
             h.failLast("The engine is busy.");
         },
         {false, false, false, true, true, true, true, false, false, false, false, false, false,
          false},
         "The engine is busy.",
         "",
         ""},
    };
    for (const auto& c : cases) {
        MemoryHarness h;
        c.setUp(h);
        const auto p = panelOf(h);
        const auto& e = c.expect;
        // Each row holds a label, the actual value and the expected one, so a failure names the
        // flag. The category has no flag of its own in `Expect`: it must follow `contentEditable`
        // in every case.
        const std::vector<std::pair<const char*, std::pair<bool, bool>>> checks = {
            {"nameEditable", {p.nameEditable, e.nameEditable}},
            {"nameEnabled", {p.nameEnabled, e.nameEnabled}},
            {"contentEditable", {p.contentEditable, e.contentEditable}},
            {"categoryEnabled", {p.categoryEnabled, e.contentEditable}},
            {"search", {p.searchEnabled, e.search}},
            {"list", {p.listSelectable, e.list}},
            {"add", {p.addEnabled, e.add}},
            {"refresh", {p.refreshEnabled, e.refresh}},
            {"save", {p.saveEnabled, e.save}},
            {"remove", {p.removeEnabled, e.remove}},
            {"discard", {p.discardEnabled, e.discard}},
            {"copy", {p.copyEnabled, e.copy}},
            {"compareRow", {p.compareActionsShown, e.compareRow}},
            {"comparison", {p.comparisonShown, e.comparison}},
            {"edited", {p.edited, e.edited}},
        };
        for (const auto& [what, values] : checks)
            EXPECT_EQ(values.first, values.second) << c.name << ": " << what;
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_EQ(p.availability, c.availability) << c.name;
        EXPECT_EQ(p.metadata, c.metadata) << c.name;
        // No case starts beyond offset 0 or reports more entries, so both paging buttons must be
        // off throughout.
        EXPECT_FALSE(p.previousEnabled) << c.name;
        EXPECT_FALSE(p.nextEnabled) << c.name;
    }
}

// The minimum height grows from 440 to 600 only while the two versions are compared, and returns
// to 440 once one is chosen.
TEST(ConversationMemoryPanelState, ReviewTextsAndMinimumHeight) {
    MemoryHarness h;
    h.browse({memoryEntry(1, "a", "one", true, "custom")});
    EXPECT_EQ(panelOf(h).categoryIndex, 0u); // an unknown category shows "Fact"
    EXPECT_EQ(panelOf(h).minimumHeight, 440);
    h.state->edit("a", "two", "ki");
    h.state->save();
    h.failLast("MEMORY_CHANGED: x");
    EXPECT_TRUE(panelOf(h).compareEnabled);
    h.state->reviewSaved();
    // The unknown category appears as "Other" in the heading, although the selection above shows
    // index 0 for it. "three" is shorter than the 40-character preview, so preview and value are
    // the same text here.
    h.replyLast(h.readReply(memoryEntry(1, "a", "three", false, "custom")));
    const auto p = panelOf(h);
    EXPECT_EQ(p.draftHeading, "Your draft · Knowledge");
    EXPECT_EQ(p.savedHeading, "Saved version · Other · Read-only excerpt");
    EXPECT_EQ(p.savedContent, "three");
    EXPECT_EQ(p.minimumHeight, 600);
    EXPECT_TRUE(p.useSavedEnabled);
    EXPECT_FALSE(p.keepDraftEnabled); // the saved version is read-only
    // Taking the saved version ends the comparison, so the draft heading becomes the plain
    // question again.
    h.state->useSavedVersion();
    EXPECT_EQ(panelOf(h).minimumHeight, 440);
    EXPECT_EQ(panelOf(h).draftHeading, "What should ZIVI remember?");
}

TEST(ConversationMemoryPanelState, PagingFollowsTheReply) {
    MemoryHarness h;
    h.state->load(std::nullopt, 50, std::nullopt);
    std::vector<Json> twenty;
    // The entries share a key and differ only in their identifiers, which are made from the seed.
    for (int i = 0; i < 20; ++i) twenty.push_back(memoryEntry(i, "k", "v"));
    h.replyLast(h.page(twenty, 50, 70, false, true));
    // The first entry is requested after the page, so it must be answered too before the panel is
    // at rest.
    h.replyLast(h.readReply(memoryEntry(0, "k", "v")));
    auto p = panelOf(h);
    EXPECT_EQ(p.count, "51–70 of 70 · limited search");
    // Offset 50 means there is an earlier page; `more` was false in the reply, so there is no
    // later one.
    EXPECT_TRUE(p.previousEnabled);
    EXPECT_FALSE(p.nextEnabled);
}

TEST(ConversationMemoryPanelState, DiagnosticsHaveExactlyTheirKeys) {
    MemoryHarness h;
    h.browse({memoryEntry(1, "Native fixture preference", "value")});
    vaveviv::core::ConversationMemoryScreenFacts screen;
    auto report = vaveviv::core::conversationMemoryDiagnostics(*h.state, screen);
    // The size check catches a key too many, and the loop below catches a missing one.
    EXPECT_EQ(report.size(), 16u);
    for (const auto key : vaveviv::core::kConversationMemoryDiagnosticsKeys)
        EXPECT_TRUE(report.contains(std::string(key))) << key;
    EXPECT_EQ(report["visible"], false);
    EXPECT_EQ(report["frameWidth"], 0);
    // JSON equality treats 0 and 0.0 as equal, so the integer type needs its own check.
    EXPECT_TRUE(report["frameWidth"].is_number_integer());
    EXPECT_EQ(report["selected"], "Native fixture preference");
    EXPECT_EQ(report["count"], 1);
    EXPECT_EQ(report["focus"], "other");
    screen.panel = true;
    screen.visible = true;
    screen.frameWidth = 640;
    screen.focus = "draft";
    report = vaveviv::core::conversationMemoryDiagnostics(*h.state, screen);
    EXPECT_EQ(report["visible"], true);
    EXPECT_EQ(report["frameWidth"], 640.0);
    EXPECT_EQ(report["focus"], "draft");
}

} // namespace
