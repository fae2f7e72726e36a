#pragma once
// JSON value trees (nlohmann::json) read with the strict reader and written with the
// engine's writer. In a value tree a repeated key replaces the earlier value.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

} // namespace dz::plumbing::json
