#include "ui/checked_reads/checked_file_facts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <memory>

#include "plumbing/saturating.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::checked_reads {

namespace {

namespace cap = core::capability_adapter;

// Bytes either side of a page edge that a text page may look at: a character of valid UTF-8
// has at most three continuation bytes.
constexpr std::uint64_t kCharacterReach = 3;

// The block of one pass over a file: small enough to stay in the processor's cache between
// its read, its hash and its UTF-8 check, and to come from the heap rather than from fresh
// pages of memory each time.
constexpr std::size_t kFactsBlockBytes = 64 * 1024;

// One pass over the file behind `fd`: its digest, the size read and whether it is UTF-8. None
// when a read fails or the file grew past `max_bytes` meanwhile.
std::optional<cap::SharedPayload> read_facts(int fd, cap::FileStamp stamp, std::uint64_t max_bytes) {
    const auto block = std::make_unique_for_overwrite<char[]>(kFactsBlockBytes);
    plumbing::Sha256 digest;
    plumbing::utf8::PieceValidator utf8;
    std::uint64_t filled = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, block.get(), kFactsBlockBytes, static_cast<off_t>(filled));
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::uint64_t>(got);
        if (filled > max_bytes) return std::nullopt;
        const std::string_view piece(block.get(), static_cast<std::size_t>(got));
        digest.update(piece);
        if (utf8.can_still_be_valid()) utf8.feed(piece);
    }
    // A file that changed size while it was read is kept under the size actually read, which
    // its next opening will not match.
    stamp.size = filled;
    return std::make_shared<const cap::CachedFilePayload>(
        cap::CachedFilePayload::from_facts(digest.finish_hex(), stamp, utf8.valid()));
}

} // namespace

CheckedFileFacts open_checked_file_facts(const ValidatedReadPath& checked, cap::CapabilityIsolationAdapter* lanes,
                                         std::uint64_t max_bytes) {
    CheckedFileFacts opened;
    auto fd = open_rpc_read_path(checked);
    struct stat metadata {};
    if (!fd || ::fstat(fd->get(), &metadata) != 0) {
        opened.metadata_failed = true;
        return opened;
    }
    opened.fd = std::move(*fd);
    if (metadata.st_size < 0 || static_cast<std::uint64_t>(metadata.st_size) > max_bytes) {
        opened.oversized = true;
        return opened;
    }
    const cap::FileStamp stamp = cap::FileStamp::of(metadata);
    const int file = opened.fd.get();
    if (lanes == nullptr) {
        opened.facts = read_facts(file, stamp, max_bytes);
        return opened;
    }
    const std::string key = plumbing::utf8::decode_lossy(checked.path.native());
    opened.facts = lanes->load_file_facts_cached(key, stamp, [&] { return read_facts(file, stamp, max_bytes); });
    return opened;
}

std::optional<std::string> read_file_range(int fd, std::uint64_t start, std::uint64_t end, std::string reuse) {
    std::string bytes = std::move(reuse);
    bytes.clear();
    bool complete = true;
    // Read straight into the string: no pass that zero-fills it first. The count given to the
    // callback can be the string's whole capacity (libstdc++ 12 passes that for short
    // strings), so the range's own length bounds the read.
    const auto size = static_cast<std::size_t>(end - start);
    bytes.resize_and_overwrite(size, [&](char* data, std::size_t) {
        std::size_t filled = 0;
        while (filled < size) {
            const ssize_t got = ::pread(fd, data + filled, size - filled, static_cast<off_t>(start + filled));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                complete = false;
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        return filled;
    });
    if (!complete) return std::nullopt;
    return bytes;
}

TextPageBounds text_page_bounds(std::string_view window, std::uint64_t window_start, std::uint64_t n,
                                std::uint64_t offset, std::uint64_t limit) {
    const auto continuation = [&](std::uint64_t at) {
        return (static_cast<unsigned char>(window[static_cast<std::size_t>(at - window_start)]) & 0xC0) == 0x80;
    };
    const std::uint64_t window_end = window_start + window.size();
    std::uint64_t start = std::min(n, offset);
    while (start > window_start && start < n && continuation(start)) --start;
    std::uint64_t end = std::min(n, plumbing::saturating_add(start, limit));
    while (end > start && end < n && end < window_end && continuation(end)) --end;
    if (start < n && end == start) {
        end = start + 1;
        while (end < n && end < window_end && continuation(end)) ++end;
    }
    return {start, end};
}

namespace {

// The window a page of an `n`-byte text is cut from: from `kCharacterReach` bytes before its
// first byte to one byte more than that past its last.
std::pair<std::uint64_t, std::uint64_t> text_page_window(std::uint64_t n, std::uint64_t offset, std::uint64_t limit) {
    const std::uint64_t first = std::min(n, offset);
    const std::uint64_t start = first > kCharacterReach ? first - kCharacterReach : 0;
    const std::uint64_t end =
        std::min(n, plumbing::saturating_add(plumbing::saturating_add(first, limit), kCharacterReach + 1));
    return {start, end};
}


// Walks the lossy decoding of the `size`-byte file behind `fd` from `from` (where a character
// or an invalid subpart starts) on: `run(file_offset, text)` for each piece of the text, which
// is either the file's own valid bytes at that offset or the U+FFFD of an invalid subpart
// there, until `run` answers false or the file ends. A character cut by the end of a block
// waits for the next block: it may be whole in the file. False when a read fails or ends
// early.
template <class Run>
bool walk_decoded_text(int fd, std::uint64_t from, std::uint64_t size, Run&& run) {
    const auto block = std::make_unique_for_overwrite<char[]>(kFactsBlockBytes + kCharacterReach);
    std::uint64_t at = from;
    std::size_t held = 0;
    while (at < size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kFactsBlockBytes, size - at - held));
        const ssize_t got = ::pread(fd, block.get() + held, want, static_cast<off_t>(at + held));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        const std::size_t filled = held + static_cast<std::size_t>(got);
        const bool last = at + filled >= size;
        const std::string_view view(block.get(), filled);
        std::size_t i = 0;
        while (i < filled) {
            const std::size_t good = plumbing::utf8::valid_prefix_length(view.substr(i));
            if (good > 0) {
                if (!run(at + i, view.substr(i, good))) return true;
                i += good;
                continue;
            }
            const plumbing::utf8::Step step = plumbing::utf8::decode_at(view, i);
            if (!last && i + step.length == filled) break;
            if (!run(at + i, plumbing::utf8::kReplacementUtf8)) return true;
            i += step.length;
        }
        held = filled - i;
        std::memmove(block.get(), block.get() + i, held);
        at += i;
    }
    return true;
}

} // namespace

