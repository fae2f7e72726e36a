/*
 * Finds the place a patch means in a file even when the patch's text differs from it in escapes,
 * indentation or blank edge lines, and reads and applies patches in two formats. A patch text is
 * parsed into per-file hunks; each hunk's old side then climbs a ladder of ever looser matches,
 * from exact bytes to trimmed line windows. A match is handed back as text that stands verbatim in
 * the file, so a plain first-occurrence replacement can follow. The line windows try a cheap
 * anchored search first and fall back to a linear one.
 */
#include "plumbing/fuzzy_patch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "plumbing/utf8.hpp"

namespace dz::plumbing {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLf = "\n";

// Confidence falls as the old text has to be altered more to be found. The two line-window rungs
// take their values from constants declared elsewhere.
constexpr double kExactConfidence = 1.0;
constexpr double kQuoteUnescapedConfidence = 0.98;
constexpr double kBackslashHalvedConfidence = 0.97;

// `substr` clamps to the text's length, so a text shorter than the prefix compares unequal rather
// than reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The ASCII characters with the Unicode White_Space property: tab to carriage return, space.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White-space trimming with an ASCII fast path: source lines almost never start or end with
// anything but ASCII, and the window search trims many lines of the file.
std::string_view trim_line(std::string_view line) {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && is_ascii_space(line[begin])) ++begin;
    while (end > begin && is_ascii_space(line[end - 1])) --end;
    // After the ASCII pass an edge byte of 0x80 or more may belong to a multi-byte space, so only
    // then is the slower Unicode trim run. It also handles ASCII spaces that lie behind such a
    // character.
    if (begin < end &&
        (static_cast<unsigned char>(line[begin]) >= 0x80 || static_cast<unsigned char>(line[end - 1]) >= 0x80)) {
        return utf8::trim(line.substr(begin, end - begin));
    }
    return line.substr(begin, end - begin);
}

