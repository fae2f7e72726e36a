/*
 * Paints source code and unified diffs as styled runs, and finds declarations in source text with
 * regular expressions. Both painting paths lay one base style over the whole text and then repaint
 * ranges of it, so a later update wins over an earlier one. Code goes through a rule table in
 * order; a diff is walked line by line, with a run of removed lines and the added run after it
 * handled as one block. Outlines take a separate path: the file extension picks a pattern, and its
 * matches supply the ranges that a jump later widens to the keyword. Offsets count UTF-16 units,
 * so they fit only the UTF-16 form of a text.
 */
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

#include <algorithm>
#include <array>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// ---- Code colouring -------------------------------------------------------------------------

enum class Face { unchanged, strong, comment };

// The colour is written for every match, the font only for `strong` and `comment`; `unchanged`
// keeps whatever font an earlier rule left.
struct CodeRule {
    const char* pattern;
    ColorRole color;
    Face face;
};

// White space that ends no line. The patterns below start a line with this class where the
// usual form is "^\s*": "\s" also crosses line ends, so at every line start of a long run of
// blank lines "\s*" would scan to the end of the run before failing, which is quadratic in the
// run (seconds for a few thousand blank lines). Starting at the line that holds the content
// finds the same matches; only the blank lines above are no longer part of the match, and
// they draw nothing.
#define VAVEVIV_INDENT R"([\s&&[^\n\x0B\f\r\x{85}\x{2028}\x{2029}]]*)"

// Applied in this order; a later rule repaints what an earlier one coloured, so a keyword
// inside a string ends red but keeps its semibold face, and "//" inside a string turns the rest
// of the line into a comment.
constexpr std::array kCodeRules{
    CodeRule{R"(\b[A-Z][A-Za-z0-9_]*\b)", ColorRole::systemTeal, Face::unchanged},
    CodeRule{R"(\b(?:0x[0-9a-fA-F_]+|\d[\d_]*(?:\.\d[\d_]*)?)\b)", ColorRole::systemOrange,
             Face::unchanged},
    CodeRule{R"(\b(?:import|from|use|crate|mod|pub|fn|impl|trait|match|mut|where|for|in|)"
             R"(loop|while|class|struct|enum|protocol|extension|actor|func|function|async|)"
             R"(await|return|let|var|const|if|else|guard|switch|case|default|private|)"
             R"(fileprivate|internal|public|open|final|static|override|export|type|)"
             R"(interface|def|self|Self|nil|null|undefined|true|false|Some|None|Ok|Err|try|)"
             R"(catch|throw|throws|defer|weak|unowned)\b)",
             ColorRole::systemPurple, Face::strong},
    CodeRule{R"((?:@[A-Za-z_][A-Za-z0-9_]*|#\[[^\]]+\]|(?m)^)" VAVEVIV_INDENT
             R"(#(?:if|else|endif|pragma|include|define)\b))",
             ColorRole::systemPink, Face::unchanged},
    CodeRule{R"("[^"\n\\]*(?:\\.[^"\n\\]*)*")", ColorRole::systemRed, Face::unchanged},
    CodeRule{R"((?m)(?://[^\n]*|/\*[^*\n]*\*+(?:[^/*\n][^*\n]*\*+)*/|)"
             R"(^)" VAVEVIV_INDENT R"(#(?!\[|if|else|endif|pragma|include|define)[^\n]*))",
             ColorRole::secondaryLabel, Face::comment},
};

// The texts come from outside (files, diffs, messages), and two of the fixed patterns backtrack
// on crafted input (a long line of escaped quotes with no closing quote; many "#[" without a
// "]"): each search stops after this much work instead of freezing the window.
constexpr int kPatternWorkLimit = 250;

// Compiled on the first call and then shared; C++ makes the initialisation of a local static
// thread-safe. Entry r must be built from rule r, because highlightCode pairs the two by index, so
// a new rule needs its own entry here.
const std::array<Regex, kCodeRules.size()>& codePatterns() {
    static const std::array<Regex, kCodeRules.size()> patterns{
        Regex(kCodeRules[0].pattern, kPatternWorkLimit),
        Regex(kCodeRules[1].pattern, kPatternWorkLimit),
        Regex(kCodeRules[2].pattern, kPatternWorkLimit),
        Regex(kCodeRules[3].pattern, kPatternWorkLimit),
        Regex(kCodeRules[4].pattern, kPatternWorkLimit),
        Regex(kCodeRules[5].pattern, kPatternWorkLimit)};
    return patterns;
}

