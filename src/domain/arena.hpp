#pragma once
// The session's accounting arena: a fixed 16 MiB slab into which the text of the active
// messages is copied as it arrives. It is only written and measured, never read back; its
// figures show how much conversation text the session holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "plumbing/result.hpp"

namespace dz::domain {

inline constexpr std::size_t kArenaSlabBytes = 16 * 1024 * 1024;
inline constexpr std::string_view kArenaExhausted = "ArenaAllocator slab exhausted for raw bytes allocation";

// Where `allocate_str` put some bytes.
struct ArenaSlice {
    std::size_t offset = 0;
    std::size_t length = 0;

    bool operator==(const ArenaSlice&) const = default;
};

class ArenaAllocator {
public:
    // The slab is requested zero-filled from the allocator, which maps such a large block
    // lazily: pages become resident only when text is first copied into them, so an engine
    // that holds little text costs little memory.
    ArenaAllocator();

    // Copies the bytes at the bump offset (kept in 4-byte words) and advances it by the
    // length rounded up to whole words. Fails with kArenaExhausted, changing nothing, when
    // they do not fit.
    Result<ArenaSlice> allocate_str(std::string_view bytes);

    // Back to offset 0; the bytes already written stay.
    void reset();

    std::uint64_t used_words() const { return used_words_; }
    std::uint64_t used_bytes() const { return used_words_ * 4; }
    std::uint64_t reset_count() const { return reset_count_; }
    static constexpr std::uint64_t capacity_bytes() { return kArenaSlabBytes; }

private:
    struct FreeDeleter {
        void operator()(std::byte* p) const noexcept;
    };

    std::unique_ptr<std::byte[], FreeDeleter> slab_;
    std::uint64_t used_words_ = 0;
    std::uint64_t reset_count_ = 0;
};

} // namespace dz::domain
