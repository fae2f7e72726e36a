#pragma once
// Reading members of a value tree whose shape is not guaranteed (provider answers, tool
// schemas): every accessor gives null or none instead of throwing or asserting when the
// value has another kind or lacks the member.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::plumbing::json {

// The member `key` of an object; null when the value is not an object or has no such member.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);
nlohmann::json* member(nlohmann::json& value, std::string_view key);

// The value reached through nested members; null where a step is missing.
const nlohmann::json* member_path(const nlohmann::json& value, std::initializer_list<std::string_view> path);

// The text of a string value; null for a missing value or another kind.
const std::string* string_of(const nlohmann::json* value);
// The text of member `key` when it is a string, else the fallback.
std::string string_member_or(const nlohmann::json& object, std::string_view key, std::string_view fallback);
// Like string_of, but null for the empty string too.
const std::string* non_empty_string_of(const nlohmann::json* value);

// An integer of at least 0; none for a missing value, a negative number, a fraction (10.0
// included) or another kind.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value);

} // namespace dz::plumbing::json
