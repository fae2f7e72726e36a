#include "plumbing/fuzzy_patch.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "plumbing/utf8.hpp"

namespace dz::plumbing {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLf = "\n";

constexpr double kExactConfidence = 1.0;
constexpr double kQuoteUnescapedConfidence = 0.98;
constexpr double kBackslashHalvedConfidence = 0.97;

// One line of a text: where it starts and its length without the line break.
struct LineSpan {
    std::size_t start = 0;
    std::size_t length = 0;
};

// Lines end at "\n"; a "\r" right before it belongs to the break. A final "\n" opens no
// empty line, and the empty text has none. A lone "\r" stays in its line.
std::vector<LineSpan> split_line_spans(std::string_view text) {
    std::vector<LineSpan> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
        if (found == nullptr) {
            lines.push_back({start, text.size() - start});
            break;
        }
        const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        std::size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back({start, end - start});
        start = nl + 1;
    }
    return lines;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (const LineSpan& span : split_line_spans(text)) lines.push_back(text.substr(span.start, span.length));
    return lines;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

template <class Lines>
std::string join(const Lines& lines, std::string_view separator) {
    std::size_t total = 0;
    for (const auto& line : lines) total += std::string_view(line).size() + separator.size();
    std::string out;
    out.reserve(total);
    bool first = true;
    for (const auto& line : lines) {
        if (!first) out.append(separator);
        out.append(std::string_view(line));
        first = false;
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// ---------------------------------------------------------------------------------------
// Line windows

constexpr std::uint32_t kNoLine = std::numeric_limits<std::uint32_t>::max();

// The lines of a file, each with the identifier of the old-text line it equals once both
// are trimmed, or kNoLine. Identifiers turn every window comparison into a comparison of
// two numbers, and let the search run as a linear string match over line identifiers.
class LineWindowSearch {
public:
    LineWindowSearch(std::string_view file, const std::vector<std::string_view>& old_lines)
        : file_(file), spans_(split_line_spans(file)), line_break_(contains(file, kCrLf) ? kCrLf : kLf) {
        std::unordered_map<std::string_view, std::uint32_t> ids;
        ids.reserve(old_lines.size());
        std::size_t longest = 0;
        for (std::string_view line : old_lines) {
            const std::string_view trimmed = utf8::trim(line);
            old_ids_.push_back(ids.try_emplace(trimmed, static_cast<std::uint32_t>(ids.size())).first->second);
            longest = std::max(longest, trimmed.size());
        }
        // Only a line whose trimmed length is one of the old text's can match; testing the
        // length first keeps most file lines away from the hash.
        std::vector<bool> wanted_length(longest + 1, false);
        for (const auto& [trimmed, id] : ids) wanted_length[trimmed.size()] = true;

        file_ids_.reserve(spans_.size());
        for (const LineSpan& span : spans_) {
            const std::string_view trimmed = utf8::trim(file.substr(span.start, span.length));
            std::uint32_t id = kNoLine;
            if (trimmed.size() <= longest && wanted_length[trimmed.size()]) {
                if (auto it = ids.find(trimmed); it != ids.end()) id = it->second;
            }
            file_ids_.push_back(id);
        }
    }

    bool file_uses_crlf() const { return line_break_ == kCrLf; }
    std::size_t file_line_count() const { return spans_.size(); }

    // The first window, from the top, whose lines equal old lines [from, from + count) once
    // trimmed and that `accept` takes; `accept` gets the window's first line and returns the
    // result text or none.
    template <class Accept>
    std::optional<std::string> find(std::size_t from, std::size_t count, Accept&& accept) const {
        if (count == 0 || count > file_ids_.size()) return std::nullopt;
        const std::uint32_t* pattern = old_ids_.data() + from;
        // Knuth-Morris-Pratt over line identifiers: every file line is looked at a bounded
        // number of times, so a file of identical lines costs no more than any other.
        std::vector<std::size_t> fallback(count, 0);
        for (std::size_t i = 1, k = 0; i < count; ++i) {
            while (k > 0 && pattern[i] != pattern[k]) k = fallback[k - 1];
            if (pattern[i] == pattern[k]) ++k;
            fallback[i] = k;
        }
        std::size_t matched = 0;
        for (std::size_t i = 0; i < file_ids_.size(); ++i) {
            while (matched > 0 && file_ids_[i] != pattern[matched]) matched = fallback[matched - 1];
            if (file_ids_[i] == pattern[matched]) ++matched;
            if (matched == count) {
                if (auto accepted = accept(i + 1 - count)) return accepted;
                matched = fallback[matched - 1];
            }
        }
        return std::nullopt;
    }

    // The file's own lines [first, first + count) joined with `separator`, kept when that
    // text occurs in the file.
    std::optional<std::string> window_if_present(std::size_t first, std::size_t count,
                                                 std::string_view separator) const {
        std::string joined;
        for (std::size_t i = first; i < first + count; ++i) {
            if (i > first) joined.append(separator);
            joined.append(file_.substr(spans_[i].start, spans_[i].length));
        }
        // Where the file's breaks are uniform the window occurs right where it was found;
        // only mixed line breaks need the search through the whole file.
        if (file_.compare(spans_[first].start, joined.size(), joined) == 0 || contains(file_, joined)) return joined;
        return std::nullopt;
    }

    std::string_view line_break() const { return line_break_; }

private:
    std::string_view file_;
    std::vector<LineSpan> spans_;
    std::string_view line_break_;
    std::vector<std::uint32_t> old_ids_;
    std::vector<std::uint32_t> file_ids_;
};

// ---------------------------------------------------------------------------------------
// Unified diff headers

// The path of a "--- " or "+++ " header: the text after the marker, cut at a tab, trimmed;
// `is_null` tells whether that is "/dev/null"; then one "a/" or "b/" is dropped.
std::string header_path(std::string_view line, bool& is_null) {
    std::string_view rest = line.substr(4);
    if (std::size_t tab = rest.find('\t'); tab != std::string_view::npos) rest = rest.substr(0, tab);
    rest = utf8::trim(rest);
    is_null = rest == "/dev/null";
    if (rest.size() >= 2 && (starts_with(rest, "a/") || starts_with(rest, "b/"))) rest.remove_prefix(2);
    return std::string(rest);
}

// A hunk count: the second comma-separated field of a "-12,5" or "+3,4" word; 1 when the
// word is missing or has no readable count.
std::size_t hunk_count(std::optional<std::string_view> word) {
    if (!word) return 1;
    std::string_view w = word->substr(1);
    const std::size_t comma = w.find(',');
    if (comma == std::string_view::npos) return 1;
    std::string_view field = w.substr(comma + 1);
    if (std::size_t next = field.find(','); next != std::string_view::npos) field = field.substr(0, next);
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return 1;
    std::size_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return 1;
        const std::size_t digit = static_cast<std::size_t>(c - '0');
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return 1;
        value = value * 10 + digit;
    }
    return value;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

// =======================================================================================
// Escape drift

namespace fuzzy_patch {

std::string strip_quote_escapes(std::string_view text) {
    auto unescape = [](std::string_view in, char quote) {
        std::string out;
        out.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == quote) {
                out.push_back(quote);
                ++i;
            } else {
                out.push_back(in[i]);
            }
        }
        return out;
    };
    return unescape(unescape(text, '"'), '\'');
}

std::string halve_even_backslash_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == '\\') ++run;
        out.append(run % 2 == 0 ? run / 2 : run, '\\');
        i += run;
    }
    return out;
}