// Takes any range whose items convert to a string view. The separator stands only between items,
// so an empty range gives an empty string and callers that want a final line break add it
// themselves.
template <class Lines>
std::string join(const Lines& lines, std::string_view separator) {
    std::size_t total = 0;
    for (const auto& line : lines) total += std::string_view(line).size() + separator.size();
    std::string out;
    out.reserve(total);
    bool first = true;
    for (const auto& line : lines) {
        if (!first) out.append(separator);
        out.append(std::string_view(line));
        first = false;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Substring search

// Finds one needle in one haystack, repeatedly. Source files make the usual first-byte scan
// slow (most needles start with indentation, which occurs everywhere), so the scan runs on
// the needle's byte that is rarest in a sample of the haystack, and each hit is confirmed by
// a comparison. When hits keep failing to confirm, the search switches to glibc's memmem
// (two-way, linear in the worst case) for good.
class Finder {
public:
    // Both views are kept, not copied, so the haystack and the needle must outlive the finder.
    Finder(std::string_view haystack, std::string_view needle) : haystack_(haystack), needle_(needle) {
        constexpr std::size_t kSmallHaystack = 4096;
        constexpr std::size_t kSampleBytes = 64 * 1024;
        constexpr std::size_t kRareByteWindow = 256;
        // Sampling costs more than it saves on a small haystack, and a one-byte or empty needle
        // leaves no choice of byte.
        if (needle.size() < 2 || haystack.size() < kSmallHaystack) {
            use_memmem_ = true;
            return;
        }
        std::uint32_t counts[256] = {};
        // Only the first 64 KiB are counted, which bounds the set-up cost. A needle byte absent
        // from the sample counts 0 and is preferred, even if it occurs later; that can cost speed
        // but not correctness.
        for (const char b : haystack.substr(0, kSampleBytes)) ++counts[static_cast<unsigned char>(b)];
        // Index 0 is the starting choice, so the loop begins at 1. The strict comparison keeps the
        // earliest of equally rare bytes.
        for (std::size_t i = 1; i < std::min(needle.size(), kRareByteWindow); ++i) {
            if (counts[static_cast<unsigned char>(needle[i])] < counts[static_cast<unsigned char>(needle[rare_at_])]) {
                rare_at_ = i;
            }
        }
    }

    // The first occurrence at or after `from`, or npos.
    std::size_t find(std::size_t from) {
        // An empty needle occurs at each offset up to and including the end of the haystack.
        if (needle_.empty()) return from <= haystack_.size() ? from : std::string_view::npos;
        // The size test has to come first: with a needle longer than the haystack the unsigned
        // subtraction would wrap round to a huge limit.
        if (needle_.size() > haystack_.size() || from > haystack_.size() - needle_.size()) return std::string_view::npos;
        const std::size_t last_start = haystack_.size() - needle_.size();
        const char rare = needle_[rare_at_];
        std::size_t start = from;
        while (!use_memmem_ && start <= last_start) {
            // The scan looks for the rare byte where it would stand in a match, so its range is
            // shifted by `rare_at_`. With 5000 bytes, a needle of 5 and the rare byte at 3, it
            // covers offsets 3 to 4998 and candidates stay within 0 to 4995, which keeps the
            // comparison inside the haystack.
            const void* hit = std::memchr(haystack_.data() + start + rare_at_, rare, last_start - start + 1);
            if (hit == nullptr) return std::string_view::npos;
            const std::size_t candidate =
                static_cast<std::size_t>(static_cast<const char*>(hit) - haystack_.data()) - rare_at_;
            if (std::memcmp(haystack_.data() + candidate, needle_.data(), needle_.size()) == 0) return candidate;
            // Moving on by one byte, not by the needle's length, keeps overlapping occurrences in
            // reach.
            start = candidate + 1;
            // The switch needs more than 64 misses and more than one miss per 1024 bytes passed.
            // The 65th miss triggers it while `start` is below 66560; further on, the misses are
            // still sparse enough for the byte scan to pay.
            if (++misses_ > 64 && misses_ * 1024 > start) use_memmem_ = true;
        }
        if (start > last_start) return std::string_view::npos;
        // Continues from where the scan stopped; the candidates before `start` have been ruled out
        // already.
        const void* at = ::memmem(haystack_.data() + start, haystack_.size() - start, needle_.data(), needle_.size());
        return at == nullptr ? std::string_view::npos
                             : static_cast<std::size_t>(static_cast<const char*>(at) - haystack_.data());
    }

private:
    std::string_view haystack_;
    std::string_view needle_;
    std::size_t rare_at_ = 0;
    // Counted over the finder's whole life, not per call, because it is weighed against the
    // distance from the haystack's beginning.
    std::size_t misses_ = 0;
    bool use_memmem_ = false;
};

std::size_t find_bytes(std::string_view haystack, std::string_view needle) { return Finder(haystack, needle).find(0); }

bool contains_bytes(std::string_view haystack, std::string_view needle) {
    return find_bytes(haystack, needle) != std::string_view::npos;
}

// ---------------------------------------------------------------------------------------
// Lines

// One line of a text: where it starts and its length without the line break.
struct LineSpan {
    std::size_t start = 0;
    std::size_t length = 0;
};

// Lines end at "\n"; a "\r" right before it belongs to the break. A final "\n" opens no
// empty line, and the empty text has none. A lone "\r" stays in its line.
LineSpan line_from(std::string_view text, std::size_t start) {
    // `start` must not exceed the text's size, or the unsigned length passed here would wrap.
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    if (found == nullptr) return {start, text.size() - start};
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    if (end > start && text[end - 1] == '\r') --end;
    return {start, end - start};
}

// Where the line after `line` starts, or none at the end of the text.
std::optional<std::size_t> next_line_start(std::string_view text, LineSpan line) {
    // The span's end sits on the break, on its "\r" if it has one. For "a\r\nb" the first line
    // ends at 1, the "\r" moves that to 2 and the "\n" to 3, where "b" starts.
    std::size_t after = line.start + line.length;
    if (after < text.size() && text[after] == '\r') ++after;
    if (after >= text.size()) return std::nullopt;
    ++after;  // the "\n"
    // A "\n" that is the last byte ends its line without opening another.
    if (after >= text.size()) return std::nullopt;
    return after;
}

// Built on the same two helpers as the anchored walk, so both window searches agree on where lines
// begin and end. A different splitting rule here would make the fallback search see other windows.
std::vector<LineSpan> split_line_spans(std::string_view text) {
    std::vector<LineSpan> lines;
    // A guess of 48 bytes a line that only saves reallocations; the vector still grows for shorter
    // lines.
    lines.reserve(text.size() / 48 + 1);
    for (std::size_t start = 0; start < text.size();) {
        lines.push_back(line_from(text, start));
        const auto next = next_line_start(text, lines.back());
        if (!next) break;
        start = *next;
    }
    return lines;
}

// The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (const LineSpan& span : split_line_spans(text)) lines.push_back(text.substr(span.start, span.length));
    return lines;
}

// The line that holds offset `at`.
LineSpan line_containing(std::string_view text, std::size_t at) {
    // Only the bytes before `at` are searched, so an offset that sits on a "\n" belongs to the
    // line which that break ends.
    const void* before = at == 0 ? nullptr : ::memrchr(text.data(), '\n', at);
    const std::size_t start =
        before == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1;
    return line_from(text, start);
}

// The byte before a line's start is the "\n" of the line above, so asking for the line that holds
// it yields that line. The first line has none above it.
std::optional<LineSpan> line_before(std::string_view text, LineSpan line) {
    if (line.start == 0) return std::nullopt;
    return line_containing(text, line.start - 1);
}

std::string_view line_text(std::string_view text, LineSpan line) { return text.substr(line.start, line.length); }

// ---------------------------------------------------------------------------------------
// Line windows
//
// A window is a run of consecutive file lines that equal consecutive old-text lines once
// both are trimmed. Windows are tried from the top; the first that `accept` takes wins.

using Window = std::span<const LineSpan>;

// The window's lines joined with `separator`, kept when that text occurs in the file. Where
// the file's breaks are uniform the text occurs right where the window was found; only mixed
// line breaks need the search through the whole file.
std::optional<std::string> window_text_if_present(std::string_view file, Window window, std::string_view separator) {
    // Lines are joined as they stand in the file, indentation included, because the caller
    // replaces this exact text. `window` must not be empty.
    std::string joined;
    for (std::size_t i = 0; i < window.size(); ++i) {
        if (i > 0) joined.append(separator);
        joined.append(line_text(file, window[i]));
    }
    if (file.compare(window.front().start, joined.size(), joined) == 0 || contains_bytes(file, joined)) return joined;
    return std::nullopt;
}

// A result with neither text nor `gave_up` is final: the search ran to the end and no window was
// accepted.
struct WindowSearch {
    std::optional<std::string> text;
    // The anchored search stopped because candidates kept failing: search exhaustively.
    bool gave_up = false;
};

// Finds windows through one anchor line: the longest non-blank old line is searched as a
// substring, and only where it stands as a whole line is the window around it compared.
// Typical files cost one substring search. Gives up once comparisons outgrow the bytes
// scanned (many lines equal to the anchor), so the linear exhaustive search takes over.
template <class Accept>
WindowSearch anchored_window_search(std::string_view file, std::span<const std::string_view> old_trimmed,
                                    Accept&& accept) {
    // The allowance of 65536 line comparisons that holds before the length scanned starts to
    // count.
    constexpr std::uint64_t kBaseBudget = 1 << 16;
    // The size serves as "no anchor yet", since it is no valid index.
    std::size_t anchor_at = old_trimmed.size();
    for (std::size_t i = 0; i < old_trimmed.size(); ++i) {
        if (old_trimmed[i].empty()) continue;
        // The longest line is likely to be the rarest; among equally long ones the first stays the
        // anchor.
        if (anchor_at == old_trimmed.size() || old_trimmed[i].size() > old_trimmed[anchor_at].size()) anchor_at = i;
    }
    // With only blank lines there is nothing to search for as a substring. The exhaustive search
    // can still match them, because it treats a blank line like any other.
    if (anchor_at == old_trimmed.size()) return {std::nullopt, true};

    Finder finder(file, old_trimmed[anchor_at]);
    // One slot for each old line, refilled for each candidate, so slot i is the file line compared
    // with old line i.
    std::vector<LineSpan> window(old_trimmed.size());
    std::uint64_t work = 0;
    std::size_t pos = 0;
    while (pos < file.size()) {
        const std::size_t hit = finder.find(pos);
        if (hit == std::string_view::npos) break;
        // A hit may lie inside a longer line, as "foo" does in "foobar". The whole trimmed line is
        // therefore compared before any neighbour is looked at.
        const LineSpan anchor_line = line_containing(file, hit);
        const auto next = next_line_start(file, anchor_line);
        ++work;
        if (trim_line(line_text(file, anchor_line)) == old_trimmed[anchor_at]) {
            bool matches = true;
            window[anchor_at] = anchor_line;
            // The lines above the anchor are checked from the nearest outward, and the walk stops
            // at the first mismatch or at the top of the file.
            for (std::size_t i = anchor_at; matches && i > 0; --i, ++work) {
                const auto previous = line_before(file, window[i]);
                matches = previous && trim_line(line_text(file, *previous)) == old_trimmed[i - 1];
                if (matches) window[i - 1] = *previous;
            }
            // The lines below follow in the same way; running out of file lines counts as a
            // mismatch.
            for (std::size_t i = anchor_at + 1; matches && i < window.size(); ++i, ++work) {
                const auto start = next_line_start(file, window[i - 1]);
                matches = start.has_value();
                if (matches) {
                    window[i] = line_from(file, *start);
                    matches = trim_line(line_text(file, window[i])) == old_trimmed[i];
                }
            }
            if (matches) {
                // A window that `accept` turns down does not end the search; later ones are still
                // tried.
                if (auto text = accept(Window(window))) return {std::move(text), false};
            }
        }
        if (!next) break;
        // Resuming after the anchor line, not after the window, keeps overlapping windows in reach
        // and visits a line once even if it holds the anchor text several times.
        pos = *next;
        // One comparison more is allowed for each 8 bytes passed. At offset 80000 the limit is
        // 65536 + 10000 = 75536; a file full of lines equal to the anchor exceeds such a limit and
        // goes to the exhaustive search.
        if (work > kBaseBudget + pos / 8) return {std::nullopt, true};
    }
    return {std::nullopt, false};
}

// Identifiers count up from 0, so this value stands for a file line that equals no old line and
// breaks any partial match.
constexpr std::uint32_t kNoLine = std::numeric_limits<std::uint32_t>::max();

// A cheap fingerprint of a trimmed line from its length and its first and last eight bytes.
// Equal lines have equal fingerprints, so a file line whose fingerprint no old line has
// cannot match and is never hashed in full.
std::uint64_t line_fingerprint(std::string_view t) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    // From 8 bytes on, the head and tail may overlap, which does no harm. Longer lines that differ
    // only in the middle share a fingerprint, so a hit here still has to be confirmed by comparing
    // the text.
    if (t.size() >= 8) {
        std::memcpy(&head, t.data(), 8);
        std::memcpy(&tail, t.data() + t.size() - 8, 8);
    } else {
        // A shorter line fits into `head` whole, with the unused bytes zero; the length mixed in
        // below separates it from one that really ends in zero bytes.
        std::memcpy(&head, t.data(), t.size());
    }
    return (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ (t.size() * 0x165667B19E3779F9ull);
}

// Open-addressed set of the old text's fingerprints (0 marks an empty slot, so a zero
// fingerprint is stored as 1). Slots come from the high bits of a multiplicative hash, which
// mix every input bit.
class FingerprintSet {
public:
    // The table is a power of two at least four times `expected`: 10 lines need 40 slots and get
    // 64. As long as no more than `expected` values go in, it stays at most a quarter full, so
    // probing meets an empty slot and ends.
    explicit FingerprintSet(std::size_t expected) {
        unsigned bits = 4;
        while ((std::size_t{1} << bits) < expected * 4) ++bits;
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        slots_.assign(std::size_t{1} << bits, 0);
    }
    void insert(std::uint64_t fp) {
        fp = fp == 0 ? 1 : fp;
        // Linear probing: a taken slot sends the value to the next one, and the mask wraps from
        // the last slot to the first.
        for (std::size_t i = slot(fp);; i = (i + 1) & mask_) {
            if (slots_[i] == 0) {
                slots_[i] = fp;
                return;
            }
            if (slots_[i] == fp) return;
        }
    }
    bool contains(std::uint64_t fp) const {
        fp = fp == 0 ? 1 : fp;
        for (std::size_t i = slot(fp);; i = (i + 1) & mask_) {
            if (slots_[i] == fp) return true;
            // Nothing is removed from the set, so an empty slot proves that the value was not
            // stored further along.
            if (slots_[i] == 0) return false;
        }
    }

private:
    // The shift leaves just as many high bits as the table has index bits, so the result is a
    // valid slot without masking.
    std::size_t slot(std::uint64_t fp) const { return static_cast<std::size_t>((fp * 0x9E3779B97F4A7C15ull) >> shift_); }
    std::vector<std::uint64_t> slots_;
    unsigned shift_ = 60;
    std::size_t mask_ = 15;
};

// Knuth-Morris-Pratt over line identifiers: each file line gets the identifier of the old
// line it equals once trimmed (or kNoLine), so every window comparison is a comparison of two
// numbers and each file line is looked at a bounded number of times, however many repeat.
template <class Accept>
std::optional<std::string> exhaustive_window_search(std::string_view file, std::span<const std::string_view> old_trimmed,
                                                    Accept&& accept) {
    // Line identifiers are given out in order of first appearance, and repeated old lines share
    // one: "{", "x", "{" become 0, 1, 0.
    const std::size_t count = old_trimmed.size();
    std::unordered_map<std::string_view, std::uint32_t> ids;
    std::vector<std::uint32_t> pattern;
    FingerprintSet fingerprints(count);
    for (std::string_view line : old_trimmed) {
        pattern.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
        fingerprints.insert(line_fingerprint(line));
    }
    const std::vector<LineSpan> spans = split_line_spans(file);
    // Leaves early when no window can fit. It also guards the lookups below, which read the first
    // pattern entry.
    if (count == 0 || count > spans.size()) return std::nullopt;

    // For each position, the length of the longest proper prefix of the pattern that also ends
    // there. The pattern 0 1 0 1 2 gives 0 0 1 2 0, so a mismatch after four matched lines resumes
    // with two still matched.
    std::vector<std::size_t> fallback(count, 0);
    for (std::size_t i = 1, k = 0; i < count; ++i) {
        while (k > 0 && pattern[i] != pattern[k]) k = fallback[k - 1];
        if (pattern[i] == pattern[k]) ++k;
        fallback[i] = k;
    }
    std::size_t matched = 0;
    // The last line that passed the fingerprint test; the lines in between that failed it leave
    // this unchanged.
    std::string_view previous;
    std::uint32_t previous_id = kNoLine;
    bool have_previous = false;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::string_view trimmed = trim_line(line_text(file, spans[i]));
        std::uint32_t id = kNoLine;
        if (fingerprints.contains(line_fingerprint(trimmed))) {
            // A run of equal candidate lines is hashed once.
            if (have_previous && trimmed == previous) {
                id = previous_id;
            } else if (const auto it = ids.find(trimmed); it != ids.end()) {
                // A line may pass the fingerprint test and still not be found here; it then keeps
                // `kNoLine`.
                id = it->second;
            }
            previous = trimmed;
            previous_id = id;
            have_previous = true;
        }
        while (matched > 0 && id != pattern[matched]) matched = fallback[matched - 1];
        if (id == pattern[matched]) ++matched;
        if (matched == count) {
            if (auto accepted = accept(Window(spans).subspan(i + 1 - count, count))) return accepted;
            // After a refusal the overlap with the next possible window is kept, so one that
            // shares lines with the refused window is still found.
            matched = fallback[matched - 1];
        }
    }
    return std::nullopt;
}

