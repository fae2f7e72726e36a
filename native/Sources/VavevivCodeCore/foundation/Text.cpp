/*
 * Measures, cuts, splits and folds text, counting in bytes, UTF-16 units or user-visible
 * characters depending on the function. Scalar walks step with nextCodePoint, and the UTF-8
 * character functions share forEachCharacterEnd, which takes a shortcut for ASCII and otherwise
 * uses a break iterator kept per thread. Case, search and normalizing functions convert through
 * ICU strings and return new strings. Functions that return views point into their input, which
 * must outlive the result.
 */
#include "VavevivCodeCore/foundation/Text.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace vaveviv::core {

namespace {

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// One character break iterator per thread: creating one loads the break rules, which costs
// far more than the strings it usually counts.
icu::BreakIterator* characterIterator() {
    // Runs once per thread. If creation fails, null stays for the life of the thread, and callers
    // have to take their fallback path.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

// Walks the character boundaries of `text`, calling `onBoundary(byteOffset)` for each
// boundary after the start until it returns false.
template <class F>
void forEachCharacterEnd(std::string_view text, F&& onBoundary) {
    if (text.empty()) return;
    if (isAscii(text)) {
        // In ASCII only CR LF forms a character of two bytes.
        for (std::size_t i = 0; i < text.size(); ++i) {
            // "a", CR, LF, "b" reports the ends 1, 3 and 4.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (!onBoundary(i + 1)) return;
        }
        return;
    }
    // The iterator is shared by the whole thread, so the callback must not call anything that sets
    // another text on it.
    auto* iterator = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (iterator == nullptr || U_FAILURE(status)) {
        // Without ICU's rules, fall back to scalars: never more characters than scalars.
        if (utext) utext_close(utext);
        for (std::size_t i = 0; i < text.size();) {
            int32_t at = static_cast<int32_t>(i);
            nextCodePoint(text, at);
            i = static_cast<std::size_t>(at);
            if (!onBoundary(i)) return;
        }
        return;
    }
    iterator->setText(utext, status);
    // Over a UTF-8 UText the iterator reports byte offsets, which is what the callback expects.
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next())
        if (!onBoundary(static_cast<std::size_t>(end))) break;
    // Leave the iterator on an empty text so it holds no pointer into `text`.
    static const char kEmpty[] = "";
    // The iterator goes on pointing at this text after the return, which is why kEmpty is static.
    UText* empty = utext_openUTF8(nullptr, kEmpty, 0, &status);
    iterator->setText(empty, status);
    utext_close(empty);
    utext_close(utext);
}

// Malformed UTF-8 becomes U+FFFD here, so text that passes through an ICU string does not keep its
// bad bytes.
icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

// ICU's stepping macros expand into int-to-byte and signed-to-unsigned conversions in the code
// that uses them, where the warnings' exemption of system headers does not reach: they are
// expanded here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
std::int32_t nextCodePoint(std::string_view text, std::int32_t& at) {
    UChar32 c;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    return c;
}

// Unlike the UTF-8 form, an unpaired surrogate comes back as its own value, not as a negative one.
std::int32_t nextCodePoint(std::u16string_view text, std::size_t& at) {
    UChar32 c;
    U16_NEXT(text.data(), at, text.size(), c);
    return c;
}
#pragma GCC diagnostic pop

bool isValidUtf8(std::string_view text) {
    const auto length = static_cast<int32_t>(text.size());
    // Offsets are 32-bit here. A size that does not survive the conversion and back, such as 2^31
    // bytes, is reported as not valid instead of being read in part.
    if (static_cast<std::size_t>(length) != text.size()) return false;
    for (int32_t i = 0; i < length;) {
        const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        // ASCII bytes skip the decoder.
        if (byte < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        c = nextCodePoint(text, i);
        if (c < 0) return false;
    }
    return true;
}

std::string_view prefixAtScalarBoundary(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the lead byte of the scalar that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        c = nextCodePoint(text, i);
        // A malformed sequence counts as one unit and a scalar above U+FFFF as two.
        units += c < 0 ? 1 : static_cast<std::size_t>(U16_LENGTH(c));
    }
    return units;
}

std::string_view prefixUtf16(std::string_view text, std::size_t maxUnits) {
    std::size_t units = 0;
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        c = nextCodePoint(text, i);
        units += c < 0 ? 1 : static_cast<std::size_t>(U16_LENGTH(c));
        // A scalar that does not fit is left out whole. With a limit of 2, "a" followed by an
        // emoji of two units reaches 3, so the cut falls at the emoji's start and gives "a".
        if (units > maxUnits) return text.substr(0, static_cast<std::size_t>(start));
    }
    return text;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

bool hasAtMostGraphemes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return true; // never more characters than bytes
    std::size_t count = 0;
    // Stops at the first character past the limit, so a long text is not walked to its end.
    forEachCharacterEnd(text, [&](std::size_t) { return ++count <= limit; });
    return count <= limit;
}