StyledFont monospaced(double size, FontWeight weight = FontWeight::regular) {
    return {FontFamily::monospaced, size, weight, false};
}

// The style that text keeps when no rule or diff branch touches it. It sets no background.
TextAttributes baseAttributes(double fontSize, const ParagraphStyle& paragraph) {
    TextAttributes attributes;
    attributes.font = monospaced(fontSize);
    attributes.foreground = {ColorRole::label, 1.0};
    attributes.paragraph = paragraph;
    return attributes;
}

// Each rule searches the whole text again, not just what earlier rules left, so matches may
// overlap. In `// return "x"` the keyword turns purple and semibold, the string turns red, and
// then the comment rule repaints the whole line in its own colour and font.
StyledText highlightCode(std::u16string_view text, double fontSize) {
    // The painter gets its own copy while the patterns search the view; the offsets fit both
    // because painting changes attributes, not characters.
    StyledTextPainter painter(std::u16string(text),
                              baseAttributes(fontSize, ParagraphStyle{.lineSpacing = 3}));
    const StyledFont strong = monospaced(fontSize, FontWeight::semibold);
    const StyledFont comment{FontFamily::monospaced, fontSize, FontWeight::regular, true};
    const auto& patterns = codePatterns();
    for (std::size_t r = 0; r < kCodeRules.size(); ++r) {
        const CodeRule& rule = kCodeRules[r];
        for (const auto& match : patterns[r].findAll(text)) {
            painter.update(match.begin, match.end - match.begin, [&](TextAttributes& a) {
                a.foreground = {rule.color, 1.0};
                if (rule.face == Face::strong) a.font = strong;
                if (rule.face == Face::comment) a.font = comment;
            });
        }
    }
    return std::move(painter).finish();
}

// ---- Diff styling ---------------------------------------------------------------------------

bool startsWithUtf16(std::u16string_view text, std::u16string_view prefix) {
    // `substr` clamps its count, so a line shorter than the prefix compares unequal instead of
    // being read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

// The exclusion keeps a file header such as "--- a/file" from being painted as a removal or
// extending a run in changeBlock.
bool isRemovedLine(std::u16string_view line) {
    return startsWithUtf16(line, u"-") && !startsWithUtf16(line, u"---");
}

bool isAddedLine(std::u16string_view line) {
    return startsWithUtf16(line, u"+") && !startsWithUtf16(line, u"+++");
}

// `start` is the offset of the line in the whole text. `text` excludes the "\n" and borrows from
// the text that was split, which must outlive it.
struct DiffLine {
    std::size_t start;
    std::u16string_view text;
};

// Gives at least one line: an empty text yields one empty line, and a closing "\n" yields an empty
// last one. "a\nb" becomes "a" at 0 and "b" at 2.
std::vector<DiffLine> splitDiffLines(std::u16string_view text) {
    std::vector<DiffLine> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) {
            lines.push_back({start, text.substr(start)});
            return lines;
        }
        lines.push_back({start, text.substr(start, end - start)});
        start = end + 1;
    }
}

// Good for one use: the constructor copies the text into the painter, and `run` gives the painter
// up, which is why it can be called only on an rvalue.
class DiffStyler {
public:
    // The marker font is half a point smaller but stops at 10: a size of 12 gives 11.5, and 10
    // stays 10.
    DiffStyler(std::u16string_view text, double fontSize)
        : painter_(std::u16string(text),
                   baseAttributes(fontSize, ParagraphStyle{.lineSpacing = 2.5,
                                                           .headIndent = 14,
                                                           .firstLineHeadIndent = 0})),
          strong_(monospaced(fontSize, FontWeight::semibold)),
          marker_(monospaced(std::max(fontSize - 0.5, 10.0), FontWeight::medium)) {}