// `accept` may see the same window twice, once in each search, so its answer must depend on the
// window alone.
template <class Accept>
std::optional<std::string> find_window(std::string_view file, std::span<const std::string_view> old_trimmed,
                                       Accept&& accept) {
    WindowSearch anchored = anchored_window_search(file, old_trimmed, accept);
    // Without giving up, an empty result already means that no window fits, and the second search
    // would only repeat that.
    if (!anchored.gave_up) return std::move(anchored.text);
    return exhaustive_window_search(file, old_trimmed, accept);
}

// ---------------------------------------------------------------------------------------
// Unified diff headers

// The path of a "--- " or "+++ " header: the text after the marker, cut at a tab, trimmed;
// `is_null` tells whether that is "/dev/null"; then one "a/" or "b/" is dropped.
std::string header_path(std::string_view line, bool& is_null) {
    // The marker is four bytes long, so the caller must pass a line of at least that length.
    std::string_view rest = line.substr(4);
    if (std::size_t tab = rest.find('\t'); tab != std::string_view::npos) rest = rest.substr(0, tab);
    rest = utf8::trim(rest);
    // Tested before a prefix is dropped, so that it judges the path as written.
    is_null = rest == "/dev/null";
    // Only one prefix goes: "a/b/x.c" becomes "b/x.c".
    if (rest.size() >= 2 && (starts_with(rest, "a/") || starts_with(rest, "b/"))) rest.remove_prefix(2);
    return std::string(rest);
}

