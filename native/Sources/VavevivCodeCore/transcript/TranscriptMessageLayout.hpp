#pragma once
// The one computation of a transcript card: what it shows (its styled texts, buttons, labels and
// diff header) and where (every frame and the line's height) for a row, a width and the row's
// expanded state. The window's height query and the cell's own layout pass both run it, so the
// measured height and the drawn content agree; it caches nothing. Texts are measured through an
// interface, so the arithmetic is tested with a fake and the widgets measure with the very
// document they draw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/StyledText.hpp"
#include "VavevivCodeCore/transcript/TranscriptRow.hpp"

namespace vaveviv::core {

// A rectangle in a top-left-origin space, in logical pixels.
struct LayoutRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    LayoutRect insetBy(double dx, double dy) const {
        return {x + dx, y + dy, width - 2 * dx, height - 2 * dy};
    }
    // Whether `other` lies wholly inside (edges may touch).
    bool contains(const LayoutRect& other) const;
    // "{{x, y}, {w, h}}", numbers in their shortest form ("12", "12.5").
    std::string description() const;

    friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

// The four texts of a card, so that a measurer may keep one document per text.
enum class TranscriptTextSlot { title, evidence, body, diff };

class TranscriptTextMeasurer {
public:
    virtual ~TranscriptTextMeasurer() = default;
    // The height of `text` laid out at `width` (at least 1) with no height limit.
    virtual double height(TranscriptTextSlot slot, const StyledText& text, double width) = 0;
};

// What a card shows, decided from the row and its expanded state alone.
struct TranscriptMessageContent {
    static constexpr double kTitleSize = 12;
    static constexpr double kEvidenceSize = 12;
    static constexpr double kBodySize = 13.5;
    static constexpr double kActivityBodySize = 12;
    static constexpr double kDiffSize = 11;
    static constexpr double kHeaderSize = 10;
    static constexpr std::int64_t kBriefChangedLines = 8;

    static StyledText title(const TranscriptRow& row);
    // Nothing when the row has no evidence (an empty evidence is an empty line).
    static std::optional<StyledText> evidence(const TranscriptRow& row);
    // Nothing when the row's text is empty.
    static std::optional<StyledText> body(const TranscriptRow& row);

    // The diff as the box shows it: the whole diff when expanded, else the brief preview.
    struct Diff {
        std::string shownText;
        std::int64_t omittedLines = 0; // by the brief preview
        bool expanded = false;
    };
    // Nothing when the row has no diff text or an empty one.
    static std::optional<Diff> diff(const TranscriptRow& row, bool expanded);
    // The shown diff highlighted at 11 points, as measured and as shown once revealed.
    static StyledText diffText(const Diff& diff);
    // "LIVE STREAMING DIFF", "FULL DIFF" or "BRIEF DIFF", the change counts and the hint.
    static StyledText diffHeader(const TranscriptRow& row, const Diff& diff);
    // "Click to compress diff" or "Click to expand full diff".
    static std::string_view diffBoxToolTip(bool expanded);

    enum class ButtonKind { viewDiff, copyDiff, expandDiff, walkthrough, checkpoint };
    struct Button {
        ButtonKind kind;
        std::string title;
        std::string symbol;
        std::string toolTip;
        friend bool operator==(const Button&, const Button&) = default;
    };
    // The card's buttons in their order of placement.
    static std::vector<Button> buttons(const TranscriptRow& row, bool expanded);

    // The role mark: the disclosure chevron of activity rows, else the role icon.
    struct Mark {
        bool chevron = false;
        std::string symbol;
        std::string accessibilityLabel; // the chevron's ("Expand …", "Collapse …")
        friend bool operator==(const Mark&, const Mark&) = default;
    };
    static Mark mark(const TranscriptRow& row, bool expanded);
    // The cell's accessibility label.
    static std::string_view accessibilityLabel(const TranscriptRow& row);
};

// The styled texts a card measures and shows, made once per card.
struct TranscriptMessageTexts {
    StyledText title;
    std::optional<StyledText> evidence;
    std::optional<StyledText> body;
    std::optional<TranscriptMessageContent::Diff> diff;
    std::optional<StyledText> diffText; // the complete shown diff, highlighted

    static TranscriptMessageTexts make(const TranscriptRow& row, bool expanded);
};

struct TranscriptMessageLayout {
    static constexpr double kMinSurfaceWidth = 120;
    static constexpr double kMaxSurfaceWidth = 760;
    static constexpr double kUserWidthShare = 0.86;
    static constexpr double kButtonHeight = 24;

    double surfaceWidth = 0;
    double height = 0;
    LayoutRect titleFrame;
    std::optional<LayoutRect> evidenceFrame;
    std::optional<LayoutRect> bodyFrame;
    std::optional<LayoutRect> diffBoxFrame;
    std::optional<LayoutRect> diffFieldFrame; // in the diff box's coordinates
    std::optional<LayoutRect> openDiffFrame;
    std::optional<LayoutRect> diffButtonsFrame;
    std::optional<LayoutRect> checkpointFrame;
    std::optional<LayoutRect> actionFrame;

    // Measures the row's title, evidence, body and diff (the complete shown text, so the line
    // does not grow while a live diff reveals itself) at `availableWidth`.
    static TranscriptMessageLayout measure(const TranscriptRow& row, double availableWidth,
                                           bool expanded, TranscriptTextMeasurer& measurer);
    // The same over texts already made for the row and its expanded state.
    static TranscriptMessageLayout measure(const TranscriptRow& row,
                                           const TranscriptMessageTexts& texts,
                                           double availableWidth,
                                           TranscriptTextMeasurer& measurer);
    // The surface's frame in a cell `cellWidth` wide: user cards hug the right edge.
    LayoutRect surfaceFrame(const TranscriptRow& row, double cellWidth) const;

    friend bool operator==(const TranscriptMessageLayout&,
                           const TranscriptMessageLayout&) = default;
};

// The placement of the diff box's own views (dot, header), from the box's width.
struct TranscriptDiffBoxPlacement {
    std::optional<LayoutRect> dot; // only while live
    LayoutRect header;
    static TranscriptDiffBoxPlacement place(double boxWidth, bool live);
};

// Places a button of `intrinsicWidth` right of a previous one: 8 apart, its width limited by the
// card's right limit (never below 0).
LayoutRect placeButtonAfter(const LayoutRect& previous, const LayoutRect& slot,
                            double intrinsicWidth, double rightLimit);

// The probe's check of a drawn card, over the frames the cell actually holds.
struct TranscriptCellGeometry {
    LayoutRect cellBounds;
    LayoutRect surfaceFrame;
    std::optional<LayoutRect> diffBoxFrame; // when the box is visible
    std::optional<LayoutRect> diffFieldFrame; // in the box
    struct Label {
        LayoutRect frame;
        std::string text;
    };
    std::vector<Label> labels; // the visible ones of title, body and evidence, in that order

    bool contentFits() const;
    // Nothing while the content fits; else {"row", "cell", "surface", "labels": [{"frame",
    // "text": the first 80 characters}]}.
    std::optional<Json> layoutIssue(const std::string& rowId) const;
    static constexpr std::size_t kIssueTextCharacters = 80;
};

} // namespace vaveviv::core
