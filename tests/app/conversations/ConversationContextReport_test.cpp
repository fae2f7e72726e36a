// ctest-labels: s19
// The conversation context report built from a "context.inspect" reply, the related links,
// and the check of retained-history pages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/conversations/ConversationContextReport.hpp"
#include "VavevivCodeCore/foundation/Format.hpp"
#include <gmock/gmock.h>

namespace {

using vaveviv::core::ConversationContextDetails;
using vaveviv::core::ConversationContextLink;
using vaveviv::core::Json;
namespace ContextHistoryPage = vaveviv::core::ContextHistoryPage;

// Starts from a valid JSON reply or page, changes a field or two, and checks the report text or
// the verdict that comes out. Replies go through parseDetails, which fixes the conversation, the
// locales and the time zone; history pages go straight to isValid. Two kinds of failure are kept
// apart: a bad count, time, conversation or working flag refuses the whole report, while bad
// routing data costs a line or the routing section and the rest is still built. Each table case
// changes a fresh copy, so cases do not affect one another.
Json contextReply() {
    return Json::parse(
        R"({"conversation":"conv-1","activeMessages":1,"rollingSummaries":0,"savedMemories":2,)"
        R"("queued":1,"working":false,"observedAt":0,"promptProfile":"standard",)"
        R"("activeTools":11,"totalTools":12,"contextWindowTokens":200000,"usedInputTokens":12000})");
}

// The formatters are passed in with fixed locales and UTC, so the expected text does not depend on
// the machine. Dates are German and numbers are English, which shows that each formatter is used
// for its own part: 01.01.70 in the caption, 12,000 in the text.
std::optional<ConversationContextDetails> parseDetails(const Json& value) {
    return ConversationContextDetails::make(
        value, "conv-1",
        vaveviv::core::makeDateTimeFormatter(vaveviv::core::DateTimeStyle::shortStyle,
                                             vaveviv::core::DateTimeStyle::shortStyle, "de_DE",
                                             "UTC"),
        [](std::int64_t n) { return vaveviv::core::formatGroupedInteger(n, "en_US"); });
}

// Splits at each line break and keeps empty lines: "a\n\nb" gives "a", "" and "b". On the last
// line end is npos, so the length passed to substr is far too large and substr cuts it to what is
// left.
std::vector<std::string> reportLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// Compares whole lines, so text added before or after the expected sentence makes the check fail.
bool hasLine(const ConversationContextDetails& d, const std::string& line) {
    const auto all = reportLines(d.text);
    return std::ranges::find(all, line) != all.end();
}

// Pins the order of the sections, the blank line between them and the lack of a line break at the
// end. The derived numbers follow from the reply: 12 - 11 leaves 1 specialist tool, and 200,000 -
// 12,000 leaves a headroom of 188,000.
TEST(ConversationContextDetails, BuildsTheWholeReport) {
    const auto details = parseDetails(contextReply());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->text,
              "History available to ZIVI\n"
              "1 active message retained for future instructions.\n"
              "No rolling summary in this history.\n\n"
              "Saved memory\n"
              "2 saved memories available to future instructions in this conversation.\n\n"
              "Current work\n"
              "No instruction is running. 1 instruction is queued.\n\n"
              "Prompt & tool routing\n"
              "Profile: standard.\n"
              "11 of 12 tools active (1 specialist tool loaded on demand).\n"
              "Context budget: ~12,000 / 200,000 tokens (headroom: +188,000).\n\n"
              "About this snapshot\n"
              "Retained history and memory for this conversation. Other instructions, skills, "
              "files and tools are included as ZIVI prepares a request.\n\n"
              "Review and manage\n"
              "Use Open… for retained history, memory, saved state, recorded runs, request "
              "preview, turn receipts and checkpoints. Reload updates this snapshot.");
    // observedAt is 0 milliseconds since the epoch, which is midnight on 1 January 1970 in UTC.
    EXPECT_EQ(details->caption, "Observed 01.01.70, 00:00 · Reload to update");
}