// A hunk count: the second comma-separated field of a "-12,5" or "+3,4" word; 1 when the
// word is missing or has no readable count.
std::size_t hunk_count(std::optional<std::string_view> word) {
    if (!word) return 1;
    // Drops the sign; the word must not be empty. "-12,5" leaves "12,5" and gives 5, "-12" has no
    // comma and gives 1, and "+3,0" gives a true 0.
    std::string_view w = word->substr(1);
    const std::size_t comma = w.find(',');
    if (comma == std::string_view::npos) return 1;
    std::string_view field = w.substr(comma + 1);
    if (std::size_t next = field.find(','); next != std::string_view::npos) field = field.substr(0, next);
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return 1;
    std::size_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return 1;
        const std::size_t digit = static_cast<std::size_t>(c - '0');
        // Checked before multiplying, so a count too large for the type reads as 1 instead of
        // wrapping.
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return 1;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

// =======================================================================================
// Escape drift

namespace fuzzy_patch {

// Takes away one backslash directly before a quote and leaves all others. The lambda moves past
// the pair it rewrites, so two backslashes and a quote become one backslash and the quote.
std::string strip_quote_escapes(std::string_view text) {
    auto unescape = [](std::string_view in, char quote) {
        std::string out;
        out.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == quote) {
                out.push_back(quote);
                ++i;
            } else {
                out.push_back(in[i]);
            }
        }
        return out;
    };
    return unescape(unescape(text, '"'), '\'');
}

