// ctest-labels: s19
// A turn receipt read tolerantly into its display values and summary line, and what the bar
// shows for it.
#include <clocale>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "VavevivCodeCore/transcript/TurnReceiptPresentation.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::TurnReceiptBarState;
using vaveviv::core::TurnReceiptPresentation;

// Mixes snake_case and camelCase keys on purpose, even between the two file entries, and gives one
// count as the float 4.0, so one receipt shows that both spellings and whole floats are read. The
// totals are 10 + 4 = 14 lines added and 1 + 2 = 3 removed.
Json example() {
    return Json{{"turn_id", "t-1"},
                {"posture", "full_access"},
                {"duration_ms", 4210},
                {"file_changes",
                 Json::array({{{"path", "a.txt"}, {"lines_added", 10}, {"lines_removed", 1}},
                              {{"path", "b.txt"}, {"linesAdded", 4.0}, {"linesRemoved", 2}}})},
                {"before_cas_id", "cas-1"},
                {"prefixStatus", "repinned:tools changed"},
                {"billing", {{"kind", "metered_usd"}, {"microdollars", 12345}}}};
}

TEST(TurnReceiptPresentation, ReadsTheExampleReceipt) {
    const auto p = TurnReceiptPresentation::parse(example());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->turnId, "t-1");
    EXPECT_EQ(p->postureLabel, "Full Access");
    EXPECT_EQ(p->filesChanged, 2);
    EXPECT_EQ(p->linesAdded, 14);
    EXPECT_EQ(p->linesRemoved, 3);
    // The receipt names a state before the turn and none after it, and it has file changes; that
    // is enough to count as reversible.
    EXPECT_TRUE(p->hasReversibleChanges);
    // The amount is in millionths of a dollar and shown with four decimals: 12345 is 0.012345, so
    // $0.0123. The duration of 4210 ms becomes 4.2s, and only the part of the prefix status before
    // the colon reaches the badge.
    EXPECT_EQ(p->summaryText, "Turn receipt · 2 files (+14 -3) · KV repinned · $0.0123 · 4.2s");
}

// German formatting writes a decimal comma, so a formatter that followed the C locale or ICU's
// default would give 0,0123 and 4,2s. Both are switched, because either could be the one that
// number formatting consults.
TEST(TurnReceiptPresentation, NumbersDoNotFollowTheProcessLocale) {
    // Null means that the system lacks this locale; the test then still runs with the ICU default
    // changed alone.
    const bool cLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale previous = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    const auto p = TurnReceiptPresentation::parse(example());
    // Both locales are process-wide, so they are put back before the first assertion: a failing
    // ASSERT_TRUE leaves the test at once and would hand the German settings to later tests.
    icu::Locale::setDefault(previous, status);
    if (cLocale) std::setlocale(LC_NUMERIC, "C");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->summaryText, "Turn receipt · 2 files (+14 -3) · KV repinned · $0.0123 · 4.2s");
}

TEST(TurnReceiptPresentation, TurnIdentifier) {
    EXPECT_FALSE(TurnReceiptPresentation::parse({{"turn_id", ""}, {"turnId", "t-2"}}))
        << "an empty first key wins";
    EXPECT_EQ(TurnReceiptPresentation::parse({{"turn_id", 5}, {"turnId", "t-2"}})->turnId, "t-2")
        << "a key of another type is passed over";
    // Without an identifier there is no presentation at all, and a value that is not an object is
    // turned down the same way instead of throwing.
    EXPECT_FALSE(TurnReceiptPresentation::parse(Json::object()));
    EXPECT_FALSE(TurnReceiptPresentation::parse(Json::array()));
}

