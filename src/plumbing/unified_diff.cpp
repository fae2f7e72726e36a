// The engine's one unified-diff renderer, with line counts.

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "plumbing/unified_diff.hpp"

namespace dz::plumbing {

namespace {

// The table of the longest-common-subsequence script has (m + 1) x (n + 1) four-byte cells;
// past this many line pairs the middle is shown as all deletes, then all inserts.
constexpr std::uint64_t kMaxLcsLinePairs = 2'500'000;
constexpr std::size_t kContextLines = 3;

enum class OpKind : std::uint8_t { Equal, Delete, Insert };

// One step of the edit script. Line numbers count from 0; a Delete has no new line and an Insert
// no old line, and the field that does not apply is set to 0, so check the kind before using
// either.
struct Op {
    OpKind kind;
    std::uint32_t old_line;
    std::uint32_t new_line;
};

// Lines end at "\n"; "\r\n" loses both, a lone "\r" stays. A final line break adds no empty
// line.
std::vector<std::string_view> split_diff_lines(std::string_view text) {
    // The views point into the given text, which must outlive them. "a\r\nb\n" gives "a" and "b";
    // an empty text gives no lines at all.
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = nl;
        // For an empty line the byte before the break belongs to the previous line, or does not
        // exist at the start of the text, hence the check on end first.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

// Edit script of the middle part (after common prefix and suffix): old lines
// [old_from, old_from + m), new lines [new_from, new_from + n).
void append_middle_script(const std::vector<std::string_view>& old_lines,
                          const std::vector<std::string_view>& new_lines, std::size_t old_from,
                          std::size_t m, std::size_t new_from, std::size_t n, std::vector<Op>& ops) {
    auto del = [&](std::size_t i) {
        ops.push_back({OpKind::Delete, static_cast<std::uint32_t>(old_from + i), 0});
    };
    auto ins = [&](std::size_t j) {
        ops.push_back({OpKind::Insert, 0, static_cast<std::uint32_t>(new_from + j)});
    };
    // Dividing avoids an overflow in m * n, and n is known not to be 0 by then. With 2000 new
    // lines the table is built for up to 1250 old ones.
    if (m == 0 || n == 0 || m > kMaxLcsLinePairs / n) {
        for (std::size_t i = 0; i < m; ++i) del(i);
        for (std::size_t j = 0; j < n; ++j) ins(j);
        return;
    }

    // Lines become small integers first, so that each table cell compares two numbers.
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(m + n);
    std::vector<std::uint32_t> a(m);
    std::vector<std::uint32_t> b(n);
    for (std::size_t i = 0; i < m; ++i) {
        // An unseen line gets the next free number and a repeated one keeps its first: x, y, x
        // becomes 0, 1, 0. The new side shares the map, so equal numbers mean equal lines across
        // both texts.
        a[i] = ids.try_emplace(old_lines[old_from + i], static_cast<std::uint32_t>(ids.size())).first->second;
    }
    for (std::size_t j = 0; j < n; ++j) {
        b[j] = ids.try_emplace(new_lines[new_from + j], static_cast<std::uint32_t>(ids.size())).first->second;
    }

    // L[i][j]: length of the longest common subsequence of a[i..] and b[j..].
    const std::size_t width = n + 1;
    // The extra row and column stay 0 and stand for an exhausted side, so the fill and the walk
    // can read one past the last line without a bounds check.
    std::vector<std::uint32_t> table((m + 1) * width, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
    // Filled from the end backwards, because each cell needs the ones below, to the right and
    // diagonally after it.
    for (std::size_t i = m; i-- > 0;) {
        for (std::size_t j = n; j-- > 0;) {
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }

    std::size_t i = 0;
    std::size_t j = 0;
    // Walks forward from the start, at each mismatch dropping the line whose loss keeps the longer
    // common remainder. Old A, B against new B, A is a tie at 1, so A is deleted, B is kept and A
    // is inserted at the end.
    while (i < m && j < n) {
        if (a[i] == b[j]) {
            ops.push_back({OpKind::Equal, static_cast<std::uint32_t>(old_from + i),
                           static_cast<std::uint32_t>(new_from + j)});
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            ins(j++);
        } else {
            // On a tie the delete comes first.
            del(i++);
        }
    }
    // One side is used up here, so at most one of these two loops does anything.
    for (; i < m; ++i) del(i);
    for (; j < n; ++j) ins(j);
}

// Covers both texts completely and in order, equal lines included, since the hunks later take
// their context from these steps. Trimming the common ends first keeps the quadratic table down to
// the part that differs.
std::vector<Op> edit_script(const std::vector<std::string_view>& old_lines,
                            const std::vector<std::string_view>& new_lines) {
    const std::size_t m = old_lines.size();
    const std::size_t n = new_lines.size();
    std::size_t prefix = 0;
    while (prefix < m && prefix < n && old_lines[prefix] == new_lines[prefix]) ++prefix;
    std::size_t suffix = 0;
    // Bounded by what the prefix left over, so that no line is matched twice. For old "a" and new
    // "a", "a" the prefix takes the only old line, the suffix stays 0 and one insert remains.
    while (suffix < m - prefix && suffix < n - prefix &&
           old_lines[m - 1 - suffix] == new_lines[n - 1 - suffix]) {
        ++suffix;
    }

    std::vector<Op> ops;
    ops.reserve(std::max(m, n) + 16);
    for (std::size_t k = 0; k < prefix; ++k) {
        ops.push_back({OpKind::Equal, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k)});
    }
    append_middle_script(old_lines, new_lines, prefix, m - prefix - suffix, prefix, n - prefix - suffix, ops);
    // Counts down so that the suffix, measured from the end, is emitted in reading order.
    for (std::size_t k = suffix; k > 0; --k) {
        ops.push_back({OpKind::Equal, static_cast<std::uint32_t>(m - k), static_cast<std::uint32_t>(n - k)});
    }
    return ops;
}

// Renders the steps [from, to) as one hunk. The body is collected separately because the header in
// front of it needs line counts known only after the loop.
void render_hunk(std::string& out, const std::vector<Op>& ops, std::size_t from, std::size_t to,
                 const std::vector<std::string_view>& old_lines,
                 const std::vector<std::string_view>& new_lines) {
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    std::size_t old_start = 0;
    std::size_t new_start = 0;
    std::string body;
    for (std::size_t k = from; k < to; ++k) {
        const Op& op = ops[k];
        if (op.kind != OpKind::Insert) {
            // The start is taken from the first step that has an old line, shifted to count from
            // 1. If none has one, as when the old text is empty, it stays 0: two added lines then
            // give "@@ -0,0 +1,2 @@".
            if (old_count++ == 0) old_start = op.old_line + 1;
        }
        if (op.kind != OpKind::Delete) {
            if (new_count++ == 0) new_start = op.new_line + 1;
        }
        switch (op.kind) {
        case OpKind::Equal:
            body.push_back(' ');
            body.append(old_lines[op.old_line]);
            break;
        case OpKind::Delete:
            body.push_back('-');
            body.append(old_lines[op.old_line]);
            break;
        case OpKind::Insert:
            body.push_back('+');
            body.append(new_lines[op.new_line]);
            break;
        }
        body.push_back('\n');
    }
    fmt::format_to(std::back_inserter(out), "@@ -{},{} +{},{} @@\n", old_start, old_count, new_start, new_count);
    out.append(body);
}

} // namespace

DiffWithStats render_unified_diff_with_stats(std::string_view path_label, std::string_view old_text,
                                             std::string_view new_text) {
    DiffWithStats result;
    result.diff = fmt::format("--- a/{}\n+++ b/{}\n", path_label, path_label);
    if (old_text == new_text) return result;

    const auto old_lines = split_diff_lines(old_text);
    const auto new_lines = split_diff_lines(new_text);
    const auto ops = edit_script(old_lines, new_lines);

    // Positions in the script, not line numbers, in ascending order; the merging below relies on
    // that order.
    std::vector<std::size_t> changes;
    for (std::size_t p = 0; p < ops.size(); ++p) {
        if (ops[p].kind == OpKind::Insert) ++result.lines_added;
        if (ops[p].kind == OpKind::Delete) ++result.lines_removed;
        if (ops[p].kind != OpKind::Equal) changes.push_back(p);
    }
    // Texts can differ and still get here with no change, for instance when only "\r\n" became
    // "\n" or the final line break went away. The result is then just the two header lines.
    if (changes.empty()) return result;

    // Each change brings 3 lines of context on either side; ranges that touch or overlap
    // merge, so changes up to 6 equal lines apart share one hunk.
    std::size_t hunk_from = changes.front() - std::min(changes.front(), kContextLines);
    std::size_t hunk_to = std::min(ops.size(), changes.front() + kContextLines + 1);
    for (std::size_t c = 1; c < changes.size(); ++c) {
        std::size_t p = changes[c];
        std::size_t from = p - std::min(p, kContextLines);
        std::size_t to = std::min(ops.size(), p + kContextLines + 1);
        // hunk_to is exclusive, so equality means the ranges touch. A change at step 10 covers 7
        // to 14; one at 17 starts at 14 and joins it, while one at 18 starts at 15 and opens a new
        // hunk.
        if (from <= hunk_to) {
            hunk_to = std::max(hunk_to, to);
        } else {
            render_hunk(result.diff, ops, hunk_from, hunk_to, old_lines, new_lines);
            hunk_from = from;
            hunk_to = to;
        }
    }
    // The last range is still open when the loop ends.
    render_hunk(result.diff, ops, hunk_from, hunk_to, old_lines, new_lines);
    return result;
}

} // namespace dz::plumbing