// Undoes doubling run by run: 2 backslashes become 1 and 4 become 2, while a run of 3 cannot come
// from doubling alone and stays as it is.
std::string halve_even_backslash_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == '\\') ++run;
        out.append(run % 2 == 0 ? run / 2 : run, '\\');
        i += run;
    }
    return out;
}

// Tells whether halving would change the text at all, which spares callers a copy and a search of
// the file.
bool has_even_backslash_run(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == '\\') ++run;
        if (run % 2 == 0) return true;
        i += run;
    }
    return false;
}

// Changes the old text only if it does not occur as given and a corrected form does. The new text
// gets the same quote correction, so that both sides use the file's spelling. Its backslashes are
// not halved: if any are left in the new text when halving was needed, the result is an error,
// because they could be doubled or meant.
Result<EscapeDriftCorrection> maybe_correct_escape_drift(std::string_view old_string, std::string_view new_string,
                                                         std::string_view file_content) {
    static constexpr std::string_view kQuoteAndBackslashAmbiguous =
        "AmbiguousEscapeDriftError: old_string matches after quote+backslash unescape, but new_string contains "
        "backslashes that cannot be safely disambiguated";
    static constexpr std::string_view kHalvingAmbiguous =
        "AmbiguousEscapeDriftError: old_string matches after backslash-run halving, but new_string contains "
        "backslashes that cannot be safely disambiguated";
    auto unchanged = [&] { return EscapeDriftCorrection{std::string(old_string), std::string(new_string), std::nullopt}; };
    auto occurs = [&](std::string_view t) { return contains_bytes(file_content, t); };
    auto has_backslash = [](std::string_view t) { return t.find('\\') != std::string_view::npos; };

    // A text that already matches is left alone, whatever escapes it holds, and so is an empty
    // one.
    if (old_string.empty() || occurs(old_string)) return unchanged();

    const std::string quoted = strip_quote_escapes(old_string);
    if (quoted != old_string) {
        const bool quoted_occurs = occurs(quoted);
        // Quote stripping with halving is tried before quote stripping alone, so the combined form
        // wins when both occur in the file.
        if (has_even_backslash_run(quoted)) {
            std::string halved = halve_even_backslash_runs(quoted);
            if (occurs(halved)) {
                std::string new_unquoted = strip_quote_escapes(new_string);
                if (has_backslash(new_unquoted)) return std::unexpected(Error::text(std::string(kQuoteAndBackslashAmbiguous)));
                return EscapeDriftCorrection{std::move(halved), std::move(new_unquoted), "quote_and_backslash_unescape"};
            }
        }
        if (quoted_occurs) return EscapeDriftCorrection{quoted, strip_quote_escapes(new_string), "quote_unescape"};
    }

    // Reached when there were no quote escapes to strip or when stripping them led to no match; it
    // works on the old text as given.
    if (has_even_backslash_run(old_string)) {
        std::string halved = halve_even_backslash_runs(old_string);
        if (occurs(halved)) {
            if (has_backslash(new_string)) return std::unexpected(Error::text(std::string(kHalvingAmbiguous)));
            return EscapeDriftCorrection{std::move(halved), std::string(new_string), "backslash_halving"};
        }
    }
    // A mismatch that escapes do not explain is not reported as an error; the missing strategy
    // name tells that nothing was corrected.
    return unchanged();
}

