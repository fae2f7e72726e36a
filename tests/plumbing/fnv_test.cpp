// ctest-labels: s01
#include <string>

#include <gtest/gtest.h>

#include "plumbing/fnv.hpp"

namespace {

using dz::plumbing::fnv1a_32;
using dz::plumbing::fnv1a_32_hex;

// Pins fnv1a_32 to known hashes, at compile time here and again at run time along with its hex
// form, then checks that hashing can be split into pieces.
static_assert(fnv1a_32("") == 0x811c9dc5u);
static_assert(fnv1a_32("abc") == 0x1a47e90bu);

TEST(Fnv1a32, MatchesThePublishedValues) {
    struct Case {
        std::string input;
        std::uint32_t hash;
        std::string hex;
    };
    const Case cases[] = {
        {"", 0x811c9dc5u, "811c9dc5"},
        {"abc", 0x1a47e90bu, "1a47e90b"},
        {"a", 0xe40c292cu, "e40c292c"},
        // The window-frame example: small hashes keep their leading digits.
        {R"(["none",1,null,0])", 0x5c563ce3u, "5c563ce3"},
        {std::string(1048576, '\x5A'), 0xc09c9dc5u, "c09c9dc5"},
    };
    for (const auto& c : cases) {
        // The last input is a mebibyte long, so a failure message shows just its first 20 bytes.
        EXPECT_EQ(fnv1a_32(c.input), c.hash) << c.input.substr(0, 20);
        EXPECT_EQ(fnv1a_32_hex(c.input), c.hex);
    }
}

TEST(Fnv1a32, HashesBytesNotCharactersAndContinuesAcrossPieces) {
    // Bytes above 0x7f are taken unsigned.
    EXPECT_EQ(fnv1a_32("\xff"), 0x7a0b824eu);
    // Read from the inside out: the hash of "system" seeds the separator, whose result seeds
    // "tools", matching one pass over the joined bytes.
    EXPECT_EQ(fnv1a_32("system\x1f" "tools"), fnv1a_32("tools", fnv1a_32("\x1f", fnv1a_32("system"))));
    EXPECT_EQ(dz::plumbing::format_fnv1a_32(0x1u), "00000001");
}

} // namespace
