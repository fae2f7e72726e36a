#pragma once
// Styled text as a value: UTF-16 text plus runs that say how each stretch is drawn (font,
// colour roles with an alpha, background, underline, paragraph spacing). The core builds it
// without any screen; the widget layer resolves the colour roles against its light or dark
// palette and lays it out. Positions and lengths count UTF-16 units, as the renderers compute
// them, so a range found by a pattern over the UTF-16 text applies unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

// The system colours the renderers name; the widget layer holds their light and dark values.
enum class ColorRole : std::uint8_t {
    label,
    secondaryLabel,
    tertiaryLabel,
    quaternaryLabel,
    systemTeal,
    systemOrange,
    systemPurple,
    systemPink,
    systemRed,
    systemGreen,
    systemBlue,
    controlAccent,
    link,
    textBackground,
    separator,
};

struct StyledColor {
    ColorRole role = ColorRole::label;
    double alpha = 1.0;

    friend bool operator==(const StyledColor&, const StyledColor&) = default;
};

enum class FontFamily : std::uint8_t { system, monospaced };
enum class FontWeight : std::uint8_t { regular, medium, semibold, bold };

struct StyledFont {
    FontFamily family = FontFamily::system;
    double size = 13;
    FontWeight weight = FontWeight::regular;
    bool italic = false;

    friend bool operator==(const StyledFont&, const StyledFont&) = default;
};

// Values in points; a paragraph without a style takes the platform's defaults (all zero).
struct ParagraphStyle {
    double lineSpacing = 0;
    double spacingBefore = 0;
    double spacingAfter = 0;
    double headIndent = 0;
    double firstLineHeadIndent = 0;

    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

struct TextAttributes {
    StyledFont font;
    StyledColor foreground;
    std::optional<StyledColor> background;
    bool underline = false;
    std::optional<ParagraphStyle> paragraph;

    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

// The named styles views use for plain stretches ("muted", "code", "diff.added", ...), as
// shorthands for full attributes at `size`. An unknown name gives nothing.
std::optional<TextAttributes> namedTextStyle(std::string_view name, double size);

// A stretch of text in UTF-16 units.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;

    std::size_t end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// One stretch of equal attributes; `style` indexes the text's style table.
struct StyledRun {
    std::size_t location = 0;
    std::size_t length = 0;
    std::uint32_t style = 0;

    friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

// Runs cover the text from 0 to its end in order, without gaps, and two neighbours never share
// a style. Each distinct attribute set is stored once, so a long highlighted file keeps a small
// table and one small record per run.
class StyledText {
public:
    StyledText() = default;
    StyledText(std::u16string text, const TextAttributes& attributes);

    const std::u16string& text() const { return text_; }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    const std::vector<StyledRun>& runs() const { return runs_; }
    const std::vector<TextAttributes>& styles() const { return styles_; }
    const TextAttributes& attributes(const StyledRun& run) const { return styles_[run.style]; }
    // The attributes at a UTF-16 position; nothing outside the text.
    std::optional<TextAttributes> attributesAt(std::size_t position) const;

    void append(std::u16string_view text, const TextAttributes& attributes);
    void append(const StyledText& other);
    // Calls `change(attributes&)` for the attributes of every unit in [location, location +
    // length), clamped to the text.
    template <class F>
    void update(std::size_t location, std::size_t length, F&& change);
    // The same over the whole text; costs one call per distinct style, not per run.
    template <class F>
    void updateAll(F&& change);

    // The same characters and the same attributes at every position.
    friend bool operator==(const StyledText& a, const StyledText& b);

private:
    friend class StyledTextPainter;
    std::uint32_t intern(const TextAttributes& attributes);
    void splitAt(std::size_t position);
    void coalesce();

    std::u16string text_;
    std::vector<StyledRun> runs_;
    std::vector<TextAttributes> styles_;
};

// Builds a StyledText by painting attribute changes over ranges, many of them, in any order:
// it keeps one style number per UTF-16 unit, so a change costs the length of its range whatever
// was painted before. The renderers use it for whole files and diffs.
class StyledTextPainter {
public:
    StyledTextPainter(std::u16string text, const TextAttributes& base);

    const std::u16string& text() const { return text_; }
    std::size_t size() const { return text_.size(); }

    template <class F>
    void update(std::size_t location, std::size_t length, F&& change) {
        if (location >= ids_.size()) return;
        const std::size_t end = location + std::min(length, ids_.size() - location);
        std::uint32_t lastFrom = UINT32_MAX, lastTo = 0;
        for (std::size_t i = location; i < end; ++i) {
            const std::uint32_t id = ids_[i];
            if (id != lastFrom) {
                TextAttributes changed = styles_[id];
                change(changed);
                lastFrom = id;
                lastTo = intern(changed);
            }
            ids_[i] = lastTo;
        }
    }

    StyledText finish() &&;

private:
    std::uint32_t intern(const TextAttributes& attributes);

    std::u16string text_;
    std::vector<std::uint32_t> ids_;
    std::vector<TextAttributes> styles_;
};

// A report's styled text for the inspector: `text` in the system font at 14 points in the
// label colour, and for each heading that occurs followed by a line feed, its first such
// occurrence (heading and line feed) in semibold.
StyledText reportStyledText(std::string_view text, const std::vector<std::string>& headings);

template <class F>
void StyledText::update(std::size_t location, std::size_t length, F&& change) {
    if (location >= text_.size() || length == 0) return;
    const std::size_t end = location + std::min(length, text_.size() - location);
    splitAt(location);
    splitAt(end);
    for (auto& run : runs_) {
        if (run.location < location || run.location >= end) continue;
        TextAttributes changed = styles_[run.style];
        change(changed);
        run.style = intern(changed);
    }
    coalesce();
}

template <class F>
void StyledText::updateAll(F&& change) {
    for (auto& attributes : styles_) change(attributes);
    coalesce();
}

} // namespace vaveviv::core