bool has_even_backslash_run(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == '\\') ++run;
        if (run % 2 == 0) return true;
        i += run;
    }
    return false;
}

Result<EscapeDriftCorrection> maybe_correct_escape_drift(std::string_view old_string, std::string_view new_string,
                                                         std::string_view file_content) {
    static constexpr std::string_view kQuoteAndBackslashAmbiguous =
        "AmbiguousEscapeDriftError: old_string matches after quote+backslash unescape, but new_string contains "
        "backslashes that cannot be safely disambiguated";
    static constexpr std::string_view kHalvingAmbiguous =
        "AmbiguousEscapeDriftError: old_string matches after backslash-run halving, but new_string contains "
        "backslashes that cannot be safely disambiguated";
    auto unchanged = [&] { return EscapeDriftCorrection{std::string(old_string), std::string(new_string), std::nullopt}; };
    auto occurs = [&](std::string_view t) { return contains(file_content, t); };
    auto has_backslash = [](std::string_view t) { return t.find('\\') != std::string_view::npos; };

    if (old_string.empty() || occurs(old_string)) return unchanged();

    const std::string quoted = strip_quote_escapes(old_string);
    if (quoted != old_string) {
        const bool quoted_occurs = occurs(quoted);
        if (has_even_backslash_run(quoted)) {
            std::string halved = halve_even_backslash_runs(quoted);
            if (occurs(halved)) {
                std::string new_unquoted = strip_quote_escapes(new_string);
                if (has_backslash(new_unquoted)) return std::unexpected(Error::text(std::string(kQuoteAndBackslashAmbiguous)));
                return EscapeDriftCorrection{std::move(halved), std::move(new_unquoted), "quote_and_backslash_unescape"};
            }
        }
        if (quoted_occurs) return EscapeDriftCorrection{quoted, strip_quote_escapes(new_string), "quote_unescape"};
    }

    if (has_even_backslash_run(old_string)) {
        std::string halved = halve_even_backslash_runs(old_string);
        if (occurs(halved)) {
            if (has_backslash(new_string)) return std::unexpected(Error::text(std::string(kHalvingAmbiguous)));
            return EscapeDriftCorrection{std::move(halved), std::string(new_string), "backslash_halving"};
        }
    }
    return unchanged();
}

