/*
 * Holds text whose runs point by index into a table of attribute sets. StyledText edits split runs
 * at the range's borders, intern the changed attributes and then coalesce, which restores the rule
 * that neighbours differ in style. StyledTextPainter keeps one style index per UTF-16 unit instead
 * and makes runs once, in finish(). reportStyledText uses the painter to weight the headings of a
 * report.
 */
#include "VavevivCodeCore/foundation/StyledText.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

std::optional<TextAttributes> namedTextStyle(std::string_view name, double size) {
    TextAttributes attributes;
    attributes.font.size = size;
    if (name == "plain") return attributes;
    if (name == "muted") {
        attributes.foreground = {ColorRole::secondaryLabel, 1.0};
        return attributes;
    }
    // The names above have already returned in the system font, so this switch applies to the ones
    // below.
    attributes.font.family = FontFamily::monospaced;
    if (name == "code") return attributes;
    if (name == "diff.added") {
        attributes.foreground = {ColorRole::systemGreen, 1.0};
        attributes.background = StyledColor{ColorRole::systemGreen, 0.09};
        return attributes;
    }
    if (name == "diff.removed") {
        attributes.foreground = {ColorRole::systemRed, 1.0};
        attributes.background = StyledColor{ColorRole::systemRed, 0.09};
        return attributes;
    }
    if (name == "diff.header") {
        attributes.font.weight = FontWeight::semibold;
        attributes.foreground = {ColorRole::secondaryLabel, 1.0};
        attributes.background = StyledColor{ColorRole::label, 0.05};
        return attributes;
    }
    if (name == "diff.hunk") {
        attributes.font.weight = FontWeight::semibold;
        attributes.foreground = {ColorRole::systemBlue, 1.0};
        attributes.background = StyledColor{ColorRole::systemBlue, 0.1};
        return attributes;
    }
    return std::nullopt;
}

StyledText::StyledText(std::u16string text, const TextAttributes& attributes)
    : text_(std::move(text)) {
    // The table gets its entry even for an empty text, which has no run, since runs are never
    // empty.
    styles_.push_back(attributes);
    if (!text_.empty()) runs_.push_back({0, text_.size(), 0});
}

std::optional<TextAttributes> StyledText::attributesAt(std::size_t position) const {
    if (position >= text_.size()) return std::nullopt;
    // Finds the first run that starts after the position; the one before it holds the position.
    // With runs at 0 and 5, position 4 gives the first and position 5 the second. A run starts at
    // 0, so there is always one to step back to.
    const auto it = std::upper_bound(
        runs_.begin(), runs_.end(), position,
        [](std::size_t value, const StyledRun& run) { return value < run.location; });
    return styles_[std::prev(it)->style];
}

// Entries are only added at the end here, so the indexes already held by runs stay valid.
std::uint32_t StyledText::intern(const TextAttributes& attributes) {
    for (std::size_t i = 0; i < styles_.size(); ++i)
        if (styles_[i] == attributes) return static_cast<std::uint32_t>(i);
    styles_.push_back(attributes);
    return static_cast<std::uint32_t>(styles_.size() - 1);
}

void StyledText::append(std::u16string_view text, const TextAttributes& attributes) {
    if (text.empty()) return;
    const std::uint32_t style = intern(attributes);
    const std::size_t location = text_.size();
    text_.append(text);
    // Extending the last run keeps two neighbours from sharing a style.
    if (!runs_.empty() && runs_.back().style == style)
        runs_.back().length += text.size();
    else
        runs_.push_back({location, text.size(), style});
}

void StyledText::append(const StyledText& other) {
    // Taken before the text grows: a run at 0 in the other text lands at 10 when this one held 10
    // units.
    const std::size_t offset = text_.size();
    text_.append(other.text_);
    for (const auto& run : other.runs_) {
        // Style indexes mean something only within their own table, so each is translated by its
        // attributes.
        const std::uint32_t style = intern(other.styles_[run.style]);
        if (!runs_.empty() && runs_.back().style == style)
            runs_.back().length += run.length;
        else
            runs_.push_back({run.location + offset, run.length, style});
    }
}