std::optional<TextPageRead> read_text_page(int fd, std::uint64_t n, std::uint64_t offset, std::uint64_t limit,
                                           std::string reuse) {
    TextPageRead page;
    const auto [window_start, window_end] = text_page_window(n, offset, limit);
    page.window_start = window_start;
    auto window = read_file_range(fd, window_start, window_end, std::move(reuse));
    if (!window) return std::nullopt;
    page.window = std::move(*window);
    page.bounds = text_page_bounds(page.window, page.window_start, n, offset, limit);
    return page;
}

std::optional<cap::DecodedTextIndex> index_decoded_text(int fd, std::uint64_t size, std::uint64_t mark_every) {
    cap::DecodedTextIndex index;
    index.marks.push_back({0, 0});
    std::uint64_t text = 0;
    const bool read = walk_decoded_text(fd, 0, size, [&](std::uint64_t file_offset, std::string_view piece) {
        if (file_offset - index.marks.back().file_offset >= mark_every) index.marks.push_back({file_offset, text});
        text += piece.size();
        return true;
    });
    if (!read) return std::nullopt;
    index.text_size = text;
    return index;
}

std::optional<TextPageRead> read_decoded_text_page(int fd, std::uint64_t size, const cap::DecodedTextIndex& index,
                                                   std::uint64_t offset, std::uint64_t limit) {
    const std::uint64_t n = index.text_size;
    TextPageRead page;
    const auto [window_start, window_end] = text_page_window(n, offset, limit);
    page.window_start = window_start;
    // The last mark at or before the window.
    const auto after = std::upper_bound(index.marks.begin(), index.marks.end(), window_start,
                                        [](std::uint64_t text, const cap::DecodedTextIndex::Mark& mark) {
                                            return text < mark.text_offset;
                                        });
    if (after == index.marks.begin()) return std::nullopt;
    const auto& mark = *std::prev(after);
    std::uint64_t text = mark.text_offset;
    page.window.reserve(static_cast<std::size_t>(window_end - window_start));
    const bool read = window_start == window_end ||
                      walk_decoded_text(fd, mark.file_offset, size, [&](std::uint64_t, std::string_view piece) {
                          const std::uint64_t piece_end = text + piece.size();
                          if (piece_end > window_start) {
                              const std::uint64_t from = std::max(text, window_start) - text;
                              const std::uint64_t to = std::min(piece_end, window_end) - text;
                              page.window.append(piece.substr(static_cast<std::size_t>(from),
                                                              static_cast<std::size_t>(to - from)));
                          }
                          text = piece_end;
                          return text < window_end;
                      });
    if (!read || page.window.size() != window_end - window_start) return std::nullopt;
    page.bounds = text_page_bounds(page.window, page.window_start, n, offset, limit);
    return page;
}

} // namespace dz::ui::checked_reads