// =======================================================================================
// Healing ladder

std::optional<HealedMatch> heal_fuzzy_patch(std::string_view file_content, std::string_view old_text) {
    if (file_content.empty() || old_text.empty()) return std::nullopt;
    if (contains(file_content, old_text)) return HealedMatch{std::string(old_text), kExactConfidence};

    std::string quoted = strip_quote_escapes(old_text);
    const bool quotes_changed = quoted != old_text;
    if (quotes_changed && contains(file_content, quoted)) return HealedMatch{std::move(quoted), kQuoteUnescapedConfidence};
    if (has_even_backslash_run(quoted)) {
        std::string halved = halve_even_backslash_runs(quoted);
        if (contains(file_content, halved)) return HealedMatch{std::move(halved), kBackslashHalvedConfidence};
    }

    // The line windows use the old text as given, not its unescaped forms.
    const std::vector<std::string_view> old_lines = split_lines(old_text);
    const LineWindowSearch search(file_content, old_lines);

    // Rung 4, the whole old text, is tried before rung 5 although its confidence is lower:
    // a window that needs no trimming of blank edge lines is the more literal reading.
    if (auto window = search.find(0, old_lines.size(), [&](std::size_t first) {
            return search.window_if_present(first, old_lines.size(), search.line_break());
        })) {
        return HealedMatch{std::move(*window), kIndentHealedConfidence};
    }

    std::size_t from = 0;
    std::size_t to = old_lines.size();
    while (from < to && utf8::is_blank(old_lines[from])) ++from;
    while (to > from && utf8::is_blank(old_lines[to - 1])) --to;
    if (from == to) return std::nullopt;
    const std::size_t count = to - from;
    if (auto window = search.find(from, count, [&](std::size_t first) -> std::optional<std::string> {
            if (auto joined = search.window_if_present(first, count, search.line_break())) return joined;
            if (search.file_uses_crlf()) return search.window_if_present(first, count, kLf);
            return std::nullopt;
        })) {
        return HealedMatch{std::move(*window), kEdgeTrimmedConfidence};
    }
    return std::nullopt;
}