// Leaves two neighbours with the same style, which breaks the class's rule until coalesce() runs.
// Position 0 and the end of the text are borders already.
void StyledText::splitAt(std::size_t position) {
    if (position == 0 || position >= text_.size()) return;
    auto it = std::upper_bound(
        runs_.begin(), runs_.end(), position,
        [](std::size_t value, const StyledRun& run) { return value < run.location; });
    auto& run = *std::prev(it);
    if (run.location == position) return;
    // A run of 10 units at 0, split at 4, becomes 4 units at 0 and 6 units at 4.
    const StyledRun tail{position, run.location + run.length - position, run.style};
    // Must come before the insert, which can move the runs in memory and leave this reference
    // dangling.
    run.length = position - run.location;
    runs_.insert(it, tail);
}

// Folds equal styles into one entry, drops unused ones and merges neighbouring runs that now
// share a style.
void StyledText::coalesce() {
    std::vector<TextAttributes> kept;
    // UINT32_MAX marks an old style that no run has used so far.
    std::vector<std::uint32_t> remap(styles_.size(), UINT32_MAX);
    std::vector<StyledRun> merged;
    merged.reserve(runs_.size());
    for (const auto& run : runs_) {
        auto& target = remap[run.style];
        if (target == UINT32_MAX) {
            const auto found = std::find(kept.begin(), kept.end(), styles_[run.style]);
            // When nothing equal was found this is kept.size(), the index the new entry is about
            // to get.
            target = static_cast<std::uint32_t>(found - kept.begin());
            if (found == kept.end()) kept.push_back(styles_[run.style]);
        }
        // If styles 1 and 2 have become equal, runs with styles 0, 1, 2 map to 0, 1, 1 and the
        // last two join.
        if (!merged.empty() && merged.back().style == target)
            merged.back().length += run.length;
        else
            merged.push_back({run.location, run.length, target});
    }
    // A text without runs keeps its first style instead of losing the whole table.
    if (kept.empty() && !styles_.empty()) kept.push_back(styles_.front());
    styles_ = std::move(kept);
    runs_ = std::move(merged);
}

// Compares attributes rather than indexes, since equal texts can hold their tables in a different
// order. Because neighbours never share a style, equal texts also have equal run borders.
bool operator==(const StyledText& a, const StyledText& b) {
    if (a.text_ != b.text_ || a.runs_.size() != b.runs_.size()) return false;
    for (std::size_t i = 0; i < a.runs_.size(); ++i) {
        const auto& x = a.runs_[i];
        const auto& y = b.runs_[i];
        if (x.location != y.location || x.length != y.length ||
            a.styles_[x.style] != b.styles_[y.style])
            return false;
    }
    return true;
}

// All units start with index 0, the base style pushed in the body.
StyledTextPainter::StyledTextPainter(std::u16string text, const TextAttributes& base)
    : text_(std::move(text)), ids_(text_.size(), 0) {
    styles_.push_back(base);
}

std::uint32_t StyledTextPainter::intern(const TextAttributes& attributes) {
    for (std::size_t i = 0; i < styles_.size(); ++i)
        if (styles_[i] == attributes) return static_cast<std::uint32_t>(i);
    styles_.push_back(attributes);
    return static_cast<std::uint32_t>(styles_.size() - 1);
}

StyledText StyledTextPainter::finish() && {
    StyledText out;
    out.text_ = std::move(text_);
    out.styles_ = std::move(styles_);
    std::size_t start = 0;
    // Runs one step past the last unit so that the final run is closed too. Indexes 0, 0, 1 give a
    // run of 2 units at 0 when i is 2, and one of 1 unit at 2 when i is 3. An empty text gives no
    // run.
    for (std::size_t i = 1; i <= ids_.size(); ++i) {
        if (i < ids_.size() && ids_[i] == ids_[start]) continue;
        out.runs_.push_back({start, i - start, ids_[start]});
        start = i;
    }
    // Drops styles that were painted over completely.
    out.coalesce();
    return out;
}

StyledText reportStyledText(std::string_view text, const std::vector<std::string>& headings) {
    TextAttributes body;
    body.font.size = 14;
    StyledTextPainter painter(utf16(text), body);
    for (const auto& heading : headings) {
        const std::string line = heading + "\n";
        const auto at = text.find(line);
        if (at == std::string_view::npos) continue;
        // find() counts bytes while the painter counts UTF-16 units, so both numbers are
        // converted. A heading that follows "é" and a line feed is at byte 3 but at unit 2.
        painter.update(utf16Length(text.substr(0, at)), utf16Length(line),
                       [](TextAttributes& attributes) { attributes.font.weight = FontWeight::semibold; });
    }
    return std::move(painter).finish();
}

} // namespace vaveviv::core
