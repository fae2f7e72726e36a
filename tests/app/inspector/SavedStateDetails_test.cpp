// ctest-labels: s23
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/StyledTextTestSupport.hpp"

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/inspector/SavedStateDetails.hpp"

namespace {

using namespace vaveviv::core;

// A well-formed run id: 64 lower-case hexadecimal digits. The bounds test below shows that another
// length or upper case is refused.
constexpr const char* kEmptySha =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kClosing =
    "A matching checksum checks saved content consistency. It does not prove that project "
    "checks passed or that an instruction was correct. Project-file restore remains in "
    "Checkpoints.";

// A run that passes validation, as the base for single edits. Tests with several runs must pass
// distinct ids, because a repeated id refuses the whole result. The zero updatedAt is accepted and
// printed as "Unknown time".
Json savedRun(std::string id = kEmptySha) {
    return {{"id", std::move(id)},     {"title", "Fix bug"}, {"state", "awaiting_approval"},
            {"integrity", "verified"}, {"revision", 3},      {"updatedAt", 0},
            {"issues", Json::array()}};
}

// The smallest complete result, with counts that fit its one run. Each call builds a new value, so
// a test can edit its copy without affecting the others.
Json savedStateResult() {
    return {{"version", 1},
            {"conversation", "c1"},
            {"observedAt", 0},
            {"verified", 1},
            {"legacy", 0},
            {"invalid", 0},
            {"interrupted", 0},
            {"more", false},
            {"summary", "S."},
            {"scope", "workspace"},
            {"nextAction", "Ready for next instruction."},
            {"runs", Json::array({savedRun()})}};
}

// Shows which milliseconds value was formatted.
const DateTimeFormatter kFakeFormat = [](double ms) { return "T" + formatFixed(ms, 0); };

// Writes n in decimal at the end of 64 zeros, so 12 gives 62 zeros and "12". Decimal digits are
// also valid hexadecimal ones, which makes the ids well formed and distinct for distinct n.
std::string hexId(int n) {
    std::string id(64, '0');
    const auto digits = std::to_string(n);
    id.replace(64 - digits.size(), digits.size(), digits);
    return id;
}

// Pins the full text, including the blank lines between sections. The state awaiting_approval is
// shown as "Awaiting Approval", and the zero update time never reaches the formatter, or "T0"
// would appear.
TEST(SavedStateDetails, ReadsTheReportAndWritesItsText) {
    const auto details = SavedStateDetails::parse(savedStateResult(), "c1");
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->report().runs.at(0).title, "Fix bug");
    EXPECT_EQ(details->text(kFakeFormat),
              std::string("S.\n\n1 checksum matched · 0 older records without checksums\n\n"
                          "Next step\nReady for next instruction.\n\nSaved instructions\nNewest "
                          "saved updates first. Open Instruction… shows the result and related "
                          "evidence.\n\nAwaiting Approval · Fix bug\nChecksum matched · Revision "
                          "3\nUnknown time\n\nScope\nworkspace\n\n") +
                  kClosing);
    // The conversation id is compared exactly, so a difference in case is enough to refuse the
    // report.
    EXPECT_FALSE(SavedStateDetails::parse(savedStateResult(), "C1").has_value());
}

TEST(SavedStateDetails, TheByteCapCountsTheCompactWriter) {
    auto padded = savedStateResult();
    padded["pad"] = "";
    // The base is measured with the empty pad already in place, so its key and quotes are counted.
    // Each 'p' then adds exactly one byte, and the padding lands on the cap itself. The cap is
    // inclusive: 63999 bytes pass and one more is refused.
    const auto base = *compactJsonByteCount(padded);
    padded["pad"] = std::string(SavedStateDetails::kMaxResultBytes - base, 'p');
    ASSERT_EQ(*compactJsonByteCount(padded), 63999U);
    EXPECT_TRUE(SavedStateDetails::parse(padded, "c1").has_value());
    padded["pad"] = padded["pad"].get<std::string>() + "p";
    EXPECT_FALSE(SavedStateDetails::parse(padded, "c1").has_value());
    // A text that cannot be written (invalid UTF-8) refuses the whole result.
    auto broken = savedStateResult();
    // The pad key is otherwise ignored, so the refusal comes from the byte 0xFF, which cannot
    // occur in UTF-8 and leaves the compact writer without a size.
    broken["pad"] = std::string("\xff");
    EXPECT_FALSE(SavedStateDetails::parse(broken, "c1").has_value());
}

