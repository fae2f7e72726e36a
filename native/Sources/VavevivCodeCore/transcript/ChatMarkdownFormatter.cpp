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

bool startsWith(View text, View prefix) { return text.substr(0, prefix.size()) == prefix; }

struct Heading {
    int level;
    View text;
};

std::optional<Heading> parseHeading(View line) {
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == u'#') ++hashes;
    if (hashes < 1 || hashes > 4) return std::nullopt;
    const View rest = line.substr(hashes);
    if (rest.empty() || rest.front() != u' ') return std::nullopt;
    return Heading{static_cast<int>(hashes), trimSpacesAndTabs(rest.substr(1))};
}

struct ListItem {
    std::u16string marker;
    View body;
};

std::optional<ListItem> parseListItem(View line) {
    if (startsWith(line, u"- ") || startsWith(line, u"* ") || startsWith(line, u"\u2022 "))
        return ListItem{u"\u2022", line.substr(2)};
    std::size_t end = 0;
    int digits = 0;
    while (end < line.size()) {
        UChar32 c;
        std::size_t next = end;
        c = nextCodePoint(line, next);
        if ((U_GET_GC_MASK(c) & U_GC_N_MASK) == 0) break;
        end = next;
        ++digits;
    }
    if (digits < 1 || digits > 3 || !startsWith(line.substr(end), u". ")) return std::nullopt;
    return ListItem{std::u16string(line.substr(0, end)) + u".", line.substr(end + 2)};
}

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
    const std::size_t count = bounds.size() - 1;
    const auto is = [&](std::size_t i, char16_t c) {
        return i < count && bounds[i + 1] - bounds[i] == 1 && line[bounds[i]] == c;
    };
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
        if (is(x, u'`')) {
            const std::size_t close = find(u'`', x + 1);
            if (close < count && close > x + 1) {
                TextAttributes code = base;
                code.font = style.monoFont;
                code.foreground = {ColorRole::label, 1.0};
                code.background = style.codePillBackground;
                out.append(u" " + std::u16string(slice(x + 1, close)) + u" ", code);
                x = close + 1;
                continue;
            }
        }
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
        std::size_t end = x + 1;
        while (end < count && !is(end, u'`') && !is(end, u'*') && !is(end, u'[')) ++end;
        out.append(slice(x, end), base);
        x = end;
    }
}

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
        for (const View line : splitLines(markdown)) {
            const View trimmed = trimSpacesAndTabs(line);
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
                listItem(*item);
            } else {
                newlineIfNeeded();
                formatInline(out_, line, inlineStyle(textColor_, kBody));
            }
        }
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

    void listItem(const ListItem& item) {
        newlineIfNeeded();
        out_.append(item.marker + u" ", attributes(bold_, {ColorRole::controlAccent, 0.85}, kList));
        formatInline(out_, item.body, inlineStyle(textColor_, kList));
    }

    void codeBlock(const std::vector<View>& lines, const std::u16string& language) {
        std::u16string code;
        for (std::size_t i = 0; i < lines.size(); ++i) {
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
        const bool diff = lowercased(utf8(language)) == "diff";
        StyledText highlighted = CodeOutline::highlight(View(code), diff, codeSize_);
        highlighted.updateAll([&](TextAttributes& a) {
            a.paragraph = kCode;
            if (!diff) a.background = StyledColor{ColorRole::quaternaryLabel, 0.32};
        });
        out_.append(highlighted);
    }

    double baseSize_;
    StyledColor textColor_;
    StyledFont body_;
    StyledFont bold_;
    StyledFont italic_;
    double codeSize_;
    StyledFont mono_;
    StyledText out_;
};

} // namespace

StyledText ChatMarkdownFormatter::format(std::u16string_view markdown, double baseSize,
                                         bool secondary) {
    if (markdown.empty()) return {};
    return Formatter(baseSize, secondary).run(markdown);
}

StyledText ChatMarkdownFormatter::format(std::string_view markdown, double baseSize,
                                         bool secondary) {
    const std::u16string text = utf16(markdown);
    return format(std::u16string_view(text), baseSize, secondary);
}

} // namespace vaveviv::core
