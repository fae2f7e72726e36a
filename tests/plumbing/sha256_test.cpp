// ctest-labels: s01 s09
#include <string>

#include <gtest/gtest.h>

#include "plumbing/sha256.hpp"

namespace {

using dz::plumbing::Sha256;
using dz::plumbing::sha256_hex;

TEST(Sha256Digests, KnownVectors) {
    struct Case {
        std::string input;
        std::string hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"{}", "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},
        {std::string(1, '\0'), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input;
}

TEST(Sha256Digests, IncrementalMatchesOneShotAndRestartsAfterFinish) {
    const std::string text(10000, 'x');
    Sha256 h;
    for (std::size_t i = 0; i < text.size(); i += 333) h.update(std::string_view(text).substr(i, 333));
    EXPECT_EQ(h.finish_hex(), sha256_hex(text));
    h.update("abc");
    EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
    EXPECT_EQ(h.finish_hex(), sha256_hex(""));
}

TEST(Sha256Digests, MovedHasherKeepsItsState) {
    Sha256 a;
    a.update("ab");
    Sha256 b = std::move(a);
    b.update("c");
    EXPECT_EQ(b.finish_hex(), sha256_hex("abc"));
}

} // namespace
