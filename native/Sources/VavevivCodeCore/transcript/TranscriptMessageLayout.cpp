/*
 * Decides what a transcript row shows and where each part goes. The content functions turn a row
 * into styled texts, buttons and labels; measure then stacks the texts from top to bottom with
 * heights from the given measurer, and the remaining placement functions position the surface, the
 * diff header and a following button. Most frames are relative to the surface, but those inside
 * the diff box are relative to that box, and the surface itself is relative to the cell. The
 * geometry checks at the end compare frames in those same coordinates and report a row whose
 * content does not fit.
 */
#include "VavevivCodeCore/transcript/TranscriptMessageLayout.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/ChatMarkdownFormatter.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::core {

namespace {

std::string shortNumber(double value) {
    if (value == 0) value = 0; // no "-0"
    char buffer[32];
    // The shortest form that reads back as the same value, independent of locale: 12.0 gives "12"
    // and 0.5 gives "0.5". It needs at most 24 characters, so the buffer cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

TextAttributes attributes(FontFamily family, double size, FontWeight weight, ColorRole color) {
    TextAttributes a;
    a.font = {family, size, weight, false};
    a.foreground = {color, 1.0};
    return a;
}

// Strips whole runs at both ends without matching pairs: "(+12/-3)" becomes "+12/-3", and a text
// of nothing but parentheses becomes empty.
std::string_view trimParentheses(std::string_view text) {
    while (!text.empty() && (text.front() == '(' || text.front() == ')')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '(' || text.back() == ')')) text.remove_suffix(1);
    return text;
}

} // namespace

// Shared edges count as inside, so a rectangle contains itself.
bool LayoutRect::contains(const LayoutRect& other) const {
    return other.x >= x && other.y >= y && other.maxX() <= maxX() && other.maxY() <= maxY();
}

std::string LayoutRect::description() const {
    return "{{" + shortNumber(x) + ", " + shortNumber(y) + "}, {" + shortNumber(width) + ", " +
           shortNumber(height) + "}}";
}

// ---- Content ---------------------------------------------------------------------------------

StyledText TranscriptMessageContent::title(const TranscriptRow& row) {
    return StyledText(utf16(row.title),
                      attributes(FontFamily::system, kTitleSize, FontWeight::semibold,
                                 row.activity ? ColorRole::secondaryLabel : ColorRole::label));
}

std::optional<StyledText> TranscriptMessageContent::evidence(const TranscriptRow& row) {
    if (!row.evidence) return std::nullopt;
    return StyledText(utf16(*row.evidence), attributes(FontFamily::system, kEvidenceSize,
                                                       FontWeight::regular,
                                                       ColorRole::secondaryLabel));
}

std::optional<StyledText> TranscriptMessageContent::body(const TranscriptRow& row) {
    // An absent body, unlike an empty one, gets no frame and no gap in the layout.
    if (row.text.empty()) return std::nullopt;
    return ChatMarkdownFormatter::format(std::string_view(row.text),
                                         row.activity ? kActivityBodySize : kBodySize,
                                         row.activity);
}

std::optional<TranscriptMessageContent::Diff> TranscriptMessageContent::diff(
    const TranscriptRow& row, bool expanded) {
    if (!row.diffText || row.diffText->empty()) return std::nullopt;
    auto brief = CodeOutline::compressedDiffPreview(*row.diffText, kBriefChangedLines);
    Diff diff;
    // Taken from the brief form even when the full text is shown, so the brief form is computed in
    // both states. The header and the buttons therefore test the expanded state before they offer
    // to expand.
    diff.omittedLines = brief.omittedLines;
    diff.expanded = expanded;
    diff.shownText = expanded ? *row.diffText : std::move(brief.preview);
    return diff;
}

// Styles whichever text was chosen, brief or full, so it has to be called again with a new Diff
// after the state changes.
StyledText TranscriptMessageContent::diffText(const Diff& diff) {
    return CodeOutline::highlight(std::string_view(diff.shownText), true, kDiffSize);
}