// =======================================================================================
// Healing ladder

std::optional<HealedMatch> heal_fuzzy_patch(std::string_view file_content, std::string_view old_text) {
    // The steps below rely on both texts having content, and an empty old text would otherwise
    // match at offset 0.
    if (file_content.empty() || old_text.empty()) return std::nullopt;
    if (contains_bytes(file_content, old_text)) return HealedMatch{std::string(old_text), kExactConfidence};

    std::string quoted = strip_quote_escapes(old_text);
    const bool quotes_changed = quoted != old_text;
    if (quotes_changed && contains_bytes(file_content, quoted)) return HealedMatch{std::move(quoted), kQuoteUnescapedConfidence};
    // Starts from the quote-stripped text, which equals the old text when it held no quote
    // escapes, so this one rung covers halving with and without them.
    if (has_even_backslash_run(quoted)) {
        std::string halved = halve_even_backslash_runs(quoted);
        if (contains_bytes(file_content, halved)) return HealedMatch{std::move(halved), kBackslashHalvedConfidence};
    }

    // The line windows use the old text as given, not its unescaped forms.
    std::vector<std::string_view> old_trimmed;
    // The trimmed lines are views into `old_text`, so nothing is copied for the comparison.
    for (std::string_view line : split_lines(old_text)) old_trimmed.push_back(trim_line(line));
    std::optional<std::string_view> file_break;
    // Worked out at the first window that needs it and then remembered, since it scans the file
    // and may be asked for at each candidate. One "\r\n" anywhere makes that the break tried
    // first.
    auto line_break = [&] {
        if (!file_break) file_break = contains_bytes(file_content, kCrLf) ? kCrLf : kLf;
        return *file_break;
    };

    // Rung 4, the whole old text, is tried before rung 5 although its confidence is lower:
    // a window that needs no trimming of blank edge lines is the more literal reading.
    if (auto window = find_window(file_content, old_trimmed, [&](Window w) {
            return window_text_if_present(file_content, w, line_break());
        })) {
        // The text returned is the file's own, with its indentation, not the old text that was
        // asked for.
        return HealedMatch{std::move(*window), kIndentHealedConfidence};
    }

    std::size_t from = 0;
    std::size_t to = old_trimmed.size();
    while (from < to && old_trimmed[from].empty()) ++from;
    while (to > from && old_trimmed[to - 1].empty()) --to;
    // If only blank lines are left, they give no hint of which place in the file is meant.
    if (from == to) return std::nullopt;
    const std::span<const std::string_view> inner(old_trimmed.data() + from, to - from);
    if (auto window = find_window(file_content, inner, [&](Window w) -> std::optional<std::string> {
            if (auto joined = window_text_if_present(file_content, w, line_break())) return joined;
            // A file with mixed breaks may hold this window with plain "\n" although "\r\n" occurs
            // elsewhere, so the other join is tried before the window is refused.
            if (line_break() == kCrLf) return window_text_if_present(file_content, w, kLf);
            return std::nullopt;
        })) {
        return HealedMatch{std::move(*window), kEdgeTrimmedConfidence};
    }
    return std::nullopt;
}

// Only the first occurrence changes, and a text without one comes back as it was. An empty `what`
// is found at offset 0, so `with` is put in front.
std::string replace_first_occurrence(std::string_view text, std::string_view what, std::string_view with) {
    const std::size_t at = find_bytes(text, what);
    if (at == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() - what.size() + with.size());
    out.append(text.substr(0, at));
    out.append(with);
    out.append(text.substr(at + what.size()));
    return out;
}

} // namespace fuzzy_patch