    // The first test that fits a line decides its style; context lines fit none and keep the base
    // style.
    StyledText run() && {
        const auto lines = splitDiffLines(painter_.text());
        std::size_t j = 0;
        while (j < lines.size()) {
            const auto line = lines[j].text;
            if (startsWithUtf16(line, u"diff --git ") || startsWithUtf16(line, u"--- ") ||
                startsWithUtf16(line, u"+++ ") || startsWithUtf16(line, u"index ")) {
                paint(lines[j], ColorRole::secondaryLabel, strong_,
                      StyledColor{ColorRole::label, 0.05});
            } else if (startsWithUtf16(line, u"@@ \u2026")) {
                // This test has to precede the plain "@@" one, which also fits the marker and
                // would draw it as a blue hunk header.
                paint(lines[j], ColorRole::secondaryLabel, marker_,
                      StyledColor{ColorRole::label, 0.04});
            } else if (startsWithUtf16(line, u"@@")) {
                paint(lines[j], ColorRole::systemBlue, strong_,
                      StyledColor{ColorRole::systemBlue, 0.1});
            } else if (startsWithUtf16(line, u"\\ ")) {
                painter_.update(lines[j].start, line.size(), [](TextAttributes& a) {
                    a.foreground = {ColorRole::tertiaryLabel, 1.0};
                });
            } else if (isRemovedLine(line)) {
                // The line at `j` is known to be removed, so the block takes in at least that line
                // and the loop advances. The result is already the next line to look at; falling
                // through to the increment would skip it.
                j = changeBlock(lines, j);
                continue;
            } else if (isAddedLine(line)) {
                // An added line that gets here has no removed run directly before it, so there is
                // nothing to compare it with.
                paintChange(lines[j], ColorRole::systemGreen);
            }
            ++j;
        }
        return std::move(painter_).finish();
    }

private:
    void paint(const DiffLine& line, ColorRole color, const StyledFont& font,
               StyledColor background) {
        painter_.update(line.start, line.text.size(), [&](TextAttributes& a) {
            a.foreground = {color, 1.0};
            a.font = font;
            a.background = background;
        });
    }

    // Tints the whole line faintly and makes only its leading sign semibold, leaving the stronger
    // look to `strengthen`.
    void paintChange(const DiffLine& line, ColorRole color) {
        painter_.update(line.start, line.text.size(), [&](TextAttributes& a) {
            a.foreground = {color, 1.0};
            a.background = StyledColor{color, 0.09};
        });
        if (!line.text.empty())
            painter_.update(line.start, 1, [&](TextAttributes& a) { a.font = strong_; });
    }

    // Styles the removed run starting at `j` and the added run after it, emphasises their
    // pairs, and returns the first line after the block.
    std::size_t changeBlock(const std::vector<DiffLine>& lines, std::size_t j) {
        // Lines are painted before any pair is emphasised, because paintChange sets the background
        // of the full line and would wipe out the stronger spans.
        std::size_t k = j;
        while (k < lines.size() && isRemovedLine(lines[k].text))
            paintChange(lines[k++], ColorRole::systemRed);
        std::size_t m = k;
        while (m < lines.size() && isAddedLine(lines[m].text))
            paintChange(lines[m++], ColorRole::systemGreen);
        // Lines pair by position, not by likeness. With removed lines at 4 and 5 and added ones at
        // 6 to 8, `k` is 6, `m` is 9 and `pairs` is 2: 4 goes with 6, 5 with 7, and 8 keeps just
        // its tint.
        const std::size_t pairs = std::min(k - j, m - k);
        // A long rewrite is a replacement, not an edit: emphasising it would colour everything.
        if (pairs >= 1 && pairs <= CodeOutline::kMaxEmphasisedPairs)
            for (std::size_t i = 0; i < pairs; ++i) emphasise(lines[j + i], lines[k + i]);
        return m;
    }

    // Strips the common start and end of the two lines and strengthens what is left between. For
    // "let a = 1;" and "let a = 20;" the prefix `c` is 8 and the suffix `s` is 1, which leaves "1"
    // and "20".
    void emphasise(const DiffLine& removed, const DiffLine& added) {
        // Drops the sign, which differs between the two lines and would end the prefix at once.
        // Both lines must therefore be non-empty, as changeBlock ensures.
        const auto r = removed.text.substr(1);
        const auto a = added.text.substr(1);
        const std::size_t limit = std::min(r.size(), a.size());
        std::size_t c = 0;
        while (c < limit && r[c] == a[c]) ++c;
        std::size_t s = 0;
        if (r.size() > c) {
            // Keeps the suffix from running back into the prefix. For "aab" and "aaab", `c` is 2
            // and the limit 1, so one added "a" is emphasised; unlimited, `s` would reach 3 and
            // nothing would be.
            const std::size_t suffixLimit = std::min(r.size() - c, a.size() - c);
            while (s < suffixLimit && r[r.size() - 1 - s] == a[a.size() - 1 - s]) ++s;
        }
        // The 1 puts back the sign dropped above. When one side has nothing left, as in a pure
        // insertion, only the other is marked.
        if (r.size() > c + s) strengthen(removed.start + 1 + c, r.size() - c - s,
                                         {ColorRole::systemRed, 0.32});
        if (a.size() > c + s) strengthen(added.start + 1 + c, a.size() - c - s,
                                         {ColorRole::systemGreen, 0.35});
    }

