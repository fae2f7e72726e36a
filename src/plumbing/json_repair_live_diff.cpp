#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json_repair.hpp"

namespace dz::plumbing {

namespace {

constexpr std::size_t kPreviewLinesPerSide = 24;
constexpr std::string_view kNoPathName = "workspace_edit";

// The keys of the live preview, in the order each list is tried: the path, a streamed diff,
// the old text and the new text.
constexpr std::array<std::string_view, 18> kPreviewKeys = {
    "Path", "path", "file_path", "TargetFile", "target_file",
    "diff", "patch", "patchText",
    "Target", "target", "TargetContent", "old_string",
    "Replacement", "replacement", "ReplacementContent", "new_string", "Content", "content",
};
constexpr std::size_t kPathKeys = 0;
constexpr std::size_t kDiffKeys = 5;
constexpr std::size_t kOldKeys = 8;
constexpr std::size_t kNewKeys = 12;

constexpr std::size_t kNotFound = std::string_view::npos;

// The first position of `"key"` for each key, found in one pass. Every occurrence begins at
// a double quote, so the pass hops from quote to quote with memchr and compares only keys
// whose first letter follows the quote: argument texts of a streamed write can be megabytes
// long and are searched for many keys on every progress update.
void find_quoted_keys(std::string_view text, std::span<const std::string_view> keys, std::span<std::size_t> first) {
    std::array<std::uint64_t, 256> starting_with{};
    std::size_t missing = 0;
    for (std::size_t k = 0; k < keys.size() && k < 64; ++k) {
        first[k] = kNotFound;
        if (keys[k].empty()) continue;
        starting_with[static_cast<unsigned char>(keys[k].front())] |= std::uint64_t{1} << k;
        ++missing;
    }
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    while (missing > 0 && at < end) {
        const void* hit = std::memchr(at, '"', static_cast<std::size_t>(end - at));
        if (hit == nullptr) break;
        const char* quote = static_cast<const char*>(hit);
        at = quote + 1;
        if (at >= end) break;
        std::uint64_t candidates = starting_with[static_cast<unsigned char>(*at)];
        while (candidates != 0) {
            const auto k = static_cast<std::size_t>(std::countr_zero(candidates));
            candidates &= candidates - 1;
            const std::string_view key = keys[k];
            const std::size_t rest = static_cast<std::size_t>(end - quote);
            if (first[k] == kNotFound && rest >= key.size() + 2 && quote[key.size() + 1] == '"' &&
                std::memcmp(quote + 1, key.data(), key.size()) == 0) {
                first[k] = static_cast<std::size_t>(quote - begin);
                --missing;
            }
        }
    }
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes the string that starts right after an opening quote at `pos`. Returns the text and
// whether it was closed (or cut short on purpose by the line limit, which counts as closed
// only when something was decoded: a cut value is never empty).
std::optional<std::string> decode_partial_string(std::string_view text, std::size_t pos,
                                                 std::optional<std::size_t> max_line_feeds) {
    std::string out;
    std::size_t line_feeds = 0;
    while (pos < text.size()) {
        // Copy the run of plain bytes at once.
        std::size_t run = pos;
        while (run < text.size() && text[run] != '"' && text[run] != '\\' && text[run] != '\n') ++run;
        out.append(text.substr(pos, run - pos));
        pos = run;
        if (pos >= text.size()) break;
        const char c = text[pos];
        if (c == '"') return out;
        char decoded = c;
        if (c == '\\') {
            if (pos + 1 >= text.size()) break;  // a lone backslash at the end stops decoding
            const char e = text[pos + 1];
            switch (e) {
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            default: decoded = e; break;  // \" \/ \\ and any other escaped character
            }
            pos += 2;
        } else {
            pos += 1;  // a raw line feed inside the string, kept as it is
        }
        out.push_back(decoded);
        if (decoded == '\n' && max_line_feeds && ++line_feeds >= *max_line_feeds) return out;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The lines of a text as the preview cuts them: at line feeds, a carriage return before a
// line feed dropped, no empty last line after a final line feed; at most `limit` of them.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < limit) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// The value of the first key in list order whose first occurrence is followed by a string.
std::optional<std::string> value_of_first_key(std::string_view text, std::span<const std::string_view> keys,
                                              std::span<const std::size_t> first,
                                              std::optional<std::size_t> max_line_feeds) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (first[k] == kNotFound) continue;
        std::size_t pos = first[k] + keys[k].size() + 2;
        while (pos < text.size() && is_json_space(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != ':') continue;
        ++pos;
        while (pos < text.size() && is_json_space(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != '"') continue;
        if (auto value = decode_partial_string(text, pos + 1, max_line_feeds)) return value;
    }
    return std::nullopt;
}

bool is_editing_tool(std::string_view name) {
    const std::string lower = ascii_lower(name);
    for (std::string_view word : {"edit", "replace", "write", "patch"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

} // namespace

std::optional<std::string> partial_json_string_value(std::string_view text,
                                                     std::initializer_list<std::string_view> keys,
                                                     std::optional<std::size_t> max_line_feeds) {
    std::array<std::size_t, 64> first{};
    const std::span<const std::string_view> key_list(keys.begin(), std::min<std::size_t>(keys.size(), 64));
    find_quoted_keys(text, key_list, first);
    return value_of_first_key(text, key_list, std::span<const std::size_t>(first.data(), key_list.size()),
                              max_line_feeds);
}

std::optional<LiveDiff> synthesize_streaming_tool_diff(std::string_view tool_name, std::string_view partial_arguments) {
    if (!is_editing_tool(tool_name)) return std::nullopt;
    // One pass finds every key the preview may use.
    std::array<std::size_t, kPreviewKeys.size()> first{};
    find_quoted_keys(partial_arguments, kPreviewKeys, first);
    auto lookup = [&](std::size_t from, std::size_t count, std::optional<std::size_t> max_line_feeds) {
        return value_of_first_key(partial_arguments, std::span(kPreviewKeys).subspan(from, count),
                                  std::span<const std::size_t>(first).subspan(from, count), max_line_feeds);
    };
    auto path = lookup(kPathKeys, 5, std::nullopt);

    if (auto diff = lookup(kDiffKeys, 3, std::nullopt)) {
        if (diff->find('\n') != std::string::npos || diff->starts_with('+') || diff->starts_with('-')) {
            return LiveDiff{std::move(path), std::move(*diff)};
        }
    }

    const auto old_text = lookup(kOldKeys, 4, kPreviewLinesPerSide);
    const auto new_text = lookup(kNewKeys, 6, kPreviewLinesPerSide);
    if (!old_text && !new_text) return std::nullopt;

    const std::string_view name = path ? std::string_view(*path) : kNoPathName;
    std::string out;
    out.append("--- a/").append(name).append("\n+++ b/").append(name).append("\n@@ live streaming edit @@");
    std::size_t changed = 0;
    for (char sign : {'-', '+'}) {
        const auto& side = sign == '-' ? old_text : new_text;
        if (!side) continue;
        for (std::string_view line : first_lines(*side, kPreviewLinesPerSide)) {
            out.append("\n").push_back(sign);
            out.append(line);
            ++changed;
        }
    }
    if (changed == 0) return std::nullopt;
    return LiveDiff{std::move(path), std::move(out)};
}

} // namespace dz::plumbing