// =======================================================================================
// Patch texts

std::vector<FilePatch> DeterministicPatchEngine::parse(std::string_view patch) {
    // The markers are looked for anywhere in the text, so prose before the patch does not hide the
    // format.
    if (contains_bytes(patch, "*** Begin Patch") || contains_bytes(patch, "*** Update File:") || contains_bytes(patch, "*** Add File:")) {
        return parse_v4a(patch);
    }
    return parse_unified(patch);
}

// Goes line by line with at most one file open. A header closes the previous file and opens the
// next, and lines are read according to the open file's operation.
std::vector<FilePatch> DeterministicPatchEngine::parse_v4a(std::string_view patch) {
    struct Header {
        std::string_view marker;
        PatchOp op;
    };
    static constexpr Header kHeaders[] = {
        {"*** Update File:", PatchOp::Update},
        {"*** File:", PatchOp::Update},
        {"*** Add File:", PatchOp::Add},
        {"*** Delete File:", PatchOp::Delete},
    };

    std::vector<FilePatch> files;
    std::optional<FilePatch> open;
    Hunk hunk;
    std::vector<std::string> add_lines;

    // Safe to call repeatedly, since it leaves no file open and both buffers empty. Lines gathered
    // without an open file are dropped, as is a file whose header names no path.
    auto close = [&] {
        if (!hunk.empty()) {
            if (open) open->hunks.push_back(std::move(hunk));
            hunk.clear();
        }
        if (open && !open->path.empty()) {
            if (open->op == PatchOp::Add) {
                // The lines "a" and "b" become "a\nb\n"; an added file without lines is empty,
                // without a line break.
                open->content = add_lines.empty() ? std::string() : join(add_lines, kLf) + "\n";
            }
            files.push_back(std::move(*open));
        }
        open.reset();
        add_lines.clear();
    };

    for (std::string_view line : split_lines(patch)) {
        const std::string_view trimmed = utf8::trim(line);
        // Closes the file but does not stop reading, so another patch may follow in the same text.
        if (trimmed == "*** End Patch") {
            close();
            continue;
        }
        if (trimmed == "*** Begin Patch") continue;
        bool header = false;
        for (const Header& h : kHeaders) {
            if (starts_with(trimmed, h.marker)) {
                close();
                open = FilePatch{std::string(utf8::trim(trimmed.substr(h.marker.size()))), h.op, {}, std::nullopt};
                header = true;
                break;
            }
        }
        if (header) continue;
        // Only separates hunks. Text after the marker is not kept, so a hunk is placed by its
        // lines alone.
        if (starts_with(trimmed, "@@")) {
            if (!hunk.empty()) {
                if (open) open->hunks.push_back(std::move(hunk));
                hunk.clear();
            }
            continue;
        }
        // Skips whatever comes before the first header or after an end marker.
        if (!open) continue;
        // Update lines need a kind character and other lines are passed over, while added files
        // also take lines without a "+". For a deletion the body is ignored, as the path says it
        // all.
        if (open->op == PatchOp::Update) {
            if (line.empty()) continue;
            const char kind = line.front();
            if (kind == ' ' || kind == '+' || kind == '-') hunk.push_back({std::string(line.substr(1)), kind});
        } else if (open->op == PatchOp::Add) {
            add_lines.emplace_back(starts_with(line, "+") ? line.substr(1) : line);
        }
    }
    close();
    return files;
}

