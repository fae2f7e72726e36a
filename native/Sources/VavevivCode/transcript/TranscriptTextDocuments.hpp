#pragma once
// The transcript's styled text in Qt documents: sizes are logical pixels (a whole size is a
// pixel size; a fractional one a point size at the screen's logical resolution), every document
// has no margin, and one function measures a document at a width. The cards measure and draw
// the same documents, so a measured height is the drawn one.

#include <QFont>
#include <QTextDocument>

#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCodeCore/foundation/StyledText.hpp"
#include "VavevivCodeCore/transcript/StreamingDiffReveal.hpp"
#include "VavevivCodeCore/transcript/TranscriptMessageLayout.hpp"

namespace vaveviv::app {

struct TranscriptTextDocuments {
    // The font of `font`'s family and weight at its size in logical pixels.
    static QFont font(const core::StyledFont& font);
    // Replaces the document's content (plain characters, one format per run and per line).
    static void fill(QTextDocument& document, const core::StyledText& text,
                     Appearance appearance);
    // Keeps the first `update.keep` units of the document and appends `update.tail`.
    static void apply(QTextDocument& document, const core::StreamingDiffRenderer::Update& update,
                      Appearance appearance);
    // The document's height laid out at `width` (whole pixels, at least 1), no height limit.
    static double measure(QTextDocument& document, double width);
    // A document set up for the transcript: no margin, the default font of the cards.
    static void prepare(QTextDocument& document);
};

// Measures by filling one scratch document per call: the window's height query.
class QtTranscriptTextMeasurer : public core::TranscriptTextMeasurer {
public:
    explicit QtTranscriptTextMeasurer(Appearance appearance = Appearance::light);
    double height(core::TranscriptTextSlot slot, const core::StyledText& text,
                  double width) override;

private:
    QTextDocument scratch_;
    Appearance appearance_;
};

} // namespace vaveviv::app
