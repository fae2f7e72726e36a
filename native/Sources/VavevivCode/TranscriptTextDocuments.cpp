/*
 * Turns styled text into QTextDocument content and measures its height. fill() rewrites a whole
 * document, while apply() keeps a prefix and replaces the rest; both insert through
 * insertStyled(), which writes characters first and paragraph formats second. The measurer runs
 * fill() and measure() on one private document, so its heights match a displayed document only if
 * that one also went through prepare() and uses the same width.
 */
#include "TranscriptTextDocuments.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>

namespace vaveviv::app {

namespace {

double logicalDpiY() {
    // The screen can be null, and a zero resolution would make font() divide by zero, so both
    // cases fall back to 96.
    const auto* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96;
    return dpi > 0 ? dpi : 96;
}

// The result is parallel to text.styles(), which lets a run's style index pick its format
// directly.
std::vector<QTextCharFormat> charFormats(const core::StyledText& text, Appearance appearance) {
    std::vector<QTextCharFormat> formats;
    formats.reserve(text.styles().size());
    for (const auto& style : text.styles()) {
        auto format = StyledTextFormats::charFormat(style, appearance);
        format.setFont(TranscriptTextDocuments::font(style.font), QTextCharFormat::FontPropertiesAll);
        formats.push_back(std::move(format));
    }
    return formats;
}

// Writes `text` at the cursor (at the document's end), one run at a time, and gives every line
// that starts inside it the paragraph of its first character.
void insertStyled(QTextDocument& document, QTextCursor& cursor, const core::StyledText& text,
                  Appearance appearance) {
    // Taken before inserting, because the cursor moves along with the text. Document positions and
    // run offsets both count UTF-16 units, and a line end takes one position, so position minus
    // start is an offset into the text.
    const int start = cursor.position();
    const auto formats = charFormats(text, appearance);
    const QString all = QString::fromStdU16String(text.text());
    for (const auto& run : text.runs())
        cursor.insertText(all.mid(static_cast<qsizetype>(run.location),
                                  static_cast<qsizetype>(run.length)),
                          formats[run.style]);
    for (QTextBlock block = document.findBlock(start); block.isValid(); block = block.next()) {
        // With 5 characters kept and the last line starting at 3, that line keeps its old
        // paragraph format.
        if (block.position() < start) continue; // begins in what was kept
        const auto offset = static_cast<std::size_t>(block.position() - start);
        // For "ab" plus a line end inserted at 0, the second block starts at 3, past the last
        // character, so offset 2 is asked instead.
        auto attributes = text.attributesAt(offset);
        // An empty last line takes the paragraph of the line end before it.
        if (!attributes && offset > 0) attributes = text.attributesAt(offset - 1);
        if (!attributes) continue;
        QTextCursor blockCursor(block);
        blockCursor.setBlockFormat(StyledTextFormats::blockFormat(attributes->paragraph));
    }
}

} // namespace

QFont TranscriptTextDocuments::font(const core::StyledFont& font) {
    QFont qt = font.family == core::FontFamily::monospaced ? StyledTextFormats::font(font)
                                                           : QGuiApplication::font();
    // Pixel sizes must be whole and positive, so other sizes go through points: 12.5 at 96 dpi
    // becomes 12.5 * 72 / 96 = 9.375 points.
    if (std::floor(font.size) == font.size && font.size >= 1)
        qt.setPixelSize(static_cast<int>(font.size));
    else
        qt.setPointSizeF(font.size * 72 / logicalDpiY());
    // The system font did not come from StyledTextFormats, so its weight is set here for both
    // families.
    qt.setWeight(StyledTextFormats::font(font).weight());
    qt.setItalic(font.italic);
    return qt;
}

void TranscriptTextDocuments::prepare(QTextDocument& document) {
    // With no margin, the measured height is that of the text alone.
    document.setDocumentMargin(0);
    document.setDefaultFont(font({core::FontFamily::system, 12, core::FontWeight::regular, false}));
    document.setUndoRedoEnabled(false);
}

void TranscriptTextDocuments::fill(QTextDocument& document, const core::StyledText& text,
                                   Appearance appearance) {
    document.clear();
    QTextCursor cursor(&document);
    insertStyled(document, cursor, text, appearance);
}

void TranscriptTextDocuments::apply(QTextDocument& document,
                                    const core::StreamingDiffRenderer::Update& update,
                                    Appearance appearance) {
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    const int end = cursor.position();
    // A keep beyond the end is cut to the end, so nothing is removed and the tail is simply
    // appended.
    const int keep = std::min(static_cast<int>(update.keep), end);
    if (keep == 0) {
        fill(document, update.tail, appearance);
        return;
    }
    // With 10 characters and keep 6, positions 6 to 10 are removed. The cursor is then at the
    // document's end, where insertStyled() must start.
    cursor.setPosition(keep);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertStyled(document, cursor, update.tail, appearance);
}

double TranscriptTextDocuments::measure(QTextDocument& document, double width) {
    // A negative text width would turn wrapping off, so the width is held to at least 1.
    document.setTextWidth(std::max(width, 1.0));
    return document.documentLayout()->documentSize().height();
}

QtTranscriptTextMeasurer::QtTranscriptTextMeasurer(Appearance appearance)
    : appearance_(appearance) {
    TranscriptTextDocuments::prepare(scratch_);
}

// The slot is ignored. Each call overwrites the shared scratch document, so calls must not
// overlap.
double QtTranscriptTextMeasurer::height(core::TranscriptTextSlot, const core::StyledText& text,
                                        double width) {
    TranscriptTextDocuments::fill(scratch_, text, appearance_);
    return TranscriptTextDocuments::measure(scratch_, width);
}

} // namespace vaveviv::app
