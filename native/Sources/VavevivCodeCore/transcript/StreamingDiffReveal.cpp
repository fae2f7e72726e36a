/*
 * Reveals a live diff step by step and renders what each step adds. A cell calls start once and
 * then tick for each further step; both move the revealed count to the next token boundary, store
 * it under the row id and ask the renderer for a change to the text already shown. The renderer
 * remembers how far its output is final, so its updates must be applied in the order they were
 * made. The cell finds the character boundaries before the text is moved into the renderer, which
 * relies on the order in which the two members are declared.
 */
#include "VavevivCodeCore/transcript/StreamingDiffReveal.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::core {

namespace {

// A local static is built at first use, so the table is ready whatever the order of other static
// initialisation.
std::unordered_map<std::string, std::int64_t>& revealedCharsByRowID() {
    static std::unordered_map<std::string, std::int64_t> table;
    return table;
}

enum class LineKind { removed, added, other };

// The diff styler's own classification of a line by its beginning.
LineKind classify(std::u16string_view line) {
    if (line.starts_with(u'-') && !line.starts_with(u"---")) return LineKind::removed;
    if (line.starts_with(u'+') && !line.starts_with(u"+++")) return LineKind::added;
    return LineKind::other;
}

} // namespace

// ---- Tracker ---------------------------------------------------------------------------------

