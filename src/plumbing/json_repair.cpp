#include "plumbing/json_repair.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "plumbing/json/value.hpp"

namespace dz::plumbing {

namespace {

// TODO(utf8): use the shared UTF-8 helper's White_Space trim once it is in the tree.
// Decodes one well-formed UTF-8 sequence at `pos`; nullopt for anything malformed, which
// then never counts as white space.
std::optional<char32_t> decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    std::size_t n = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07;
    else return std::nullopt;
    if (pos + n > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    length = n;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        auto c = decode_at(s, begin, len);
        if (!c || !is_white_space(*c)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len = 0;
        auto c = decode_at(s, start, len);
        if (!c || start + len != end || !is_white_space(*c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool is_root_separator(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Index of the bracket that closes the one at `open`, or npos when the text ends first.
// Brackets of both kinds count towards one depth; whether the segment really is JSON is
// settled by parsing it afterwards.
std::size_t find_root_end(std::string_view text, std::size_t open) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') {
            if (--depth == 0) return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

JsonRoots extract_json_roots(std::string_view text) {
    JsonRoots out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_root_separator(text[pos])) ++pos;
        if (pos >= text.size()) break;
        if (text[pos] == '{' || text[pos] == '[') {
            const std::size_t end = find_root_end(text, pos);
            if (end == std::string_view::npos) {
                out.rest.append(text.substr(pos));
                break;
            }
            const auto candidate = text.substr(pos, end - pos + 1);
            if (auto value = json::parse_value(candidate)) out.roots.push_back(std::move(*value));
            else out.rest.append(candidate);
            pos = end + 1;
            continue;
        }
        const std::size_t next = text.find_first_of("{[", pos);
        const std::size_t stop = next == std::string_view::npos ? text.size() : next;
        out.rest.append(text.substr(pos, stop - pos));
        pos = stop;
    }
    return out;
}

Result<std::string> normalize_completed_tool_call_arguments(std::string_view arguments, std::string_view source) {
    const auto trimmed = trim_white_space(arguments);
    if (trimmed.empty()) return std::string("{}");

    if (auto value = json::parse_value(trimmed)) {
        if (value->is_object()) return std::string(trimmed);
        return std::unexpected(Error::text(fmt::format("{} returned non-object tool arguments", source)));
    }

    auto split = extract_json_roots(trimmed);
    if (split.roots.size() < 2 || !trim_white_space(split.rest).empty()) {
        return std::unexpected(Error::text(fmt::format("{} returned invalid tool arguments", source)));
    }
    const auto& first = split.roots.front();
    bool all_same = first.is_object();
    for (const auto& root : split.roots) all_same = all_same && root == first;
    if (all_same) return json::to_compact(first);
    return std::unexpected(Error::text(
        fmt::format("{} returned {} conflicting concatenated JSON payloads", source, split.roots.size())));
}

} // namespace dz::plumbing