    // Replaces the faint tint with a denser one and leaves the text colour from paintChange alone.
    void strengthen(std::size_t location, std::size_t length, StyledColor background) {
        painter_.update(location, length, [&](TextAttributes& x) {
            x.background = background;
            x.font = strong_;
        });
    }

    StyledTextPainter painter_;
    StyledFont strong_;
    StyledFont marker_;
};

// ---- Declarations ---------------------------------------------------------------------------

struct OutlinePattern {
    // Written in lower case without the dot, the form pathExtension returns, since the comparison
    // is exact.
    std::initializer_list<std::string_view> extensions;
    // Has exactly one capturing group, around the name; `declarations` reads the name and its
    // range from it.
    const char* pattern;
};

// Matches start at a line's indentation, so nested declarations are found too. Modifiers before
// the keyword belong to the match but not to the name: `func (s *Server) Run` in Go captures
// "Run".
const std::array<OutlinePattern, 5> kOutlinePatterns{{
    {{"swift"},
     R"((?m)^)" VAVEVIV_INDENT
     R"((?:(?:public|private|fileprivate|internal|open|final|static|class|override|)"
     R"(mutating|nonisolated|indirect)\s+)*(?:struct|class|enum|protocol|extension|actor|)"
     R"(func)\s+([\w.]+))"},
    {{"ts", "tsx", "js", "jsx", "mjs", "cjs"},
     R"((?m)^)" VAVEVIV_INDENT
     R"((?:(?:export|default|declare|abstract|async)\s+)*(?:class|interface|type|)"
     R"(enum|function|const|let)\s+([\w$]+))"},
    {{"py"}, R"((?m)^)" VAVEVIV_INDENT R"((?:async\s+)?(?:class|def)\s+(\w+))"},
    {{"rs"},
     R"((?m)^)" VAVEVIV_INDENT
     R"((?:pub(?:\([^)]*\))?\s+)?(?:const\s+)?(?:async\s+)?(?:extern\s+"[^"]+"\s+)?)"
     R"((?:struct|enum|trait|impl|fn|type|mod)\s+(\w+))"},
    {{"go"}, R"((?m)^)" VAVEVIV_INDENT R"((?:func(?:\s*\([^)]+\))?|type)\s+(\w+))"},
}};

// `compiled` must keep the order of kOutlinePatterns, as the index found in one is used in the
// other. The pointer refers to a static and stays valid; an unknown or empty extension gives null.
const Regex* outlinePattern(std::string_view extension) {
    static const std::array<Regex, 5> compiled{
        Regex(kOutlinePatterns[0].pattern, kPatternWorkLimit),
        Regex(kOutlinePatterns[1].pattern, kPatternWorkLimit),
        Regex(kOutlinePatterns[2].pattern, kPatternWorkLimit),
        Regex(kOutlinePatterns[3].pattern, kPatternWorkLimit),
        Regex(kOutlinePatterns[4].pattern, kPatternWorkLimit)};
    for (std::size_t i = 0; i < kOutlinePatterns.size(); ++i)
        for (const auto known : kOutlinePatterns[i].extensions)
            if (known == extension) return &compiled[i];
    return nullptr;
}

// The extension of the path's last component, without the dot, lower case.
std::string pathExtension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const auto component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = component.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".gitignore" gives nothing, while
    // "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    return lowercased(component.substr(dot + 1));
}

// Includes the line ends, which `declarations` needs in order to step over blank lines at the
// start of a match.
bool isWhiteSpaceUnit(char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u'\v' ||
           unit == u'\f' || unit == u'\u0085' || unit == u'\u00A0' || unit == u'\u1680' ||
           (unit >= u'\u2000' && unit <= u'\u200A') || unit == u'\u2028' ||
           unit == u'\u2029' || unit == u'\u202F' || unit == u'\u205F' || unit == u'\u3000';
}

// `needle` is lower case because it is sought in a lower-cased title, and its closing space keeps
// "func " from matching "function".
struct CategoryRow {
    std::string_view needle;
    std::string_view category;
    std::string_view symbol;
};

// The first row found in the title wins, wherever the word stands in it, so order matters: "class
// func make" is an "Action" because "func " comes before "class ".
constexpr std::array<CategoryRow, 14> kCategoryRows{{
    {"func ", "Action", "function"},
    {"fn ", "Action", "function"},
    {"function ", "Action", "function"},
    {"def ", "Action", "function"},
    {"class ", "Component", "cube"},
    {"struct ", "Component", "cube"},
    {"actor ", "Component", "cube"},
    {"enum ", "Component", "cube"},
    {"protocol ", "Contract", "doc.plaintext"},
    {"trait ", "Contract", "doc.plaintext"},
    {"interface ", "Contract", "doc.plaintext"},
    {"extension ", "Section", "square.stack"},
    {"impl ", "Section", "square.stack"},
    {"mod ", "Module", "folder"},
}};

