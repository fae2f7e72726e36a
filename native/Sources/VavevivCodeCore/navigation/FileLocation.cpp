/*
 * Reads a file location out of printed text and writes its numbers back as a suffix. The parser
 * tries three readers in turn; the first two answer none when their form does not fit, and the
 * colon reader accepts whatever is left, so parsing cannot fail. The readers share one splitter
 * and one strict number check. A bad line number rejects the form, while a bad column is just left
 * out.
 */
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/navigation/FileLocation.hpp"

#include <charconv>
#include <vector>

namespace vaveviv::core {

std::optional<std::int64_t> positiveInteger(std::string_view piece) {
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading "+". Only
    // one is removed, so "+-5" then fails the digit check.
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) return std::nullopt;
    for (const char c : piece)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Digits too large for 64 bits end here as an error, so they give none and not a clamped
    // number.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (negative || value < 1) return std::nullopt;
    return value;
}

namespace {

// The pieces between separators; empty pieces are kept only when asked.
template <typename IsSeparator>
std::vector<std::string_view> split(std::string_view text, IsSeparator isSeparator,
                                    bool keepEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The index runs one past the last character so that the end of the text closes the final
    // piece. With keepEmpty, an empty text therefore gives one empty piece.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSeparator(text[i])) continue;
        if (keepEmpty || i > start) pieces.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return pieces;
}


std::optional<FileLocation> anchorForm(std::string_view text) {
    std::size_t at = 0;
    // A "#" without an "L" after it belongs to the path: in "a#b.rs#L4" the first one is passed
    // over and the path is "a#b.rs".
    while ((at = text.find('#', at)) != std::string_view::npos) {
        if (at + 1 < text.size() && (text[at + 1] == 'L' || text[at + 1] == 'l')) break;
        ++at;
    }
    if (at == std::string_view::npos) return std::nullopt;
    auto anchor = text.substr(at + 2);
    // A range keeps only its start.
    const auto range = split(
        anchor, [](char c) { return c == '-'; }, false);
    if (!range.empty()) anchor = range.front();
    const auto parts = split(
        anchor, [](char c) { return c == 'C' || c == 'c'; }, false);
    if (parts.empty()) return std::nullopt;
    const auto line = positiveInteger(parts[0]);
    if (!line) return std::nullopt;
    return FileLocation{std::string(text.substr(0, at)), line,
                        parts.size() > 1 ? positiveInteger(parts[1]) : std::nullopt};
}

std::optional<FileLocation> parenthesisedForm(std::string_view text) {
    if (!text.ends_with(')')) return std::nullopt;
    const auto open = text.rfind('(');
    // A "(" at the very start would leave no path, so the form does not apply.
    if (open == std::string_view::npos || open == 0) return std::nullopt;
    const auto inner = text.substr(open + 1, text.size() - 1 - (open + 1));
    const auto parts = split(
        inner, [](char c) { return c == ','; }, false);
    if (parts.empty()) return std::nullopt;
    const auto line = positiveInteger(trimSpacesAndTabs(parts[0]));
    if (!line) return std::nullopt;
    return FileLocation{std::string(text.substr(0, open)), line,
                        parts.size() > 1 ? positiveInteger(trimSpacesAndTabs(parts[1]))
                                         : std::nullopt};
}

FileLocation colonForm(std::string_view text) {
    // Empty pieces are kept so that the line stays in second place: "file.rs::10" has an empty
    // line piece, and the whole text becomes the path. Pieces after the third are ignored, so
    // "file.rs:42:10: error" still gives 42 and 10.
    const auto parts = split(
        text, [](char c) { return c == ':'; }, true);
    if (parts.size() < 2) return {std::string(text), std::nullopt, std::nullopt};
    const auto line = positiveInteger(parts[1]);
    if (!line) return {std::string(text), std::nullopt, std::nullopt};
    return {std::string(parts[0]), line,
            parts.size() > 2 ? positiveInteger(parts[2]) : std::nullopt};
}

} // namespace

FileLocation parseFileLineCol(std::string_view text) {
    if (auto location = anchorForm(text)) return std::move(*location);
    if (auto location = parenthesisedForm(text)) return std::move(*location);
    return colonForm(text);
}

std::string fileLocationSuffix(const FileLocation& location) {
    // A column without a line is not written, since it would read back as a line.
    if (!location.line) return {};
    auto suffix = ":" + std::to_string(*location.line);
    if (location.column) suffix += ":" + std::to_string(*location.column);
    return suffix;
}

} // namespace vaveviv::core
