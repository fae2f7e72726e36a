#pragma once
// The one mapping from the core's styled text to Qt's text formats: colour roles resolved
// against the light or dark table of system colours, fonts from the platform's general and
// fixed-pitch faces, and a document filled with plain text plus one char format per run and one
// block format per line. Markup is never parsed, so text from the engine, a repository or a
// model can only ever show as the characters it is.

#include <optional>

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include "VavevivCodeCore/foundation/StyledText.hpp"

class QTextDocument;
class QWidget;

namespace vaveviv::app {

enum class Appearance { light, dark };

struct StyledTextFormats {
    // Dark when the palette's window colour is darker than its text.
    static Appearance appearanceOf(const QPalette& palette);
    // The role's colour in `appearance`; an alpha below 1 replaces the role's own alpha.
    static QColor color(core::StyledColor color, Appearance appearance);
    // The role's colour in the appearance of `widget`'s palette.
    static QColor roleColor(const QWidget* widget, core::ColorRole role, double alpha = 1.0);
    static QFont font(const core::StyledFont& font);
    static QTextCharFormat charFormat(const core::TextAttributes& attributes,
                                      Appearance appearance);
    static QTextBlockFormat blockFormat(const std::optional<core::ParagraphStyle>& paragraph);
    // Replaces the document's content with `text`; each "\n" starts a block whose format comes
    // from the paragraph style at its first character.
    static void fill(QTextDocument& document, const core::StyledText& text,
                     Appearance appearance);
};

} // namespace vaveviv::app
