#include "VavevivCode/transcript/TranscriptTextDocuments.hpp"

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
    const auto* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96;
    return dpi > 0 ? dpi : 96;
}

std::vector<QTextCharFormat> charFormats(const core::StyledText& text, Appearance appearance) {
    std::vector<QTextCharFormat> formats;
    formats.reserve(text.styles().size());
    for (const auto& style : text.styles()) {
        QTextCharFormat format;
        format.setFont(TranscriptTextDocuments::font(style.font), QTextCharFormat::FontPropertiesAll);
        format.setForeground(StyledTextFormats::color(style.foreground, appearance));
        if (style.background)
            format.setBackground(StyledTextFormats::color(*style.background, appearance));
        format.setFontUnderline(style.underline);
        formats.push_back(std::move(format));
    }
    return formats;
}

struct FontKey {
    core::StyledFont font;
    QString family; // the application's font, which the system family follows
    double dpi;
    bool operator==(const FontKey&) const = default;
};

// Writes `text` at the cursor (at the document's end) run by run and line by line, giving every
// line that starts inside it the paragraph of its first character (an empty last line takes the
// paragraph of the line end before it). Lines are inserted as blocks rather than as text with
// line ends, which the document would split again for every run.
void insertStyled(QTextCursor& cursor, const core::StyledText& text, Appearance appearance) {
    const auto formats = charFormats(text, appearance);
    std::vector<QTextBlockFormat> paragraphs;
    paragraphs.reserve(text.styles().size());
    for (const auto& style : text.styles())
        paragraphs.push_back(StyledTextFormats::blockFormat(style.paragraph));
    const std::u16string& units = text.text();
    const auto& runs = text.runs();
    if (!runs.empty() && cursor.atBlockStart())
        cursor.setBlockFormat(paragraphs[runs.front().style]);
    const auto piece = [&](std::size_t from, std::size_t length) {
        return QString::fromUtf16(units.data() + from, static_cast<qsizetype>(length));
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto& run = runs[r];
        const auto& format = formats[run.style];
        std::size_t at = run.location;
        const std::size_t end = run.location + run.length;
        while (at < end) {
            const auto lineEnd = units.find(u'\n', at);
            if (lineEnd == std::u16string::npos || lineEnd >= end) {
                cursor.insertText(piece(at, end - at), format);
                break;
            }
            if (lineEnd > at) cursor.insertText(piece(at, lineEnd - at), format);
            // The new line's first character is in this run or the next; an empty last line
            // has none and keeps this one's.
            const auto next = lineEnd + 1 < end || r + 1 == runs.size() ? run.style
                                                                         : runs[r + 1].style;
            cursor.insertBlock(paragraphs[next], format);
            at = lineEnd + 1;
        }
    }
}

} // namespace

QFont TranscriptTextDocuments::font(const core::StyledFont& font) {
    // Looking up the platform's faces costs more than laying out a short text, and a card asks
    // for the same few fonts again and again.
    static std::vector<std::pair<FontKey, QFont>> cache;
    const QFont application = QGuiApplication::font();
    const FontKey key{font, application.family(), logicalDpiY()};
    for (const auto& [k, qt] : cache)
        if (k == key) return qt;
    QFont qt = font.family == core::FontFamily::monospaced ? StyledTextFormats::font(font)
                                                           : application;
    if (std::floor(font.size) == font.size && font.size >= 1)
        qt.setPixelSize(static_cast<int>(font.size));
    else
        qt.setPointSizeF(font.size * 72 / key.dpi);
    qt.setWeight(StyledTextFormats::font(font).weight());
    qt.setItalic(font.italic);
    if (cache.size() >= 64) cache.clear();
    cache.emplace_back(key, qt);
    return qt;
}

void TranscriptTextDocuments::prepare(QTextDocument& document) {
    document.setDocumentMargin(0);
    document.setDefaultFont(font({core::FontFamily::system, 12, core::FontWeight::regular, false}));
    document.setUndoRedoEnabled(false);
}

void TranscriptTextDocuments::fill(QTextDocument& document, const core::StyledText& text,
                                   Appearance appearance) {
    document.clear();
    QTextCursor cursor(&document);
    insertStyled(cursor, text, appearance);
}

void TranscriptTextDocuments::apply(QTextDocument& document,
                                    const core::StreamingDiffRenderer::Update& update,
                                    Appearance appearance) {
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    const int end = cursor.position();
    const int keep = std::min(static_cast<int>(update.keep), end);
    if (keep == 0) {
        fill(document, update.tail, appearance);
        return;
    }
    cursor.setPosition(keep);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertStyled(cursor, update.tail, appearance);
}

double TranscriptTextDocuments::measure(QTextDocument& document, double width) {
    // Whole pixels, down: a view placed at a fractional width gets at least the whole part, so
    // its text never wraps more than it did here.
    document.setTextWidth(std::max(std::floor(width), 1.0));
    return document.documentLayout()->documentSize().height();
}

QtTranscriptTextMeasurer::QtTranscriptTextMeasurer(Appearance appearance)
    : appearance_(appearance) {
    TranscriptTextDocuments::prepare(scratch_);
}

double QtTranscriptTextMeasurer::height(core::TranscriptTextSlot, const core::StyledText& text,
                                        double width) {
    // The layout goes first: a document that has one lays itself out again after every
    // insertion while it is being filled. The next measurement makes a new one.
    scratch_.setDocumentLayout(nullptr);
    TranscriptTextDocuments::fill(scratch_, text, appearance_);
    return TranscriptTextDocuments::measure(scratch_, width);
}

} // namespace vaveviv::app
