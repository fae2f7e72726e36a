#include "VavevivCode/foundation/StyledTextFormats.hpp"

#include <array>
#include <vector>

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

namespace vaveviv::app {

namespace {

using core::ColorRole;

struct RoleColors {
    QColor light;
    QColor dark;
};

// The system colours, in the order of `ColorRole`, for light and dark appearances. Label
// colours are black or white with the platform's usual transparency.
const std::array<RoleColors, 15>& roleTable() {
    static const std::array<RoleColors, 15> table{{
        {QColor(0, 0, 0, 217), QColor(255, 255, 255, 217)},       // label
        {QColor(0, 0, 0, 128), QColor(255, 255, 255, 140)},       // secondaryLabel
        {QColor(0, 0, 0, 66), QColor(255, 255, 255, 64)},         // tertiaryLabel
        {QColor(0, 0, 0, 26), QColor(255, 255, 255, 26)},         // quaternaryLabel
        {QColor(48, 176, 199), QColor(64, 200, 224)},             // systemTeal
        {QColor(255, 149, 0), QColor(255, 159, 10)},              // systemOrange
        {QColor(175, 82, 222), QColor(191, 90, 242)},             // systemPurple
        {QColor(255, 45, 85), QColor(255, 55, 95)},               // systemPink
        {QColor(255, 59, 48), QColor(255, 69, 58)},               // systemRed
        {QColor(40, 205, 65), QColor(50, 215, 75)},               // systemGreen
        {QColor(0, 122, 255), QColor(10, 132, 255)},              // systemBlue
        {QColor(0, 122, 255), QColor(10, 132, 255)},              // controlAccent
        {QColor(0, 104, 218), QColor(65, 156, 255)},              // link
        {QColor(255, 255, 255), QColor(30, 30, 30)},              // textBackground
        {QColor(0, 0, 0, 26), QColor(255, 255, 255, 26)},         // separator
    }};
    return table;
}

QFont::Weight qtWeight(core::FontWeight weight) {
    switch (weight) {
    case core::FontWeight::regular: return QFont::Normal;
    case core::FontWeight::medium: return QFont::Medium;
    case core::FontWeight::semibold: return QFont::DemiBold;
    case core::FontWeight::bold: return QFont::Bold;
    }
    return QFont::Normal;
}

} // namespace

Appearance StyledTextFormats::appearanceOf(const QPalette& palette) {
    const int window = palette.color(QPalette::Window).lightness();
    const int text = palette.color(QPalette::WindowText).lightness();
    return window < text ? Appearance::dark : Appearance::light;
}

QColor StyledTextFormats::color(core::StyledColor color, Appearance appearance) {
    const auto& entry = roleTable()[static_cast<std::size_t>(color.role)];
    QColor resolved = appearance == Appearance::dark ? entry.dark : entry.light;
    // The alpha is a fraction of the role's own: a role that is already translucent (a code
    // background) stays as faint as it was meant to be.
    if (color.alpha < 1.0)
        resolved.setAlphaF(resolved.alphaF() * static_cast<float>(std::max(color.alpha, 0.0)));
    return resolved;
}

QColor StyledTextFormats::roleColor(const QWidget* widget, core::ColorRole role, double alpha) {
    return color({role, alpha}, appearanceOf(widget->palette()));
}

QFont StyledTextFormats::font(const core::StyledFont& font) {
    QFont qt = QFontDatabase::systemFont(font.family == core::FontFamily::monospaced
                                             ? QFontDatabase::FixedFont
                                             : QFontDatabase::GeneralFont);
    qt.setPointSizeF(font.size);
    qt.setWeight(qtWeight(font.weight));
    qt.setItalic(font.italic);
    return qt;
}

QTextCharFormat StyledTextFormats::charFormat(const core::TextAttributes& attributes,
                                              Appearance appearance) {
    QTextCharFormat format;
    format.setFont(font(attributes.font));
    format.setForeground(color(attributes.foreground, appearance));
    if (attributes.background) format.setBackground(color(*attributes.background, appearance));
    format.setFontUnderline(attributes.underline);
    return format;
}

QTextBlockFormat StyledTextFormats::blockFormat(
    const std::optional<core::ParagraphStyle>& paragraph) {
    QTextBlockFormat format;
    const core::ParagraphStyle style = paragraph.value_or(core::ParagraphStyle{});
    // Extra space between the lines of a wrapped paragraph, as the line spacing means it.
    format.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setTopMargin(style.spacingBefore);
    format.setBottomMargin(style.spacingAfter);
    // Qt indents every line by the left margin and the first by the text indent on top of it.
    format.setLeftMargin(style.headIndent);
    format.setTextIndent(style.firstLineHeadIndent - style.headIndent);
    return format;
}

void StyledTextFormats::fill(QTextDocument& document, const core::StyledText& text,
                             Appearance appearance) {
    document.clear();
    QTextCursor cursor(&document);
    // Plain text only; each "\n" becomes a block separator, which keeps one position per
    // UTF-16 unit, so the runs' ranges apply as they are.
    cursor.insertText(QString::fromStdU16String(text.text()));

    std::vector<QTextCharFormat> formats;
    formats.reserve(text.styles().size());
    for (const auto& style : text.styles()) formats.push_back(charFormat(style, appearance));
    for (const auto& run : text.runs()) {
        cursor.setPosition(static_cast<int>(run.location));
        cursor.setPosition(static_cast<int>(run.location + run.length), QTextCursor::KeepAnchor);
        cursor.setCharFormat(formats[run.style]);
    }
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const auto position = static_cast<std::size_t>(block.position());
        auto attributes = text.attributesAt(position);
        // An empty last line takes the paragraph of the line end before it.
        if (!attributes && position > 0) attributes = text.attributesAt(position - 1);
        if (!attributes) continue;
        QTextCursor blockCursor(block);
        blockCursor.setBlockFormat(blockFormat(attributes->paragraph));
    }
}

} // namespace vaveviv::app
