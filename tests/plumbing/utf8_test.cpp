// ctest-labels: s01
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/utf8.hpp"

namespace {

namespace utf8 = dz::plumbing::utf8;

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

std::string fffd(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += kFffd;
    return out;
}

// A row whose input equals its expected text counts as valid; the tests below derive validity from
// that instead of a separate flag. The texts are std::string so that one can hold a NUL.
struct LossyCase {
    std::string_view name;
    std::string input;
    std::string expected;
};

// Both parameterized tests on this class run for every row, so a new row is checked for decoding,
// validation and splitting alike.
class Utf8LossyDecoding : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8LossyDecoding, ReplacesEachMaximalInvalidSubpartByOneReplacementCharacter) {
    const auto& c = GetParam();
    EXPECT_EQ(utf8::decode_lossy(c.input), c.expected);
    // Decoding leaves valid text untouched and changes invalid text, so the comparison gives the
    // expected validity.
    EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected);
    // Counting must treat broken bytes as decoding does: F0 9F 98 cut off at the end is one
    // character, while ED A0 80 is three, since A0 can't follow ED.
    EXPECT_EQ(utf8::char_count(c.input), utf8::char_count(c.expected));
}

// The examples of the Unicode standard's "substitution of maximal subparts" practice, and
// the borders of every lead byte's range.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8LossyDecoding,
    ::testing::Values(
        LossyCase{"Empty", "", ""},
        LossyCase{"Ascii", "plain text", "plain text"},
        LossyCase{"AllLengthsValid", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        LossyCase{"StandardMixedExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a" + fffd(3) + "b" + kFffd + "c" + fffd(2) + "d"},
        LossyCase{"NonShortestForms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", fffd(8) + "A"},
        LossyCase{"Surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", fffd(8) + "A"},
        LossyCase{"BeyondMaximum", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", fffd(5) + "A" + fffd(2) + "B"},
        LossyCase{"TruncatedSequences", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", fffd(4) + "A"},
        LossyCase{"TruncatedAtEnd", "ok\xF0\x9F\x98", "ok" + kFffd},
        LossyCase{"LoneContinuation", "\x80", kFffd},
        LossyCase{"LastScalarValue", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        LossyCase{"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        LossyCase{"NulIsValid", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& row) { return std::string(row.param.name); });

// The same texts inside runs of ASCII long enough to be checked eight bytes at a time, at
// every alignment, and fed in pieces split anywhere.
TEST_P(Utf8LossyDecoding, ValidationAgreesInsideLongTextsAndAcrossPieces) {
    const auto& c = GetParam();
    const bool valid = c.input == c.expected;
    // Nine leads cover all eight alignments and one case with a full block of eight ASCII bytes in
    // front. The 17 bytes after the input leave room for whole blocks there too.
    for (std::size_t lead = 0; lead < 9; ++lead) {
        const std::string text = std::string(lead, 'x') + c.input + std::string(17, 'y');
        // The ASCII after a cut-off sequence can't complete it, so the valid part ends where it
        // does for the input alone, moved by lead.
        const std::size_t expected = valid ? text.size() : lead + utf8::valid_prefix_length(c.input);
        EXPECT_EQ(utf8::valid_prefix_length(text), expected) << "after " << lead << " ASCII bytes";
    }
    // Tries every pair of cuts, including equal ones and those at either end, so empty pieces
    // occur as well. An input of 3 bytes gives 4 + 3 + 2 + 1 = 10 splits.
    for (std::size_t first = 0; first <= c.input.size(); ++first) {
        for (std::size_t second = first; second <= c.input.size(); ++second) {
            utf8::PieceValidator pieces;
            pieces.feed(std::string_view(c.input).substr(0, first));
            pieces.feed(std::string_view(c.input).substr(first, second - first));
            pieces.feed(std::string_view(c.input).substr(second));
            // The answer covers the text fed so far: a sequence still open after the last piece
            // makes it false.
            EXPECT_EQ(pieces.valid(), valid) << "split at " << first << " and " << second;
        }
    }
    utf8::PieceValidator bytes;
    // The view points at the loop variable and is gone after each step, so the validator has to
    // keep the state of an unfinished character itself.
    for (const char b : c.input) bytes.feed(std::string_view(&b, 1));
    EXPECT_EQ(bytes.valid(), valid) << "one byte at a time";
}

TEST(Utf8Validation, ValidPrefixStopsAtTheFirstInvalidByte) {
    // Two ASCII bytes and one two-byte character make 4; the lone C3 at the end is an unfinished
    // character and is left out.
    EXPECT_EQ(utf8::valid_prefix_length("ab\xC3\xA9\xC3"), 4u);
    EXPECT_EQ(utf8::valid_prefix_length("\xFF"), 0u);
    EXPECT_EQ(utf8::valid_prefix_length("abc"), 3u);
}

TEST(Utf8Encoding, EncodesScalarValuesAndReplacesTheRest) {
    EXPECT_EQ(utf8::encode(U'A'), "A");
    EXPECT_EQ(utf8::encode(0xE9), "\xC3\xA9");
    EXPECT_EQ(utf8::encode(0x20AC), "\xE2\x82\xAC");
    EXPECT_EQ(utf8::encode(0x1F600), "\xF0\x9F\x98\x80");
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so encode gives U+FFFD, and its
    // result is not empty for them.
    EXPECT_EQ(utf8::encode(0xD800), kFffd);
    EXPECT_EQ(utf8::encode(0x110000), kFffd);
}

TEST(Utf8Decoding, DecodeAtReportsValueAndLength) {
    auto step = utf8::decode_at("x\xE2\x82\xAC", 1);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, U'\u20AC');
    EXPECT_EQ(step.length, 3u);
    // At the end of the text the length is 0, so a loop that advances by length must check its
    // position or it would not move on.
    EXPECT_EQ(utf8::decode_at("x", 1).length, 0u);
}

TEST(Utf8WhiteSpace, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
    // Every White_Space character, each at both ends.
    const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                              0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t w : white) {
        std::string s = utf8::encode(w) + "x y" + utf8::encode(w);
        EXPECT_EQ(utf8::trim(s), "x y") << std::hex << static_cast<unsigned>(w);
        // The one-sided forms must leave the other end alone, which a test of trim by itself would
        // not show.
        EXPECT_EQ(utf8::trim_start(s), "x y" + utf8::encode(w));
        EXPECT_EQ(utf8::trim_end(s), utf8::encode(w) + "x y");
    }
    // Characters often mistaken for white space are kept: zero-width space, BOM, U+180E.
    for (char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}}) {
        std::string s = utf8::encode(c) + "x" + utf8::encode(c);
        EXPECT_EQ(utf8::trim(s), s);
    }
}

TEST(Utf8WhiteSpace, TrimHandlesBlankAndInvalidText) {
    EXPECT_EQ(utf8::trim(""), "");
    EXPECT_EQ(utf8::trim(" \t\n\xE3\x80\x80"), "");
    EXPECT_TRUE(utf8::is_blank(" \xC2\xA0 "));
    EXPECT_FALSE(utf8::is_blank(" . "));
    // Invalid bytes are not white space; trimming stops at them.
    EXPECT_EQ(utf8::trim(" \xFF "), "\xFF");
    // E2 80 begins several three-byte white space characters, such as U+2000, but the ASCII space
    // after it does not complete one. Only that space goes and the broken bytes stay.
    EXPECT_EQ(utf8::trim(" \xE2\x80 "), "\xE2\x80");
    // A truncated sequence before a real white-space character does not hide it.
    EXPECT_EQ(utf8::trim_end("a\xF0\x9F\xE2\x80\x80"), "a\xF0\x9F");
}

TEST(Utf8Boundaries, CutsBytesOnlyBetweenCharacters) {
    // The euro sign takes bytes 2 to 4 and c is byte 5, so the size is 6. The literal is split
    // before c, which would otherwise be read as part of the \xAC escape.
    const std::string s = "ab\xE2\x82\xAC" "c"; // a b € c
    struct Case {
        std::size_t max;
        std::string_view expected;
    };
    for (const auto& c : {Case{0, ""}, Case{2, "ab"}, Case{3, "ab"}, Case{4, "ab"}, Case{5, "ab\xE2\x82\xAC"},
                          Case{6, s}, Case{100, s}}) {
        // A limit of 3 or 4 falls inside the euro sign, so the cut moves back to 2. The result can
        // be shorter than the limit but not longer.
        EXPECT_EQ(utf8::truncate_to_bytes(s, c.max), c.expected) << c.max;
    }
    EXPECT_TRUE(utf8::is_char_boundary(s, 0));
    EXPECT_TRUE(utf8::is_char_boundary(s, 2));
    EXPECT_FALSE(utf8::is_char_boundary(s, 3));
    EXPECT_TRUE(utf8::is_char_boundary(s, 6));
    // The size itself is a boundary, while a position past it is not.
    EXPECT_FALSE(utf8::is_char_boundary(s, 7));
    EXPECT_EQ(utf8::floor_char_boundary(s, 4), 2u);
    EXPECT_EQ(utf8::ceil_char_boundary(s, 3), 5u);
    // A position past the end is brought back to the size, so the result can be used as an end
    // offset.
    EXPECT_EQ(utf8::ceil_char_boundary(s, 99), 6u);
}

TEST(Utf8Characters, CountsAndCutsByCharacters) {
    // The characters start at bytes 0, 2, 3 and 5, and the size is 9, so a byte count mistaken for
    // a character count gives a wrong result in the checks below.
    const std::string s = "\xC3\xA9t\xC3\xA9\xF0\x9F\x98\x80"; // é t é 😀
    EXPECT_EQ(utf8::char_count(s), 4u);
    EXPECT_EQ(utf8::char_count(""), 0u);
    EXPECT_EQ(utf8::truncate_to_chars(s, 2), "\xC3\xA9t");
    EXPECT_EQ(utf8::truncate_to_chars(s, 0), "");
    // A count above the number of characters gives the whole text, here and in last_chars.
    EXPECT_EQ(utf8::truncate_to_chars(s, 9), s);
    EXPECT_EQ(utf8::last_chars(s, 2), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8::last_chars(s, 9), s);
    EXPECT_EQ(utf8::byte_offset_of_char(s, 3), 5u);
}

// A run of white space separates once, and runs at either end add no empty words. The words are
// views, so the text passed in must outlive them; the literals here do.
TEST(Utf8WhiteSpace, SplitsAtEveryWhiteSpaceRun) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(utf8::split_white_space(""), Words{});
    EXPECT_EQ(utf8::split_white_space(" \t "), Words{});
    EXPECT_EQ(utf8::split_white_space("open  DOCS\u3000now\n"), (Words{"open", "DOCS", "now"}));
    // An invalid byte is an ordinary part of its word and does not split it.
    EXPECT_EQ(utf8::split_white_space("a\xff" "b c"), (Words{"a\xff" "b", "c"}));
}

} // namespace
