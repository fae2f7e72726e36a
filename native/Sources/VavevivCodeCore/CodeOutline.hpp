#pragma once
// Code rendering helpers that work on plain text: summaries of unified diffs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

struct CodeOutline {
    struct DiffSummary {
        std::int64_t added = 0;
        std::int64_t removed = 0;
        std::vector<std::string> files; // in the order of their first "+++ " header

        friend bool operator==(const DiffSummary&, const DiffSummary&) = default;
    };

    // Counts the added and removed lines of a unified diff and lists the changed files. Files
    // are known only from "+++ " headers, so a deleted file (new side "/dev/null") is counted
    // but not listed.
    static DiffSummary diffSummary(std::string_view diff);
};

} // namespace vaveviv::core