const CategoryRow* categoryRow(std::string_view title) {
    const std::string lower = lowercased(title);
    for (const auto& row : kCategoryRows)
        if (lower.find(row.needle) != std::string::npos) return &row;
    return nullptr;
}

#undef VAVEVIV_INDENT

} // namespace

// Looks the title up on each call, as symbolName does, so both answer from the same row. A title
// without a listed keyword, such as "type Foo", falls back to "Item" and "tag".
std::string_view CodeDeclaration::friendlyCategory() const {
    const auto* row = categoryRow(title);
    return row ? row->category : "Item";
}

std::string_view CodeDeclaration::symbolName() const {
    const auto* row = categoryRow(title);
    return row ? row->symbol : "tag";
}

StyledText CodeOutline::highlight(std::u16string_view text, bool diff, double fontSize) {
    if (diff) return DiffStyler(text, fontSize).run();
    return highlightCode(text, fontSize);
}

// The temporary UTF-16 string lives until the full expression ends, which is long enough because
// the painter works on its own copy.
StyledText CodeOutline::highlight(std::string_view text, bool diff, double fontSize) {
    return highlight(std::u16string_view(utf16(text)), diff, fontSize);
}

std::vector<CodeDeclaration> CodeOutline::declarations(std::string_view source,
                                                       std::string_view path) {
    std::vector<CodeDeclaration> found;
    const Regex* pattern = outlinePattern(pathExtension(path));
    // A pattern that failed to compile is treated like an unknown extension: the outline is empty.
    if (!pattern || !pattern->compiled()) return found;
    const std::u16string text = utf16(source);
    // Offsets at which lines begin, in ascending order as the binary search below requires; "a\nb"
    // gives 0 and 2.
    std::vector<std::size_t> lineStarts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == u'\n') lineStarts.push_back(i + 1);

    auto matches = pattern->findAll(std::u16string_view(text));
    // Matches come in text order, so the cut keeps the earliest ones.
    if (matches.size() > kMaxDeclarations) matches.resize(kMaxDeclarations);
    found.reserve(matches.size());
    for (const auto& match : matches) {
        const std::u16string_view matched(text.data() + match.begin, match.end - match.begin);
        CodeDeclaration declaration;
        // The title is the whole match, the range below only the name: "  pub fn load()" gives the
        // title "pub fn load" and the range of "load".
        declaration.title = std::string(trimWhiteSpace(utf8(matched)));
        declaration.range = {match.groupBegin, match.groupEnd - match.groupBegin};
        declaration.name =
            match.groupEnd > match.groupBegin
                ? utf8(std::u16string_view(text).substr(match.groupBegin,
                                                        match.groupEnd - match.groupBegin))
                : declaration.title;
        // Patterns may begin on blank lines above the keyword (\s spans line ends); the line
        // shown and jumped to is the keyword's own.
        std::size_t position = match.begin;
        while (position < match.end && isWhiteSpaceUnit(text[position])) ++position;
        const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), position);
        declaration.line = std::max(1, static_cast<int>(after - lineStarts.begin()));
        found.push_back(std::move(declaration));
    }
    return found;
}

TextRange CodeOutline::jumpSelection(const CodeDeclaration& declaration,
                                     std::u16string_view text) {
    const std::size_t n = text.size();
    // Also covers an empty text, and a range taken from a longer text than the one given.
    if (declaration.range.location >= n) return {n, 0};
    const std::size_t nameBegin = declaration.range.location;
    const std::size_t nameEnd = std::min(declaration.range.end(), n);
    // The keyword and its modifiers lead the name on its line.
    const auto newline = nameBegin == 0 ? std::u16string_view::npos
                                        : text.rfind(u'\n', nameBegin - 1);
    // In "x\n  func go()" the name starts at 9 and its line at 2; skipping the indent moves
    // `begin` to 4, and the result is 7 units, "func go". The skip stops at the name, so the
    // length cannot go negative.
    std::size_t begin = newline == std::u16string_view::npos ? 0 : newline + 1;
    while (begin < nameBegin && isWhiteSpaceUnit(text[begin])) ++begin;
    return {begin, nameEnd - begin};
}

} // namespace vaveviv::core
