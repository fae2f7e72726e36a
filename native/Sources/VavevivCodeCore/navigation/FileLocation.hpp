#pragma once
// File locations as tools print them: "file.rs:42:10", "file.rs#L42C10" (a web anchor, whose
// range keeps only its start) and "file.rs(42,10)" (a compiler position). The omnibar searches
// for the path alone and carries the line and column to its rows; opening a chosen row reads
// the same text back. Pure; the caller trims.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vaveviv::core {

struct FileLocation {
    std::string path;
    std::optional<std::int64_t> line; // at least 1 when present
    std::optional<std::int64_t> column; // at least 1, and only together with a line
    friend bool operator==(const FileLocation&, const FileLocation&) = default;
};

// The anchor form is tried first, then the parenthesised one, then the colon one; a form that
// does not apply hands the whole text on. Without a line the path is the whole text. Numbers
// are an optional sign and ASCII digits within 64 bits; a value below 1 counts as none.
FileLocation parseFileLineCol(std::string_view text);

// A whole piece as a number of at least 1: one optional "+" or "-", then ASCII digits within
// 64 bits and nothing else (no spaces). Anything else, and a value below 1, gives none.
std::optional<std::int64_t> positiveInteger(std::string_view piece);

// ":line" or ":line:column" for a location's numbers; empty without a line.
std::string fileLocationSuffix(const FileLocation& location);

} // namespace vaveviv::core
