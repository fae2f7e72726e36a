#pragma once
// The progressive reveal of a live diff in a transcript card. The transcript makes a new cell
// whenever a live diff row is reloaded, so the count of characters already revealed lives in one
// process-wide table keyed by row id, and each new cell continues from it. Positions count
// characters (extended grapheme clusters) of the shown text; the boundaries are found once per
// shown text, so a step costs only its own length. Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VavevivCodeCore/foundation/StyledText.hpp"

namespace vaveviv::core {

struct StreamingDiffRevealTracker {
    // More ids than this and a new id empties the table first.
    static constexpr std::size_t kMaxIds = 200;

    static std::optional<std::int64_t> count(const std::string& rowId);
    static void record(const std::string& rowId, std::int64_t count);
    static std::size_t size();
    // Empties the table (tests).
    static void reset();

    // The largest step for `remaining` hidden characters: 14 from 560 on, a fortieth from 160,
    // else 4.
    static std::size_t stepLimit(std::size_t remaining);
    static bool endsStep(std::u16string_view character);
    // The character index after the next step from `from`, over the text's character boundaries
    // (`boundaries[i]` is the UTF-16 offset of character i; the last entry is the text's size).
    // A step takes at most stepLimit(remaining) characters and ends early after a space, line
    // feed, ".", "(", ")", "," or ";" that is not its first character.
    static std::size_t nextTokenBoundary(std::u16string_view text,
                                         const std::vector<std::size_t>& boundaries,
                                         std::size_t from, std::size_t remaining);
};

// The rendering of a growing prefix of one diff, handed to the view as changes to what it
// already shows. Lines whose colouring can no longer change (the diff styler colours line by
// line, except that a block of removed lines and the added lines after it are styled together)
// are rendered once; each update re-renders only the open part after them.
class StreamingDiffRenderer {
public:
    StreamingDiffRenderer(std::u16string text, double fontSize);

    // What the view does with its text: keep the first `keep` UTF-16 units, append `tail`.
    struct Update {
        std::size_t keep = 0;
        StyledText tail;
    };
    // The streaming rendering of the first `units` units (with the cursor when `hasMore`),
    // relative to what the previous update produced.
    Update render(std::size_t units, bool hasMore);

    const std::u16string& text() const { return text_; }

private:
    bool continuesBlock(std::size_t lineStart, std::size_t lineEnd) const;
    std::size_t settledEnd(std::size_t units) const;

    std::u16string text_;
    double fontSize_;
    std::size_t settled_ = 0; // rendered and handed over; starts at a line with no open block
};

// One cell's reveal: the shown text, its boundaries and the revealed count.
class StreamingDiffReveal {
public:
    static constexpr double kFontSize = 11;

    StreamingDiffReveal(std::string rowId, std::u16string shownText, bool live);

    // The first display: a step from the tracker's count when live and not complete, else the
    // whole text. Records the count.
    StreamingDiffRenderer::Update start();
    // One timer tick: a step, its rendering and the record.
    StreamingDiffRenderer::Update tick();
    bool complete() const { return revealed_ >= characters(); }
    // Whether a timer is needed after start().
    bool animating() const { return animating_ && !complete(); }
    std::size_t characters() const { return boundaries_.size() - 1; }
    std::size_t revealed() const { return revealed_; }

private:
    StreamingDiffRenderer::Update show();

    std::string rowId_;
    bool live_;
    std::vector<std::size_t> boundaries_;
    StreamingDiffRenderer renderer_;
    std::size_t revealed_ = 0;
    bool animating_ = false;
};

} // namespace vaveviv::core
