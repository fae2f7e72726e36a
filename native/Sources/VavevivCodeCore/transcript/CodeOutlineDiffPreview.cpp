/*
 * Shortens a unified diff for display and styles the end of one that is still arriving. One
 * preview takes leading lines as they come; the other gathers added and removed lines under the
 * label of their hunk and falls back to the first when nothing changed. When lines are left out,
 * both end in a marker with their number and also return that number. The streaming functions
 * colour the text with highlight, then mark where more is expected.
 */
#include <algorithm>
#include <optional>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::core {

namespace {

// Three signs in a row mean a file header, so "+++ b/x" is no change while "++i", an added "+i",
// is one.
bool isChangedLine(std::string_view line) {
    return (line.starts_with('+') && !line.starts_with("+++")) ||
           (line.starts_with('-') && !line.starts_with("---"));
}

// "@@ … " is "@@", a space and U+2026; the highlighter recognises the marker by it.
std::string boundedMarker(std::int64_t omitted) {
    return "@@ \u2026 " + std::to_string(omitted) +
           " more line(s) \u2014 click to expand full diff @@";
}

std::string compressedMarker(std::int64_t omitted) {
    return "@@ \u2026 " + std::to_string(omitted) +
           " more changed line(s) \u2014 click to expand full diff @@";
}

} // namespace

CodeOutline::BoundedDiffPreview CodeOutline::boundedDiffPreview(std::string_view diff,
                                                                std::int64_t maxLines) {
    const auto lines = splitLines(diff);
    const auto total = static_cast<std::int64_t>(lines.size());
    // A negative limit counts as zero. With 10 lines and a limit of 4, the preview holds 4 lines
    // and a marker for the other 6.
    const auto keep = std::max<std::int64_t>(maxLines, 0);
    if (keep >= total) return {std::string(diff), 0};
    std::string preview;
    for (std::int64_t i = 0; i < keep; ++i) {
        if (i > 0) preview += '\n';
        preview += lines[static_cast<std::size_t>(i)];
    }
    preview += '\n';
    preview += boundedMarker(total - keep);
    return {std::move(preview), total - keep};
}

CodeOutline::CompressedDiffPreview CodeOutline::compressedDiffPreview(
    std::string_view diff, std::int64_t maxChangedLines) {
    std::vector<std::string> output;
    std::int64_t total = 0;
    std::int64_t shown = 0;
    // Held back until the hunk's first shown change, so a hunk without one leaves no label in the
    // output.
    std::optional<std::string> label;
    for (const auto line : splitLines(diff)) {
        if (line.starts_with("diff --git ") || line.starts_with("index ") ||
            line.starts_with("--- ") || line.starts_with("+++ ") || line.starts_with("\\ "))
            continue;
        if (line.starts_with("@@")) {
            // A label never carries over into a later hunk without one of its own.
            label.reset();
            // The last "@@" closes the line ranges: "@@ -1,2 +1,3 @@ void f()" gives the label "@@
            // void f() @@".
            const auto closing = line.rfind("@@");
            const auto rest = trimWhiteSpace(line.substr(closing + 2));
            if (!rest.empty()) label = "@@ " + std::string(rest) + " @@";
            continue;
        }
        if (!isChangedLine(line)) continue;
        // Counted before the limit is tested, so the total covers the whole diff and not just the
        // lines shown.
        ++total;
        if (shown >= maxChangedLines) continue;
        if (label) {
            output.push_back(std::move(*label));
            // Moving the string out leaves the optional engaged; without the reset the next change
            // would push a label again.
            label.reset();
        }
        output.emplace_back(line);
        ++shown;
    }
    if (total == 0) {
        auto bounded = boundedDiffPreview(diff, maxChangedLines);
        return {std::move(bounded.preview), bounded.omittedLines, 0};
    }
    const auto omitted = std::max<std::int64_t>(total - shown, 0);
    if (omitted > 0) output.push_back(compressedMarker(omitted));
    return {joined(output, "\n"), omitted, total};
}

StyledText CodeOutline::streamingDiffAttributed(std::u16string_view text, bool hasMore,
                                                double fontSize) {
    auto styled = highlight(text, true, fontSize);
    if (!hasMore) return styled;
    if (!text.empty()) {
        const auto lastBreak = text.rfind(u'\n');
        // Text that ends in a line feed gives a start equal to its size: the last line is empty
        // and nothing is tinted.
        const std::size_t start = lastBreak == std::u16string_view::npos ? 0 : lastBreak + 1;
        if (start < text.size())
            styled.update(start, text.size() - start, [](TextAttributes& attributes) {
                attributes.background = StyledColor{ColorRole::systemTeal, kLiveLineAlpha};
            });
    }
    TextAttributes cursor;
    cursor.font = {FontFamily::monospaced, fontSize + 0.5, FontWeight::bold, false};
    cursor.foreground = {ColorRole::systemTeal, 1.0};
    styled.append(std::u16string_view(&kStreamingCursor, 1), cursor);
    return styled;
}

StyledText CodeOutline::streamingDiffAttributed(std::string_view text, bool hasMore,
                                                double fontSize) {
    // The converted text is a temporary that lives until the call returns, so the view of it stays
    // valid throughout.
    return streamingDiffAttributed(std::u16string_view(utf16(text)), hasMore, fontSize);
}

} // namespace vaveviv::core