TEST(ConversationContextDetails, RefusesRepliesThatFailACheck) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool builds;
    };
    // Several cases sit on both sides of a limit: 32 queued builds and 33 does not, a count of
    // 1,000,000,000 builds and one more does not, and the last second of the year 9999 builds
    // while one millisecond later does not. Two summaries are refused because the reply has one
    // message. The unknown profile and 13 of 12 tools still build, since they touch the routing
    // section alone.
    const std::vector<Case> cases = {
        {"as sent", [](Json&) {}, true},
        {"other conversation", [](Json& r) { r["conversation"] = "conv-2"; }, false},
        {"summaries above messages", [](Json& r) { r["rollingSummaries"] = 2; }, false},
        {"queued 33", [](Json& r) { r["queued"] = 33; }, false},
        {"queued 32", [](Json& r) { r["queued"] = 32; }, true},
        {"negative count", [](Json& r) { r["savedMemories"] = -1; }, false},
        {"count above a billion", [](Json& r) { r["activeMessages"] = 1000000001; }, false},
        {"count of a billion", [](Json& r) { r["savedMemories"] = 1000000000; }, true},
        {"fractional count", [](Json& r) { r["savedMemories"] = 1.5; }, false},
        {"working not Boolean", [](Json& r) { r["working"] = 0; }, false},
        {"missing working", [](Json& r) { r.erase("working"); }, false},
        {"negative time", [](Json& r) { r["observedAt"] = -1; }, false},
        {"time past 9999", [](Json& r) { r["observedAt"] = 253402300799001.0; }, false},
        {"last time", [](Json& r) { r["observedAt"] = 253402300799000.0; }, true},
        {"time as text", [](Json& r) { r["observedAt"] = "0"; }, false},
        {"unknown profile", [](Json& r) { r["promptProfile"] = "other"; }, true},
        {"bad tools", [](Json& r) { r["activeTools"] = 13; }, true},
    };
    for (const auto& c : cases) {
        auto value = contextReply();
        c.change(value);
        EXPECT_EQ(parseDetails(value).has_value(), c.builds) << c.name;
    }
}

// Either half is enough to drop the section: a profile that is unknown or missing, or tool counts
// that are missing or have more active than there are in total.
TEST(ConversationContextDetails, RoutingSectionNeedsAKnownProfileAndTools) {
    for (const auto& change : std::vector<std::function<void(Json&)>>{
             [](Json& r) { r["promptProfile"] = "fast"; },
             [](Json& r) { r.erase("promptProfile"); }, [](Json& r) { r["activeTools"] = 13; },
             [](Json& r) { r.erase("totalTools"); }}) {
        auto value = contextReply();
        change(value);
        const auto details = parseDetails(value);
        ASSERT_TRUE(details);
        EXPECT_EQ(details->text.find("Prompt & tool routing"), std::string::npos);
        // The breaks add up as 4 for the history, 3 each for saved memory, current work and the
        // snapshot note, and 1 after the last heading: 4 + 3 + 3 + 3 + 1 = 14.
        EXPECT_EQ(std::ranges::count(details->text, '\n'), 14); // five sections remain
    }
}

TEST(ConversationContextDetails, SentencesFollowTheirCounts) {
    // One reply is edited step by step and parsed three times, so earlier values carry over;
    // working stays true to the end.
    auto value = contextReply();
    // Four digits, to show that counts in sentences are grouped as well.
    value["activeMessages"] = 1234;
    value["rollingSummaries"] = 1;
    value["savedMemories"] = 1;
    value["queued"] = 2;
    value["working"] = true;
    auto d = parseDetails(value);
    ASSERT_TRUE(d);
    EXPECT_TRUE(hasLine(*d, "1,234 active messages retained for future instructions."));
    EXPECT_TRUE(hasLine(*d, "1 rolling summary covers older messages. Summaries are abbreviated "
                            "records."));
    EXPECT_TRUE(hasLine(*d, "1 saved memory available to future instructions in this "
                            "conversation."));
    EXPECT_TRUE(hasLine(*d, "ZIVI is working. Context may change as the instruction proceeds. 2 "
                            "instructions are queued."));
    value["rollingSummaries"] = 3;
    value["activeMessages"] = 0;
    // Has to be zero along with the messages: more summaries than messages would refuse the reply
    // and leave no report to look at.
    value["rollingSummaries"] = 0;
    value["savedMemories"] = 0;
    value["queued"] = 0;
    d = parseDetails(value);
    EXPECT_TRUE(hasLine(*d, "No conversation messages yet. Send an instruction to begin."));
    EXPECT_TRUE(hasLine(*d, "No saved facts or preferences. Open Conversation Memory to add "
                            "something ZIVI should remember."));
    EXPECT_TRUE(hasLine(*d, "ZIVI is working. Context may change as the instruction proceeds. No "
                            "queued instructions."));
    // Five messages leave room for three summaries. The plural changes the verb as well: summaries
    // cover, where one summary covers.
    value["activeMessages"] = 5;
    value["rollingSummaries"] = 3;
    d = parseDetails(value);
    EXPECT_TRUE(hasLine(*d, "3 rolling summaries cover older messages. Summaries are abbreviated "
                            "records."));
}