StyledText TranscriptMessageContent::diffHeader(const TranscriptRow& row, const Diff& diff) {
    StyledText header;
    // A live row keeps its own label whether or not it is expanded.
    const auto label = row.diffLive ? "LIVE STREAMING DIFF"
                                    : (diff.expanded ? "FULL DIFF" : "BRIEF DIFF");
    header.append(utf16(label),
                  attributes(FontFamily::system, kHeaderSize, FontWeight::semibold,
                             row.diffLive ? ColorRole::systemTeal : ColorRole::secondaryLabel));
    if (row.diffStats && !row.diffStats->empty()) {
        header.append(u" \u00B7 ", attributes(FontFamily::system, kHeaderSize,
                                              FontWeight::medium, ColorRole::tertiaryLabel));
        const auto counts = trimParentheses(*row.diffStats);
        const auto slash = counts.find('/');
        // Exactly one slash makes a pair: "(+12/-3)" is drawn as "+12" in green and "-3" in red.
        // Anything else is shown in one colour with its parentheses kept.
        const bool pair = slash != std::string_view::npos &&
                          counts.find('/', slash + 1) == std::string_view::npos;
        if (pair) {
            header.append(utf16(trimWhiteSpace(counts.substr(0, slash))),
                          attributes(FontFamily::monospaced, kHeaderSize, FontWeight::semibold,
                                     ColorRole::systemGreen));
            header.append(u" ", attributes(FontFamily::system, kHeaderSize, FontWeight::regular,
                                           ColorRole::label));
            header.append(utf16(trimWhiteSpace(counts.substr(slash + 1))),
                          attributes(FontFamily::monospaced, kHeaderSize, FontWeight::semibold,
                                     ColorRole::systemRed));
        } else {
            header.append(utf16(*row.diffStats),
                          attributes(FontFamily::monospaced, kHeaderSize, FontWeight::semibold,
                                     ColorRole::secondaryLabel));
        }
    }
    // The hint appears when the brief form left something out, the same condition under which the
    // expand button is offered.
    if (!diff.expanded && diff.omittedLines >= 1)
        header.append(u" \u00B7 Click to expand",
                      attributes(FontFamily::system, kHeaderSize, FontWeight::regular,
                                 ColorRole::tertiaryLabel));
    return header;
}

std::string_view TranscriptMessageContent::diffBoxToolTip(bool expanded) {
    return expanded ? "Click to compress diff" : "Click to expand full diff";
}

// The order of the pushes is the order of the result. A row can have none of these buttons, as
// each depends on its own part of the row.
std::vector<TranscriptMessageContent::Button> TranscriptMessageContent::buttons(
    const TranscriptRow& row, bool expanded) {
    std::vector<Button> buttons;
    if (row.diffFile)
        buttons.push_back({ButtonKind::viewDiff, "View Diff", "arrow.left.arrow.right.square",
                           "Inspect highlighted working-tree diff for " + *row.diffFile});
    // Copying is offered for any diff that is not empty. An expanded diff can be compressed, a
    // brief one expanded if it omitted lines, and a brief one that omitted nothing has no toggle.
    if (const auto shown = diff(row, expanded)) {
        buttons.push_back({ButtonKind::copyDiff, "Copy Diff", "doc.on.doc",
                           "Copy full unified diff to clipboard"});
        if (expanded)
            buttons.push_back({ButtonKind::expandDiff, "Compress",
                               "arrow.down.right.and.arrow.up.left",
                               "Compress to brief changed lines"});
        else if (shown->omittedLines >= 1)
            buttons.push_back({ButtonKind::expandDiff, "Expand Full Diff",
                               "arrow.up.left.and.arrow.down.right",
                               "Expand to full unified diff"});
    }
    if (row.actionTitle)
        buttons.push_back({ButtonKind::walkthrough, *row.actionTitle, "list.bullet.rectangle",
                           "Open Walkthrough focused on this activity (Ctrl+6)"});
    if (row.checkpoint) {
        // An automatic row is named as a repair even when it is also a user row, so that test
        // comes first.
        const auto title = row.automatic ? "Checkpoint before repair"
                                         : (row.user ? "Checkpoint before message"
                                                     : "Checkpoint after reply");
        buttons.push_back({ButtonKind::checkpoint, title, "clock.arrow.circlepath",
                           "Review and restore project files at this point"});
    }
    return buttons;
}

TranscriptMessageContent::Mark TranscriptMessageContent::mark(const TranscriptRow& row,
                                                              bool expanded) {
    // An activity row gets a mark that can be pressed and shows its state; the others get a plain
    // symbol for the speaker, with no label.
    if (row.activity)
        return {true, expanded ? "chevron.down" : "chevron.right",
                (expanded ? "Collapse " : "Expand ") + row.title};
    return {false,
            row.role() == TranscriptRole::user ? "person.crop.circle.fill" : "sparkles", ""};
}