TEST(TurnReceiptPresentation, FieldTable) {
    struct Case {
        Json extra;
        std::string postureLabel;
        std::string cacheBadge;
        std::string billingBadge;
        std::string tail; // the summary after its cache and billing badges
    };
    // The first row gives the defaults that the others depart from. A missing or negative duration
    // shows as 1ms; 99 stays in milliseconds, while 100 is already written as 0.1s. An unknown
    // posture is shown as it came, but one that is not a string falls back to the default. Status
    // and billing words match in any case, as `DRIFT`, `Repinned` and `LOCAL_ZERO` show. An amount
    // must be whole: 2500000 gives $2.5000, whereas 1.5 is ignored and leaves the plain `metered`.
    const Case cases[] = {
        {Json::object(), "Auto-Review", "KV stable", "local / unpriced", "1ms"},
        {{{"posture", "accept_edits"}, {"duration_ms", 99}},
         "Accept Edits",
         "KV stable",
         "local / unpriced",
         "99ms"},
        {{{"posture", "guardian"}, {"durationMs", 100}},
         "guardian",
         "KV stable",
         "local / unpriced",
         "0.1s"},
        {{{"posture", 3}, {"duration_ms", -5}},
         "Auto-Review",
         "KV stable",
         "local / unpriced",
         "1ms"},
        {{{"cache_status", "pinned_initial"}},
         "Auto-Review",
         "KV pinned",
         "local / unpriced",
         "1ms"},
        {{{"cacheStatus", "DRIFT: system prompt"}},
         "Auto-Review",
         "KV drift",
         "local / unpriced",
         "1ms"},
        {{{"prefixStatus", 1}, {"cache_status", "Repinned:x"}},
         "Auto-Review",
         "KV repinned",
         "local / unpriced",
         "1ms"},
        {{{"billing", {{"kind", "LOCAL_ZERO"}}}},
         "Auto-Review",
         "KV stable",
         "local (no API charge)",
         "1ms"},
        {{{"billing", {{"kind", "included"}}}},
         "Auto-Review",
         "KV stable",
         "included in plan",
         "1ms"},
        {{{"billing", {{"kind", "metered"}}}}, "Auto-Review", "KV stable", "metered", "1ms"},
        {{{"billing", {{"kind", "metered"}, {"usd_micros", 2500000}}}},
         "Auto-Review",
         "KV stable",
         "$2.5000",
         "1ms"},
        {{{"billing", {{"kind", "metered"}, {"usd_micros", 1.5}}}},
         "Auto-Review",
         "KV stable",
         "metered",
         "1ms"},
        {{{"billing", {{"kind", "barter"}}}},
         "Auto-Review",
         "KV stable",
         "billing unpriced",
         "1ms"},
        {{{"billing", {{"amount", 1}}}}, "Auto-Review", "KV stable", "local / unpriced", "1ms"},
        {{{"billing_display", "$9 flat"}, {"billing", {{"kind", "local"}}}},
         "Auto-Review",
         "KV stable",
         "$9 flat",
         "1ms"},
        {{{"billing_display", ""}, {"billingDisplay", "x"}, {"billing", {{"kind", "local"}}}},
         "Auto-Review",
         "KV stable",
         "local (no API charge)",
         "1ms"},
    };
    for (const auto& c : cases) {
        Json receipt = {{"turn_id", "t"}};
        // Lays the row's keys over a receipt that holds nothing but its identifier, so whatever a
        // row leaves out is really absent.
        for (const auto& [key, value] : c.extra.items()) receipt[key] = value;
        const auto p = TurnReceiptPresentation::parse(receipt);
        ASSERT_TRUE(p) << receipt;
        EXPECT_EQ(p->postureLabel, c.postureLabel) << receipt;
        EXPECT_EQ(p->cacheBadge, c.cacheBadge) << receipt;
        EXPECT_EQ(p->billingBadge, c.billingBadge) << receipt;
        EXPECT_EQ(p->summaryText, "Turn receipt · 0 files changed · " + c.cacheBadge + " · " +
                                      c.billingBadge + " · " + c.tail)
            << receipt;
    }
}

TEST(TurnReceiptPresentation, FilesAndReversibility) {
    const Json one = Json::array({{{"path", "a"}, {"lines_added", 1}}});
    struct Case {
        Json extra;
        std::string files;
        bool reversible;
    };
    // A turn is reversible when it has file changes and a state before it that differs from the
    // one after; a missing after state counts as different. An empty `file_changes` array is still
    // used and hides `fileChanges`, but an array whose only element is not an object is passed
    // over for the second key.
    const Case cases[] = {
        {{{"fileChanges", one}}, "1 file (+1 -0)", false},
        {{{"fileChanges", one}, {"snapshotBefore", "s"}}, "1 file (+1 -0)", true},
        {{{"fileChanges", one}, {"snapshotBefore", "s"}, {"afterCasId", "s"}},
         "1 file (+1 -0)",
         false},
        {{{"fileChanges", one}, {"beforeCasId", "s"}, {"snapshotAfter", "t"}},
         "1 file (+1 -0)",
         true},
        {{{"file_changes", Json::array()}, {"fileChanges", one}, {"snapshotBefore", "s"}},
         "0 files changed",
         false},
        {{{"file_changes", Json::array({1})}, {"fileChanges", one}}, "1 file (+1 -0)", false},
    };
    for (const auto& c : cases) {
        Json receipt = {{"turnId", "t"}};
        for (const auto& [key, value] : c.extra.items()) receipt[key] = value;
        const auto p = TurnReceiptPresentation::parse(receipt);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->hasReversibleChanges, c.reversible) << receipt;
        // Cuts the summary just before its cache badge, which starts with KV in these rows, so the
        // comparison covers the file part alone.
        EXPECT_EQ(p->summaryText.substr(0, p->summaryText.find(" · KV")),
                  "Turn receipt · " + c.files)
            << receipt;
    }
}

// `make` takes the new presentation and the state shown before. The previous state matters when
// there is no presentation: the bar becomes invisible but keeps its old summary.
TEST(TurnReceiptBarState, ButtonsFollowThePresentationAndHidingKeepsTheTexts) {
    auto p = *TurnReceiptPresentation::parse(example());
    const auto shown = TurnReceiptBarState::make(p, {});
    EXPECT_TRUE(shown.visible);
    EXPECT_EQ(shown.summary, p.summaryText);
    EXPECT_FALSE(shown.changesHidden);
    EXPECT_FALSE(shown.undoHidden);

    const auto none = *TurnReceiptPresentation::parse({{"turn_id", "t"}});
    // A receipt without file changes still has a bar; only its two buttons go.
    const auto empty = TurnReceiptBarState::make(none, shown);
    EXPECT_TRUE(empty.changesHidden);
    EXPECT_TRUE(empty.undoHidden);

    const auto hidden = TurnReceiptBarState::make(std::nullopt, shown);
    EXPECT_FALSE(hidden.visible);
    EXPECT_EQ(hidden.summary, shown.summary);
}

} // namespace