std::optional<std::int64_t> StreamingDiffRevealTracker::count(const std::string& rowId) {
    const auto& table = revealedCharsByRowID();
    const auto found = table.find(rowId);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

void StreamingDiffRevealTracker::record(const std::string& rowId, std::int64_t count) {
    auto& table = revealedCharsByRowID();
    // An id already in the table is updated without clearing. The table can reach 201 ids; the
    // next new id then empties it and stands alone, and the rows forgotten have no count to
    // continue from.
    if (table.size() > kMaxIds && !table.contains(rowId)) table.clear();
    table[rowId] = count;
}

std::size_t StreamingDiffRevealTracker::size() { return revealedCharsByRowID().size(); }

void StreamingDiffRevealTracker::reset() { revealedCharsByRowID().clear(); }

// The ranges meet without a large jump: 160 / 40 is 4, the same as below it, and 559 / 40 is 13,
// just under the 14 that follows.
std::size_t StreamingDiffRevealTracker::stepLimit(std::size_t remaining) {
    if (remaining >= 560) return 14;
    if (remaining >= 160) return remaining / 40;
    return 4;
}

// Takes one whole character, which may be several UTF-16 units; apart from CR LF, a longer one
// does not end a step.
bool StreamingDiffRevealTracker::endsStep(std::u16string_view character) {
    if (character.size() == 1) {
        switch (character.front()) {
        case u' ':
        case u'\n':
        case u'.':
        case u'(':
        case u')':
        case u',':
        case u';': return true;
        default: return false;
        }
    }
    // CR LF is one character; it ends a line all the same.
    return character == u"\r\n";
}

// For "int x = 1;" with 10 characters hidden the limit is 4. The first step takes "int " and
// returns 4; the next takes "x " and stops early at the space, returning 6.
std::size_t StreamingDiffRevealTracker::nextTokenBoundary(
    std::u16string_view text, const std::vector<std::size_t>& boundaries, std::size_t from,
    std::size_t remaining) {
    const std::size_t end = boundaries.empty() ? 0 : boundaries.size() - 1;
    if (from >= end) return end;
    const std::size_t limit = stepLimit(remaining);
    std::size_t position = from;
    for (std::size_t taken = 1; position < end && taken <= limit; ++taken) {
        const auto character =
            text.substr(boundaries[position], boundaries[position + 1] - boundaries[position]);
        ++position;
        // Requiring two characters keeps a space or bracket at the start from making a step of its
        // own.
        if (taken >= 2 && endsStep(character)) break;
    }
    return position;
}

// ---- Renderer --------------------------------------------------------------------------------

StreamingDiffRenderer::StreamingDiffRenderer(std::u16string text, double fontSize)
    : text_(std::move(text)), fontSize_(fontSize) {}

// The last line start at or before `units`, from the settled point on, where no change block
// is open: every line before it is complete, and the colouring of the lines before it no
// longer depends on anything after it.
std::size_t StreamingDiffRenderer::settledEnd(std::size_t units) const {
    std::size_t best = settled_;
    std::size_t position = settled_;
    bool havePrevious = false;
    LineKind previous = LineKind::other;
    bool previousInBlock = false;
    while (position < units) {
        const auto lineEnd = text_.find(u'\n', position);
        // A line whose line feed is not yet within the prefix can still grow, so neither it nor
        // its kind is settled.
        if (lineEnd == std::u16string::npos || lineEnd >= units) break;
        const auto kind =
            classify(std::u16string_view(text_).substr(position, lineEnd - position));
        // A block is a run of removed lines and the added lines right after it.
        const bool inBlock = kind == LineKind::removed ||
                             (kind == LineKind::added && havePrevious && previousInBlock);
        // A removed line after an added one opens a new block. In "-a", "-b", "+c", "-d" the first
        // three lines belong together, and the text can be cut before "-d".
        const bool continues = havePrevious && ((kind == LineKind::removed &&
                                                 previous == LineKind::removed) ||
                                                (kind == LineKind::added && previousInBlock));
        if (havePrevious && !continues) best = position;
        havePrevious = true;
        previous = kind;
        previousInBlock = inBlock;
        position = lineEnd + 1;
    }
    // After a line outside any block the cut may follow it directly; inside a block, an added line
    // still to come could join it.
    if (havePrevious && !previousInBlock) best = position;
    return best;
}

StreamingDiffRenderer::Update StreamingDiffRenderer::render(std::size_t units, bool hasMore) {
    units = std::min(units, text_.size());
    if (units < settled_) settled_ = 0; // a shorter prefix than before: start over
    const std::size_t settled = settledEnd(units);
    const std::u16string_view text(text_);
    // What was shown after the settled point (the open lines and the cursor) is replaced.
    Update update;
    // Taken before the settled point advances, because the view's text is final just up to the old
    // one.
    update.keep = settled_;
    // Newly settled lines are styled without tint or cursor, since they will not be rendered again
    // unless the prefix shrinks.
    if (settled > settled_)
        update.tail = CodeOutline::highlight(text.substr(settled_, settled - settled_), true,
                                             fontSize_);
    update.tail.append(
        CodeOutline::streamingDiffAttributed(text.substr(settled, units - settled), hasMore,
                                             fontSize_));
    settled_ = settled;
    return update;
}

// ---- Reveal ----------------------------------------------------------------------------------

StreamingDiffReveal::StreamingDiffReveal(std::string rowId, std::u16string shownText, bool live)
    : rowId_(std::move(rowId)), live_(live), boundaries_(characterBoundaries(shownText)),
      renderer_(std::move(shownText), kFontSize) {}

StreamingDiffRenderer::Update StreamingDiffReveal::start() {
    const std::size_t total = characters();
    const auto recorded = StreamingDiffRevealTracker::count(rowId_);
    // With no record, a live row starts hidden and a finished one starts complete.
    const std::int64_t r =
        recorded ? *recorded : (live_ ? 0 : static_cast<std::int64_t>(total));
    // The record may come from a longer text under the same id; clamping keeps the subtraction
    // below from wrapping around.
    const auto from = static_cast<std::size_t>(
        std::clamp<std::int64_t>(r, 0, static_cast<std::int64_t>(total)));
    if (live_ && from < total) {
        revealed_ = StreamingDiffRevealTracker::nextTokenBoundary(renderer_.text(), boundaries_,
                                                                  from, total - from);
        animating_ = true;
    } else {
        revealed_ = total;
    }
    return show();
}

// The revealed count does not pass the total, so the difference cannot wrap; once all is shown, a
// further tick leaves the count unchanged.
StreamingDiffRenderer::Update StreamingDiffReveal::tick() {
    const std::size_t total = characters();
    revealed_ = StreamingDiffRevealTracker::nextTokenBoundary(renderer_.text(), boundaries_,
                                                              revealed_, total - revealed_);
    return show();
}

StreamingDiffRenderer::Update StreamingDiffReveal::show() {
    StreamingDiffRevealTracker::record(rowId_, static_cast<std::int64_t>(revealed_));
    // The boundary table turns the character count into UTF-16 units: in "a", CR LF, "b" two
    // revealed characters are 3 units.
    return renderer_.render(boundaries_[revealed_], !complete());
}

} // namespace vaveviv::core