// The first match wins, so the order matters: an automatic row is not announced as the user's
// message, and an activity with a diff is announced by its diff.
std::string_view TranscriptMessageContent::accessibilityLabel(const TranscriptRow& row) {
    if (row.automatic) return "Automatic app repair";
    if (row.user) return "Your message";
    if (row.diffText) return "Live highlighted diff";
    if (row.activity) return "ZIVI activity";
    return "ZIVI response";
}

// ---- Layout ----------------------------------------------------------------------------------

TranscriptMessageTexts TranscriptMessageTexts::make(const TranscriptRow& row, bool expanded) {
    TranscriptMessageTexts texts;
    texts.title = TranscriptMessageContent::title(row);
    texts.evidence = TranscriptMessageContent::evidence(row);
    texts.body = TranscriptMessageContent::body(row);
    texts.diff = TranscriptMessageContent::diff(row, expanded);
    // Set together with the diff, so the two are both present or both absent; measuring expects
    // them as a pair.
    if (texts.diff) texts.diffText = TranscriptMessageContent::diffText(*texts.diff);
    return texts;
}

// Builds the texts for this one measurement; a caller that already has them can pass them to the
// other overload.
TranscriptMessageLayout TranscriptMessageLayout::measure(const TranscriptRow& row,
                                                         double availableWidth, bool expanded,
                                                         TranscriptTextMeasurer& measurer) {
    return measure(row, TranscriptMessageTexts::make(row, expanded), availableWidth, measurer);
}

// Stacks the parts under one another. The variable bottom holds the lower edge of the last part
// placed, and a part that is absent leaves it alone, so the next one moves up without a gap.
// Widths are fixed first because the text heights depend on them.
TranscriptMessageLayout TranscriptMessageLayout::measure(const TranscriptRow& row,
                                                         const TranscriptMessageTexts& texts,
                                                         double availableWidth,
                                                         TranscriptTextMeasurer& measurer) {
    TranscriptMessageLayout layout;
    const double w = availableWidth;
    const double share = row.role() == TranscriptRole::user ? kUserWidthShare * w : w;
    // The smallest of the three upper limits applies, then the minimum, which wins even over a
    // smaller available width. The 24 leaves 12 on each side of the surface.
    layout.surfaceWidth =
        std::max(kMinSurfaceWidth, std::min({kMaxSurfaceWidth, w - 24, share}));
    const double inner = layout.surfaceWidth - 24;

    // The title starts 22 further right than the other parts and is that much narrower, so the
    // right edges agree: on a surface of 400 it is 354 wide and ends at 34 + 354 = 388, as they do
    // at 12 + 376.
    const double titleWidth = inner - 22;
    // Rounding up and adding 2 leaves the text some room. A measured 16.3 becomes 19 and is raised
    // to 20, which puts the lower edge at 32. The measurer is not given a width below 1.
    const double titleHeight = std::max(
        std::ceil(measurer.height(TranscriptTextSlot::title, texts.title,
                                  std::max(titleWidth, 1.0))) +
            2,
        20.0);
    layout.titleFrame = {34, 12, titleWidth, titleHeight};
    double bottom = layout.titleFrame.maxY();

    if (texts.evidence) {
        const double h =
            measurer.height(TranscriptTextSlot::evidence, *texts.evidence, std::max(inner, 1.0));
        // Under a title ending at 32, a measured height of 14.2 gives a frame at 37 that is 17
        // high, so the next part starts from 54.
        layout.evidenceFrame = LayoutRect{12, bottom + 5, inner, std::ceil(h) + 2};
        bottom = layout.evidenceFrame->maxY();
    }
    if (texts.body) {
        const double h =
            measurer.height(TranscriptTextSlot::body, *texts.body, std::max(inner, 1.0));
        layout.bodyFrame = LayoutRect{12, bottom + 6, inner, std::ceil(h) + 4};
        bottom = layout.bodyFrame->maxY();
    }
    const bool diff = texts.diff && texts.diffText;
    if (diff) {
        const double fieldWidth = std::max(inner - 20, 40.0);
        const double h =
            std::ceil(measurer.height(TranscriptTextSlot::diff, *texts.diffText, fieldWidth)) + 4;
        // This frame is relative to the diff box, not the surface, so it does not use bottom. The
        // 26 above it is room for the header, and the box height of h + 34 leaves 8 below it.
        layout.diffFieldFrame = LayoutRect{12, 26, fieldWidth, h};
        layout.diffBoxFrame = LayoutRect{12, bottom + 6, inner, h + 34};
        bottom = layout.diffBoxFrame->maxY();
    }
    if (diff) {
        layout.diffButtonsFrame = LayoutRect{12, bottom + 5, inner, kButtonHeight};
        // With a diff shown, the button that opens the file's diff shares the row of diff buttons,
        // so bottom advances once. Without one it gets a row of its own in the branch below.
        if (row.diffFile) layout.openDiffFrame = layout.diffButtonsFrame;
        bottom = layout.diffButtonsFrame->maxY();
    } else if (row.diffFile) {
        layout.openDiffFrame = LayoutRect{12, bottom + 5, inner, kButtonHeight};
        bottom = layout.openDiffFrame->maxY();
    }
    if (row.actionTitle) {
        layout.actionFrame = LayoutRect{12, bottom + 5, inner, kButtonHeight};
        bottom = layout.actionFrame->maxY();
    }
    if (row.checkpoint) {
        layout.checkpointFrame = LayoutRect{12, bottom + 5, inner, kButtonHeight};
        bottom = layout.checkpointFrame->maxY();
    }
    // Of the 16 added here, surfaceFrame gives up 4, so 12 remain between the last part and the
    // lower edge of the surface.
    layout.height = std::ceil(bottom + 16);
    return layout;
}