// Goes line by line, counting down how many old and new lines the current hunk still owes. Those
// counts decide whether a line starting with "--- " or "+++ " is a file header or hunk content.
std::vector<FilePatch> DeterministicPatchEngine::parse_unified(std::string_view patch) {
    std::vector<FilePatch> files;
    std::string old_path;
    bool old_is_null = false;
    std::string new_path;
    PatchOp op = PatchOp::Update;
    std::size_t old_left = 0;
    std::size_t new_left = 0;
    Hunk hunk;
    std::vector<Hunk> hunks;

    auto close = [&] {
        if (!hunk.empty()) {
            hunks.push_back(std::move(hunk));
            hunk.clear();
        }
        // An update without hunks changes nothing and is left out, but an addition or deletion
        // counts even without a body, such as a new empty file.
        const bool keep = !new_path.empty() && !(hunks.empty() && op == PatchOp::Update);
        if (keep) {
            FilePatch file{new_path, op, std::move(hunks), std::nullopt};
            if (op == PatchOp::Add) {
                // These views point into the hunks already moved into `file`, which stay in place
                // until the text is joined.
                std::vector<std::string_view> added;
                for (const Hunk& h : file.hunks) {
                    for (const HunkLine& l : h) {
                        if (l.kind == '+') added.push_back(l.text);
                    }
                }
                file.content = added.empty() ? std::string() : join(added, kLf) + "\n";
            }
            files.push_back(std::move(file));
            new_path.clear();
        }
        hunks.clear();
    };
    auto count_down = [](std::size_t& left) {
        // Stops at 0: a hunk with more lines than announced would otherwise wrap the count to a
        // huge number, and no later file header would be recognised.
        if (left > 0) --left;
    };

    for (std::string_view line : split_lines(patch)) {
        // Within a hunk, removing the line "-- note" produces "--- note", which looks like a
        // header. It is taken for one only once both counts are used up.
        if (old_left == 0 && new_left == 0 && line.size() >= 4) {
            if (starts_with(line, "--- ")) {
                // Files the previous entry before the paths and the operation change.
                close();
                old_path = header_path(line, old_is_null);
                continue;
            }
            if (starts_with(line, "+++ ")) {
                bool new_is_null = false;
                std::string path = header_path(line, new_is_null);
                if (new_is_null) {
                    // A deletion has no new path, so it goes under the old one.
                    new_path = old_path;
                    op = old_is_null ? PatchOp::Add : PatchOp::Delete;
                } else {
                    new_path = std::move(path);
                    op = old_is_null ? PatchOp::Add : PatchOp::Update;
                }
                continue;
            }
        }
        // Needs no look at the counts, because hunk lines start with a space, "+" or "-" and
        // cannot be mistaken for this.
        if (line.size() >= 3 && starts_with(line, "@@ ")) {
            if (!hunk.empty()) {
                hunks.push_back(std::move(hunk));
                hunk.clear();
            }
            std::string_view ranges = line.substr(3);
            // Text after the second "@@" is cut off first, since a word in it that starts with "-"
            // or "+" could pass for a range.
            if (std::size_t end = ranges.find("@@"); end != std::string_view::npos) ranges = ranges.substr(0, end);
            std::optional<std::string_view> old_word;
            std::optional<std::string_view> new_word;
            std::size_t i = 0;
            while (i < ranges.size()) {
                while (i < ranges.size() && is_ascii_space(ranges[i])) ++i;
                std::size_t start = i;
                while (i < ranges.size() && !is_ascii_space(ranges[i])) ++i;
                if (start == i) break;
                const std::string_view word = ranges.substr(start, i - start);
                // The first word of each sign counts. From "-1,3 +1,4" the hunk owes 3 old and 4
                // new lines; the start positions are not kept.
                if (!old_word && word.front() == '-') old_word = word;
                if (!new_word && word.front() == '+') new_word = word;
            }
            old_left = hunk_count(old_word);
            new_left = hunk_count(new_word);
            continue;
        }
        // Lines before the first file header are skipped. A line without any character has no
        // kind, so it neither joins the hunk nor lowers a count.
        if (new_path.empty() || line.empty()) continue;
        switch (line.front()) {
        case '-':
            hunk.push_back({std::string(line.substr(1)), '-'});
            count_down(old_left);
            break;
        case '+':
            hunk.push_back({std::string(line.substr(1)), '+'});
            count_down(new_left);
            break;
        case ' ':
            hunk.push_back({std::string(line.substr(1)), ' '});
            // A context line stands on both sides, so it pays off one line of each.
            count_down(old_left);
            count_down(new_left);
            break;
        default:
            break;
        }
    }
    close();
    return files;
}

// Works on a copy, hunk by hunk, so each hunk is matched against the result of those before it.
// The first failure ends the whole call with an error that numbers hunks from 1, and no partly
// patched text is returned.
Result<std::string> DeterministicPatchEngine::apply_hunks(std::string_view content, const std::vector<Hunk>& hunks) {
    std::string current(content);
    for (std::size_t n = 0; n < hunks.size(); ++n) {
        std::vector<std::string_view> old_side;
        std::vector<std::string_view> new_side;
        for (const HunkLine& line : hunks[n]) {
            // Context lines go to both sides: the old side is what must be found, the new side
            // what replaces it.
            if (line.kind == ' ' || line.kind == '-') old_side.push_back(line.text);
            if (line.kind == ' ' || line.kind == '+') new_side.push_back(line.text);
        }
        // Without context or removed lines nothing says where the additions belong, so they are
        // accepted only as the content of an empty text. Here "a" and "b" become "a\nb", with no
        // final break.
        if (old_side.empty()) {
            if (!current.empty()) {
                return std::unexpected(
                    Error::text(fmt::format("Hunk #{} contains pure additions without context anchors", n + 1)));
            }
            current = join(new_side, kLf);
            continue;
        }
        const std::string old_text = join(old_side, kLf);
        auto healed = fuzzy_patch::heal_fuzzy_patch(current, old_text);
        if (!healed) return std::unexpected(Error::text(fmt::format("Hunk #{} failed to match in target file", n + 1)));
        // Taken from the matched text, so a match that spans "\r\n" breaks is replaced by lines
        // joined the same way.
        const std::string_view line_break = contains_bytes(healed->text, kCrLf) ? kCrLf : kLf;
        // The healed text occurs verbatim in `current`, so the replacement does find it; with
        // several occurrences the first is changed.
        current = fuzzy_patch::replace_first_occurrence(current, healed->text, join(new_side, line_break));
    }
    return current;
}

} // namespace dz::plumbing