// Walks the keys of a valid result, then those of its run, and tries each one both absent and
// null. Neither falls back to a default. A key added to the helpers is covered without a change
// here, and must then be required by the parser as well.
TEST(SavedStateDetails, EveryKeyIsRequiredAndTyped) {
    const auto whole = savedStateResult();
    // The keys come from a separate, named object because items() refers to the object it was
    // called on; erasing from that one would disturb the loop.
    for (const auto& [key, value] : whole.items()) {
        auto missing = savedStateResult();
        missing.erase(key);
        EXPECT_FALSE(SavedStateDetails::parse(missing, "c1").has_value()) << key;
        auto null = savedStateResult();
        null[key] = nullptr;
        EXPECT_FALSE(SavedStateDetails::parse(null, "c1").has_value()) << key;
    }
    const auto run = savedRun();
    for (const auto& [key, value] : run.items()) {
        auto missing = savedStateResult();
        missing["runs"][0].erase(key);
        EXPECT_FALSE(SavedStateDetails::parse(missing, "c1").has_value()) << key;
        auto null = savedStateResult();
        null["runs"][0][key] = nullptr;
        EXPECT_FALSE(SavedStateDetails::parse(null, "c1").has_value()) << key;
    }
    EXPECT_FALSE(SavedStateDetails::parse(Json::array(), "c1").has_value());
}

