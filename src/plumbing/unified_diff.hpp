#pragma once
// The engine's one unified-diff renderer, with line counts. Pure and never fails; texts are
// UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace dz::plumbing {

struct DiffWithStats {
    std::string diff;
    std::size_t lines_added = 0;
    std::size_t lines_removed = 0;
};

// A unified diff of two texts under "--- a/<label>" and "+++ b/<label>", with 3 lines of
// context, and the number of lines added and removed. Equal texts, and texts that differ
// only in their line breaks, give the two header lines alone.
DiffWithStats render_unified_diff_with_stats(std::string_view path_label, std::string_view old_text,
                                             std::string_view new_text);

} // namespace dz::plumbing
