// ctest-labels: s19
// The five posture stops: their table, the reading of posture words from the engine and from
// people, and stepping.
#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"

namespace {

using vaveviv::core::ExecutionPostureStop;
using S = ExecutionPostureStop;

TEST(ExecutionPostureStop, TableInStepOrder) {
    struct Row {
        S::Value stop;
        const char* raw;
        const char* label;
        const char* symbol;
    };
    // The rows follow the stepping order, which the loop relies on when it pairs row i with stop
    // i.
    const Row rows[] = {{S::ask, "ask", "Ask", "hand.raised"},
                        {S::acceptEdits, "accept-edits", "Accept Edits", "checkmark.circle"},
                        {S::plan, "plan", "Plan", "map"},
                        {S::autoReview, "auto-review", "Auto-Review", "eye.circle"},
                        {S::fullAccess, "full-access", "Full Access", "bolt.shield"}};
    // This has to stop the test on a mismatch, because the loop indexes `S::all()` by the length
    // of the local table.
    ASSERT_EQ(S::all().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const S stop = S::all()[i];
        EXPECT_EQ(stop, S{rows[i].stop});
        EXPECT_EQ(stop.rawValue(), rows[i].raw);
        EXPECT_EQ(stop.label(), rows[i].label);
        EXPECT_EQ(stop.symbol(), rows[i].symbol);
        EXPECT_EQ(S::fromRawValue(rows[i].raw), stop);
        EXPECT_EQ(S::parse(rows[i].label), stop) << "a label reads back as its stop";
        // The 5 is the table size checked above: after index 4, (4 + 1) % 5 = 0 leads from Full
        // Access back to Ask.
        EXPECT_EQ(stop.next(), S::all()[(i + 1) % 5]) << "stepping wraps after the last";
    }
    EXPECT_EQ(S{S::ask}.toolTip(),
              "Ask · prompts before file writes or shell commands (Shift+Tab to cycle)");
    EXPECT_EQ(S{S::autoReview}.toolTip(),
              "Auto-Review · autonomous inside bubblewrap sandbox; prompts on boundary risk "
              "(Shift+Tab)");
}

TEST(ExecutionPostureStop, ParseAcceptsAliasesAndRefusesAnythingElse) {
    // Case, surrounding whitespace and the choice of separator are forgiven: "FULL_ACCESS\n" and "
    // \tplan \r\n" are both read. The whole text must then be a known word. "auto" is not
    // completed to "auto-review", "accept edits now" is not cut short, and the doubled hyphen in
    // "full--access" is not collapsed into one.
    const std::pair<const char*, std::optional<S::Value>> cases[] = {
        {"confirm", S::ask},
        {"acceptedits", S::acceptEdits},
        {"edits", S::acceptEdits},
        {"accept_edits", S::acceptEdits},
        {"Accept Edits", S::acceptEdits},
        {"readonly", S::plan},
        {"read only", S::plan},
        {"Read_Only", S::plan},
        {"autoreview", S::autoReview},
        {"auto review", S::autoReview},
        {"review", S::autoReview},
        {"fullaccess", S::fullAccess},
        {"autonomous", S::fullAccess},
        {"yolo", S::fullAccess},
        {"FULL_ACCESS\n", S::fullAccess},
        {"  \tplan \r\n", S::plan},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"guardian", std::nullopt},
        {"auto", std::nullopt},
        {"accept edits now", std::nullopt},
        {"full--access", std::nullopt},
        {"/yolo", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = S::parse(text);
        // Both sides are brought to an optional of the plain enum value, so a refused text and a
        // wrong stop fail in the same comparison.
        EXPECT_EQ(parsed ? std::optional<S::Value>(parsed->value) : std::nullopt, expected)
            << "\"" << text << "\"";
    }
}

// `fromRawValue` forgives nothing: capitals, an underscore, a leading space or a space in place of
// the hyphen are each refused.
TEST(ExecutionPostureStop, OnlyExactWireNamesConstruct) {
    for (const char* text : {"Ask", "accept_edits", " plan", "auto review", "FULL-ACCESS", ""})
        EXPECT_FALSE(S::fromRawValue(text)) << text;
    // "Ask" was refused just above but is accepted here, which marks the difference between the
    // two readers: `parse` normalises what it gets, `fromRawValue` compares it as it is.
    EXPECT_EQ(S::parse("Ask"), S{S::ask});
}

} // namespace