// Each case makes one edit to a valid result and states whether the parser still accepts it.
// Limits are tested on both sides, so that a shift by one is noticed.
TEST(SavedStateDetails, BoundsAndTypes) {
    struct Case {
        std::string name;
        std::function<void(Json&)> edit;
        bool accepted;
    };
    const auto runs = [](int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i) list.push_back(savedRun(hexId(i)));
        return list;
    };
    // Two code points that display as one character, eight bytes in UTF-8. A hundred of them are
    // 200 code points and 800 bytes and still pass as a title, so the limit of 100 counts visible
    // characters, not bytes or code points.
    const std::string emoji = "\U0001F44D\U0001F3FD";
    std::string hundredEmoji;
    for (int i = 0; i < 100; ++i) hundredEmoji += emoji;
    // Numbers are checked by value and by type: 1.0 passes as version 1, but true does not, and 0
    // is no substitute for false. Counts must be whole, while times may have a fraction. The time
    // bound is inclusive, with one millisecond more refused.
    const std::vector<Case> cases = {
        {"version 2", [](Json& r) { r["version"] = 2; }, false},
        {"version 1.0", [](Json& r) { r["version"] = 1.0; }, true},
        {"version true", [](Json& r) { r["version"] = true; }, false},
        {"verified 1.5", [](Json& r) { r["verified"] = 1.5; }, false},
        {"more as 0", [](Json& r) { r["more"] = 0; }, false},
        {"summary number", [](Json& r) { r["summary"] = 1; }, false},
        {"observedAt as text", [](Json& r) { r["observedAt"] = "0"; }, false},
        {"observedAt fraction", [](Json& r) { r["observedAt"] = 1.5; }, true},
        {"observedAt at bound", [](Json& r) { r["observedAt"] = 253402300799000.0; }, true},
        {"observedAt past bound", [](Json& r) { r["observedAt"] = 253402300799001.0; }, false},
        {"observedAt negative", [](Json& r) { r["observedAt"] = -1; }, false},
        {"20 runs",
         [&](Json& r) {
             // Twenty is the largest accepted number of runs. The generated ids keep the duplicate
             // rule from interfering.
             r["runs"] = runs(20);
             r["verified"] = 20;
         },
         true},
        {"21 runs", [&](Json& r) { r["runs"] = runs(21); }, false},
        {"no runs",
         [](Json& r) {
             r["runs"] = Json::array();
             // The count has to fall with the list, since none may exceed the number of runs; the
             // next case leaves it at 1 and is refused.
             r["verified"] = 0;
         },
         true},
        {"no runs verified 1", [](Json& r) { r["runs"] = Json::array(); }, false},
        {"duplicate ids", [](Json& r) { r["runs"].push_back(savedRun()); }, false},
        {"verified above runs", [](Json& r) { r["verified"] = 2; }, false},
        {"legacy negative", [](Json& r) { r["legacy"] = -1; }, false},
        {"invalid at runs", [](Json& r) { r["invalid"] = 1; }, true},
        {"interrupted above runs", [](Json& r) { r["interrupted"] = 2; }, false},
        {"sum above runs",
         [](Json& r) {
             // Each count is limited on its own and the sum is not: verified, legacy and invalid
             // add up to 3 here for a single run, and the result is accepted.
             r["legacy"] = 1;
             r["invalid"] = 1;
         },
         true},
        {"runs not a list", [](Json& r) { r["runs"] = Json::object(); }, false},
        {"run not an object", [](Json& r) { r["runs"] = Json::array({1}); }, false},
        {"upper-case id",
         [](Json& r) {
             // The same digits as the accepted id, so letter case is the sole difference.
             r["runs"][0]["id"] =
                 "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
         },
         false},
        {"63 digits", [](Json& r) { r["runs"][0]["id"] = std::string(63, 'a'); }, false},
        {"65 digits", [](Json& r) { r["runs"][0]["id"] = std::string(65, 'a'); }, false},
        {"id with line feed", [](Json& r) { r["runs"][0]["id"] = std::string(kEmptySha) + "\n"; },
         false},
        {"id with g", [](Json& r) { r["runs"][0]["id"] = std::string(63, 'a') + "g"; }, false},
        {"title 100", [](Json& r) { r["runs"][0]["title"] = std::string(100, 't'); }, true},
        {"title 101", [](Json& r) { r["runs"][0]["title"] = std::string(101, 't'); }, false},
        {"title 100 emoji", [&](Json& r) { r["runs"][0]["title"] = hundredEmoji; }, true},
        {"title 101 emoji", [&](Json& r) { r["runs"][0]["title"] = hundredEmoji + emoji; }, false},
        {"revision negative", [](Json& r) { r["runs"][0]["revision"] = -1; }, false},
        {"updatedAt negative", [](Json& r) { r["runs"][0]["updatedAt"] = -1; }, false},
        {"updatedAt past bound", [](Json& r) { r["runs"][0]["updatedAt"] = 253402300799001.0; },
         false},
        {"integrity legacy", [](Json& r) { r["runs"][0]["integrity"] = "legacy"; }, true},
        {"integrity other", [](Json& r) { r["runs"][0]["integrity"] = "Verified"; }, false},
        {"any state", [](Json& r) { r["runs"][0]["state"] = "whatever it is"; }, true},
        {"4 issues",
         [](Json& r) {
             // Braces holding plain strings become a JSON array. Four issues are the most a run
             // may carry.
             r["runs"][0]["issues"] = {"a", "b", "c", "d"};
         },
         true},
        {"5 issues",
         [](Json& r) {
             r["runs"][0]["issues"] = {"a", "b", "c", "d", "e"};
         },
         false},
        {"issue not text",
         [](Json& r) {
             // One wrong element refuses the whole result; the parser does not skip it and keep
             // the rest.
             r["runs"][0]["issues"] = {"a", 1};
         },
         false},
        {"unknown keys",
         [](Json& r) {
             // Unknown keys are ignored at both levels, whatever their value, so extra fields do
             // not make a report unreadable.
             r["extra"] = nullptr;
             r["runs"][0]["x"] = 1;
         },
         true},
    };
    for (const auto& c : cases) {
        // A fresh result for each case keeps the edits from adding up.
        auto r = savedStateResult();
        c.edit(r);
        EXPECT_EQ(SavedStateDetails::parse(r, "c1").has_value(), c.accepted) << c.name;
    }
}