// Entries in present must match a whole line; entries in absent must not occur anywhere in the
// text. The headroom cases show that a given integer wins over the computed value, even 0 or
// -1,500, while text in that field falls back to 200,000 - 12,000 = 188,000.
TEST(ConversationContextDetails, RoutingLines) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The bracket about tools on demand appears when some are inactive: 12 - 9 gives 3, while 12
    // of 12 leaves it out.
    const std::vector<Case> cases = {
        {"equal tools", [](Json& r) { r["activeTools"] = 12; }, {"12 of 12 tools active."}, {}},
        {"three on demand",
         [](Json& r) { r["activeTools"] = 9; },
         {"9 of 12 tools active (3 specialist tools loaded on demand)."},
         {}},
        {"prefix and status",
         [](Json& r) {
             // The hash and the status share the profile line: the hash gets the fnv1a: mark and
             // the status follows in brackets.
             r["cachePrefixHash"] = "abc";
             r["cachePinStatus"] = "pinned";
         },
         {"Profile: standard · prefix fnv1a:abc (pinned)."},
         {}},
        {"prefix status wins",
         [](Json& r) {
             // With no hash the prefix part is left out and the status follows the profile
             // directly. prefixStatus is taken before cachePinStatus.
             r["prefixStatus"] = "warm";
             r["cachePinStatus"] = "pinned";
         },
         {"Profile: standard (warm)."},
         {}},
        {"posture label wins",
         [](Json& r) {
             // The label is shown when both fields are there; the raw posture serves when there is
             // no label.
             r["postureLabel"] = "Auto-Review";
             r["posture"] = "auto_review";
         },
         {"Execution posture: Auto-Review."},
         {}},
        {"posture fallback",
         [](Json& r) { r["posture"] = "ask"; },
         {"Execution posture: ask."},
         {}},
        {"zero window drops the line",
         [](Json& r) {
             // Zero is an integer, so it is taken as the window and the 100 is not tried; a budget
             // without a window is not shown.
             r["contextWindowTokens"] = 0;
             r["contextWindow"] = 100;
         },
         {},
         {"Context budget"}},
        {"window fallback",
         [](Json& r) {
             // Text is not an integer, so here contextWindow does step in, and the headroom is
             // 20,000 - 12,000 = 8,000.
             r["contextWindowTokens"] = "big";
             r["contextWindow"] = 20000;
         },
         {"Context budget: ~12,000 / 20,000 tokens (headroom: +8,000)."},
         {}},
        {"estimated tokens",
         [](Json& r) {
             // With usedInputTokens gone the estimate takes its place, also in the headroom:
             // 200,000 - 500 = 199,500.
             r.erase("usedInputTokens");
             r["estimatedTokens"] = 500;
         },
         {"Context budget: ~500 / 200,000 tokens (headroom: +199,500)."},
         {}},
        {"zero headroom",
         [](Json& r) { r["headroomTokens"] = 0; },
         {"Context budget: ~12,000 / 200,000 tokens (headroom: +0)."},
         {}},
        {"negative headroom",
         [](Json& r) { r["headroomTokens"] = -1500; },
         {"Context budget: ~12,000 / 200,000 tokens (headroom: -1,500)."},
         {}},
        {"headroom not integer",
         [](Json& r) { r["headroomTokens"] = "x"; },
         {"Context budget: ~12,000 / 200,000 tokens (headroom: +188,000)."},
         {}},
        {"metering",
         [](Json& r) { r["billingDisplay"] = "$0.12"; },
         {"Session metering: $0.12."},
         {}},
        {"governance",
         [](Json& r) {
             // Both lists are cut: seven sources show as six joined by commas, five warnings as
             // four joined by semicolons.
             r["governanceSources"] = {"a", "b", "c", "d", "e", "f", "g"};
             r["governanceWarnings"] = {"1", "2", "3", "4", "5"};
         },
         {"Governance rules: a, b, c, d, e, f.", "Quarantined rules: 1; 2; 3; 4."},
         {}},
        {"governance not all text",
         [](Json& r) {
             // A single entry that is not text drops the whole line; the valid "a" is not shown by
             // itself.
             r["governanceSources"] = {"a", 1};
         },
         {},
         {"Governance rules"}},
    };
    for (const auto& c : cases) {
        auto value = contextReply();
        c.change(value);
        const auto d = parseDetails(value);
        ASSERT_TRUE(d) << c.name;
        // A failure prints the whole report, since the missing line alone would not show what was
        // written in its place.
        for (const auto& line : c.present)
            EXPECT_TRUE(hasLine(*d, line)) << c.name << "\n" << d->text;
        for (const auto& part : c.absent)
            EXPECT_EQ(d->text.find(part), std::string::npos) << c.name;
    }
}