std::string replace_first_occurrence(std::string_view text, std::string_view what, std::string_view with) {
    const std::size_t at = text.find(what);
    if (at == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() - what.size() + with.size());
    out.append(text.substr(0, at));
    out.append(with);
    out.append(text.substr(at + what.size()));
    return out;
}

} // namespace fuzzy_patch

// =======================================================================================
// Patch texts

std::vector<FilePatch> DeterministicPatchEngine::parse(std::string_view patch) {
    if (contains(patch, "*** Begin Patch") || contains(patch, "*** Update File:") || contains(patch, "*** Add File:")) {
        return parse_v4a(patch);
    }
    return parse_unified(patch);
}

std::vector<FilePatch> DeterministicPatchEngine::parse_v4a(std::string_view patch) {
    struct Header {
        std::string_view marker;
        PatchOp op;
    };
    static constexpr Header kHeaders[] = {
        {"*** Update File:", PatchOp::Update},
        {"*** File:", PatchOp::Update},
        {"*** Add File:", PatchOp::Add},
        {"*** Delete File:", PatchOp::Delete},
    };

    std::vector<FilePatch> files;
    std::optional<FilePatch> open;
    Hunk hunk;
    std::vector<std::string> add_lines;

    auto close = [&] {
        if (!hunk.empty()) {
            if (open) open->hunks.push_back(std::move(hunk));
            hunk.clear();
        }
        if (open && !open->path.empty()) {
            if (open->op == PatchOp::Add) {
                open->content = add_lines.empty() ? std::string() : join(add_lines, kLf) + "\n";
            }
            files.push_back(std::move(*open));
        }
        open.reset();
        add_lines.clear();
    };

    for (std::string_view line : split_lines(patch)) {
        const std::string_view trimmed = utf8::trim(line);
        if (trimmed == "*** End Patch") {
            close();
            continue;
        }
        if (trimmed == "*** Begin Patch") continue;
        bool header = false;
        for (const Header& h : kHeaders) {
            if (starts_with(trimmed, h.marker)) {
                close();
                open = FilePatch{std::string(utf8::trim(trimmed.substr(h.marker.size()))), h.op, {}, std::nullopt};
                header = true;
                break;
            }
        }
        if (header) continue;
        if (starts_with(trimmed, "@@")) {
            if (!hunk.empty()) {
                if (open) open->hunks.push_back(std::move(hunk));
                hunk.clear();
            }
            continue;
        }
        if (!open) continue;
        if (open->op == PatchOp::Update) {
            if (line.empty()) continue;
            const char kind = line.front();
            if (kind == ' ' || kind == '+' || kind == '-') hunk.push_back({std::string(line.substr(1)), kind});
        } else if (open->op == PatchOp::Add) {
            add_lines.emplace_back(starts_with(line, "+") ? line.substr(1) : line);
        }
    }
    close();
    return files;
}