// Renders an edited result. The check is an EXPECT because ASSERT needs a function that returns
// void, and a refused result gives an empty text, so the caller's search fails instead of reading
// a missing value.
std::string textOf(const std::function<void(Json&)>& edit) {
    auto r = savedStateResult();
    edit(r);
    const auto details = SavedStateDetails::parse(r, "c1");
    EXPECT_TRUE(details.has_value());
    return details ? details->text(kFakeFormat) : std::string();
}

TEST(SavedStateDetails, TextSections) {
    struct Case {
        std::string name;
        std::function<void(Json&)> edit;
        std::string holds;
    };
    // The expected pieces include the neighbouring line breaks, so they also pin where a section
    // stands. The two time cases mark the switch of units: 10000000000 is still taken as seconds
    // and printed as T10000000000000, while 10000000001 is taken as milliseconds and printed
    // unchanged.
    const std::vector<Case> cases = {
        {"singular words", [](Json& r) { r["legacy"] = 1; },
         "\n\n1 checksum matched · 1 older record without checksums\n\nNext step\n"},
        {"plural words", [](Json& r) { r["verified"] = 0; },
         "\n\n0 checksums matched · 0 older records without checksums\n\nNext step\n"},
        {"invalid 1", [](Json& r) { r["invalid"] = 1; },
         "without checksums\n1 record needs attention\n\nNext step"},
        {"invalid 2",
         [](Json& r) {
             // The second run is needed because a count of 2 would exceed a single run and the
             // result would be refused. It takes another id to avoid the duplicate rule.
             r["runs"].push_back(savedRun(hexId(1)));
             r["invalid"] = 2;
         },
         "without checksums\n2 records need attention\n\nNext step"},
        {"interrupted 1", [](Json& r) { r["interrupted"] = 1; },
         "without checksums\n\n1 interrupted instruction retained. No work was replayed.\n\n"
         "Next step"},
        {"interrupted 2",
         [](Json& r) {
             r["runs"].push_back(savedRun(hexId(1)));
             r["interrupted"] = 2;
         },
         "\n\n2 interrupted instructions retained. No work was replayed.\n\n"},
        {"issues and states",
         [](Json& r) {
             // Underscores become spaces and each word gets a capital, so timed_out reads "Timed
             // Out". The issues follow the update time, one to a line and in their given order.
             r["runs"][0]["state"] = "timed_out";
             r["runs"][0]["integrity"] = "invalid";
             r["runs"][0]["issues"] = {"Seal mismatch", "Second"};
         },
         "\n\nTimed Out · Fix bug\nChecksum could not be verified · Revision 3\nUnknown time\n"
         "Seal mismatch\nSecond\n\nScope\n"},
        {"legacy label", [](Json& r) { r["runs"][0]["integrity"] = "legacy"; },
         "\nOlder record · no checksum · Revision 3\n"},
        {"seconds", [](Json& r) { r["runs"][0]["updatedAt"] = 10000000000.0; },
         "\nT10000000000000\n"},
        {"milliseconds", [](Json& r) { r["runs"][0]["updatedAt"] = 10000000001.0; },
         "\nT10000000001\n"},
        {"more", [](Json& r) { r["more"] = true; },
         "Unknown time\n\nShowing the 20 most recently updated instructions. Older instructions "
         "remain in conversation history.\n\nScope\nworkspace\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_NE(textOf(c.edit).find(c.holds), std::string::npos) << c.name << "\n"
                                                                   << textOf(c.edit);
    // The base result has none of these conditions, so the optional sections must be left out
    // altogether, not printed with a zero.
    EXPECT_EQ(textOf([](Json&) {}).find("Showing the 20"), std::string::npos);
    EXPECT_EQ(textOf([](Json&) {}).find("attention"), std::string::npos);
    EXPECT_EQ(textOf([](Json&) {}).find("interrupted"), std::string::npos);
}

// With an empty run list the checksum counts and the "Next step" and "Saved instructions" headings
// disappear, and the next action follows the summary directly. The note about older instructions
// depends on the more flag alone and stays.
TEST(SavedStateDetails, WithoutRunsTheNextActionStandsAlone) {
    const auto text = textOf([](Json& r) {
        r["runs"] = Json::array();
        r["verified"] = 0;
        r["more"] = true;
    });
    EXPECT_EQ(text, std::string("S.\n\nReady for next instruction.\n\nShowing the 20 most recently "
                                "updated instructions. Older instructions remain in conversation "
                                "history.\n\nScope\nworkspace\n\n") +
                        kClosing);
}

// Headings are found by searching the finished text, so their style goes to the first match, even
// one inside a title.
TEST(SavedStateDetails, StyledTextMarksTheFirstOccurrenceOfEachHeading) {
    auto r = savedStateResult();
    r["runs"][0]["title"] = "Scope"; // a title at a line end can take the heading's style
    const auto details = SavedStateDetails::parse(r, "c1");
    ASSERT_TRUE(details);
    const auto styled = details->attributedText(kFakeFormat);
    // Styling must not alter the words: converted back to UTF-8, the styled text equals the plain
    // one.
    EXPECT_EQ(utf8(styled.text()), details->text(kFakeFormat));
    const auto stretches = vaveviv::core::testing::weightedStretches(styled, 14);
    EXPECT_TRUE(stretches.restIsBody);
    // "Scope" stands as the run's title before the section of that name, so that is the one
    // styled; "S." is the report's first line. In text order:
    EXPECT_EQ(stretches.semibold, (std::vector<std::string>{"S.\n", "Next step\n",
                                                            "Saved instructions\n", "Scope\n"}));

    auto none = savedStateResult();
    none["runs"] = Json::array();
    none["verified"] = 0;
    const auto bare = SavedStateDetails::parse(none, "c1")->attributedText(kFakeFormat);
    // The text without runs has no "Next step" line, so no stretch may be styled under that name.
    for (const auto& line : vaveviv::core::testing::weightedStretches(bare, 14).semibold) EXPECT_NE(line, "Next step\n");
}

TEST(SavedStateDetails, ObservedAndUpdateTimesUseTheLocaleFormatter) {
    auto r = savedStateResult();
    r["observedAt"] = 1700000000000.0;
    // The same instant as observedAt, given in seconds. It lies below the switch to milliseconds,
    // so it is multiplied by 1000 and both fields show the same date.
    r["runs"][0]["updatedAt"] = 1700000000.0;
    const auto details = SavedStateDetails::parse(r, "c1");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->observed(kFakeFormat), "Observed T1700000000000 · Reload to update");
    const auto format =
        makeDateTimeFormatter(DateTimeStyle::medium, DateTimeStyle::shortStyle, "en_US", "UTC");
    const auto observed = details->observed(format);
    // The comparison ends at the minutes, so it does not depend on how the locale data writes the
    // space and the day-period marker after them. UTC is fixed so that the machine's time zone has
    // no effect.
    EXPECT_EQ(observed.rfind("Observed Nov 14, 2023, 10:13", 0), 0U) << observed;
    EXPECT_NE(details->text(format).find("\nNov 14, 2023, 10:13"), std::string::npos);
}

} // namespace
