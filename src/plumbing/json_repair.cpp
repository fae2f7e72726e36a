/*
 * Recovers usable JSON from text that is damaged, repeated or still arriving in pieces.
 * extract_json_roots cuts a text into bracketed segments and lets the strict parser judge each
 * one; the argument normaliser and the streaming merge both build on it to recognise repeated
 * objects. repair_json_string works separately, rewriting a single text in one pass with a stack
 * of pending closers. No state is kept between calls: streaming callers hold the accumulated text
 * and pass it in again.
 */
#include "plumbing/json_repair.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "plumbing/utf8.hpp"
#include "plumbing/json/value.hpp"

namespace dz::plumbing {

namespace {

bool is_root_separator(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Index of the bracket that closes the one at `open`, or npos when the text ends first.
// Brackets of both kinds count towards one depth; whether the segment really is JSON is
// settled by parsing it afterwards.
std::size_t find_root_end(std::string_view text, std::size_t open) {
    // `open` must be the index of a bracket, so depth is 1 after the first step and can only
    // return to 0 at its closer. In `{"a":"}"}x` the brace at index 6 is inside a string and is
    // passed over, and the result is 8.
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

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // `from` must not be empty: an empty match is found at every position and the loop would not
    // end. Moving past the inserted text keeps a replacement from being searched again.
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// The first character at or after `pos` that is not Unicode white space, or the end.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const auto step = utf8::decode_at(text, pos);
        // An invalid UTF-8 byte ends the run like any visible character.
        if (!step.valid || !utf8::is_white_space(step.code_point)) break;
        pos += step.length;
    }
    return pos;
}

} // namespace

// Separators before a root are dropped, while everything that is not a root is gathered in `rest`,
// so callers can tell a pure sequence of roots from one with other text. For `{"a":1} x [2]` the
// roots are `{"a":1}` and `[2]`, and `rest` is "x ".
JsonRoots extract_json_roots(std::string_view text) {
    JsonRoots out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_root_separator(text[pos])) ++pos;
        if (pos >= text.size()) break;
        if (text[pos] == '{' || text[pos] == '[') {
            const std::size_t end = find_root_end(text, pos);
            // An unclosed bracket takes all the remaining text with it; roots found earlier are
            // kept.
            if (end == std::string_view::npos) {
                out.rest.append(text.substr(pos));
                break;
            }
            const auto candidate = text.substr(pos, end - pos + 1);
            // A balanced segment that fails to parse goes to `rest` whole, and the brackets nested
            // in it are not tried as roots.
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

std::string repair_json_string(std::string_view text) {
    const auto trimmed = utf8::trim(text);
    // Valid text leaves here with only its outer white space trimmed, so the replacements below
    // cannot alter a string such as "x: True" in good input.
    if (json::parse_value(trimmed)) return std::string(trimmed);

    std::string source(trimmed);
    // The capitalised literals of Python, only where they follow a colon; inside strings too,
    // as the model meant them.
    replace_all(source, ": True", ": true");
    replace_all(source, ":True", ": true");
    replace_all(source, ": False", ": false");
    replace_all(source, ":False", ": false");
    replace_all(source, ": None", ": null");
    replace_all(source, ":None", ": null");
    // Single quotes are taken as delimiters only if the text has no double quote at all; otherwise
    // they may be apostrophes inside strings.
    if (source.find('"') == std::string::npos && source.find('\'') != std::string::npos) {
        for (char& c : source) {
            if (c == '\'') c = '"';
        }
    }

    std::string out;
    out.reserve(source.size() + 8);
    // Closers still owed, innermost last. `{"a":[1,2` leaves "}]" here, which is appended in
    // reverse to give `{"a":[1,2]}`.
    std::string closers;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (in_string) {
            out.push_back(c);
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            out.push_back(c);
            break;
        case '{': closers.push_back('}'); out.push_back(c); break;
        case '[': closers.push_back(']'); out.push_back(c); break;
        case '}':
        case ']':
            // A closer of the other kind is kept as written and leaves the stack alone.
            if (!closers.empty() && closers.back() == c) closers.pop_back();
            out.push_back(c);
            break;
        case ',': {
            const std::size_t next = skip_white_space(source, i + 1);
            // A comma is dropped when only white space separates it from a closer or the end of
            // the text: `[1, ]` becomes `[1 ]`, and `{"a":1,` becomes `{"a":1}`.
            const bool dangling = next >= source.size() || source[next] == '}' || source[next] == ']';
            if (!dangling) out.push_back(c);
            break;
        }
        default: out.push_back(c);
        }
    }
    // The open string has to be ended before the closers are added, or they would become part of
    // its text.
    if (in_string) {
        // A cut right after a backslash would escape the closing quote.
        if (escaped) out.push_back('\\');
        out.push_back('"');
    }
    out.append(closers.rbegin(), closers.rend());
    return out;
}

// Blank arguments count as an empty object, and a single valid object is returned as written,
// without reformatting. `source` is used only to word the errors.
Result<std::string> normalize_completed_tool_call_arguments(std::string_view arguments, std::string_view source) {
    const auto trimmed = utf8::trim(arguments);
    if (trimmed.empty()) return std::string("{}");

    if (auto value = json::parse_value(trimmed)) {
        if (value->is_object()) return std::string(trimmed);
        return std::unexpected(Error::text(fmt::format("{} returned non-object tool arguments", source)));
    }

    auto split = extract_json_roots(trimmed);
    if (split.roots.size() < 2 || !utf8::trim(split.rest).empty()) {
        return std::unexpected(Error::text(fmt::format("{} returned invalid tool arguments", source)));
    }
    const auto& first = split.roots.front();
    // Starting from is_object means that repeated arrays are refused too. Trees are compared, not
    // text, so spacing and key order do not matter: `{"a":1} {"a": 1}` yields `{"a":1}`.
    bool all_same = first.is_object();
    for (const auto& root : split.roots) all_same = all_same && root == first;
    if (all_same) return json::to_compact(first);
    return std::unexpected(Error::text(
        fmt::format("{} returned {} conflicting concatenated JSON payloads", source, split.roots.size())));
}

std::string accumulate_streaming_tool_name(std::string_view collected, std::string_view fragment) {
    if (fragment.empty()) return std::string(collected);
    // A fragment that starts with the collected name is taken as the whole name so far and
    // replaces it; others are appended. After "read", both "read_file" and "_file" give
    // "read_file", and a second "read" changes nothing.
    if (collected.empty() || fragment.starts_with(collected)) return std::string(fragment);
    std::string name(collected);
    name.append(fragment);
    return name;
}

namespace {

// The one JSON object a text holds, with nothing but white space around it.
std::optional<nlohmann::json> sole_root(std::string_view text) {
    auto split = extract_json_roots(text);
    // An array root passes as well, so the caller checks for an object itself.
    if (split.roots.size() != 1 || !utf8::trim(split.rest).empty()) return std::nullopt;
    return std::move(split.roots.front());
}

// Whether a chunk only repeats the finished object collected so far.
bool repeats_finished_object(std::string_view accumulated, std::string_view chunk) {
    // This cheap test spares parsing the accumulated text for every chunk while the object is
    // still unfinished.
    if (!utf8::trim_end(accumulated).ends_with('}')) return false;
    auto finished = sole_root(accumulated);
    if (!finished || !finished->is_object()) return false;
    auto repeated = sole_root(chunk);
    return repeated && *repeated == *finished;
}

} // namespace

// Accepts chunks that are either new pieces or the full text so far, and returns what the chunk
// added, empty for a repeat. The returned view points into `chunk`, never into `accumulated`, so
// it stays usable only as long as the chunk's bytes do.
std::string_view merge_streaming_arguments(std::string& accumulated, std::string_view chunk) {
    if (chunk.empty() || chunk == accumulated) return {};
    // A lone `{}` acts as a placeholder: appending `{"a":1}` to it would leave two roots, so the
    // chunk replaces it.
    if (accumulated.empty() || (utf8::trim(accumulated) == "{}" && utf8::trim_start(chunk).starts_with('{'))) {
        accumulated.assign(chunk);
        return chunk;
    }
    // With `{"a"` collected, the chunk `{"a":1}` adds and returns only `:1}`.
    if (chunk.size() > accumulated.size() && chunk.starts_with(accumulated)) {
        // Same result as taking the chunk: it begins with what is already there.
        auto tail = chunk.substr(accumulated.size());
        accumulated.append(tail);
        return tail;
    }
    // Catches a repeat that differs in layout, such as `{ "a": 1 }` after `{"a":1}`, which the
    // text comparisons above let through.
    if (repeats_finished_object(accumulated, chunk)) return {};
    accumulated.append(chunk);
    return chunk;
}

StreamingArgumentsDelta compute_streaming_arguments_delta(std::string_view accumulated, std::string_view chunk) {
    StreamingArgumentsDelta out;
    out.accumulated.assign(accumulated);
    // The merge works on the copy in `out`, so the caller's text stays as it was, and the delta is
    // copied out of the chunk.
    out.delta.assign(merge_streaming_arguments(out.accumulated, chunk));
    return out;
}

} // namespace dz::plumbing
