/*
 * Lays the body style over a whole report and heading styles over the headings found in it.
 */
#include "VavevivCodeCore/StyledText.hpp"

namespace vaveviv::core {

StyledText reportStyledText(std::string text, const std::vector<std::string>& headings) {
    StyledText out;
    out.text = std::move(text);
    // The body range comes first so that heading ranges override it.
    out.ranges.push_back({0, out.text.size(), std::string(kReportBodyStyle)});
    for (const auto& heading : headings) {
        const auto line = heading + "\n";
        // For the heading "Plan" in "Intro\nPlan\nx" the range begins at 6 with length 5.
        const auto at = out.text.find(line);
        if (at != std::string::npos)
            out.ranges.push_back({at, line.size(), std::string(kReportHeadingStyle)});
    }
    return out;
}

} // namespace vaveviv::core
