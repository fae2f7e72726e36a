// ctest-labels: s19
// The live diff reveal: its steps, the process-wide tracker and the incremental rendering.
#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/transcript/StreamingDiffReveal.hpp"

namespace {

using vaveviv::core::characterBoundaries;
using vaveviv::core::CodeOutline;
using vaveviv::core::StreamingDiffRenderer;
using vaveviv::core::StreamingDiffReveal;
using vaveviv::core::StreamingDiffRevealTracker;
using vaveviv::core::StyledText;
using vaveviv::core::utf16;

// The tracker outlives a single reveal because it is shared by the whole process. Resetting it on
// both sides of a test keeps a count recorded under an id such as "row" from moving the start of
// the next test's reveal.
class Reveal : public ::testing::Test {
protected:
    void SetUp() override { StreamingDiffRevealTracker::reset(); }
    void TearDown() override { StreamingDiffRevealTracker::reset(); }
};

// Walks the text as a live reveal would: each round passes the characters still to come, so the
// step limit can shrink along the way. The results are end positions counted in characters. The
// loop ends only because a step moves forward while characters remain.
std::vector<std::size_t> steps(const std::u16string& text) {
    const auto boundaries = characterBoundaries(text);
    // The boundary list has one entry more than there are characters, the last being the end of
    // the text: "a b c" gives 6 entries and n = 5.
    const std::size_t n = boundaries.size() - 1;
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    while (at < n) {
        at = StreamingDiffRevealTracker::nextTokenBoundary(text, boundaries, at, n - at);
        ends.push_back(at);
    }
    return ends;
}

// What a view holds after applying updates: the kept prefix and the tail.
void apply(StyledText& shown, const StreamingDiffRenderer::Update& update) {
    StyledText kept;
    for (const auto& run : shown.runs()) {
        // Runs come in order of location, so the first one starting at or past the kept length
        // ends the copy. A run that crosses it is shortened: with keep 5, a run at 3 of length 4
        // contributes 2 units.
        if (run.location >= update.keep) break;
        const auto length = std::min(run.length, update.keep - run.location);
        kept.append(std::u16string_view(shown.text()).substr(run.location, length),
                    shown.attributes(run));
    }
    kept.append(update.tail);
    shown = std::move(kept);
}

TEST_F(Reveal, StepsEndAfterSeparatorsThatAreNotTheirFirstCharacter) {
    // The space at index 1 closes the first step at 2 and the next space closes the second at 4.
    // The last "c" has no separator after it and ends with the text at 5.
    EXPECT_EQ(steps(u"a b c"), (std::vector<std::size_t>{2, 4, 5}));
    // The ")" closes the first step at 3. The comma then opens the second step, so it cannot end
    // it, and the step runs through "b" to 5.
    EXPECT_EQ(steps(u"(a),b"), (std::vector<std::size_t>{3, 5}))
        << "the opening parenthesis starts a step and does not end it";
    // Characters, not UTF-16 units: a flag and a family emoji are one character each.
    const std::u16string wide = u"\U0001F1E9\U0001F1EA\U0001F468\u200D\U0001F469 x";
    // The two emoji take 4 and 5 UTF-16 units but count as characters 1 and 2. The space makes 3
    // and "x" makes 4; counting in units would give 10 and 11.
    EXPECT_EQ(steps(wide), (std::vector<std::size_t>{3, 4}));
}

TEST_F(Reveal, StepLimitsFollowTheRemainingCount) {
    // The expected limits agree with a fortieth of the remaining count, rounded down and held
    // between 4 and 14: 559 / 40 gives 13, while 600 / 40 would be 15 and is capped.
    EXPECT_EQ(StreamingDiffRevealTracker::stepLimit(600), 14U);
    EXPECT_EQ(StreamingDiffRevealTracker::stepLimit(560), 14U);
    EXPECT_EQ(StreamingDiffRevealTracker::stepLimit(559), 13U);
    EXPECT_EQ(StreamingDiffRevealTracker::stepLimit(160), 4U);
    EXPECT_EQ(StreamingDiffRevealTracker::stepLimit(159), 4U);
    // Letters without a separator leave the limit as the one thing that can end a step, so the
    // boundary equals the limit itself. With nothing remaining, the position stays at the end,
    // 700.
    const std::u16string letters(700, u'x');
    const auto boundaries = characterBoundaries(letters);
    EXPECT_EQ(StreamingDiffRevealTracker::nextTokenBoundary(letters, boundaries, 0, 600), 14U);
    EXPECT_EQ(StreamingDiffRevealTracker::nextTokenBoundary(letters, boundaries, 0, 559), 13U);
    EXPECT_EQ(StreamingDiffRevealTracker::nextTokenBoundary(letters, boundaries, 0, 159), 4U);
    EXPECT_EQ(StreamingDiffRevealTracker::nextTokenBoundary(letters, boundaries, 700, 0), 700U);
}

TEST_F(Reveal, HundredLiveCharactersTakeAtLeastTwentyFiveSteps) {
    std::u16string text;
    while (text.size() < 100) text += u"+a.b(c),d;e f\n";
    text.resize(100);
    StreamingDiffReveal reveal("row", text, true);
    reveal.start();
    // The count begins at 1 because start() already reveals the first step. With 100 characters
    // left the limit is 4, so at least 100 / 4 = 25 steps are needed.
    std::size_t ticks = 1;
    std::size_t previous = reveal.revealed();
    EXPECT_LE(previous, 4U);
    while (!reveal.complete()) {
        reveal.tick();
        EXPECT_LE(reveal.revealed() - previous, 4U);
        previous = reveal.revealed();
        ++ticks;
    }
    EXPECT_GE(ticks, 25U);
    EXPECT_EQ(StreamingDiffRevealTracker::count("row"), 100);
}

TEST_F(Reveal, ANewCellContinuesFromTheTrackerAndARowNotLiveNeverAnimates) {
    const std::u16string text = u"+one two three four\n";
    StreamingDiffReveal first("row", text, true);
    first.start();
    first.tick();
    const auto reached = first.revealed();
    // The first reveal must stop partway through the 20 characters; otherwise the second one could
    // not get past the recorded count.
    ASSERT_LT(reached, first.characters());
    StreamingDiffReveal next("row", text, true);
    next.start();
    EXPECT_GT(next.revealed(), reached);
    EXPECT_TRUE(next.animating());

    // A count of 0 would start a live row from the beginning. As this row is not live, start()
    // returns the whole highlighted text and raises the record to its 20 characters.
    StreamingDiffRevealTracker::record("done", 0);
    StreamingDiffReveal settled("done", text, false);
    const auto update = settled.start();
    EXPECT_FALSE(settled.animating());
    EXPECT_EQ(update.tail, CodeOutline::highlight(text, true, 11));
    EXPECT_EQ(StreamingDiffRevealTracker::count("done"), 20);

    StreamingDiffRevealTracker::record("whole", 1000);
    StreamingDiffReveal whole("whole", text, true);
    EXPECT_EQ(whole.start().tail, CodeOutline::highlight(text, true, 11));
    EXPECT_FALSE(whole.animating()) << "a count past the end shows the text at once";
}

TEST_F(Reveal, TrackerEmptiesWhenFullAndANewIdArrives) {
    for (int i = 0; i < 201; ++i) StreamingDiffRevealTracker::record("id" + std::to_string(i), 5);
    ASSERT_EQ(StreamingDiffRevealTracker::size(), 201U);
    StreamingDiffRevealTracker::record("id3", 9);
    EXPECT_EQ(StreamingDiffRevealTracker::size(), 201U) << "a known id is only updated";
    // The tracker already holds 201 ids, so an unknown one clears it before being stored and just
    // "new" is left. Had id4 kept its count of 5, the reveal below would begin past 4.
    StreamingDiffRevealTracker::record("new", 7);
    EXPECT_EQ(StreamingDiffRevealTracker::size(), 1U);
    EXPECT_EQ(StreamingDiffRevealTracker::count("new"), 7);
    StreamingDiffReveal other("id4", u"+abc def\n", true);
    other.start();
    EXPECT_LE(other.revealed(), 4U) << "a forgotten id starts from the beginning";
}

TEST_F(Reveal, AppendedUpdatesEqualTheStreamingRenderingOfEachPrefix) {
    const std::u16string diff =
        u"diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,4 +1,4 @@ fn f\n ctx\n-old one\n"
        u"-old two\n+new one\n+new two\n+new three\n context\n+added\n-gone\n+back\n"
        u"\\ No newline\n+\u00E9t\u00E9 \U0001F600\n";
    StreamingDiffReveal reveal("row", diff, true);
    StyledText shown;
    apply(shown, reveal.start());
    const auto boundaries = characterBoundaries(diff);
    while (true) {
        // The reveal counts characters while substr counts UTF-16 units, so the boundary list
        // converts between them. The emoji in the last line takes two units, and a plain count
        // would cut the text short there.
        const auto units = boundaries[reveal.revealed()];
        ASSERT_EQ(shown, CodeOutline::streamingDiffAttributed(diff.substr(0, units),
                                                              !reveal.complete(), 11))
            << "at " << units;
        if (reveal.complete()) break;
        apply(shown, reveal.tick());
    }
    EXPECT_EQ(shown, CodeOutline::highlight(diff, true, 11));
}

} // namespace
