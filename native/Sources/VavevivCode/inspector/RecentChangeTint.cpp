/*
 * Turns sorted sets of added and modified line numbers into coloured selections for a text view.
 * One iterator into each set advances in step with the document's blocks, so the document is
 * walked once, and the caller gets the selections to apply.
 */
#include "VavevivCode/inspector/RecentChangeTint.hpp"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace vaveviv::app {
namespace {

constexpr int kTintAlpha = 41; // 0.16 of full opacity

QColor tinted(int red, int green, int blue) {
    QColor color(red, green, blue);
    color.setAlpha(kTintAlpha);
    return color;
}

} // namespace

QList<QTextEdit::ExtraSelection> recentChangeTints(const QTextDocument& document,
                                                   const core::RecentChanges& page) {
    static const QColor added = tinted(52, 199, 89);
    static const QColor modified = tinted(255, 149, 0);
    QList<QTextEdit::ExtraSelection> tints;
    tints.reserve(static_cast<qsizetype>(page.total()));
    // One walk over the blocks with set lookups, as the sets are sorted by line.
    auto addedAt = page.added.begin();
    auto modifiedAt = page.modified.begin();
    std::int64_t line = 1;
    for (auto block = document.begin(); block.isValid(); block = block.next(), ++line) {
        while (addedAt != page.added.end() && *addedAt < line) ++addedAt;
        while (modifiedAt != page.modified.end() && *modifiedAt < line) ++modifiedAt;
        const bool isAdded = addedAt != page.added.end() && *addedAt == line;
        const bool isModified = modifiedAt != page.modified.end() && *modifiedAt == line;
        if (!isAdded && !isModified) {
            if (addedAt == page.added.end() && modifiedAt == page.modified.end()) break;
            continue;
        }
        QTextEdit::ExtraSelection selection;
        // The cursor selects no text; FullWidthSelection makes the background cover the line.
        selection.cursor = QTextCursor(block);
        selection.format.setBackground(isAdded ? added : modified);
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        tints.push_back(selection);
    }
    return tints;
}

} // namespace vaveviv::app
