// ctest-labels: s21 s22 s23
#include <array>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace {

using namespace vaveviv::core;

TEST(Utf8, Validation) {
    // The text is a std::string, not a char pointer, so that the row with an embedded zero byte
    // keeps all three of its bytes.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {std::string("a\0b", 3), true},
        {"\xFF", false},
        {"\xC3", false},             // truncated
        {"\xC0\xAF", false},         // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false},             // lone continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
    }
}

// The limit counts bytes, and a cut inside a scalar falls back to the scalar's start. The é fills
// bytes 1 and 2, so a limit of 2 leaves "a"; the emoji fills bytes 3 to 6, so 6 leaves it out and
// 7 takes it in.
TEST(Utf8, PrefixEndsOnAScalarBoundary) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z"; // a é 😀 z: 1+2+4+1 bytes
    EXPECT_EQ(prefixAtScalarBoundary(text, 100), text);
    EXPECT_EQ(prefixAtScalarBoundary(text, 0), "");
    EXPECT_EQ(prefixAtScalarBoundary(text, 1), "a");
    EXPECT_EQ(prefixAtScalarBoundary(text, 2), "a");
    EXPECT_EQ(prefixAtScalarBoundary(text, 3), "a\xC3\xA9");
    EXPECT_EQ(prefixAtScalarBoundary(text, 6), "a\xC3\xA9");
    EXPECT_EQ(prefixAtScalarBoundary(text, 7), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Utf16, CutsNeverSplitASurrogatePair) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z"; // a é 😀 z: 1+1+2+1 units
    EXPECT_EQ(utf16Length(text), 5u);
    EXPECT_EQ(prefixUtf16(text, 0), "");
    EXPECT_EQ(prefixUtf16(text, 2), "a\xC3\xA9");
    EXPECT_EQ(prefixUtf16(text, 3), "a\xC3\xA9"); // half the emoji is no cut
    EXPECT_EQ(prefixUtf16(text, 4), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(prefixUtf16(text, 99), text);
    // An invalid byte counts as one unit and is copied unchanged. The literal is split because "b"
    // would otherwise be read as part of the hex escape.
    EXPECT_EQ(prefixUtf16("\xFF" "b", 1), "\xFF");
}

TEST(Graphemes, CountAndCutByUserPerceivedCharacters) {
    const std::string skinTone = "\U0001F469\U0001F3FD";                     // 👩🏽
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // ZWJ family
    const std::string flag = "\U0001F1E9\U0001F1EA";                         // 🇩🇪
    const std::string combining = "e\u0301";                                 // é decomposed
    // A CR pairs only with the LF right after it, so "\r\r\n" counts 2. Regional indicators pair
    // from the left, so four of them make two flags, and zero-width joiners bind the three family
    // emoji into one.
    const struct {
        std::string text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},
        {"\r\r\n", 2},
        {skinTone, 1},
        {family, 1},
        {flag + flag, 2},
        {combining + "x", 2},
        {"\xED\x95\x9C\xEA\xB8\x80", 2}, // 한글
        {"a" + skinTone + family + "b", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(graphemeCount(c.text), c.count);
        EXPECT_TRUE(hasAtMostGraphemes(c.text, c.count));
        // The count is unsigned, so taking 1 from 0 would wrap to the largest value and the check
        // would mean nothing.
        if (c.count > 0) {
            EXPECT_FALSE(hasAtMostGraphemes(c.text, c.count - 1));
        }
    }
    // The limit counts whole characters, so the emoji and its skin tone stay together as the
    // second one, just as CR LF does below.
    EXPECT_EQ(prefixGraphemes("a" + skinTone + "b", 2), "a" + skinTone);
    EXPECT_EQ(prefixGraphemes(combining + "x", 1), combining);
    EXPECT_EQ(prefixGraphemes("a\r\nb", 2), "a\r\n");
    EXPECT_EQ(prefixGraphemes("abc", 0), "");
    EXPECT_EQ(prefixGraphemes("abc", 5), "abc");
}

