#pragma once
// A file a client named, opened once as the very file that was checked, with the facts of its
// identity: revision (SHA-256 of the bytes), size and UTF-8 validity.
//
// The facts cost one pass over the file per identity (device, inode, size, modification and
// status-change time, as `FileStamp` records them): the file is read a block at a time,
// hashed and checked as it goes, and nothing of it is kept. They are then kept in the lanes'
// payload cache while the identity holds, and every page is read from the descriptor the
// confined open returned, so a page costs what the page costs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/capability_adapter/capability_adapter.hpp"
#include "plumbing/unique_fd.hpp"
#include "ui/checked_reads/rpc_read_path.hpp"

namespace dz::ui::checked_reads {

struct CheckedFileFacts {
    plumbing::UniqueFd fd;
    // None when the file could not be read, or grew past the limit while it was.
    std::optional<core::capability_adapter::SharedPayload> facts;
    // The checked file could not be opened as checked, or its metadata not taken.
    bool metadata_failed = false;
    // Larger than the limit when opened: neither read nor given facts.
    bool oversized = false;
};

// Opens the checked file and takes its facts from the lanes' cache, else from one pass over
// it (kept in the cache when there is one).
CheckedFileFacts open_checked_file_facts(const ValidatedReadPath& checked,
                                         core::capability_adapter::CapabilityIsolationAdapter* lanes,
                                         std::uint64_t max_bytes);

// Bytes [start, end) of the file behind `fd`; none when a read fails or the file is shorter
// than that now. Read into `reuse` (its capacity kept, its content replaced) when one is given.
std::optional<std::string> read_file_range(int fd, std::uint64_t start, std::uint64_t end, std::string reuse = {});

// Where a page of text starts and ends: `offset` moved back to the start of its character,
// the end `limit` bytes on, moved back to a character's start, and at least one whole
// character when any text is left.
struct TextPageBounds {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The bounds of a page of an `n`-byte text from a window of it: `window` holds the text's
// bytes from `window_start` on, and reaches as far past the page's edges as a character of
// valid UTF-8 can (three bytes) where the text has them.
TextPageBounds text_page_bounds(std::string_view window, std::uint64_t window_start, std::uint64_t n,
                                std::uint64_t offset, std::uint64_t limit);

// One page of an `n`-byte text read from the file: only the page and the few bytes around its
// edges that decide where characters start.
struct TextPageRead {
    std::string window;
    std::uint64_t window_start = 0;
    TextPageBounds bounds;

    std::string_view text() const {
        return std::string_view(window).substr(static_cast<std::size_t>(bounds.start - window_start),
                                               static_cast<std::size_t>(bounds.end - bounds.start));
    }
};

// None when the read fails or the file is shorter than `n` now. The window is read into
// `reuse` as `read_file_range` does.
std::optional<TextPageRead> read_text_page(int fd, std::uint64_t n, std::uint64_t offset, std::uint64_t limit,
                                           std::string reuse = {});

// The text a file that is not valid UTF-8 is read as (each maximal invalid subpart as one
// U+FFFD, as `utf8::decode_lossy` makes it) is never held whole: one pass over the file
// indexes it, with a mark every `mark_every` bytes of the file or so, and each page is then
// decoded from the file starting at the nearest mark before it. None when a read fails.
inline constexpr std::uint64_t kDecodedTextMarkBytes = 64 * 1024;
std::optional<core::capability_adapter::DecodedTextIndex> index_decoded_text(int fd, std::uint64_t size,
                                                                             std::uint64_t mark_every);

// A page of the decoded text of the `size`-byte file behind `fd`, cut as `read_text_page`
// cuts a page of valid text. None when a read fails or the file no longer matches the index.
std::optional<TextPageRead> read_decoded_text_page(int fd, std::uint64_t size,
                                                   const core::capability_adapter::DecodedTextIndex& index,
                                                   std::uint64_t offset, std::uint64_t limit);

} // namespace dz::ui::checked_reads
