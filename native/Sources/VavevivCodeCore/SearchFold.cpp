/*
 * Reduces text to a folded form in which a plain substring search ignores case, accents and
 * compatibility variants. A query goes through searchFolded and is then split into tokens; the
 * searched text must go through the same fold before containsEveryToken compares the two.
 */
#include "VavevivCodeCore/SearchFold.hpp"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vaveviv::core {

std::string searchFolded(std::string_view text) {
    // ASCII has no marks and no compatibility forms: lower case is the whole fold.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfkd = icu::Normalizer2::getNFKDInstance(status);
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // If ICU cannot supply or apply the normalizer, the text goes on undecomposed and still gets
    // the steps below.
    if (U_SUCCESS(status)) {
        auto decomposed = nfkd->normalize(unicode, status);
        if (U_SUCCESS(status)) unicode = decomposed;
    }
    icu::UnicodeString kept;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        // Decomposition has to come first: it splits "é" into "e" and a combining accent, and the
        // accent is what gets dropped here.
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        // Characters outside the basic plane take two UTF-16 units, so the step depends on the
        // character.
        i += U16_LENGTH(c);
    }
    // Full folding can lengthen the text: "ß" becomes "ss".
    kept.foldCase(U_FOLD_CASE_DEFAULT);
    std::string result;
    kept.toUTF8String(result);
    return result;
}

std::vector<std::string> searchTokens(std::string_view query) {
    const auto folded = searchFolded(query);
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(folded.data(), static_cast<int32_t>(folded.size())));
    std::vector<std::string> tokens;
    icu::UnicodeString current;
    const auto flush = [&] {
        if (current.isEmpty()) return;
        std::string piece;
        current.toUTF8String(piece);
        tokens.push_back(std::move(piece));
        current.remove();
    };
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        if (u_isUWhiteSpace(c)) {
            flush();
        } else {
            current.append(c);
        }
        i += U16_LENGTH(c);
    }
    // The last token has no white space after it to trigger the flush.
    flush();
    return tokens;
}

bool containsEveryToken(std::string_view foldedText, const std::vector<std::string>& tokens) {
    // Tokens may occur in any order and may overlap: "ab" and "b" are both found in "ab".
    for (const auto& token : tokens)
        if (foldedText.find(token) == std::string_view::npos) return false;
    return true;
}

} // namespace vaveviv::core
