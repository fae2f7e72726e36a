/*
 * Palette entries are filtered and ranked here against a typed query. Query and entry text are
 * folded before they are compared, and orderedMatches keeps what matches accepts, then sorts by
 * matchScore. The score calls matches first, so its later tests only decide how good an accepted
 * match is.
 */
#include "VavevivCodeCore/workspace/WorkspaceActionMatching.hpp"

#include <algorithm>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

// orderedMatches only compares these scores, so their order matters there and not the distances
// between them.
constexpr int kExactTitle = 1000;
constexpr int kTitlePrefix = 600;
constexpr int kWordPrefix = 400;
constexpr int kTitleSubstring = 200;
constexpr int kEveryWordInTitle = 150;
constexpr int kInitialism = 120;
constexpr int kKeywordOnly = 50;

// The user-perceived characters of a folded text, each with whether its first scalar is a
// letter or a number (the Unicode L and N categories).
struct Character {
    std::u16string text;
    bool letterOrNumber = false;
};

std::vector<Character> characters(std::string_view folded) {
    const auto text = utf16(folded);
    const auto bounds = characterBoundaries(text);
    std::vector<Character> out;
    // Each character lies between two neighbouring boundaries, so fewer than two boundaries give
    // an empty result.
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        Character c;
        c.text = text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]);
        UChar32 first = 0;
        std::size_t at = 0;
        first = nextCodePoint(c.text, at);
        c.letterOrNumber = (U_GET_GC_MASK(first) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
        out.push_back(std::move(c));
    }
    return out;
}

// The space between title and keywords keeps a term from matching across the join of two of them.
std::string haystack(const WorkspaceAction& action) {
    std::string joinedText = action.title;
    for (const auto& keyword : action.keywords) {
        joinedText += ' ';
        joinedText += keyword;
    }
    return foldedForSearch(joinedText);
}

bool matchTextContains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

bool WorkspaceAction::matches(std::string_view query) const {
    const auto tokens = searchTerms(query);
    if (containsEveryTerm(haystack(*this), tokens)) return true;
    // Initials are tried only for a single term; several terms must all be found in the text.
    return tokens.size() == 1 && matchesInitialism(tokens.front());
}

bool WorkspaceAction::matchesInitialism(std::string_view foldedQuery) const {
    const auto query = characters(foldedQuery);
    // One character would match far too many titles by initial, so at least two are required.
    if (query.size() < 2) return false;
    if (!std::ranges::all_of(query, &Character::letterOrNumber)) return false;
    // The first character of every word; anything that is neither a letter nor a number only
    // separates words.
    std::vector<std::u16string> initials;
    bool inWord = false;
    for (auto& c : characters(foldedForSearch(title))) {
        if (!c.letterOrNumber) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            initials.push_back(std::move(c.text));
        }
    }
    if (initials.size() < query.size()) return false;
    // The query's characters must occur among the initials in order, though gaps are allowed. For
    // "Open New Tab" the initials are o, n, t: "ot" matches, while "to" fails because the search
    // resumes after the t.
    auto next = initials.begin();
    for (const auto& c : query) {
        next = std::find(next, initials.end(), c.text);
        if (next == initials.end()) return false;
        ++next;
    }
    return true;
}

// The tests run from strongest to weakest and the first hit wins. For the title "Open File",
// "open" scores 600, "file" 400, "pen" 200, "file open" 150 and "of" 120.
int WorkspaceAction::matchScore(std::string_view query) const {
    const auto trimmed = trimWhiteSpace(query);
    if (trimmed.empty() || !matches(trimmed)) return 0;
    const auto q = foldedForSearch(trimmed);
    const auto t = foldedForSearch(title);
    if (t == q) return kExactTitle;
    if (t.starts_with(q)) return kTitlePrefix;
    // The leading space means only a word that follows a space counts here; the title's first word
    // was covered by the prefix test.
    if (matchTextContains(t, " " + q)) return kWordPrefix;
    if (matchTextContains(t, q)) return kTitleSubstring;
    const auto words = splitAtWhiteSpace(q);
    if (std::ranges::all_of(words, [&](const std::string& w) { return matchTextContains(t, w); }))
        return kEveryWordInTitle;
    if (words.size() == 1 && matchesInitialism(q)) return kInitialism;
    // Since matches already accepted the query, what is left needed the keywords for at least one
    // term.
    return kKeywordOnly;
}

std::vector<WorkspaceAction> orderedMatches(const std::vector<WorkspaceAction>& actions,
                                            std::string_view query) {
    std::vector<WorkspaceAction> kept;
    for (const auto& action : actions)
        if (action.matches(query)) kept.push_back(action);
    // Lists hold a few dozen entries; the scores are computed afresh on every comparison rather
    // than kept beside the entries.
    std::ranges::stable_sort(kept, [&](const WorkspaceAction& a, const WorkspaceAction& b) {
        return a.matchScore(query) > b.matchScore(query);
    });
    return kept;
}

} // namespace vaveviv::core
