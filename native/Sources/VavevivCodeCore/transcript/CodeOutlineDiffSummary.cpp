/*
 * Counts the added and removed lines of a diff and collects the paths from its "+++ " headers in
 * one pass.
 */
#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::core {

namespace {


} // namespace

CodeOutline::DiffSummary CodeOutline::diffSummary(std::string_view diff) {
    DiffSummary summary;
    std::size_t start = 0;
    while (start <= diff.size()) {
        // Without a further line feed the line runs to the end of the text, and the break below
        // then ends the loop.
        const auto end = std::min(diff.find('\n', start), diff.size());
        const auto line = diff.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("+++ ")) {
            auto path = trimSpacesAndTabs(line.substr(4));
            if (path.starts_with("b/")) path.remove_prefix(2);
            // A deleted file has /dev/null on its new side and adds no path; a path seen before is
            // not added twice.
            if (!path.empty() && path != "/dev/null" &&
                std::find(summary.files.begin(), summary.files.end(), path) ==
                    summary.files.end())
                summary.files.emplace_back(path);
        } else if (line.starts_with('+') && !line.starts_with("+++")) {
            ++summary.added;
        } else if (line.starts_with('-') && !line.starts_with("---")) {
            ++summary.removed;
        }
        if (end == diff.size()) break;
    }
    return summary;
}

} // namespace vaveviv::core
