/*
 * Compiles a pattern once and runs each search with a fresh ICU matcher over the caller's text,
 * without converting it. The public searches differ in the callback they hand to forEachMatch,
 * which opens the text as UTF-8 or UTF-16 and passes it to forEachMatchIn, the one matching loop.
 * A pattern that failed to compile leaves `pattern_` null, and the searches then report no match.
 */
#include "VavevivCodeCore/foundation/Regex.hpp"

#include <algorithm>
#include <climits>

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace vaveviv::core {

struct Regex::Pattern {
    std::unique_ptr<icu::RegexPattern> compiled;
};

Regex::Regex(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_SUCCESS(status) && compiled)
        pattern_ = std::make_unique<Pattern>(Pattern{std::move(compiled)});
}

// A limit of zero or less sets no budget, as with the one-argument constructor.
Regex::Regex(std::string_view pattern, int workLimit) : Regex(pattern) {
    workLimit_ = workLimit;
}

// Defined here, where Pattern is complete, because unique_ptr needs the full type to delete it.
Regex::~Regex() = default;

namespace {

// Takes over `utext` and closes it on each way out. `status` carries the result of opening the
// text, so a failed open ends here without a search. Matching stops when `onMatch` returns false,
// when no match is left or when ICU reports an error.
template <class F>
void forEachMatchIn(const icu::RegexPattern& pattern, int workLimit, UText* utext,
                    UErrorCode status, F&& onMatch) {
    if (U_FAILURE(status)) {
        utext_close(utext);
        return;
    }
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_FAILURE(status) || !matcher) {
        utext_close(utext);
        return;
    }
    matcher->reset(utext);
    if (workLimit > 0) {
        // ICU counts the work of all searches since the matcher was reset, so the budget grows
        // with the text: a linear scan of any length stays well inside it.
        const int64_t length = utext_nativeLength(utext);
        // With a limit of 100 and a text of 1,000,000 units the budget is 100 + 4,000 = 4,100
        // steps. The clamp below keeps the budget for a huge text within ICU's 32-bit parameter.
        const int64_t budget = workLimit + length / Regex::kUnitsPerWorkStep;
        matcher->setTimeLimit(static_cast<int32_t>(std::min<int64_t>(budget, INT32_MAX)), status);
    }
    const bool hasGroup = matcher->groupCount() >= 1;
    while (matcher->find(status) && U_SUCCESS(status)) {
        Regex::Match match;
        match.begin = static_cast<std::size_t>(matcher->start64(status));
        match.end = static_cast<std::size_t>(matcher->end64(status));
        match.groupBegin = match.groupEnd = match.begin;
        if (hasGroup) {
            const int64_t groupBegin = matcher->start64(1, status);
            // ICU gives -1 for a group that took no part, as with `a(b)?` on "a"; the range then
            // stays empty at the match's begin.
            if (groupBegin >= 0) {
                match.groupBegin = static_cast<std::size_t>(groupBegin);
                match.groupEnd = static_cast<std::size_t>(matcher->end64(1, status));
            }
        }
        if (U_FAILURE(status) || !onMatch(match)) break;
    }
    // The matcher reads through the text, so it is destroyed before the text is closed.
    matcher.reset();
    utext_close(utext);
}

// Runs `onMatch(match)` for each match of `pattern` in `text` until it returns false. The text
// is searched in place, so ICU's native indices are byte offsets into UTF-8 and units of UTF-16.
template <class F>
void forEachMatch(const icu::RegexPattern& pattern, int workLimit, std::string_view text,
                  F&& onMatch) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    forEachMatchIn(pattern, workLimit, utext, status, onMatch);
}

template <class F>
void forEachMatch(const icu::RegexPattern& pattern, int workLimit, std::u16string_view text,
                  F&& onMatch) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext =
        utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    forEachMatchIn(pattern, workLimit, utext, status, onMatch);
}

} // namespace

std::optional<Regex::Match> Regex::findFirst(std::string_view text) const {
    std::optional<Match> found;
    if (!pattern_) return found;
    forEachMatch(*pattern_->compiled, workLimit_, text, [&](const Match& match) {
        found = match;
        // One match is enough; false ends the scan.
        return false;
    });
    return found;
}

std::vector<Regex::Match> Regex::findAll(std::string_view text) const {
    std::vector<Match> found;
    if (!pattern_) return found;
    forEachMatch(*pattern_->compiled, workLimit_, text, [&](const Match& match) {
        found.push_back(match);
        return true;
    });
    return found;
}

std::string Regex::removeAll(std::string_view text) const {
    std::string out;
    std::size_t kept = 0;
    for (const auto& match : findAll(text)) {
        // Copies the gap before each match. Removing `b+` from "abbc" finds 1 to 3 and keeps "a";
        // the tail from 3 then gives "ac".
        out.append(text.substr(kept, match.begin - kept));
        kept = match.end;
    }
    out.append(text.substr(kept));
    return out;
}

std::vector<Regex::Match> Regex::findAll(std::u16string_view text) const {
    std::vector<Match> found;
    if (!pattern_) return found;
    forEachMatch(*pattern_->compiled, workLimit_, text, [&](const Match& match) {
        found.push_back(match);
        return true;
    });
    return found;
}

std::size_t Regex::countMatches(std::string_view text) const {
    std::size_t count = 0;
    if (!pattern_) return count;
    forEachMatch(*pattern_->compiled, workLimit_, text, [&](const Match&) {
        ++count;
        return true;
    });
    return count;
}

std::string Regex::escaped(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (const char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and pass unescaped, so those
        // stay whole; "a.b" becomes "a\.b".
        const bool plain = u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
                           (u >= 'A' && u <= 'Z') || u == '_';
        if (!plain) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace vaveviv::core
