#include "VavevivCode/widgets/ElidedLines.hpp"

#include <QFontMetrics>
#include <QTextLayout>

namespace vaveviv::app {

QString elidedToLines(const QString& text, const QFont& font, int width, int lines) {
    if (text.isEmpty() || width <= 0 || lines <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString shown;
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (++count < lines) continue;
        if (count == lines) {
            // The last line that has room takes the rest of the text, elided to one line.
            const auto start = line.textStart();
            const auto rest = text.mid(start);
            shown = text.left(start) + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            if (start + line.textLength() >= text.size()) shown = text; // nothing is left over
            break;
        }
    }
    layout.endLayout();
    return count < lines ? text : shown;
}

} // namespace vaveviv::app