TEST(ConversationContextLink, OffersAllSevenInOrder) {
    std::vector<std::string_view> titles;
    for (const auto link : vaveviv::core::kConversationContextLinks)
        titles.push_back(vaveviv::core::menuTitle(link));
    // Compares the full list, so adding, removing or moving a link has to be matched here.
    EXPECT_EQ(titles,
              (std::vector<std::string_view>{"Retained History", "Conversation Memory…",
                                             "Saved State", "Recorded Runs", "Checkpoints",
                                             "Outbound Request Preview", "Turn Receipts Ledger"}));
    // Asks less than the check above: the six headings must be there, but their order is free and
    // others may be added.
    EXPECT_THAT(ConversationContextDetails::headings,
                ::testing::IsSupersetOf({"History available to ZIVI", "Saved memory",
                                         "Current work", "Prompt & tool routing",
                                         "About this snapshot", "Review and manage"}));
}

// Valid when read from offset 4: the text has five letters but é takes two bytes in UTF-8, so 4 +
// 6 = 10, which is both nextOffset and size, and nothing more follows.
Json historyPage() {
    return Json{{"conversation", "conv-1"},
                {"revision", "123e4567-e89b-12d3-a456-426614174000"},
                {"observedAt", 1700000000000.0},
                {"text", "héllo"}, // 6 bytes
                {"size", 10},
                {"nextOffset", 10},
                {"more", false}};
}

// The numbers of a page must agree: the offset plus the bytes of the text gives nextOffset,
// nextOffset does not pass size, and more is true exactly when nextOffset is below size. An
// expected revision must match; without one, a UUID in its dashed form will do, in either letter
// case.
TEST(ContextHistoryPage, ChecksEveryField) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::int64_t offset;
        std::optional<std::string> revision;
        bool valid;
    };
    // Offset 5 breaks the sum for the unchanged page, as 5 + 6 = 11 and not 10. In the case next
    // beyond size the offset is also 5 but nextOffset is 11, so the sum holds and the size of 10
    // is what refuses it.
    const std::vector<Case> cases = {
        {"last page", [](Json&) {}, 4, std::nullopt, true},
        {"expected revision", [](Json&) {}, 4, "123e4567-e89b-12d3-a456-426614174000", true},
        {"upper-case revision",
         [](Json& p) { p["revision"] = "123E4567-E89B-12D3-A456-426614174000"; }, 4, std::nullopt,
         true},
        {"other revision", [](Json&) {}, 4, "00000000-0000-0000-0000-000000000000", false},
        {"revision not a UUID", [](Json& p) { p["revision"] = "123e4567e89b12d3a456426614174000"; },
         4, std::nullopt, false},
        {"other conversation", [](Json& p) { p["conversation"] = "conv-2"; }, 4, std::nullopt,
         false},
        {"negative zero time", [](Json& p) { p["observedAt"] = -0.0; }, 4, std::nullopt, true},
        {"negative time", [](Json& p) { p["observedAt"] = -1; }, 4, std::nullopt, false},
        {"bytes do not match", [](Json&) {}, 5, std::nullopt, false},
        {"negative offset", [](Json&) {}, -1, std::nullopt, false},
        {"next beyond size", [](Json& p) { p["nextOffset"] = 11; }, 5, std::nullopt, false},
        {"more disagrees",
         [](Json& p) {
             // nextOffset stays at 10, so with a size of 20 there is more to read and false
             // contradicts the numbers. The middle page below has the same numbers with true and
             // passes.
             p["size"] = 20;
             p["more"] = false;
         },
         4, std::nullopt, false},
        {"middle page",
         [](Json& p) {
             p["size"] = 20;
             p["more"] = true;
         },
         4, std::nullopt, true},
        {"more without advance",
         [](Json& p) {
             // The sum holds, 4 + 0 = 4, but a page that promises more without moving on would
             // have a reader ask for the same offset again and again.
             p["text"] = "";
             p["size"] = 20;
             p["nextOffset"] = 4;
             p["more"] = true;
         },
         4, std::nullopt, false},
        {"empty history",
         [](Json& p) {
             // An empty text is fine when there is nothing to read: 0 + 0 = 0, and more is still
             // false from the base page.
             p["text"] = "";
             p["size"] = 0;
             p["nextOffset"] = 0;
         },
         0, std::nullopt, true},
        {"size too large", [](Json& p) { p["size"] = 33554433; }, 4, std::nullopt, false},
        {"text too long",
         [](Json& p) {
             // All the sums agree, 0 + 32769 = 32769 and below 40000 with more set, so the length
             // of the text is the one ground for refusal.
             p["text"] = std::string(32769, 'x');
             p["size"] = 40000;
             p["nextOffset"] = 32769;
             p["more"] = true;
         },
         0, std::nullopt, false},
        {"size as float", [](Json& p) { p["size"] = 10.5; }, 4, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto page = historyPage();
        c.change(page);
        EXPECT_EQ(ContextHistoryPage::isValid(page, "conv-1", c.offset, c.revision), c.valid)
            << c.name;
    }
}

} // namespace
