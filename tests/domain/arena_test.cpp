// ctest-labels: s04
#include <string>

#include <gtest/gtest.h>

#include "domain/arena.hpp"

namespace {

using dz::domain::ArenaAllocator;
using dz::domain::ArenaSlice;

// Exercises a fixed-size bump allocator that copies strings into one slab and hands back slices
// made of a byte offset and a length. Space is taken in 4-byte words, so a slice keeps the true
// length while the next one starts on a word boundary. Running out of room is reported as an error
// value, and reset makes the whole slab available again.
TEST(ArenaAllocatorTest, BumpsInWholeWords) {
    ArenaAllocator arena;
    EXPECT_EQ(arena.used_words(), 0u);
    EXPECT_EQ(arena.allocate_str("abcde").value(), (ArenaSlice{0, 5}));
    EXPECT_EQ(arena.used_words(), 2u);
    // Five bytes took two words, so the next offset is 8. An empty string gets that offset but
    // uses no space, which is why "wxyz" starts at 8 as well.
    EXPECT_EQ(arena.allocate_str("").value(), (ArenaSlice{8, 0}));
    EXPECT_EQ(arena.allocate_str("wxyz").value(), (ArenaSlice{8, 4}));
    EXPECT_EQ(arena.used_words(), 3u);
    EXPECT_EQ(arena.used_bytes(), 12u);
    EXPECT_EQ(ArenaAllocator::capacity_bytes(), 16u * 1024 * 1024);
}

TEST(ArenaAllocatorTest, RefusesWhatDoesNotFitAndChangesNothing) {
    ArenaAllocator arena;
    // One byte over the whole slab, so it is refused even by an empty arena.
    const std::string too_big(dz::domain::kArenaSlabBytes + 1, 'x');
    const auto refused = arena.allocate_str(too_big);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "ArenaAllocator slab exhausted for raw bytes allocation");
    EXPECT_EQ(arena.used_words(), 0u);

    const std::string fifteen_mib(15u * 1024 * 1024, 'a');
    ASSERT_TRUE(arena.allocate_str(fifteen_mib).has_value());
    // 15 MiB plus 2 MiB exceeds the 16 MiB slab; the refusal must leave the used count where it
    // was, or the 1 MiB below would no longer fit.
    EXPECT_FALSE(arena.allocate_str(std::string(2u * 1024 * 1024, 'b')).has_value());
    EXPECT_EQ(arena.used_bytes(), fifteen_mib.size());
    // Exactly the rest still fits.
    EXPECT_TRUE(arena.allocate_str(std::string(1024u * 1024, 'c')).has_value());
    EXPECT_EQ(arena.used_bytes(), dz::domain::kArenaSlabBytes);
    EXPECT_FALSE(arena.allocate_str("d").has_value());
}

TEST(ArenaAllocatorTest, ResetStartsOverAndCounts) {
    ArenaAllocator arena;
    ASSERT_TRUE(arena.allocate_str("text").has_value());
    arena.reset();
    // Resetting an arena that is already empty still raises the counter.
    arena.reset();
    EXPECT_EQ(arena.used_words(), 0u);
    EXPECT_EQ(arena.reset_count(), 2u);
    EXPECT_EQ(arena.allocate_str("again").value(), (ArenaSlice{0, 5}));
}

} // namespace
