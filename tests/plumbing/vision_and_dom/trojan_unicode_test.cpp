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

} // namespace