// Four threads count the same text at once; its emoji with skin tone, flag and letter must give 3
// each time. State shared between calls without protection could show up here as a wrong count.
TEST(Graphemes, EachThreadCountsWithItsOwnIterator) {
    const std::string text = "\U0001F469\U0001F3FD\U0001F1E9\U0001F1EAx";
    std::vector<std::thread> threads;
    // Each thread writes only its own element. These are separate objects, while std::vector<bool>
    // packs its elements into shared words and would make the writes race.
    std::array<bool, 4> ok{};
    for (std::size_t t = 0; t < ok.size(); ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, t] {
            bool all = true;
            for (int i = 0; i < 2000; ++i) all = all && graphemeCount(text) == 3;
            ok[t] = all;
        });
    }
    // All threads must be joined before the results are read, and before the locals they refer to
    // go away.
    for (auto& thread : threads) thread.join();
    for (bool b : ok) EXPECT_TRUE(b);
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimWhiteSpace("  a b \t\n"), "a b");
    // Covers white space outside ASCII: no-break, em and ideographic spaces in front, line
    // separator and next line behind.
    EXPECT_EQ(trimWhiteSpace("\u00A0\u2003\u3000x\u2028\u0085"), "x");
    EXPECT_EQ(trimWhiteSpace("\u200Bx\u200B"),
              "\u200Bx\u200B"); // zero-width space is not White_Space
    EXPECT_EQ(trimWhiteSpace(" \r\n "), "");
    EXPECT_EQ(trimWhiteSpace(""), "");
}

// Text with n line feeds gives n + 1 pieces, so a final line feed adds an empty last line and
// empty text is one empty line. A carriage return stays at the end of its piece.
TEST(Lines, SplitAtEachLineFeedOnly) {
    // The pieces are views into the input, which must outlive them; string literals do.
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    const std::vector<Case> cases = {
        {"", {""}},
        {"a", {"a"}},
        {"a\n", {"a", ""}},
        {"\n", {"", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb", {"a\r", "b"}},
        {"a\u2028b\x0B", {"a\u2028b\x0B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitLines(c.text), c.lines) << c.text;
    EXPECT_EQ(splitLines(std::u16string_view(u"x\n\ny\n")),
              (std::vector<std::u16string_view>{u"x", u"", u"y", u""}));
}

TEST(CaseMapping, LowerCaseFoldingAndCapitalisation) {
    EXPECT_EQ(lowercased("In Progress"), "in progress");
    EXPECT_EQ(lowercased("\u1E9E"), "\u00DF");             // ẞ -> ß
    EXPECT_EQ(lowercased("\u0130"), "i\u0307");            // İ, not Turkish rules
    EXPECT_EQ(lowercased("\u039F\u03A3"), "\u03BF\u03C2"); // final sigma
    // Folding can change the length, ß becoming "ss", which is why "STRASSE" is found to contain
    // "straß" below.
    EXPECT_EQ(caseFolded("Stra\u00DFe"), "strasse");
    EXPECT_TRUE(containsIgnoringCase("Still QUIET", "quiet"));
    EXPECT_TRUE(containsIgnoringCase("STRASSE", "stra\u00DF"));
    EXPECT_FALSE(containsIgnoringCase("calm", "quiet"));
    // Only white space starts a new word: the letters after "_" and "-" stay small. The rest of
    // each word is lowered, so "DENIED" becomes "Denied".
    const struct {
        const char* in;
        const char* out;
    } words[] = {
        {"completed", "Completed"},
        {"timed_out", "Timed_out"},
        {"in progress", "In Progress"},
        {"DENIED", "Denied"},
        {"a\tb\nc", "A\tB\nC"},
        {"x-ray yes", "X-ray Yes"},
        {"\u00E9t\u00C9", "\u00C9t\u00E9"},
        {"", ""},
    };
    for (const auto& w : words) EXPECT_EQ(capitalizedWords(w.in), w.out) << w.in;
}

TEST(NumberFormatting, FixedIntegersAndByteCounts) {
    EXPECT_EQ(formatFixed(1.5, 1), "1.5");
    // 0.25 is exact in binary and thus a true tie, which goes to the even digit 2.
    EXPECT_EQ(formatFixed(0.25, 1), "0.2"); // as printf rounds the binary value
    EXPECT_EQ(formatFixed(12.0, 1), "12.0");
    EXPECT_EQ(formatInteger(-42), "-42");
    // Units step by 1000, with one decimal that is dropped when it is zero: 1049 rounds to 1.0 and
    // shows as "1 KB". The unit is settled after rounding, so 999950, which would read 1000.0 KB,
    // moves up to "1 MB". TB is the largest unit, so larger values just grow in it.
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1500, "1.5 KB"},
        {1049, "1 KB"},
        {999949, "999.9 KB"},
        {999950, "1 MB"},
        {2000000, "2 MB"},
        {1234567890, "1.2 GB"},
        {5000000000000, "5 TB"},
        {4500000000000000, "4500 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
}

} // namespace
