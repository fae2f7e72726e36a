#pragma once
// Text helpers of the application. Texts are UTF-8 throughout. Three length units occur:
// UTF-8 bytes, Unicode scalars and "characters", which are extended grapheme clusters (what a
// person sees as one letter, such as an emoji with a skin-tone modifier).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

// "…", where a shortened text was cut.
inline constexpr std::string_view kEllipsis = "\u2026";

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view text);

// The scalar that starts at `at` (a UTF-8 byte or UTF-16 unit offset), with `at` moved past it,
// as ICU's U8_NEXT and U16_NEXT read it: negative for a malformed UTF-8 sequence, which `at`
// then steps over; an unpaired UTF-16 surrogate comes back as itself.
std::int32_t nextCodePoint(std::string_view text, std::int32_t& at);
std::int32_t nextCodePoint(std::u16string_view text, std::size_t& at);

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a scalar boundary.
// `text` is taken to be valid UTF-8.
std::string_view prefixAtScalarBoundary(std::string_view text, std::size_t maxBytes);

// The number of UTF-16 code units of `text` (a scalar above U+FFFF takes two), the length unit
// of Qt's strings and of the engine's instruction limit. A malformed byte sequence counts as
// the one replacement character it would be shown as.
std::size_t utf16Length(std::string_view text);

// The longest prefix of `text` of at most `maxUnits` UTF-16 code units that ends on a scalar
// boundary, so a cut never splits a surrogate pair (a malformed byte counts as one unit).
std::string_view prefixUtf16(std::string_view text, std::size_t maxUnits);

// The number of characters in `text`.
std::size_t graphemeCount(std::string_view text);

// Whether `text` has at most `limit` characters; stops counting once the limit is passed, so
// a long text costs no more than its first `limit` characters.
bool hasAtMostGraphemes(std::string_view text, std::size_t limit);

// The first `count` characters of `text` (the whole text when it has fewer).
std::string_view prefixGraphemes(std::string_view text, std::size_t count);

// The last `count` characters of `text` (the whole text when it has fewer).
std::string_view suffixGraphemes(std::string_view text, std::size_t count);

// The number of characters in `text`, but at most `limit` + 1: counting stops once the text is
// known to be longer than `limit`, so a budget check costs no more than the budget.
std::size_t graphemeCountUpTo(std::string_view text, std::size_t limit);

// `text` without leading and trailing spaces and tabs (and nothing else).
inline std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The lines of `text` split at each line feed, without the line feeds. A text that ends in a
// line feed gives an empty last line and an empty text one empty line, so the line count is
// always the number of line feeds plus one. Carriage returns stay in the lines. The views
// point into `text`. The UTF-16 form serves texts kept the way Qt keeps them.
std::vector<std::string_view> splitLines(std::string_view text);
std::vector<std::u16string_view> splitLines(std::u16string_view text);

// Whether `value` equals one of `candidates` byte for byte.
inline bool isAnyOf(std::string_view value, std::initializer_list<std::string_view> candidates) {
    for (auto candidate : candidates)
        if (value == candidate) return true;
    return false;
}

// `text` without leading and trailing Unicode White_Space (which includes line breaks).
std::string_view trimWhiteSpace(std::string_view text);

// The full, locale-independent lower-case mapping ("ẞ" gives "ß", "İ" gives "i̇").
std::string lowercased(std::string_view text);

// The parts with `separator` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The full, locale-independent upper-case mapping ("ß" gives "SS", "ı" gives "I").
std::string uppercased(std::string_view text);

// Full Unicode case folding, the form in which case-insensitive comparisons are made.
std::string caseFolded(std::string_view text);

// The one fold for searching: compatibility decomposition (NFKD), non-spacing marks dropped,
// then full case folding, so "É" and "e" fold alike and full-width letters match ASCII ones.
// Both the text searched and the search term go through it before a containment test.
std::string foldedForSearch(std::string_view text);

// The canonically composed form (NFC). Two texts are canonically equivalent exactly when these
// are equal, and comparing their UTF-8 bytes orders them by code point.
std::string canonicallyComposed(std::string_view text);

// The parts of `text` between runs of Unicode White_Space (line breaks included); no empty
// parts.
std::vector<std::string> splitAtWhiteSpace(std::string_view text);

// A search query as folded terms: split at white space, each part folded for searching.
std::vector<std::string> searchTerms(std::string_view query);
// Whether every folded term occurs in `foldedText` (already folded); true for no terms.
bool containsEveryTerm(std::string_view foldedText, const std::vector<std::string>& terms);

// Whether `haystack` contains `needle`, ignoring case (both are case folded first).
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// Each word with its first letter upper case and the rest lower case. Words are split only at
// spaces, tabs and line ends, so "timed_out" gives "Timed_out".
std::string capitalizedWords(std::string_view text);

// UTF-8 to UTF-16 (each invalid sequence becomes U+FFFD) and back (a lone surrogate becomes
// U+FFFD). Styled text and its ranges count UTF-16 units.
std::u16string utf16(std::string_view text);
std::string utf8(std::u16string_view text);

// The character boundaries of a UTF-16 text: 0, the end of each character, and so its size
// last (just 0 for an empty text).
std::vector<std::size_t> characterBoundaries(std::u16string_view text);

} // namespace vaveviv::core
