#include "plumbing/edit_distance.hpp"

#include <algorithm>
#include <vector>

namespace dz::plumbing {

std::size_t levenshtein_distance(std::string_view a, std::string_view b) {
    // Two rows of |b| + 1 counters: callers compare short names, so memory stays tiny.
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;

    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            const std::size_t deletion = previous[j] + 1;
            const std::size_t insertion = current[j - 1] + 1;
            current[j] = std::min({substitution, deletion, insertion});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

} // namespace dz::plumbing
