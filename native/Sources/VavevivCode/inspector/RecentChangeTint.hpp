#pragma once
// The tint of recently changed lines in a text view: green for added lines, orange for modified
// ones, each over its whole line. Drawn as extra selections over the document, so tinting never
// edits the text the view holds.

#include <QList>
#include <QTextEdit>

#include "VavevivCodeCore/inspector/RecentChanges.hpp"

class QTextDocument;

namespace vaveviv::app {

// `page` numbers its lines on the page the document holds (from 1); a line in both sets is
// added.
QList<QTextEdit::ExtraSelection> recentChangeTints(const QTextDocument& document,
                                                   const core::RecentChanges& page);

} // namespace vaveviv::app
