#pragma once
// JSON value trees (nlohmann::json) read with the strict reader and written with the
// engine's writer. In a value tree a repeated key replaces the earlier value.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plumbing/json/codec.hpp"
#include "plumbing/json/reader.hpp"
#include "plumbing/json/writer.hpp"

namespace dz::plumbing::json {

// Reads one complete JSON text into a value tree.
std::expected<nlohmann::json, JsonError> parse_value(std::string_view text);
// Reads the value at the reader's position.
std::expected<nlohmann::json, JsonError> read_value(Reader& reader);

std::string to_compact(const nlohmann::json& v);
std::string to_indented(const nlohmann::json& v);

// "map", "sequence", "null", "boolean `true`", "integer `5`", ... for error messages about a
// value already in a tree.
std::string describe_value(const nlohmann::json& v);

// A record as a value tree (its object keys then sort in byte order).
template <class T>
nlohmann::json to_value(const T& v) {
    auto parsed = parse_value(to_compact(v));
    return parsed ? std::move(*parsed) : nlohmann::json();
}

// Reads a T from a value tree, by the same rules as from text.
template <class T>
std::expected<T, JsonError> from_value(const nlohmann::json& v) {
    return read_record<T>(to_compact(v));
}

} // namespace dz::plumbing::json
