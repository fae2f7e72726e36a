#pragma once
// Text for a word-wrapped label that has room for only so many lines: the lines that fit, the
// last one ending in "…", instead of a line cut through by the label's edge. The caller puts
// the whole text in the label's tooltip.

#include <QFont>
#include <QString>

namespace vaveviv::app {

// `text` as it wraps at `width` pixels in `font`, kept to `lines` lines; unchanged when it fits.
QString elidedToLines(const QString& text, const QFont& font, int width, int lines);

} // namespace vaveviv::app