std::string_view prefixGraphemes(std::string_view text, std::size_t count) {
    // Needs its own case because the callback first runs after one character, when `seen` is
    // already 1.
    if (count == 0) return text.substr(0, 0);
    std::size_t seen = 0;
    // Stays the full size when the text has fewer than `count` characters, so the whole text is
    // returned.
    std::size_t end = text.size();
    forEachCharacterEnd(text, [&](std::size_t boundary) {
        if (++seen == count) {
            end = boundary;
            return false;
        }
        return true;
    });
    return text.substr(0, end);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

std::string_view suffixGraphemes(std::string_view text, std::size_t count) {
    const std::size_t total = graphemeCount(text);
    if (total <= count) return text;
    // Characters are found from the front, so the text is walked a second time. Of five characters
    // with a count of 2, the first three are measured and skipped.
    const std::size_t skipped = prefixGraphemes(text, total - count).size();
    return text.substr(skipped);
}

// Stops one character past the limit, so limit + 1 stands for any larger count: ten characters
// with a limit of 3 give 4.
std::size_t graphemeCountUpTo(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) { return ++count <= limit; });
    return count;
}

std::string_view trimWhiteSpace(std::string_view text) {
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        c = nextCodePoint(text, next);
        // A malformed sequence ends the trimming and is kept.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        // Stepping back is bounded by `start`, so the two ends cannot cross. For a text of white
        // space alone, `start` has reached the end, this loop does not run and the result is
        // empty.
        U8_PREV(text.data(), start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

namespace {

template <typename View>
std::vector<View> linesAtLineFeeds(View text) {
    std::vector<View> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(typename View::value_type('\n'), start);
        if (end == View::npos) {
            // What follows the last line feed is a line even when empty: "a" with a line feed
            // gives "a" and "", and an empty text gives one empty line. A CR before a line feed
            // stays on its line.
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

std::vector<std::string_view> splitLines(std::string_view text) { return linesAtLineFeeds(text); }

std::vector<std::u16string_view> splitLines(std::u16string_view text) { return linesAtLineFeeds(text); }

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    auto unicode = toUnicode(text);
    // The root locale keeps the result the same whatever the user's language; Turkish rules, for
    // instance, would treat "I" differently.
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::string uppercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (auto& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    auto unicode = toUnicode(text);
    // The length can change: "ß" becomes "SS".
    unicode.toUpper(icu::Locale::getRoot());
    return toUtf8(unicode);
}

// Meant for comparing rather than showing: "Straße" and "STRASSE" both become "strasse".
std::string caseFolded(std::string_view text) {
    auto unicode = toUnicode(text);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(unicode);
}

// Decomposes, drops non-spacing marks, then folds case, so "É" becomes "E" plus an accent, then
// "E", then "e". The marks can be dropped only after decomposing, as a composed "É" is a single
// letter.
std::string foldedForSearch(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfkd = icu::Normalizer2::getNFKDInstance(status);
    auto unicode = toUnicode(text);
    // If the normalizer fails, the text goes on undecomposed and is still folded.
    if (U_SUCCESS(status)) {
        auto decomposed = nfkd->normalize(unicode, status);
        if (U_SUCCESS(status)) unicode = decomposed;
    }
    icu::UnicodeString kept;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        i += U16_LENGTH(c);
    }
    kept.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(kept);
}

std::string canonicallyComposed(std::string_view text) {
    // ASCII is already composed. On an ICU failure below, the input comes back unchanged.
    if (isAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    auto composed = nfc->normalize(toUnicode(text), status);
    return U_SUCCESS(status) ? toUtf8(composed) : std::string(text);
}

std::vector<std::string> splitAtWhiteSpace(std::string_view text) {
    std::vector<std::string> parts;
    const auto length = static_cast<int32_t>(text.size());
    // -1 means that no part is open. White space closes an open part and is otherwise skipped, so
    // leading, trailing and repeated spaces give no empty parts.
    int32_t start = -1;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c = 0;
        c = nextCodePoint(text, i);
        // A malformed sequence is not white space and stays in its part.
        const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (space && start >= 0) {
            parts.emplace_back(text.substr(static_cast<std::size_t>(start),
                                           static_cast<std::size_t>(at - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    // Closes a part that runs to the end of the text.
    if (start >= 0) parts.emplace_back(text.substr(static_cast<std::size_t>(start)));
    return parts;
}

// An empty needle is found in any text. Accents still count here, unlike in foldedForSearch.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return caseFolded(haystack).find(caseFolded(needle)) != std::string::npos;
}

std::string capitalizedWords(std::string_view text) {
    const auto unicode = toUnicode(text);
    // Words end at these characters alone, so a hyphen or a no-break space does not start a new
    // word: "foo-BAR baz" becomes "Foo-bar Baz".
    const auto isSeparator = [](UChar32 c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C ||
               c == 0x85 || c == 0x2028 || c == 0x2029;
    };
    icu::UnicodeString out;
    int32_t i = 0;
    while (i < unicode.length()) {
        UChar32 c = unicode.char32At(i);
        if (isSeparator(c)) {
            out.append(c);
            i += U16_LENGTH(c);
            continue;
        }
        int32_t end = i;
        while (end < unicode.length() && !isSeparator(unicode.char32At(end)))
            end += U16_LENGTH(unicode.char32At(end));
        // The first scalar can take two units, so the rest starts after its full width.
        const int32_t firstWidth = U16_LENGTH(c);
        icu::UnicodeString first(unicode, i, firstWidth);
        icu::UnicodeString rest(unicode, i + firstWidth, end - i - firstWidth);
        // The rest is lowered as one piece so that context rules (a final sigma) apply.
        out.append(first.toUpper(icu::Locale::getRoot()));
        out.append(rest.toLower(icu::Locale::getRoot()));
        i = end;
    }
    return toUtf8(out);
}

std::u16string utf16(std::string_view text) {
    const auto unicode = toUnicode(text);
    // The length is passed along because ICU's buffer need not end in a zero.
    return std::u16string(reinterpret_cast<const char16_t*>(unicode.getBuffer()),
                          static_cast<std::size_t>(unicode.length()));
}

std::string utf8(std::u16string_view text) {
    // This constructor borrows the units without copying them; `false` says that they need not end
    // in a zero. The borrowed view is used only until toUtf8 returns.
    return toUtf8(icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())));
}

// Offsets are in UTF-16 units, with 0 first and the text's size last. An empty text gives just 0,
// and "a", CR, LF, "b" gives 0, 1, 3, 4.
std::vector<std::size_t> characterBoundaries(std::u16string_view text) {
    std::vector<std::size_t> boundaries{0};
    boundaries.reserve(text.size() + 1);
    // Below U+0300 every unit is a character of its own, except CR LF.
    const bool simple =
        std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x300; });
    // Simple text leaves the iterator null on purpose and takes the same loop as a missing
    // iterator, without the cost of the break rules.
    auto* iterator = simple ? nullptr : characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = iterator ? utext_openUChars(nullptr, text.data(),
                                               static_cast<int64_t>(text.size()), &status)
                            : nullptr;
    if (iterator == nullptr || U_FAILURE(status)) {
        if (utext) utext_close(utext);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            // Without the break rules, never split a surrogate pair.
            else if (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1]))
                ++i;
            boundaries.push_back(i + 1);
        }
        return boundaries;
    }
    iterator->setText(utext, status);
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next())
        boundaries.push_back(static_cast<std::size_t>(end));
    // Static for the same reason as in forEachCharacterEnd: the thread's iterator keeps referring
    // to it.
    static const char16_t kEmpty[] = u"";
    UText* empty = utext_openUChars(nullptr, kEmpty, 0, &status);
    iterator->setText(empty, status);
    utext_close(empty);
    utext_close(utext);
    return boundaries;
}

std::vector<std::string> searchTerms(std::string_view query) {
    auto terms = splitAtWhiteSpace(query);
    // The terms get the folding that the searched text must have had, so that accents and case do
    // not stop a match.
    for (auto& term : terms) term = foldedForSearch(term);
    return terms;
}

// `foldedText` must come from foldedForSearch, or terms can miss. Terms match anywhere, even
// inside a word, and in any order. With no terms, as from a blank query, the result is true.
bool containsEveryTerm(std::string_view foldedText, const std::vector<std::string>& terms) {
    return std::ranges::all_of(terms, [&](const std::string& term) {
        return foldedText.find(term) != std::string_view::npos;
    });
}

} // namespace vaveviv::core
