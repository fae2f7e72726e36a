// ctest-labels: s13 s15
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "plumbing/utf8.hpp"
#include "plumbing/vision_and_dom/trojan_unicode.hpp"

namespace {

using dz::plumbing::vision_and_dom::is_trojan_code_point;
using dz::plumbing::vision_and_dom::sanitize_trojan_unicode;

std::string cp(char32_t c) { return dz::plumbing::utf8::encode(c); }

TEST(TrojanUnicode, RangeEndsAreRemovedAndNeighboursKept) {
    // Each row: a code point and whether it is removed.
    const struct {
        char32_t code_point;
        bool removed;
    } rows[] = {
        {U'\u200A', false}, {U'\u200B', true},  {U'\u200F', true},  {U'\u2010', false},
        {U'\u2029', false}, {U'\u202A', true},  {U'\u202E', true},  {U'\u202F', false},
        {U'\u205F', false}, {U'\u2060', true},  {U'\u2064', true},  {U'\u2065', true},
        {U'\u2069', true},  {U'\u206A', false}, {U'\uFEFE', false}, {U'\uFEFF', true},
        {U'\uFF00', false},
    };
    for (const auto& row : rows) {
        const std::string text = "a" + cp(row.code_point) + "b";
        EXPECT_EQ(is_trojan_code_point(row.code_point), row.removed)
            << std::hex << unsigned(row.code_point);
        EXPECT_EQ(sanitize_trojan_unicode(text), row.removed ? "ab" : text)
            << std::hex << unsigned(row.code_point);
    }
}

TEST(TrojanUnicode, KeepsOtherTextAndInvalidBytesInOrder) {
    const std::string text = cp(U'\uFEFF') + "na\xC3\xAFve " + cp(U'\u202E') + "\xFF" +
                             cp(U'\u200D') + "\xF0\x9F\x98\x80";
    EXPECT_EQ(sanitize_trojan_unicode(text), "na\xC3\xAFve \xFF\xF0\x9F\x98\x80");
    EXPECT_EQ(sanitize_trojan_unicode(""), "");
}

TEST(TrojanUnicode, WholeTextCases) {
    const std::string bom = cp(U'\uFEFF');
    const struct {
        std::string text;
        std::string expected;
    } rows[] = {
        {"plain text", "plain text"},
        {cp(U'\u200B') + cp(U'\u2066') + bom + cp(U'\u202C'), ""},
        {cp(U'\u202E') + "report.txt" + cp(U'\u202C'), "report.txt"},
        {bom + "a" + bom + "b" + bom, "ab"},
        {cp(U'\u2066') + cp(U'\u2067') + cp(U'\u2068') + cp(U'\u2069') + cp(U'\u206A'), cp(U'\u206A')},
        // Invalid bytes stay in place, even a truncated encoding of a removed code point.
        {"a\xE2\x80" + cp(U'\u200B') + "b\xC0\xAF", "a\xE2\x80" "b\xC0\xAF"},
    };
    for (const auto& row : rows) EXPECT_EQ(sanitize_trojan_unicode(row.text), row.expected);
}

} // namespace
