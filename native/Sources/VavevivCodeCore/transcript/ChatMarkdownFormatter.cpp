/*
 * Turns chat Markdown into styled text with fonts, colours and paragraph spacing. One pass over
 * the lines sorts each into a block such as a fence, heading, quote, list item, table or
 * paragraph, and the block's method appends to one shared output. Headings, quotes, list items,
 * table cells and paragraphs send their text through a common inline pass for code, bold, links
 * and italics. The open fence and the indents of open list items carry over from line to line, so
 * the order of lines matters. Lines are views that own nothing, so the input must outlive the
 * pass.
 */
#include "VavevivCodeCore/transcript/ChatMarkdownFormatter.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::core {

namespace {

using View = std::u16string_view;

View trimSpacesAndTabs(View text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
    return text;
}

// A text shorter than the prefix is simply no match, because substr cuts the length to what is
// there.
bool startsWith(View text, View prefix) { return text.substr(0, prefix.size()) == prefix; }

struct Heading {
    int level;
    View text;
};

// Takes one to four hashes followed by a space: "## Title" gives level 2 and "Title". "#tag" has
// no space and "##### x" has five hashes, so both stay ordinary text.
std::optional<Heading> parseHeading(View line) {
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == u'#') ++hashes;
    if (hashes < 1 || hashes > 4) return std::nullopt;
    const View rest = line.substr(hashes);
    if (rest.empty() || rest.front() != u' ') return std::nullopt;
    return Heading{static_cast<int>(hashes), trimSpacesAndTabs(rest.substr(1))};
}

// The marker is owned because it may be built rather than cut from the line; the body is a view
// into the line and lives only as long as it does.
struct ListItem {
    std::u16string marker;
    View body;
};

// Expects a line already trimmed. The three bullet forms all get the same marker, while a number
// keeps its own: "12. Go" gives the marker "12." and the body "Go". A lone "-" is not an item,
// since the space after it is required.
std::optional<ListItem> parseListItem(View line) {
    if (startsWith(line, u"- ") || startsWith(line, u"* ") || startsWith(line, u"\u2022 "))
        return ListItem{u"\u2022", line.substr(2)};
    std::size_t end = 0;
    int digits = 0;
    // Walks by code point, so a digit outside the basic plane counts once although it takes two
    // UTF-16 units; `end` stays a unit offset for the cuts below.
    while (end < line.size()) {
        UChar32 c;
        std::size_t next = end;
        c = nextCodePoint(line, next);
        // The mask covers every Unicode number category, so digits of other scripts number a list
        // too.
        if ((U_GET_GC_MASK(c) & U_GC_N_MASK) == 0) break;
        end = next;
        ++digits;
    }
    // More than three digits is read as text, so a line that starts with "2024. " does not become
    // a list item.
    if (digits < 1 || digits > 3 || !startsWith(line.substr(end), u". ")) return std::nullopt;
    return ListItem{std::u16string(line.substr(0, end)) + u".", line.substr(end + 2)};
}

// The columns a line is indented by, a tab counting four.
std::size_t indentColumns(View line) {
    std::size_t columns = 0;
    for (const char16_t c : line) {
        if (c == u' ') {
            ++columns;
        } else if (c == u'\t') {
            // A tab adds a flat four wherever it stands, not up to the next tab stop: a space and
            // then a tab make five columns.
            columns += 4;
        } else {
            break;
        }
    }
    return columns;
}

enum class CellAlignment { left, center, right };

