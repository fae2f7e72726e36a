#pragma once
// Styled text as it crosses from the core to the widgets: plain text plus ranges that name a
// style. The widget layer maps each name to a character format of its palette and applies it
// to text inserted as plain text, never as HTML, so engine text that looks like markup is
// shown as written.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

struct StyledText {
    struct Range {
        std::size_t begin = 0; // UTF-8 byte offset into `text`, on a scalar boundary
        std::size_t length = 0; // in UTF-8 bytes
        std::string style;

        friend bool operator==(const Range&, const Range&) = default;
    };

    std::string text;
    // Applied in order: where two ranges overlap, the later one's style wins.
    std::vector<Range> ranges;

    friend bool operator==(const StyledText&, const StyledText&) = default;
};

// The body of an inspector report: the system font at 14 points, regular, in the label colour.
inline constexpr std::string_view kReportBodyStyle = "report.body";
// A report heading: the same font, semibold.
inline constexpr std::string_view kReportHeadingStyle = "report.heading";

// A report's styled text: `text` in the body style, then each heading that occurs followed by
// a line feed styled as a heading at its first such occurrence (heading and line feed).
StyledText reportStyledText(std::string text, const std::vector<std::string>& headings);

} // namespace vaveviv::core