std::vector<FilePatch> DeterministicPatchEngine::parse_unified(std::string_view patch) {
    std::vector<FilePatch> files;
    std::string old_path;
    bool old_is_null = false;
    std::string new_path;
    PatchOp op = PatchOp::Update;
    std::size_t old_left = 0;
    std::size_t new_left = 0;
    Hunk hunk;
    std::vector<Hunk> hunks;

    auto close = [&] {
        if (!hunk.empty()) {
            hunks.push_back(std::move(hunk));
            hunk.clear();
        }
        const bool keep = !new_path.empty() && !(hunks.empty() && op == PatchOp::Update);
        if (keep) {
            FilePatch file{new_path, op, std::move(hunks), std::nullopt};
            if (op == PatchOp::Add) {
                std::vector<std::string_view> added;
                for (const Hunk& h : file.hunks) {
                    for (const HunkLine& l : h) {
                        if (l.kind == '+') added.push_back(l.text);
                    }
                }
                file.content = added.empty() ? std::string() : join(added, kLf) + "\n";
            }
            files.push_back(std::move(file));
            new_path.clear();
        }
        hunks.clear();
    };
    auto count_down = [](std::size_t& left) {
        if (left > 0) --left;
    };

    for (std::string_view line : split_lines(patch)) {
        if (old_left == 0 && new_left == 0 && line.size() >= 4) {
            if (starts_with(line, "--- ")) {
                close();
                old_path = header_path(line, old_is_null);
                continue;
            }
            if (starts_with(line, "+++ ")) {
                bool new_is_null = false;
                std::string path = header_path(line, new_is_null);
                if (new_is_null) {
                    new_path = old_path;
                    op = old_is_null ? PatchOp::Add : PatchOp::Delete;
                } else {
                    new_path = std::move(path);
                    op = old_is_null ? PatchOp::Add : PatchOp::Update;
                }
                continue;
            }
        }
        if (line.size() >= 3 && starts_with(line, "@@ ")) {
            if (!hunk.empty()) {
                hunks.push_back(std::move(hunk));
                hunk.clear();
            }
            std::string_view ranges = line.substr(3);
            if (std::size_t end = ranges.find("@@"); end != std::string_view::npos) ranges = ranges.substr(0, end);
            std::optional<std::string_view> old_word;
            std::optional<std::string_view> new_word;
            std::size_t i = 0;
            while (i < ranges.size()) {
                while (i < ranges.size() && is_ascii_space(ranges[i])) ++i;
                std::size_t start = i;
                while (i < ranges.size() && !is_ascii_space(ranges[i])) ++i;
                if (start == i) break;
                const std::string_view word = ranges.substr(start, i - start);
                if (!old_word && word.front() == '-') old_word = word;
                if (!new_word && word.front() == '+') new_word = word;
            }
            old_left = hunk_count(old_word);
            new_left = hunk_count(new_word);
            continue;
        }
        if (new_path.empty() || line.empty()) continue;
        switch (line.front()) {
        case '-':
            hunk.push_back({std::string(line.substr(1)), '-'});
            count_down(old_left);
            break;
        case '+':
            hunk.push_back({std::string(line.substr(1)), '+'});
            count_down(new_left);
            break;
        case ' ':
            hunk.push_back({std::string(line.substr(1)), ' '});
            count_down(old_left);
            count_down(new_left);
            break;
        default:
            break;
        }
    }
    close();
    return files;
}

Result<std::string> DeterministicPatchEngine::apply_hunks(std::string_view content, const std::vector<Hunk>& hunks) {
    std::string current(content);
    for (std::size_t n = 0; n < hunks.size(); ++n) {
        std::vector<std::string_view> old_side;
        std::vector<std::string_view> new_side;
        for (const HunkLine& line : hunks[n]) {
            if (line.kind == ' ' || line.kind == '-') old_side.push_back(line.text);
            if (line.kind == ' ' || line.kind == '+') new_side.push_back(line.text);
        }
        if (old_side.empty()) {
            if (!current.empty()) {
                return std::unexpected(
                    Error::text(fmt::format("Hunk #{} contains pure additions without context anchors", n + 1)));
            }
            current = join(new_side, kLf);
            continue;
        }
        const std::string old_text = join(old_side, kLf);
        auto healed = fuzzy_patch::heal_fuzzy_patch(current, old_text);
        if (!healed) return std::unexpected(Error::text(fmt::format("Hunk #{} failed to match in target file", n + 1)));
        const std::string_view line_break = contains(healed->text, kCrLf) ? kCrLf : kLf;
        current = fuzzy_patch::replace_first_occurrence(current, healed->text, join(new_side, line_break));
    }
    return current;
}

} // namespace dz::plumbing