// A table row's cells: the outer pipes dropped, split at every pipe outside inline code that
// is not escaped as `\|`, each cell trimmed.
std::vector<std::u16string> tableCells(View line) {
    View row = trimSpacesAndTabs(line);
    if (!row.empty() && row.front() == u'|') row.remove_prefix(1);
    // A final pipe that follows a backslash belongs to the last cell's text, so it stays for the
    // loop to unescape.
    if (!row.empty() && row.back() == u'|' && !(row.size() >= 2 && row[row.size() - 2] == u'\\'))
        row.remove_suffix(1);
    std::vector<std::u16string> cells;
    std::u16string cell;
    bool inCode = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char16_t c = row[i];
        // This test comes before the backtick state, so an escaped pipe is unescaped inside inline
        // code as well. "a\|b" ends up as the single cell "a|b".
        if (c == u'\\' && i + 1 < row.size() && row[i + 1] == u'|') {
            cell += u'|';
            ++i;
        } else if (c == u'`') {
            // With a backtick that is never closed, the pipes after it no longer split and the
            // rest of the row becomes one cell.
            inCode = !inCode;
            cell += c;
        } else if (c == u'|' && !inCode) {
            cells.emplace_back(trimSpacesAndTabs(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    // The last cell has no pipe after it and is added here, so even an empty row gives one cell
    // and the result is never empty.
    cells.emplace_back(trimSpacesAndTabs(cell));
    return cells;
}

// The delimiter row under a table's header ("| --- | :-: | --: |"): one alignment per column,
// or nothing when the line is not such a row.
std::optional<std::vector<CellAlignment>> tableDelimiter(View line) {
    const View trimmed = trimSpacesAndTabs(line);
    if (trimmed.find(u'-') == View::npos) return std::nullopt;
    // A pipe is required, which keeps a plain "---" under a line of text a rule instead of a
    // one-column table.
    if (trimmed.find(u'|') == View::npos) return std::nullopt;
    std::vector<CellAlignment> alignments;
    for (const std::u16string& cell : tableCells(trimmed)) {
        View dashes = cell;
        const bool leftColon = !dashes.empty() && dashes.front() == u':';
        if (leftColon) dashes.remove_prefix(1);
        const bool rightColon = !dashes.empty() && dashes.back() == u':';
        if (rightColon) dashes.remove_suffix(1);
        // Each cell must be dashes only once its colons are gone. ":-:" leaves "-" and is centred;
        // a lone ":" leaves nothing and refuses the whole row.
        if (dashes.empty() || dashes.find_first_not_of(u'-') != View::npos) return std::nullopt;
        alignments.push_back(rightColon ? (leftColon ? CellAlignment::center : CellAlignment::right)
                                        : CellAlignment::left);
    }
    return alignments;
}

// The fonts and colours one block hands to the inline pass; the paragraph style goes onto every
// piece, so a line stays uniform whatever its markup.
struct InlineStyle {
    StyledFont font;
    StyledFont boldFont;
    StyledFont italicFont;
    StyledFont monoFont;
    StyledColor color;
    StyledColor codePillBackground;
    ParagraphStyle paragraph;
};

// One line's inline markup, walked by characters as a reader sees them.
void formatInline(StyledText& out, View line, const InlineStyle& style) {
    const std::vector<std::size_t> bounds = characterBoundaries(line);
    // All positions below index characters, not UTF-16 units. The list needs at least one bound
    // even for an empty line, or this subtraction wraps around.
    const std::size_t count = bounds.size() - 1;
    // Only a character of exactly one unit counts as markup, so a star joined with a combining
    // mark is text. Positions past the end answer false, which lets callers look at x + 1 freely.
    const auto is = [&](std::size_t i, char16_t c) {
        return i < count && bounds[i + 1] - bounds[i] == 1 && line[bounds[i]] == c;
    };
    // Answers `count` when nothing is found, which callers read as markup that is not closed.
    const auto find = [&](char16_t c, std::size_t from) {
        for (std::size_t i = from; i < count; ++i)
            if (is(i, c)) return i;
        return count;
    };
    const auto slice = [&](std::size_t from, std::size_t to) {
        return line.substr(bounds[from], bounds[to] - bounds[from]);
    };
    TextAttributes base;
    base.font = style.font;
    base.foreground = style.color;
    base.paragraph = style.paragraph;

    std::size_t x = 0;
    while (x < count) {
        // Code is tried first, so stars and brackets between backticks stay literal. An empty
        // pair, or a backtick without a partner, falls through to the plain text at the bottom.
        if (is(x, u'`')) {
            const std::size_t close = find(u'`', x + 1);
            if (close < count && close > x + 1) {
                TextAttributes code = base;
                code.font = style.monoFont;
                code.foreground = {ColorRole::label, 1.0};
                code.background = style.codePillBackground;
                // The added spaces widen the coloured background around the code, and they count
                // towards the column widths in tables.
                out.append(u" " + std::u16string(slice(x + 1, close)) + u" ", code);
                x = close + 1;
                continue;
            }
        }
        // Double stars come before the single star, which would otherwise claim the first of them.
        // In "**a**" the search starts at 2, closes at 3, and the walk goes on at 5. The inner
        // text is appended as it is, with no markup read inside it.
        if (is(x, u'*') && is(x + 1, u'*')) {
            std::size_t close = x + 2;
            while (close < count && !(is(close, u'*') && is(close + 1, u'*'))) ++close;
            if (close < count && close > x + 2) {
                TextAttributes bold = base;
                bold.font = style.boldFont;
                out.append(slice(x + 2, close), bold);
                x = close + 2;
                continue;
            }
        }
        if (is(x, u'[')) {
            const std::size_t labelEnd = find(u']', x + 1);
            if (labelEnd < count && is(labelEnd + 1, u'(')) {
                // The address ends at the first closing parenthesis; anything after that is
                // ordinary text again.
                const std::size_t addressEnd = find(u')', labelEnd + 2);
                if (addressEnd < count) {
                    // The address is never shown or attached: a label is all a link becomes.
                    TextAttributes link = base;
                    link.font = style.boldFont;
                    link.foreground = {ColorRole::link, 1.0};
                    link.underline = true;
                    out.append(slice(x + 1, labelEnd), link);
                    x = addressEnd + 1;
                    continue;
                }
            }
        }
        if (is(x, u'*')) {
            const std::size_t close = find(u'*', x + 1);
            if (close < count && close > x + 1) {
                TextAttributes italic = base;
                italic.font = style.italicFont;
                out.append(slice(x + 1, close), italic);
                x = close + 1;
                continue;
            }
        }
        // Starts one past x, so a marker that opened nothing is written as text and the walk
        // always moves forward. In "**a" the first star comes out alone, then "*a" together.
        std::size_t end = x + 1;
        while (end < count && !is(end, u'`') && !is(end, u'*') && !is(end, u'[')) ++end;
        out.append(slice(x, end), base);
        x = end;
    }
}

// Holds the fonts and the output of a single conversion. `run` is callable only on a temporary
// because it moves the output away at the end.
class Formatter {
public:
    Formatter(double baseSize, bool secondary)
        : baseSize_(baseSize),
          textColor_{secondary ? ColorRole::secondaryLabel : ColorRole::label, 1.0},
          body_{FontFamily::system, baseSize, FontWeight::regular, false},
          bold_{FontFamily::system, baseSize, FontWeight::semibold, false},
          italic_{FontFamily::system, baseSize, FontWeight::regular, true},
          codeSize_(std::max(baseSize - 1.5, ChatMarkdownFormatter::kMinimumCodeSize)),
          mono_{FontFamily::monospaced, codeSize_, FontWeight::regular, false} {}

    StyledText run(View markdown) && {
        bool inCode = false;
        std::vector<View> code;
        std::u16string language;
        const std::vector<View> lines = splitLines(markdown);
        for (std::size_t index = 0; index < lines.size(); ++index) {
            const View line = lines[index];
            const View trimmed = trimSpacesAndTabs(line);
            // Nothing inside a fence counts as a list item. Blank lines leave the open indents
            // alone, so a list continues across them, while any other line that is not an item
            // ends the nesting.
            const bool listLine = !inCode && !trimmed.empty() && parseListItem(trimmed);
            if (!listLine && !trimmed.empty()) listIndents_.clear();
            // Tested before anything else, since inside a fence only this can end it. Text after
            // the closing backticks is ignored; after the opening ones it names the language.
            if (startsWith(trimmed, u"```")) {
                if (inCode) {
                    codeBlock(code, language);
                    language.clear();
                } else {
                    language = std::u16string(trimSpacesAndTabs(trimmed.substr(3)));
                }
                code.clear();
                inCode = !inCode;
            } else if (inCode) {
                // The untrimmed line is kept, so the code's own indentation survives.
                code.push_back(line);
            } else if (trimmed.empty()) {
                continue;
            } else if (trimmed == u"---" || trimmed == u"***" || trimmed == u"___") {
                rule();
            } else if (const auto heading = parseHeading(trimmed)) {
                headingLine(*heading);
            } else if (startsWith(trimmed, u"> ") || trimmed == u">") {
                quote(trimmed.size() > 2 ? trimmed.substr(2) : View());
            } else if (const auto item = parseListItem(trimmed)) {
                listItem(*item, listLevel(indentColumns(line)));
            } else if (index + 1 < lines.size() && trimmed.find(u'|') != View::npos &&
                       tableDelimiter(lines[index + 1])) {
                // The call returns the table's last line, and the loop's increment then steps past
                // it.
                index = table(lines, index);
            } else {
                newlineIfNeeded();
                formatInline(out_, line, inlineStyle(textColor_, kBody));
            }
        }
        // A fence still open at the end of the text is drawn with what it has, so a partial
        // message shows its code; one with no lines yet shows nothing.
        if (inCode && !code.empty()) codeBlock(code, language);
        return std::move(out_);
    }

private:
    static constexpr ParagraphStyle kBody{.lineSpacing = 3.5, .spacingAfter = 5};
    static constexpr ParagraphStyle kList{
        .lineSpacing = 3, .spacingAfter = 3.5, .headIndent = 18, .firstLineHeadIndent = 6};
    static constexpr ParagraphStyle kQuote{
        .lineSpacing = 3, .spacingAfter = 4, .headIndent = 18, .firstLineHeadIndent = 10};
    static constexpr ParagraphStyle kCode{
        .lineSpacing = 2.5, .spacingAfter = 2, .headIndent = 10, .firstLineHeadIndent = 10};
    static constexpr ParagraphStyle kRule{.spacingBefore = 4, .spacingAfter = 4};
    static constexpr ParagraphStyle kTable{.lineSpacing = 2, .spacingAfter = 2};
    static constexpr double kListLevelIndent = 18;
    // Levels run from 0 to 5, so the first-line indent of an item grows from 6 to at most 6 + 5 *
    // 18 = 96.
    static constexpr std::size_t kDeepestListLevel = 5;
    static constexpr ParagraphStyle kCodeLabel{
        .spacingBefore = 4, .spacingAfter = 2, .firstLineHeadIndent = 10};

    TextAttributes attributes(const StyledFont& font, StyledColor color,
                              const ParagraphStyle& paragraph) const {
        TextAttributes a;
        a.font = font;
        a.foreground = color;
        a.paragraph = paragraph;
        return a;
    }

    // A given font replaces both the regular and the bold one, so bold markup in a heading changes
    // nothing; italic and code pieces keep the fonts of the body.
    InlineStyle inlineStyle(StyledColor color, const ParagraphStyle& paragraph,
                            std::optional<StyledFont> font = std::nullopt) const {
        return {font.value_or(body_), font.value_or(bold_), italic_, mono_, color,
                StyledColor{ColorRole::quaternaryLabel, 0.45}, paragraph};
    }

    // Blank lines add no spacing of their own: blocks are separated by exactly one line end.
    void newlineIfNeeded() {
        if (!out_.empty()) out_.append(u"\n", attributes(body_, {ColorRole::label, 1.0}, kBody));
    }

    void rule() {
        newlineIfNeeded();
        out_.append(std::u16string(ChatMarkdownFormatter::kRuleWidth, u'\u2500'),
                    attributes({FontFamily::system, 10, FontWeight::regular, false},
                               {ColorRole::tertiaryLabel, 1.0}, kRule));
    }

    void headingLine(const Heading& heading) {
        const bool first = out_.empty();
        newlineIfNeeded();
        // Levels 1 to 3 add 3.3, 2.2 and 1.1 to the base size. Level 4 would add nothing, so the
        // lower bound gives it 0.5 to stay larger than body text.
        const double size = std::max(baseSize_ + (4 - heading.level) * 1.1, baseSize_ + 0.5);
        const StyledFont font{FontFamily::system, size, FontWeight::semibold, false};
        const ParagraphStyle style{
            .lineSpacing = 2.5, .spacingBefore = first ? 0.0 : 7.0, .spacingAfter = 3};
        formatInline(out_, heading.text, inlineStyle(textColor_, style, font));
    }

    void quote(View rest) {
        newlineIfNeeded();
        out_.append(u"\u258E ", attributes(bold_, {ColorRole::controlAccent, 0.75}, kQuote));
        formatInline(out_, rest, inlineStyle({ColorRole::secondaryLabel, 1.0}, kQuote));
    }

    // The nesting level of a list item indented by `columns`: deeper than the item above it
    // nests one level under it, as deep as an earlier item returns to that item's level.
    std::size_t listLevel(std::size_t columns) {
        while (!listIndents_.empty() && columns <= listIndents_.back()) listIndents_.pop_back();
        // The indents left on the stack are all smaller than this one, so their number is the
        // level. Indents of 0, 2, 4 and 2 give levels 0, 1, 2 and 1.
        const std::size_t level = std::min(listIndents_.size(), kDeepestListLevel);
        // The real indent is kept even beyond the deepest level, so later items still compare
        // against the true structure.
        listIndents_.push_back(columns);
        return level;
    }

    void listItem(const ListItem& item, std::size_t level) {
        newlineIfNeeded();
        ParagraphStyle paragraph = kList;
        paragraph.headIndent += kListLevelIndent * static_cast<double>(level);
        paragraph.firstLineHeadIndent += kListLevelIndent * static_cast<double>(level);
        // Nested bullets alternate hollow and filled, as a reader tells the levels apart.
        const std::u16string marker =
            item.marker == u"\u2022" && level % 2 == 1 ? std::u16string(u"\u25E6") : item.marker;
        out_.append(marker + u" ", attributes(bold_, {ColorRole::controlAccent, 0.85}, paragraph));
        formatInline(out_, item.body, inlineStyle(textColor_, paragraph));
    }

    // A table from its header at `first`, its delimiter row and the rows that follow while they
    // hold a pipe, drawn in the monospaced font with the columns padded to their widest cell and
    // aligned as the delimiter row says; the header is bold, a rule of box lines sits under it.
    // Answers the index of the table's last line.
    std::size_t table(const std::vector<View>& lines, std::size_t first) {
        // Dereferenced without a test: the caller must already have recognised this line as a
        // delimiter row.
        const std::vector<CellAlignment> alignments = *tableDelimiter(lines[first + 1]);
        const std::size_t columns = alignments.size();
        std::vector<std::vector<StyledText>> rows;
        std::size_t last = first + 1;
        const StyledFont monoBold{FontFamily::monospaced, codeSize_, FontWeight::semibold, false};
        const StyledFont monoItalic{FontFamily::monospaced, codeSize_, FontWeight::regular, true};
        const auto addRow = [&](View line, bool header) {
            std::vector<std::u16string> cells = tableCells(line);
            // The delimiter row fixes the number of columns; shorter rows gain empty cells and
            // extra cells are dropped.
            cells.resize(columns);
            std::vector<StyledText> row;
            for (const std::u16string& cell : cells) {
                StyledText styled;
                InlineStyle style{header ? monoBold : mono_, monoBold, monoItalic, mono_,
                                  textColor_, StyledColor{ColorRole::quaternaryLabel, 0.45},
                                  kTable};
                formatInline(styled, cell, style);
                row.push_back(std::move(styled));
            }
            rows.push_back(std::move(row));
        };
        addRow(lines[first], true);
        while (last + 1 < lines.size()) {
            const View next = trimSpacesAndTabs(lines[last + 1]);
            if (next.empty() || next.find(u'|') == View::npos) break;
            addRow(next, false);
            ++last;
        }
        // Widths come from the styled cells, after their markup is gone: "**a**" takes one column,
        // and "`a`" three with its spaces. The minimum of 1 keeps an empty column visible in the
        // rule.
        std::vector<std::size_t> widths(columns, 1);
        for (const auto& row : rows)
            for (std::size_t column = 0; column < columns; ++column)
                widths[column] = std::max(widths[column], graphemeCount(utf8(row[column].text())));

        const TextAttributes plain = attributes(mono_, textColor_, kTable);
        const TextAttributes ruleStyle = attributes(mono_, {ColorRole::tertiaryLabel, 1.0}, kTable);
        const auto spaces = [](std::size_t count) { return std::u16string(count, u' '); };
        for (std::size_t r = 0; r < rows.size(); ++r) {
            newlineIfNeeded();
            for (std::size_t column = 0; column < columns; ++column) {
                if (column > 0) out_.append(u" \u2502 ", ruleStyle);
                const StyledText& cell = rows[r][column];
                // Cannot go below zero, because the width is the maximum of this same measure over
                // all rows. Both places must keep measuring alike, or the unsigned difference
                // wraps.
                const std::size_t gap = widths[column] - graphemeCount(utf8(cell.text()));
                // A centred cell with an odd gap leans left: a gap of 3 puts one space before it
                // and two after.
                const std::size_t before = alignments[column] == CellAlignment::right ? gap
                    : alignments[column] == CellAlignment::center ? gap / 2 : 0;
                if (before > 0) out_.append(spaces(before), plain);
                out_.append(cell);
                // The last column keeps no trailing spaces unless a cell follows it.
                if (gap > before && column + 1 < columns) out_.append(spaces(gap - before), plain);
            }
            if (r == 0) {
                out_.append(u"\n", plain);
                std::u16string rule;
                for (std::size_t column = 0; column < columns; ++column) {
                    // Three characters wide like the separator between cells, so the crossings
                    // stand under the vertical bars.
                    if (column > 0) rule += u"\u2500\u253C\u2500";
                    rule += std::u16string(widths[column], u'\u2500');
                }
                out_.append(rule, ruleStyle);
            }
        }
        return last;
    }

    void codeBlock(const std::vector<View>& lines, const std::u16string& language) {
        std::u16string code;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Line ends go only between lines, leaving the separation from the next block to that
            // block.
            if (i > 0) code += u'\n';
            code += lines[i];
        }
        newlineIfNeeded();
        if (!language.empty()) {
            TextAttributes label = attributes(
                {FontFamily::monospaced, ChatMarkdownFormatter::kCodeLabelSize,
                 FontWeight::semibold, false},
                {ColorRole::secondaryLabel, 1.0}, kCodeLabel);
            label.background = StyledColor{ColorRole::quaternaryLabel, 0.35};
            out_.append(utf16(uppercased(utf8(language))) + u"\n", label);
        }
        // The whole text after the backticks must equal "diff", in any letter case.
        const bool diff = lowercased(utf8(language)) == "diff";
        StyledText highlighted = CodeOutline::highlight(View(code), diff, codeSize_);
        highlighted.updateAll([&](TextAttributes& a) {
            a.paragraph = kCode;
            // Other code gets one background throughout, replacing whatever the highlighter set; a
            // diff keeps the highlighter's own.
            if (!diff) a.background = StyledColor{ColorRole::quaternaryLabel, 0.32};
        });
        out_.append(highlighted);
    }

    double baseSize_;
    StyledColor textColor_;
    StyledFont body_;
    StyledFont bold_;
    StyledFont italic_;
    // Must stay declared before `mono_`, whose initialiser reads it: members are initialised in
    // declaration order.
    double codeSize_;
    StyledFont mono_;
    StyledText out_;
    // The indents of the list items open above the current line, outermost first.
    std::vector<std::size_t> listIndents_;
};

} // namespace

StyledText ChatMarkdownFormatter::format(std::u16string_view markdown, double baseSize,
                                         bool secondary) {
    if (markdown.empty()) return {};
    return Formatter(baseSize, secondary).run(markdown);
}

StyledText ChatMarkdownFormatter::format(std::string_view markdown, double baseSize,
                                         bool secondary) {
    // A named local, since the formatter works on views of this converted text until it returns.
    const std::u16string text = utf16(markdown);
    return format(std::u16string_view(text), baseSize, secondary);
}

} // namespace vaveviv::core
