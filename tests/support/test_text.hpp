#pragma once
// Taking apart the text and JSON that the code under test produces, and small inputs for it.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/env.hpp"

namespace dz::testing {

// The lines of `text` as std::getline reads them: a final newline ends the last line and adds
// no empty one.
std::vector<std::string> lines_of(const std::string& text);

// The pieces of `text` between newlines: N newlines give N + 1 pieces, so a final newline
// leaves an empty last piece.
std::vector<std::string> split_at_newlines(const std::string& text);

// The member names of a JSON object, in the object's own order.
std::vector<std::string> keys_of(const nlohmann::json& object);

// `text` written `times` times in a row.
std::string repeat(std::string_view text, std::size_t times);

// Whether `key` reads as a random (version 4) UUID in lower-case hex.
bool has_uuid_v4_shape(const std::string& key);

// Whether `text` begins with `prefix`.
bool starts_with(const std::string& text, const std::string& prefix);

// The SHA-256 of no bytes at all, in lower-case hex.
inline constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// `text` parsed as JSON; a text that is not JSON fails the test and gives null.
nlohmann::json json_of(const std::string& text);

// An environment that holds exactly `vars`.
dz::plumbing::env::Reader env_of(std::map<std::string, std::string> vars);

} // namespace dz::testing
