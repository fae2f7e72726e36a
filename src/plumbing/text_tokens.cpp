#include "plumbing/text_tokens.hpp"

#include <algorithm>
#include <limits>

#include "plumbing/utf8.hpp"

namespace dz::plumbing::text_tokens {

namespace {

constexpr std::size_t kMaskVisibleChars = 4;
constexpr std::size_t kMaskShortLimit = 8;

constexpr std::uint64_t kBytesPerToken = 4;
constexpr std::string_view kTruncationMarker = "...[truncated]";
// Budgets whose byte limit is above this keep a byte prefix and the marker; smaller ones
// keep characters only, since the marker alone would not fit.
constexpr std::uint64_t kSmallestMarkedLimit = 17;
// Bytes given up for the marker: its 14 bytes and one more, so the result stays under the
// limit.
constexpr std::uint64_t kMarkerReserve = 15;

} // namespace

std::string_view slice_at_char_boundaries(std::string_view text, std::size_t start, std::size_t end) {
    start = utf8::ceil_char_boundary(text, std::min(start, text.size()));
    end = std::min(end, text.size());
    if (end < start) return {};
    end = std::max(utf8::floor_char_boundary(text, end), start);
    return text.substr(start, end - start);
}

std::string mask_secret_preview(std::string_view secret) {
    const std::size_t chars = utf8::char_count(secret);
    if (chars == 0) return "(empty)";
    if (chars <= kMaskShortLimit) return "****";
    std::string out(utf8::truncate_to_chars(secret, kMaskVisibleChars));
    out.append("...");
    out.append(utf8::last_chars(secret, kMaskVisibleChars));
    return out;
}

std::string truncate_text_to_token_budget(std::string_view text, std::uint64_t budget) {
    const std::uint64_t limit = budget > std::numeric_limits<std::uint64_t>::max() / kBytesPerToken
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : budget * kBytesPerToken;
    if (text.size() <= limit) return std::string(text);
    if (limit >= kSmallestMarkedLimit) {
        const std::size_t cut = utf8::floor_char_boundary(text, static_cast<std::size_t>(limit - kMarkerReserve));
        std::string out(text.substr(0, cut));
        out.append(kTruncationMarker);
        return out;
    }
    return std::string(utf8::truncate_to_chars(text, static_cast<std::size_t>(limit)));
}


} // namespace dz::plumbing::text_tokens
