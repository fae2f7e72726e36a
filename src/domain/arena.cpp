/*
 * Bump allocation over one zero-filled slab: text is copied in at the current word offset, the
 * offset moves up in whole 4-byte words, and a reset only rewinds it, so slices handed out before
 * a reset describe space that later text overwrites.
 */
#include "domain/arena.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace dz::domain {

namespace {

constexpr std::uint64_t kWordBytes = 4;
constexpr std::uint64_t kSlabWords = kArenaSlabBytes / kWordBytes;

} // namespace

void ArenaAllocator::FreeDeleter::operator()(std::byte* p) const noexcept { std::free(p); }

ArenaAllocator::ArenaAllocator() : slab_(static_cast<std::byte*>(std::calloc(kArenaSlabBytes, 1))) {
    if (!slab_) throw std::bad_alloc();
}

Result<ArenaSlice> ArenaAllocator::allocate_str(std::string_view bytes) {
    // Rounds up to whole words: 5 bytes give (5 + 3) / 4 = 2 words, and an empty text gives 0 and
    // takes no room.
    const std::uint64_t words = (static_cast<std::uint64_t>(bytes.size()) + kWordBytes - 1) / kWordBytes;
    // `words` is at most 2^62, so comparing against the room left cannot overflow.
    if (words > kSlabWords - used_words_) return std::unexpected(Error::text(std::string(kArenaExhausted)));
    const std::size_t offset = static_cast<std::size_t>(used_words_ * kWordBytes);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(slab_.get() + offset, bytes.data(), bytes.size());
    used_words_ += words;
    return ArenaSlice{offset, bytes.size()};
}

void ArenaAllocator::reset() {
    used_words_ = 0;
    ++reset_count_;
}

} // namespace dz::domain