// User rows are aligned to the right, other rows to the left, both 12 from the edge of the cell:
// in a cell 600 wide, a surface of 400 starts at 188 for the user and at 12 otherwise. The height
// must have been measured before.
LayoutRect TranscriptMessageLayout::surfaceFrame(const TranscriptRow& row,
                                                 double cellWidth) const {
    const double x = row.role() == TranscriptRole::user ? cellWidth - 12 - surfaceWidth : 12;
    return {x, 2, surfaceWidth, height - 4};
}

TranscriptDiffBoxPlacement TranscriptDiffBoxPlacement::place(double boxWidth, bool live) {
    TranscriptDiffBoxPlacement placement;
    if (live) placement.dot = LayoutRect{12, 9, 7, 7};
    // Both headers end 10 before the right edge of the box: with a width of 376, 24 + 342 and 12 +
    // 354 are both 366. The live one starts after the dot, which ends at 19. Below 40 the width
    // does not shrink further.
    placement.header = live ? LayoutRect{24, 5, std::max(boxWidth - 34, 40.0), 15}
                            : LayoutRect{12, 5, std::max(boxWidth - 22, 40.0), 15};
    return placement;
}

// Leaves a gap of 8 and cuts the button at the right limit. After a button ending at 100, one that
// wants 90 with a limit of 180 starts at 108 and gets 72; with no room left it gets a width of
// zero, not a negative one.
LayoutRect placeButtonAfter(const LayoutRect& previous, const LayoutRect& slot,
                            double intrinsicWidth, double rightLimit) {
    const double x = previous.maxX() + 8;
    return {x, slot.y, std::min(intrinsicWidth, std::max(rightLimit - x, 0.0)), slot.height};
}

// ---- Probe checks ----------------------------------------------------------------------------

bool TranscriptCellGeometry::contentFits() const {
    // Placed at the origin because the box and label frames are relative to the surface; the
    // surface's own position matters just in the comparison with the cell.
    const LayoutRect surfaceBounds{0, 0, surfaceFrame.width, surfaceFrame.height};
    if (diffBoxFrame) {
        if (!surfaceBounds.contains(*diffBoxFrame)) return false;
        const LayoutRect boxBounds{0, 0, diffBoxFrame->width, diffBoxFrame->height};
        // The field is tested against the box at its own origin, the coordinates in which measure
        // places it. A field without a box is not tested.
        if (diffFieldFrame && !boxBounds.contains(*diffFieldFrame)) return false;
    }
    if (!cellBounds.insetBy(-1, -1).contains(surfaceFrame)) return false;
    return std::all_of(labels.begin(), labels.end(),
                       [&](const Label& label) { return surfaceBounds.contains(label.frame); });
}

// No value means that the content fits. Otherwise the report gives the cell, surface and label
// frames as text, with each label's text cut between whole characters to keep it short.
std::optional<Json> TranscriptCellGeometry::layoutIssue(const std::string& rowId) const {
    if (contentFits()) return std::nullopt;
    Json labelReports = Json::array();
    for (const auto& label : labels)
        labelReports.push_back(
            Json{{"frame", label.frame.description()},
                 {"text", std::string(prefixGraphemes(label.text, kIssueTextCharacters))}});
    return Json{{"row", rowId},
                {"cell", cellBounds.description()},
                {"surface", surfaceFrame.description()},
                {"labels", std::move(labelReports)}};
}

} // namespace vaveviv::core
